/*
 * Runs blocking HTTP transfers on libcurl for clients that carry a purpose and a timeout. A gated
 * client builds a request after the outbound gate accepts the address, a gate-free one after the
 * address parses; the request's setters then only record options. send() creates a fresh easy
 * handle, points libcurl's callbacks at state on its own stack, runs the transfer and turns the
 * flags those callbacks leave, together with libcurl's result code, into a response or an error.
 * Client and requests hold the same const Shared block, so settings and pool live until the last
 * holder goes. Unpinned requests use that pool; pinned ones stay out of it.
 */
#include "app/http_client.h"


#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "app/curl_library.h"
#include "base/strings.h"
#include "url/url.h"

namespace quorvel::app {

// 512 * 1024 = 524288 bytes. The type is long because easy_setopt is variadic and reads a long for
// this option.
constexpr long kStreamBufferBytes = 512L * 1024;

namespace {

// Lives on send()'s stack. `refused` lets send() tell this stop from a cancelled transfer, since
// libcurl reports both as CURLE_ABORTED_BY_CALLBACK.
struct ServerCheck {
  const std::function<bool(uint16_t)>* check = nullptr;
  bool refused = false;
};

// libcurl's last call before a request goes out on a connection, new or reused.
int on_prerequest(void* user, char* /*server_ip*/, char* /*local_ip*/, int server_port, int /*local_port*/) {
  auto* c = static_cast<ServerCheck*>(user);
  // The range test comes before the cast: without it a port of 65537 would wrap to 1 and be
  // checked as that.
  if (server_port > 0 && server_port <= 65535 && (*c->check)(static_cast<uint16_t>(server_port))) return CURL_PREREQFUNC_OK;
  c->refused = true;
  return CURL_PREREQFUNC_ABORT;
}

// What the body and header callbacks collect during one send(). The two flags record why on_body
// stopped the transfer, because libcurl itself reports just a write error for either.
struct Transfer {
  HttpResponse response;
  std::size_t limit = 0;
  std::size_t received = 0;
  bool too_large = false;
  bool sink_stopped = false;
  const std::function<bool(std::string_view)>* sink = nullptr;
};

// Returning less than `len` makes libcurl end the transfer, so both stops return 0 after setting
// their flag.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  t->received += len;
  // The count includes the new piece and is tested before the piece is delivered, for sinks as
  // well as kept bodies. With a limit of 10, pieces of 6 and 5 bytes reach 11: the second is
  // dropped and the transfer ends. Exactly 10 bytes pass.
  if (t->limit != 0 && t->received > t->limit) {
    t->too_large = true;
    return 0;
  }
  if (t->sink != nullptr && *t->sink) {
    if (!(*t->sink)(std::string_view(data, len))) {
      t->sink_stopped = true;
      return 0;
    }
    return len;
  }
  t->response.body.append(data, len);
  return len;
}

// A non-zero answer aborts the transfer. libcurl calls this about once a second even when no data
// moves, so a cancel on a stalled connection can take that long to act.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// libcurl hands over one header line at a time, without a terminating NUL, so the length must come
// from size * n. Each path returns that full length, since a smaller value would abort the
// transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new header block (after a 100 Continue or a proxy's CONNECT answer): keep only the last one.
    t->response.headers.clear();
    return size * n;
  }
  auto colon = line.find(':');
  // The blank line that ends a header block lands here, as does any other line without a colon; it
  // is skipped, not treated as an error.
  if (colon == std::string_view::npos) return size * n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Repeated names are kept as separate entries in the order received. "Content-Type:  text/html "
  // is stored as "Content-Type" and "text/html".
  t->response.headers.emplace_back(std::string(name), std::string(value));
  return size * n;
}

