#include "relay/relay_front.h"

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

void shut(RelayFront::Connection& c) {
  c.deadline_ms = std::numeric_limits<int64_t>::max();
  if (GSocket* s = g_socket_connection_get_socket(c.socket_connection)) g_socket_shutdown(s, TRUE, TRUE, nullptr);
}

std::string* body_of(SoupServerMessage* msg) {
  return static_cast<std::string*>(g_object_get_data(G_OBJECT(msg), kBodyKey));
}

}  // namespace

base::Result<std::unique_ptr<RelayFront>> RelayFront::listen(RelayService& service, const std::string& host,
                                                             uint16_t port, GTlsCertificate* certificate) {
  std::unique_ptr<RelayFront> front(new RelayFront(service));
  GInetAddress* address = g_inet_address_new_from_string(host.c_str());
  if (!address) return base::fail("--listen needs a numeric address");
  GSocketAddress* where = g_inet_socket_address_new(address, port);
  g_object_unref(address);
  front->listener_ = g_socket_service_new();
  // Bursts of new connections wait in the kernel rather than being dropped and retried a second later.
  g_socket_listener_set_backlog(G_SOCKET_LISTENER(front->listener_), 512);
  GSocketAddress* effective = nullptr;
  GError* error = nullptr;
  bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(front->listener_), where, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error);
  g_object_unref(where);
  if (!ok) {
    std::string why = error->message;
    g_error_free(error);
    return base::fail("could not listen: " + why);
  }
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
  g_signal_connect(front->listener_, "incoming", G_CALLBACK(on_incoming), self);
  front->sweep_ = g_timeout_add(500, on_sweep, self);
  g_socket_service_start(front->listener_);
  return front;
}

RelayFront::~RelayFront() {
  if (sweep_) g_source_remove(sweep_);
  if (listener_) {
    g_socket_service_stop(listener_);
    g_socket_listener_close(G_SOCKET_LISTENER(listener_));
    g_object_unref(listener_);
  }
  for (auto& [key, c] : connections_) g_object_weak_unref(G_OBJECT(c->socket_connection), on_gone, c.get());
  if (server_) g_object_unref(server_);
  if (certificate_) g_object_unref(certificate_);
}

gboolean RelayFront::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* self = static_cast<RelayFront*>(data);
  GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
  GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
  auto release = [&] {
    if (remote) g_object_unref(remote);
    if (local) g_object_unref(local);
  };
  std::string key = remote ? key_of(remote) : std::string();
  std::string peer = remote ? host_of(remote) : std::string();
  // Over a bound the connection is closed unanswered: answering would cost what the bound saves.
  if (key.empty() || !local || self->connections_.size() >= kMaxConnections || self->connections_.contains(key) ||
      self->per_peer_[peer] >= kMaxConnectionsPerPeer) {
    if (self->per_peer_[peer] == 0) self->per_peer_.erase(peer);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    release();
    return TRUE;
  }
  GIOStream* stream = G_IO_STREAM(g_object_ref(connection));
  if (self->certificate_) {
    GError* error = nullptr;
    GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(connection), self->certificate_, &error);
    g_object_unref(stream);
    if (!tls) {
      g_error_free(error);
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      release();
      return TRUE;
    }
    stream = tls;
  }
  auto c = std::make_unique<Connection>();
  c->front = self;
  c->key = key;
  c->peer = peer;
  c->socket_connection = connection;
  c->stream = stream;
  c->deadline_ms = monotonic_ms() + kRequestDeadlineMs;
  Connection* kept = c.get();
  self->connections_.emplace(key, std::move(c));
  ++self->per_peer_[peer];
  g_object_weak_ref(G_OBJECT(connection), on_gone, kept);
  GError* error = nullptr;
  if (!soup_server_accept_iostream(self->server_, stream, local, remote, &error)) {
    g_error_free(error);
    g_io_stream_close(stream, nullptr, nullptr);
  }
  g_object_unref(stream);
  release();
  return TRUE;
}

// The connection's last reference went: libsoup is done with it.
void RelayFront::on_gone(gpointer data, GObject*) {
  auto* c = static_cast<Connection*>(data);
  RelayFront* self = c->front;
  std::string peer = c->peer;
  self->connections_.erase(c->key);
  if (auto it = self->per_peer_.find(peer); it != self->per_peer_.end() && --it->second == 0) self->per_peer_.erase(it);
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
    if (c->deadline_ms != std::numeric_limits<int64_t>::max()) c->deadline_ms = monotonic_ms() + kRequestDeadlineMs;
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

gboolean RelayFront::on_sweep(gpointer data) {
  auto* self = static_cast<RelayFront*>(data);
  const int64_t now = monotonic_ms();
  for (auto& [key, c] : self->connections_)
    if (now > c->deadline_ms) shut(*c);
  return G_SOURCE_CONTINUE;
}

}  // namespace quorvel::relay
