#include "relay/relay_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string_view>

namespace quorvel::relay {

namespace {

constexpr const char* kBodyKey = "quorvel-relay-body";
constexpr std::string_view kTooLarge = R"({"message":"The continuation request was too large."})";

int64_t monotonic_ms() { return g_get_monotonic_time() / 1000; }

uint64_t now_secs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec < 0 ? 0 : static_cast<uint64_t>(ts.tv_sec);
}

std::string host_of(GSocketAddress* address) {
  if (!G_IS_INET_SOCKET_ADDRESS(address)) return {};
  gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address)));
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::string key_of(GSocketAddress* address) {
  if (!G_IS_INET_SOCKET_ADDRESS(address)) return {};
  return host_of(address) + "|" + std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address)));
}

// Every answer ends its connection (libsoup serves one request on a connection it did not accept itself),
// and says so, so a client never sends a second request into a closing connection.
void answer(SoupServerMessage* msg, const RelayReply& reply) {
  std::string body = reply.body.dump(-1, ' ', false, base::json::error_handler_t::replace);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
  soup_server_message_set_status(msg, static_cast<guint>(reply.status), nullptr);
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
}

}  // namespace

void RelayFront::shut(Connection& c) {
  c.deadline_ms = std::numeric_limits<int64_t>::max();
  if (!c.closing) {
    // A connection shut no longer counts against its address and network: its place is free at once.
    c.front->count(c, -1);
    c.closing = true;
    ++c.front->closing_;
  }
  if (GSocket* s = g_socket_connection_get_socket(c.socket_connection)) g_socket_shutdown(s, TRUE, TRUE, nullptr);
}

namespace {

std::string* body_of(SoupServerMessage* msg) {
  return static_cast<std::string*>(g_object_get_data(G_OBJECT(msg), kBodyKey));
}

}  // namespace

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kMaxConnections;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  const auto usable = limit.rlim_cur > kReservedDescriptors + kMaxClosing ? limit.rlim_cur - kReservedDescriptors - kMaxClosing : 1;
  return std::min<std::size_t>(kMaxConnections, static_cast<std::size_t>(usable));
}