// The connection pool, DNS cache and TLS sessions shared by every request of one client.
struct Pool {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by libcurl's enum value. Their addresses must
  // not change while the share handle exists, and a mutex member also keeps Pool from being copied
  // or moved.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // Without libcurl there is no pool; every request then fails with the loading error.
  Pool() {
    auto curl = curl_library();
    if (!curl) return;
    const CurlLibrary& c = **curl;
    share = c.share_init();
    if (share == nullptr) return;
    c.share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    c.share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    // The lock callbacks get this pointer back as `user` and find the mutexes through it.
    c.share_setopt(share, CURLSHOPT_USERDATA, this);
    c.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    c.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    c.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() {
    // A non-null share means the library had loaded. The mutexes are destroyed after this body, so
    // libcurl can still call the lock functions during the clean-up.
    if (share != nullptr) (*curl_library())->share_cleanup(share);
  }

  // The access mode is ignored, so two readers of the same kind of data also exclude each other.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

// HTTP's token characters (RFC 9110): what a header name may hold.
bool is_token(std::string_view s) {
  // An empty name would otherwise pass, as the loop would find nothing to object to.
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The addresses a pinned request may open sockets to, in the form libcurl hands them over.
struct PinnedAddresses {
  std::vector<sockaddr_in> v4;
  std::vector<sockaddr_in6> v6;

  // Compares address and port only, not whole structures, whose other fields and padding may
  // differ for the same endpoint. Both sides hold the port in network byte order, so no conversion
  // is needed. A family other than IPv4 or IPv6 never matches.
  bool holds(const sockaddr* a) const {
    if (a->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a);
      for (const auto& p : v4)
        if (p.sin_addr.s_addr == in->sin_addr.s_addr && p.sin_port == in->sin_port) return true;
    } else if (a->sa_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(a);
      for (const auto& p : v6)
        if (std::memcmp(&p.sin6_addr, &in->sin6_addr, sizeof(in6_addr)) == 0 && p.sin6_port == in->sin6_port)
          return true;
    }
    return false;
  }
};

curl_socket_t open_pinned_socket(void* user, curlsocktype, struct curl_sockaddr* address) {
  const auto* pinned = static_cast<const PinnedAddresses*>(user);
  // libcurl takes CURL_SOCKET_BAD as a failed connection attempt, so nothing is sent to an address
  // outside the set.
  if (!pinned->holds(&address->addr)) return CURL_SOCKET_BAD;
  return socket(address->family, address->socktype, address->protocol);
}

// Whether libcurl would take a proxy from the environment for this scheme (its variables, no_proxy aside).
bool proxy_in_environment(std::string_view scheme) {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return v != nullptr && *v != 0;
  };
  if (scheme == "https" && (set("https_proxy") || set("HTTPS_PROXY"))) return true;
  // Only the lower-case name is looked at, as in libcurl: a CGI server sets HTTP_PROXY from a
  // client's "Proxy" request header.
  if (scheme == "http" && set("http_proxy")) return true;
  return set("all_proxy") || set("ALL_PROXY");
}

// Test builds: the port a test connection override sends host:port to, when it has an entry for it.
std::optional<uint16_t> test_redirected_port(std::string_view host, uint16_t port) {
  // The function is a weak reference, so its address has to be tested before the call; calling it
  // without a definition would jump to null.
  if (test_connection_override == nullptr) return std::nullopt;
  const TestConnectionOverride* o = test_connection_override();
  if (o == nullptr) return std::nullopt;
  std::string prefix = fmt::format("{}:{}:", host, port);
  for (const auto& entry : o->connect_to) {
    if (!entry.starts_with(prefix)) continue;
    // The target port is what follows the last colon: "h:443:t:8443" answers 8443 for host h and
    // port 443. The first entry with the prefix wins.
    auto colon = entry.rfind(':');
    return static_cast<uint16_t>(std::strtoul(entry.c_str() + colon + 1, nullptr, 10));
  }
  return std::nullopt;
}

}  // namespace

// What a client's requests share with it: its settings and its connection pool.
struct HttpRequest::Shared {
  Purpose purpose;
  std::chrono::nanoseconds timeout;
  // Selects which of request() and checked_request() works. In send() it also forces a time limit
  // and switches proxies off for purposes that may not use them.
  bool gated = true;
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  // Destroyed with the last client or request that holds this block, so a request in flight keeps
  // its pool.
  Pool pool;
  Shared(Purpose p, std::chrono::nanoseconds t) : purpose(p), timeout(t) {}
};

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::ascii_iequals(k, name)) return v;
  }
  return std::nullopt;
}

