#include "app/http_client.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/strings.h"
#include "url/url.h"

namespace quorvel::app {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  HttpResponse response;
  std::size_t limit = 0;
  std::size_t received = 0;
  bool too_large = false;
  bool sink_stopped = false;
  const std::function<bool(std::string_view)>* sink = nullptr;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  t->received += len;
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
  if (colon == std::string_view::npos) return size * n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.emplace_back(std::string(name), std::string(value));
  return size * n;
}

// The connection pool, DNS cache and TLS sessions shared by every request of one client.
struct Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Pool() {
    init_curl_once();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() { curl_share_cleanup(share); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

// HTTP's token characters (RFC 9110): what a header name may hold.
bool is_token(std::string_view s) {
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
  if (!pinned->holds(&address->addr)) return CURL_SOCKET_BAD;
  return socket(address->family, address->socktype, address->protocol);
}

// Whether libcurl would take a proxy from the environment for this scheme (its variables, no_proxy aside).
bool proxy_in_environment(std::string_view scheme) {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != 0;
  };
  if (scheme == "https" && (set("https_proxy") || set("HTTPS_PROXY"))) return true;
  if (scheme == "http" && set("http_proxy")) return true;
  return set("all_proxy") || set("ALL_PROXY");
}

// Test builds: the port a test connection override sends host:port to, when it has an entry for it.
std::optional<uint16_t> test_redirected_port(std::string_view host, uint16_t port) {
  if (test_connection_override == nullptr) return std::nullopt;
  const TestConnectionOverride* o = test_connection_override();
  if (o == nullptr) return std::nullopt;
  std::string prefix = fmt::format("{}:{}:", host, port);
  for (const auto& entry : o->connect_to) {
    if (!entry.starts_with(prefix)) continue;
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
  Pool pool;
  Shared(Purpose p, std::chrono::nanoseconds t) : purpose(p), timeout(t) {}
};

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::ascii_iequals(k, name)) return v;
  }
  return std::nullopt;
}

bool is_http_timeout(const base::Error& e) {
  return e.message == "HTTP request failed" && e.causes.size() == 1 && e.causes[0] == kHttpTimedOut;
}

bool purpose_uses_proxy(Purpose p) {
  return p == Purpose::ModelWeights || p == Purpose::WebBrowse || p == Purpose::Continuity;
}

HttpClient::HttpClient(Purpose purpose, std::chrono::nanoseconds timeout)
    : shared_(std::make_shared<const HttpRequest::Shared>(purpose, timeout)) {}

HttpClient::~HttpClient() = default;

Purpose HttpClient::purpose() const { return shared_->purpose; }
std::chrono::nanoseconds HttpClient::timeout() const { return shared_->timeout; }

std::expected<HttpRequest, Refused> HttpClient::checked_request(std::string method, std::string_view address) const {
  if (auto gate = check_outbound_request(purpose(), address); !gate) return std::unexpected(gate.error());
  // libcurl gets the address as our parser wrote it, so it goes exactly where the gate looked.
  auto parsed = url::Url::parse(address);
  return HttpRequest(shared_, std::move(method), parsed ? parsed->href() : std::string(address));
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  if (!refused_header_ && (!is_token(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)) {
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

HttpRequest& HttpRequest::body_sink(std::function<bool(std::string_view)> sink) {
  sink_ = std::move(sink);
  return *this;
}

base::Result<HttpResponse> HttpRequest::send(std::string_view body) const {
  if (refused_header_) {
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
    std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    uint16_t port = parsed->port_number().value_or(parsed->scheme() == "https" ? 443 : 80);
    uint16_t socket_port = test_redirected_port(bare, port).value_or(port);
    auto addresses = pinner_(bare);
    if (!addresses) return base::fail(addresses.error().wrapped("HTTP request refused"));
    if (addresses->empty()) return base::fail("HTTP request refused: the host has no address");
    std::string list_text;
    for (const auto& a : *addresses) {
      sockaddr_in v4{};
      sockaddr_in6 v6{};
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
    pin_entry = fmt::format("{}:{}:{}", bare, port, list_text);
    pin_redirected = socket_port != port;
    tunnel_entry = fmt::format("{}:{}:{}:{}", host, port, first, port);
  }

  CURL* easy = curl_easy_init();
  if (easy == nullptr) return base::fail("could not start an HTTP request");
  struct curl_slist* resolve_list = nullptr;
  struct curl_slist* connect_list = nullptr;
  struct curl_slist* list = nullptr;
  for (const auto& h : headers_) list = curl_slist_append(list, h.c_str());

  Transfer t;
  t.limit = max_response_bytes_;
  t.sink = &sink_;
  auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(client_->timeout);
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy, CURLOPT_URL, address_.c_str());
  struct curl_slist* test_list = nullptr;
  if (test_connection_override != nullptr) {
    if (const TestConnectionOverride* o = test_connection_override()) {
      if (!o->ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, o->ca_file.c_str());
      for (const auto& entry : o->connect_to) test_list = curl_slist_append(test_list, entry.c_str());
      // A pinned request to a redirected test host goes there too, its sockets still checked.
      if (test_list != nullptr && (!pinner_ || pin_redirected)) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, test_list);
    }
  }
  if (pinner_) {
    // A pinned request shares no pool: a pooled connection or cached lookup was never checked.
    if (through_proxy) {
      // The proxy is asked to tunnel to the checked address, not to the name.
      connect_list = curl_slist_append(connect_list, tunnel_entry.c_str());
      curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_list);
      curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    } else if (!pin_redirected) {
      resolve_list = curl_slist_append(resolve_list, pin_entry.c_str());
      curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve_list);
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_pinned_socket);
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &pinned);
    } else {
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_pinned_socket);
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &pinned);
    }
  } else {
    curl_easy_setopt(easy, CURLOPT_SHARE, client_->pool.share);
  }
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms.count() > 0 ? timeout_ms.count() : 1));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (!purpose_uses_proxy(client_->purpose)) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  if (list != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  if (method_ == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, std::string(body).c_str());
  } else if (method_ == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method_ != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_.c_str());
    if (!body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, std::string(body).c_str());
    }
  }

  CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  curl_slist_free_all(list);
  curl_slist_free_all(resolve_list);
  curl_slist_free_all(connect_list);
  curl_slist_free_all(test_list);

  if (t.too_large) return base::fail(fmt::format("the response is larger than {} bytes", max_response_bytes_));
  if (t.sink_stopped) return base::fail("the transfer was stopped");
  if (rc == CURLE_OPERATION_TIMEDOUT) return base::fail(base::Error("HTTP request failed", {std::string(kHttpTimedOut)}));
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] != 0 ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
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

const HttpClient& shared_http_agent(Purpose purpose, uint64_t timeout_seconds) {
  struct Entry {
    Purpose purpose;
    uint64_t timeout;
    std::unique_ptr<HttpClient> client;
  };
  static std::mutex mutex;
  static std::vector<Entry> entries;
  std::lock_guard lock(mutex);
  for (const auto& e : entries) {
    if (e.purpose == purpose && e.timeout == timeout_seconds) return *e.client;
  }
  entries.push_back({purpose, timeout_seconds, outbound_http_agent(purpose, std::chrono::seconds(timeout_seconds))});
  return *entries.back().client;
}

}  // namespace quorvel::app