base::Result<std::unique_ptr<RelayFront>> RelayFront::listen(RelayService& service, const std::string& host,
                                                             uint16_t port, GTlsCertificate* certificate) {
  std::unique_ptr<RelayFront> front(new RelayFront(service));
  front->cap_ = raise_descriptor_limit();
  GInetAddress* address = g_inet_address_new_from_string(host.c_str());
  if (!address) return base::fail("--listen needs a numeric address");
  GSocketAddress* where = g_inet_socket_address_new(address, port);
  GError* error = nullptr;
  front->listener_ = g_socket_new(g_inet_address_get_family(address), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  g_object_unref(address);
  bool ok = front->listener_ != nullptr;
  if (ok) {
    g_socket_set_blocking(front->listener_, FALSE);
    // Bursts of new connections wait in the kernel rather than being dropped and retried a second later.
    g_socket_set_listen_backlog(front->listener_, 512);
    ok = g_socket_bind(front->listener_, where, TRUE, &error) && g_socket_listen(front->listener_, &error);
  }
  g_object_unref(where);
  if (!ok) {
    std::string why = error ? error->message : "no socket";
    if (error) g_error_free(error);
    return base::fail("could not listen: " + why);
  }
  GSocketAddress* effective = g_socket_get_local_address(front->listener_, nullptr);
  if (!effective) return base::fail("could not listen: the address is unknown");
  front->port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
  g_object_unref(effective);
  if (certificate) front->certificate_ = G_TLS_CERTIFICATE(g_object_ref(certificate));

  front->server_ = soup_server_new(nullptr, nullptr);
  RelayFront* self = front.get();
  g_signal_connect(front->server_, "request-started", G_CALLBACK(on_request_started), self);
  g_signal_connect(front->server_, "request-read", G_CALLBACK(on_request_read), self);
  g_signal_connect(front->server_, "request-finished", G_CALLBACK(on_request_done), self);
  g_signal_connect(front->server_, "request-aborted", G_CALLBACK(on_request_done), self);
  soup_server_add_early_handler(front->server_, "/api/continuity", on_headers, self, nullptr);
  soup_server_add_handler(front->server_, "/api/continuity", on_request, self, nullptr);
  front->sweep_ = g_timeout_add(500, on_sweep, self);
  front->store_sweep_ = g_timeout_add_seconds(kStoreSweepSeconds, on_store_sweep, self);
  (void)on_store_sweep(self);
  front->watch_listener();
  return front;
}

RelayFront::~RelayFront() {
  if (sweep_) g_source_remove(sweep_);
  if (store_sweep_) g_source_remove(store_sweep_);
  if (accept_pause_) g_source_remove(accept_pause_);
  if (accept_source_) {
    g_source_destroy(accept_source_);
    g_source_unref(accept_source_);
  }
  if (listener_) {
    g_socket_close(listener_, nullptr);
    g_object_unref(listener_);
  }
  for (auto& [key, c] : connections_) g_object_weak_unref(G_OBJECT(c->socket_connection), on_gone, c.get());
  if (server_) g_object_unref(server_);
  if (certificate_) g_object_unref(certificate_);
}

void RelayFront::watch_listener() {
  accept_source_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
  g_source_set_callback(accept_source_, G_SOURCE_FUNC(on_acceptable), this, nullptr);
  g_source_attach(accept_source_, nullptr);
}

gboolean RelayFront::on_accept_resumed(gpointer data) {
  auto* self = static_cast<RelayFront*>(data);
  self->accept_pause_ = 0;
  self->watch_listener();
  return G_SOURCE_REMOVE;
}

gboolean RelayFront::on_acceptable(GSocket*, GIOCondition, gpointer data) {
  auto* self = static_cast<RelayFront*>(data);
  // A bounded number per wake-up, so the answers of held connections are not starved by a flood.
  for (int i = 0; i < 64; ++i) {
    // As many connections closing as may be (a bound or a full network made room for newcomers): the next
    // one waits in the kernel's queue until one of those has gone (on_gone), rather than being refused for
    // a moment's lack of room to make.
    if (self->closing_ >= kMaxClosing) {
      g_source_unref(self->accept_source_);
      self->accept_source_ = nullptr;
      self->waiting_for_closing_ = true;
      return G_SOURCE_REMOVE;
    }
    GError* error = nullptr;
    GSocket* socket = g_socket_accept(self->listener_, nullptr, &error);
    if (!socket) {
      const bool out_of_descriptors = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TOO_MANY_OPEN_FILES) ||
                                      (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NO_SPACE);
      const bool would_block = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      if (error) g_error_free(error);
      if (would_block) return G_SOURCE_CONTINUE;
      if (out_of_descriptors) {
        // The waiting connection stays in the kernel's queue; looking again at once would only spin.
        self->note_refusal("the process is out of descriptors");
        g_source_unref(self->accept_source_);
        self->accept_source_ = nullptr;
        self->accept_pause_ = g_timeout_add(static_cast<guint>(self->pause_ms_), on_accept_resumed, self);
        self->pause_ms_ = std::min(self->pause_ms_ * 2, kMaxAcceptPauseMs);
        return G_SOURCE_REMOVE;
      }
      continue;  // a connection reset before it was taken, and the like
    }
    self->pause_ms_ = kAcceptPauseMs;
    GSocketConnection* connection = g_socket_connection_factory_create_connection(socket);
    g_object_unref(socket);
    self->take(connection);
    g_object_unref(connection);
  }
  return G_SOURCE_CONTINUE;
}

void RelayFront::note_refusal(const char* why) {
  ++refusals_unlogged_;
  const int64_t now = monotonic_ms();
  if (last_refusal_log_ms_ != 0 && now - last_refusal_log_ms_ < kRefusalLogIntervalMs) return;
  std::fprintf(stderr, "quorvel-relay: refused %zu connection(s) since the last report, the latest because %s\n",
               refusals_unlogged_, why);
  std::fflush(stderr);
  last_refusal_log_ms_ = now;
  refusals_unlogged_ = 0;
}

void RelayFront::count(const Connection& c, int delta) {
  for (auto [counts, key] : {std::pair{&per_address_, &c.peer}, std::pair{&per_network_, &c.group}}) {
    if (delta > 0) {
      ++(*counts)[*key];
    } else if (auto it = counts->find(*key); it != counts->end() && --it->second == 0) {
      counts->erase(it);
    }
  }
}

// At the total bound: the oldest connection whose request has not arrived whole makes way, whatever its
// address. A client that sends its request at once has it read long before it could be the oldest; one
// that trickles its head or its body is passed by every newcomer.
bool RelayFront::make_room() {
  if (closing_ >= kMaxClosing) return false;
  Connection* oldest = nullptr;
  for (auto& [key, c] : connections_)
    if (unfinished(*c) && (!oldest || c->accepted_ms < oldest->accepted_ms)) oldest = c.get();
  if (!oldest) return false;
  shut(*oldest);
  return true;
}