// Recognises the error by its exact text and its single cause, as send() builds it. A change to
// the message there, or a second cause, makes this answer false.
bool is_http_timeout(const base::Error& e) {
  return e.message == "HTTP request failed" && e.causes.size() == 1 && e.causes[0] == kHttpTimedOut;
}

bool is_http_server_refused(const base::Error& e) {
  return e.message == "HTTP request failed" && e.causes.size() == 1 && e.causes[0] == kHttpServerRefused;
}

// send() reads this twice: to switch libcurl's proxy off for the other purposes of gated clients,
// and to decide whether a pinned request must go through a tunnel.
bool purpose_uses_proxy(Purpose p) {
  return p == Purpose::ModelWeights || p == Purpose::WebBrowse || p == Purpose::Continuity;
}

HttpClient::HttpClient(Purpose purpose, std::chrono::nanoseconds timeout)
    : shared_(std::make_shared<const HttpRequest::Shared>(purpose, timeout)) {}

HttpClient::HttpClient(std::shared_ptr<const HttpRequest::Shared> shared) : shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient> HttpClient::gate_free(std::chrono::milliseconds connect_timeout) {
  // The purpose is never consulted for a gate-free client.
  auto shared = std::make_shared<HttpRequest::Shared>(Purpose::LocalControl, std::chrono::nanoseconds(0));
  // The block is still non-const here; once the client holds it as const, these settings can no
  // longer change under a running request.
  shared->gated = false;
  shared->connect_timeout = connect_timeout;
  // The constructor is private, which make_unique cannot reach.
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(shared)));
}

bool HttpClient::is_gate_free() const { return !shared_->gated; }

base::Result<HttpRequest> HttpClient::request(std::string method, std::string_view address) const {
  // Keeps the gate from being bypassed: a gated client gets requests through checked_request()
  // alone.
  if (shared_->gated) return base::fail("HTTP request refused: this client's requests pass the outbound gate");
  auto parsed = url::Url::parse(address);
  if (!parsed) return base::fail(parsed.error().wrapped("HTTP request refused"));
  return HttpRequest(shared_, std::move(method), parsed->href());
}

Purpose HttpClient::purpose() const { return shared_->purpose; }
std::chrono::nanoseconds HttpClient::timeout() const { return shared_->timeout; }

std::expected<HttpRequest, Refused> HttpClient::checked_request(std::string method, std::string_view address) const {
  if (!shared_->gated) return std::unexpected(Refused{false, purpose()});
  // The gate is asked before a request object exists, so a refusal leaves the caller nothing to
  // send.
  if (auto gate = check_outbound_request(purpose(), address); !gate) return std::unexpected(gate.error());
  // libcurl gets the address as our parser wrote it, so it goes exactly where the gate looked.
  auto parsed = url::Url::parse(address);
  return HttpRequest(shared_, std::move(method), parsed ? parsed->href() : std::string(address));
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  // The length 3 is needed: built from the plain literal, the view would end before the NUL and
  // not search for it. A value such as "a\r\nX: b" would otherwise put a second header on the
  // wire.
  if (!refused_header_ && (!is_token(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)) {
    // Only the first refusal is remembered, and it is permanent: send() fails however many good
    // headers follow.
    refused_header_ = name;
    return *this;
  }
  headers_.push_back(name + ": " + value);
  return *this;
}

HttpRequest& HttpRequest::max_response_bytes(std::size_t n) {
  max_response_bytes_ = n;
  return *this;
}

HttpRequest& HttpRequest::pin_addresses(AddressPinner pinner) {
  pinner_ = std::move(pinner);
  return *this;
}

HttpRequest& HttpRequest::sink_may_finish() {
  sink_may_finish_ = true;
  return *this;
}

HttpRequest& HttpRequest::cancel_flag(const std::atomic<bool>* flag) {
  cancel_ = flag;
  return *this;
}

HttpRequest& HttpRequest::check_server(std::function<bool(uint16_t port)> check) {
  server_check_ = std::move(check);
  return *this;
}

HttpRequest& HttpRequest::body_sink(std::function<bool(std::string_view)> sink) {
  sink_ = std::move(sink);
  return *this;
}

// Everything that changes during a transfer is local, so the call leaves the request itself as it
// was. The locals that libcurl gets pointers to (the error buffer, the transfer state, the pinned
// addresses, the server check) must stay alive until easy_cleanup.
base::Result<HttpResponse> HttpRequest::send(std::string_view body) const {
  if (refused_header_) {
    // The name is quoted only when it is a token; otherwise it may hold the line break itself and
    // would carry it into the message.
    std::string name = is_token(*refused_header_) ? "the header " + *refused_header_ : "a header name";
    return base::fail(base::Error("HTTP request refused",
                                  {name + " holds a line break or another character a header may not hold"}));
  }
  // Pinned requests learn their addresses before anything is contacted.
  PinnedAddresses pinned;
  bool pin_redirected = false;
  std::string pin_entry;
  std::string tunnel_entry;
  bool through_proxy = false;
  if (pinner_) {
    auto parsed = url::Url::parse(address_);
    if (!parsed || !parsed->has_host()) return base::fail("HTTP request refused: the address has no host");
    std::string host(parsed->host_serialized());
    // An IPv6 host is serialized in brackets, which the pinner and the resolve entry do not take;
    // the tunnel entry below keeps them.
    std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    uint16_t port = parsed->port_number().value_or(parsed->scheme() == "https" ? 443 : 80);
    // Sockets are checked against the port really connected to, which under a test override
    // differs from the address's port.
    uint16_t socket_port = test_redirected_port(bare, port).value_or(port);
    auto addresses = pinner_(bare);
    if (!addresses) return base::fail(addresses.error().wrapped("HTTP request refused"));
    // An empty answer is refused, as there would be nothing to pin to.
    if (addresses->empty()) return base::fail("HTTP request refused: the host has no address");
    std::string list_text;
    for (const auto& a : *addresses) {
      sockaddr_in v4{};
      sockaddr_in6 v6{};
      // inet_pton accepts numeric forms only, so a host name from the pinner ends in the refusal
      // below and is never looked up.
      if (inet_pton(AF_INET, a.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(socket_port);
        pinned.v4.push_back(v4);
        list_text += (list_text.empty() ? "" : ",") + a;
      } else if (inet_pton(AF_INET6, a.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(socket_port);
        pinned.v6.push_back(v6);
        list_text += (list_text.empty() ? "[" : ",[") + a + "]";
      } else {
        return base::fail(base::Error("HTTP request refused", {"not a numeric address: " + a}));
      }
    }
    through_proxy = purpose_uses_proxy(client_->purpose) && proxy_in_environment(parsed->scheme());
    const std::string& a0 = (*addresses)[0];
    std::string first = a0.find(':') != std::string::npos ? "[" + a0 + "]" : a0;
    // For host h, port 443, an IPv4 address A and an IPv6 address B this gives "h:443:A,[B]", the
    // form CURLOPT_RESOLVE reads.
    pin_entry = fmt::format("{}:{}:{}", bare, port, list_text);
    pin_redirected = socket_port != port;
    // With the same values this is "h:443:A:443", the form CURLOPT_CONNECT_TO reads. It can name
    // one target only, hence the first address.
    tunnel_entry = fmt::format("{}:{}:{}:{}", host, port, first, port);
  }

  auto loaded = curl_library();
  if (!loaded) return base::fail(base::Error("HTTP request failed", {loaded.error().to_string()}));
  const CurlLibrary& curl = **loaded;
  CURL* easy = curl.easy_init();
  if (easy == nullptr) return base::fail("could not start an HTTP request");
  struct curl_slist* resolve_list = nullptr;
  struct curl_slist* connect_list = nullptr;
  struct curl_slist* list = nullptr;
  for (const auto& h : headers_) list = curl.slist_append(list, h.c_str());

  Transfer t;
  t.limit = max_response_bytes_;
  // Points at the member even when no sink was set; on_body tests the function itself before
  // calling it.
  t.sink = &sink_;
  auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(client_->timeout);
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl.easy_setopt(easy, CURLOPT_URL, address_.c_str());
  struct curl_slist* test_list = nullptr;
  if (test_connection_override != nullptr) {
    if (const TestConnectionOverride* o = test_connection_override()) {
      if (!o->ca_file.empty()) curl.easy_setopt(easy, CURLOPT_CAINFO, o->ca_file.c_str());
      for (const auto& entry : o->connect_to) test_list = curl.slist_append(test_list, entry.c_str());
      // A pinned request to a redirected test host goes there too, its sockets still checked.
      if (test_list != nullptr && (!pinner_ || pin_redirected)) curl.easy_setopt(easy, CURLOPT_CONNECT_TO, test_list);
    }
  }
  if (pinner_) {
    // A pinned request shares no pool: a pooled connection or cached lookup was never checked.
    if (through_proxy) {
      // The proxy is asked to tunnel to the checked address, not to the name.
      connect_list = curl.slist_append(connect_list, tunnel_entry.c_str());
      // Replaces a test list set above, as libcurl keeps only the last value of an option. No
      // socket check is installed on this path, because the socket goes to the proxy, whose
      // address is not among the pinned ones.
      curl.easy_setopt(easy, CURLOPT_CONNECT_TO, connect_list);
      curl.easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    } else if (!pin_redirected) {
      // Fills this handle's own name cache, so libcurl finds the host there and makes no lookup.
      resolve_list = curl.slist_append(resolve_list, pin_entry.c_str());
      curl.easy_setopt(easy, CURLOPT_RESOLVE, resolve_list);
      curl.easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_pinned_socket);
      curl.easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &pinned);
    } else {
      // No resolve entry here: CURLOPT_CONNECT_TO already names the target, and the socket check
      // compares against the redirected port.
      curl.easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_pinned_socket);
      curl.easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &pinned);
    }
  } else {
    curl.easy_setopt(easy, CURLOPT_SHARE, client_->pool.share);
  }
  // Without this libcurl may use SIGALRM to time out name lookups, which is unsuitable in a
  // process with several threads.
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  // libcurl reads 0 as no limit, so a gated client's timeout that rounds down to 0 ms, such as 500
  // microseconds, becomes 1 ms. A gate-free client with 0 sets nothing and has no overall limit.
  if (client_->gated || timeout_ms.count() > 0)
    curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms.count() > 0 ? timeout_ms.count() : 1));
  if (client_->connect_timeout.count() > 0)
    curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client_->connect_timeout.count()));
  if (cancel_ != nullptr) {
    // Progress calls are off by default; without this on_progress would never run and the flag
    // would have no effect.
    curl.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl.easy_setopt(easy, CURLOPT_XFERINFODATA, cancel_);
  }
  ServerCheck server_check{&server_check_};
  if (server_check_) {
    curl.easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_prerequest);
    curl.easy_setopt(easy, CURLOPT_PREREQDATA, &server_check);
  }
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(easy, CURLOPT_FAILONERROR, 0L);
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // An empty string, unlike an unset option, also stops libcurl from reading the proxy variables
  // of the environment.
  if (client_->gated && !purpose_uses_proxy(client_->purpose)) curl.easy_setopt(easy, CURLOPT_PROXY, "");
  // A streamed body is usually large (a model, an installer): fewer, larger pieces.
  if (sink_) curl.easy_setopt(easy, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  if (list != nullptr) curl.easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  if (method_ == "POST") {
    curl.easy_setopt(easy, CURLOPT_POST, 1L);
    // The size has to be set before COPYPOSTFIELDS, which copies that many bytes; otherwise
    // libcurl would measure with strlen and cut a body at its first NUL. The copy is also why a
    // temporary string is enough.
    curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl.easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, std::string(body).c_str());
  } else if (method_ == "HEAD") {
    // Tells libcurl not to wait for a body, which a HEAD answer lacks even when it has a
    // Content-Length. `body` is ignored here, as it is for GET.
    curl.easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method_ != "GET") {
    // Replaces only the verb. The post fields below make libcurl send a body, still under this
    // method's name.
    curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_.c_str());
    if (!body.empty()) {
      curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl.easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, std::string(body).c_str());
    }
  }

  CURLcode rc = curl.easy_perform(easy);
  long status = 0;
  // Must come before the clean-up, which frees the handle. The status is also filled in when a
  // callback stopped the transfer after the headers, which the sink_may_finish_ case below relies
  // on.
  curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl.easy_cleanup(easy);
  // libcurl does not copy the lists it is given, so they are freed only once the handle is gone.
  // slist_free_all accepts null for those never built.
  curl.slist_free_all(list);
  curl.slist_free_all(resolve_list);
  curl.slist_free_all(connect_list);
  curl.slist_free_all(test_list);

  // The callbacks' own flags are tested before `rc`, which would show these stops merely as a
  // write error or an abort.
  if (t.too_large) return base::fail(fmt::format("the response is larger than {} bytes", max_response_bytes_));
  if (t.sink_stopped && sink_may_finish_) {
    t.response.status = status;
    return std::move(t.response);
  }
  if (t.sink_stopped) return base::fail("the transfer was stopped");
  // Has to precede the test for CURLE_ABORTED_BY_CALLBACK, or a refused server would be reported
  // as a cancelled request.
  if (server_check.refused) return base::fail(base::Error("HTTP request failed", {std::string(kHttpServerRefused)}));
  if (rc == CURLE_ABORTED_BY_CALLBACK) return base::fail(base::Error("HTTP request failed", {std::string(kHttpCancelled)}));
  if (rc == CURLE_OPERATION_TIMEDOUT) return base::fail(base::Error("HTTP request failed", {std::string(kHttpTimedOut)}));
  if (rc != CURLE_OK) {
    // libcurl does not fill the buffer for each failure; the general text for the code stands in
    // when it is empty.
    std::string detail = errbuf[0] != 0 ? std::string(errbuf) : std::string(curl.easy_strerror(rc));
    return base::fail(base::Error("HTTP request failed", {detail}));
  }
  t.response.status = status;
  return std::move(t.response);
}