// A full network: a newcomer whose address holds fewer connections than the network's largest address takes
// the place of that address's oldest unfinished request. The crowd of one address (or of a few) then
// shares the network with its neighbours instead of shutting them out.
bool RelayFront::make_room_in_network(const std::string& group, const std::string& peer) {
  if (closing_ >= kMaxClosing) return false;
  const std::size_t own = per_address_.contains(peer) ? per_address_[peer] : 0;
  std::string largest;
  std::size_t largest_count = 0;
  for (auto& [key, c] : connections_) {
    if (c->closing || c->group != group || c->peer == largest) continue;
    const std::size_t n = per_address_[c->peer];
    if (n > largest_count) {
      largest = c->peer;
      largest_count = n;
    }
  }
  if (largest_count <= own + 1) return false;
  Connection* oldest = nullptr;
  for (auto& [key, c] : connections_)
    if (c->peer == largest && unfinished(*c) && (!oldest || c->accepted_ms < oldest->accepted_ms)) oldest = c.get();
  if (!oldest) return false;
  shut(*oldest);
  return true;
}

std::string connection_group(const std::string& address) {
  in6_addr v6{};
  in_addr v4{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    } else {
      std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), uint8_t{0});
      char text[INET6_ADDRSTRLEN] = {};
      inet_ntop(AF_INET6, &v6, text, sizeof text);
      return std::string(text) + "/64";
    }
  } else if (inet_pton(AF_INET, address.c_str(), &v4) != 1) {
    return address;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(&v4);
  bytes[3] = 0;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &v4, text, sizeof text);
  return std::string(text) + "/24";
}

void RelayFront::take(GSocketConnection* connection) {
  GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
  GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
  auto release = [&] {
    if (remote) g_object_unref(remote);
    if (local) g_object_unref(local);
  };
  std::string key = remote ? key_of(remote) : std::string();
  std::string peer = remote ? host_of(remote) : std::string();
  std::string group = connection_group(peer);
  auto refuse = [&](const char* why) {
    note_refusal(why);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    release();
  };
  // Over a bound the connection is closed unanswered: answering would cost what the bound saves.
  if (key.empty() || !local || connections_.contains(key)) return refuse("its address could not be read");
  if (auto it = per_address_.find(peer); it != per_address_.end() && it->second >= kMaxConnectionsPerAddress)
    return refuse("its address holds as many connections as one may");
  if (auto it = per_network_.find(group);
      it != per_network_.end() && it->second >= kMaxConnectionsPerNetwork && !make_room_in_network(group, peer))
    return refuse("its network holds as many connections as one may");
  if (connections_.size() - closing_ >= cap_ && !make_room())
    return refuse("the relay holds as many connections as it may");
  if (connections_.size() >= cap_ + kMaxClosing) return refuse("the relay holds as many connections as it may");
  GIOStream* stream = G_IO_STREAM(g_object_ref(connection));
  if (certificate_) {
    GError* error = nullptr;
    GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(connection), certificate_, &error);
    g_object_unref(stream);
    if (!tls) {
      g_error_free(error);
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      release();
      return;
    }
    stream = tls;
  }
  auto c = std::make_unique<Connection>();
  c->front = this;
  c->key = key;
  c->peer = peer;
  c->group = group;
  c->socket_connection = connection;
  c->stream = stream;
  c->accepted_ms = monotonic_ms();
  c->deadline_ms = c->accepted_ms + kRequestHeadDeadlineMs;
  Connection* kept = c.get();
  connections_.emplace(key, std::move(c));
  count(*kept, +1);
  g_object_weak_ref(G_OBJECT(connection), on_gone, kept);
  GError* error = nullptr;
  if (!soup_server_accept_iostream(server_, stream, local, remote, &error)) {
    g_error_free(error);
    g_io_stream_close(stream, nullptr, nullptr);
  }
  g_object_unref(stream);
  release();
}

// The connection's last reference went: libsoup is done with it.
void RelayFront::on_gone(gpointer data, GObject*) {
  auto* c = static_cast<Connection*>(data);
  RelayFront* self = c->front;
  if (c->closing) {
    --self->closing_;
  } else {
    self->count(*c, -1);
  }
  self->connections_.erase(c->key);
  if (self->waiting_for_closing_ && self->closing_ < kMaxClosing) {
    self->waiting_for_closing_ = false;
    self->watch_listener();
  }
}