std::unique_ptr<HttpClient> outbound_http_agent(Purpose purpose, std::chrono::nanoseconds timeout) {
  return std::make_unique<HttpClient>(purpose, timeout);
}

std::expected<HttpRequest, Refused> send_checked_request(const HttpClient& client, std::string_view address) {
  return client.checked_request("POST", address);
}

// Both parts of the key must match, so the same purpose with another timeout gets its own client
// and pool. Entries are never removed.
const HttpClient& shared_http_agent(Purpose purpose, uint64_t timeout_seconds) {
  struct Entry {
    Purpose purpose;
    uint64_t timeout;
    std::unique_ptr<HttpClient> client;
  };
  static std::mutex mutex;
  static std::vector<Entry> entries;
  // Held through the search and the insertion, so two threads asking for the same key at once
  // cannot build two clients.
  std::lock_guard lock(mutex);
  for (const auto& e : entries) {
    if (e.purpose == purpose && e.timeout == timeout_seconds) return *e.client;
  }
  entries.push_back({purpose, timeout_seconds, outbound_http_agent(purpose, std::chrono::seconds(timeout_seconds))});
  // The reference stays valid when the vector grows, because entries hold the client by pointer
  // and only the pointers move.
  return *entries.back().client;
}

std::string_view http_reason_phrase(long status) {
  struct Phrase {
    long code;
    std::string_view text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& p : kPhrases)
    if (p.code == status) return p.text;
  // Reached for codes outside the table, such as 299 or 306.
  return "";
}

}  // namespace quorvel::app