RelayFront::Connection* RelayFront::connection_of(SoupServerMessage* msg) {
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  if (!remote) return nullptr;
  auto it = connections_.find(key_of(remote));
  return it == connections_.end() ? nullptr : it->second.get();
}

void RelayFront::on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
  // The body is gathered here, within its bound, rather than by libsoup, which would take it whole first.
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  g_object_set_data_full(G_OBJECT(msg), kBodyKey, new std::string(), [](gpointer p) { delete static_cast<std::string*>(p); });
  g_signal_connect(msg, "got-chunk", G_CALLBACK(on_got_chunk), data);
  g_signal_connect(msg, "got-headers", G_CALLBACK(on_got_headers), data);
}

// The head is in: the rest of the request has until its whole deadline, counted from the connection's start.
void RelayFront::on_got_headers(SoupServerMessage* msg, gpointer data) {
  if (Connection* c = static_cast<RelayFront*>(data)->connection_of(msg); c && !c->closing) {
    c->head_read = true;
    c->deadline_ms = c->accepted_ms + kRequestDeadlineMs;
  }
}

void RelayFront::on_request_read(SoupServer*, SoupServerMessage* msg, gpointer data) {
  if (Connection* c = static_cast<RelayFront*>(data)->connection_of(msg)) {
    c->answering = true;
    c->deadline_ms = monotonic_ms() + kAnswerDeadlineMs;
  }
}

void RelayFront::on_request_done(SoupServer*, SoupServerMessage* msg, gpointer data) {
  if (Connection* c = static_cast<RelayFront*>(data)->connection_of(msg)) {
    c->answering = false;
    c->head_read = false;
    c->accepted_ms = monotonic_ms();
    if (c->deadline_ms != std::numeric_limits<int64_t>::max()) c->deadline_ms = c->accepted_ms + kRequestHeadDeadlineMs;
  }
}

void RelayFront::on_got_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer data) {
  std::string* body = body_of(msg);
  if (!body) return;
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  if (body->size() + size > kMaxRequestBytes) {
    static_cast<RelayFront*>(data)->refuse_oversized(msg);
    return;
  }
  body->append(bytes, size);
}

// libsoup would read the rest of the body before answering: the refusal is written here and the connection
// shut, so nothing more of the body is taken.
void RelayFront::refuse_oversized(SoupServerMessage* msg) {
  g_object_set_data(G_OBJECT(msg), kBodyKey, nullptr);
  Connection* c = connection_of(msg);
  if (!c) return;
  std::string reply = "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Type: application/json\r\n"
                      "Content-Length: " + std::to_string(kTooLarge.size()) + "\r\n\r\n" + std::string(kTooLarge);
  GOutputStream* out = g_io_stream_get_output_stream(c->stream);
  if (G_IS_POLLABLE_OUTPUT_STREAM(out))
    (void)g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(out), reply.data(), reply.size(), nullptr,
                                                     nullptr);
  shut(*c);
}

// A declared length over the bound is refused before any of the body is read.
void RelayFront::on_headers(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  goffset length = soup_message_headers_get_content_length(soup_server_message_get_request_headers(msg));
  if (length > static_cast<goffset>(kMaxRequestBytes)) static_cast<RelayFront*>(data)->refuse_oversized(msg);
}

void RelayFront::on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* self = static_cast<RelayFront*>(data);
  if (std::string_view(soup_server_message_get_method(msg)) != "POST") {
    answer(msg, RelayReply{405, {{"message", "Only POST is served here."}}});
    return;
  }
  std::string* body = body_of(msg);
  if (!body) {
    answer(msg, RelayReply{413, {{"message", "The continuation request was too large."}}});
    return;
  }
  std::optional<std::string> auth;
  if (const char* a = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization")) auth = a;
  Connection* c = self->connection_of(msg);
  answer(msg, self->service_.handle_body(*body, auth, now_secs(), c ? c->peer : std::string()));
}

gboolean RelayFront::on_store_sweep(gpointer data) {
  auto* self = static_cast<RelayFront*>(data);
  self->service_.sweep(now_secs());
  return G_SOURCE_CONTINUE;
}

gboolean RelayFront::on_sweep(gpointer data) {
  auto* self = static_cast<RelayFront*>(data);
  const int64_t now = monotonic_ms();
  for (auto& [key, c] : self->connections_)
    if (now > c->deadline_ms) shut(*c);
  return G_SOURCE_CONTINUE;
}

}  // namespace quorvel::relay
