// HTTP clients that carry an outbound purpose. Every request made through one passes the outbound gate
// with that purpose first, so none can skip it. Blocking calls on libcurl: an overall timeout per client,
// no automatic redirects (a 3xx comes back to the caller, who passes any new address through the gate),
// error statuses returned as responses, http and https only, and the environment's proxy settings only
// for model downloads, web research and the continuity relay. Connections are pooled per client.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/net_policy.h"
#include "base/error.h"

namespace quorvel::app {

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, names as sent
  std::string body;
  // The first header of that name, compared without ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// The cause under "HTTP request failed" of a request that ran out of its client's time, so time-outs are
// told apart from other transport failures.
inline constexpr std::string_view kHttpTimedOut = "the request timed out";
bool is_http_timeout(const base::Error& e);
// The cause under "HTTP request failed" of a request stopped by its cancel flag.
inline constexpr std::string_view kHttpCancelled = "the request was cancelled";
// The cause under "HTTP request failed" of a request whose server its check refused: nothing was sent.
inline constexpr std::string_view kHttpServerRefused = "the server is not the one the request is for";
bool is_http_server_refused(const base::Error& e);

// Test builds only: a CA file to trust and libcurl CONNECT_TO entries ("host:port:127.0.0.1:port"), so a
// test can answer a fixed https host from 127.0.0.1. Defined by tests/test_support; the product has no
// definition, so the weak reference stays null there.
struct TestConnectionOverride {
  std::string ca_file;
  std::vector<std::string> connect_to;
};
const TestConnectionOverride* test_connection_override() __attribute__((weak));

// The standard reason phrase of an HTTP status ("Not Found"); empty for a status without one.
std::string_view http_reason_phrase(long status);

// Whether the environment's proxy settings are used for a purpose.
bool purpose_uses_proxy(Purpose p);

class HttpClient;

// The numeric addresses (IPv4 dotted, IPv6 without brackets) a request may connect to for its host; an
// error refuses the request before anything is contacted.
using AddressPinner = std::function<base::Result<std::vector<std::string>>(const std::string& host)>;

// One request, built by a client after the gate passed its address. It shares the client's settings and
// connection pool, so it stays usable when the client is gone.
class HttpRequest {
 public:
  // Adds a header. A name that is not an HTTP token, or a name or value holding CR, LF or NUL, would let
  // the text start another header: send() then fails without connecting.
  HttpRequest& header(std::string name, std::string value);
  // Stops a response body larger than this with an error (0: no limit).
  HttpRequest& max_response_bytes(std::size_t n);
  // Hands the body to `sink` piece by piece instead of keeping it; returning false stops the transfer.
  HttpRequest& body_sink(std::function<bool(std::string_view)> sink);
  // Connects only to the addresses `pinner` answers for the host: libcurl is handed them (no lookup of its
  // own) and every socket it opens is checked against them; such a request shares no connection with
  // others. Through a proxy the tunnel is asked for the first address itself, so the proxy looks up
  // nothing either.
  HttpRequest& pin_addresses(AddressPinner pinner);
  // A sink that returns false then ends the transfer with the response so far (status and headers) instead
  // of an error: for a stream whose reader has what it wanted.
  HttpRequest& sink_may_finish();
  // The transfer stops with an error once `*flag` turns true (read while it runs); the flag must outlive it.
  HttpRequest& cancel_flag(const std::atomic<bool>* flag);
  // Asks `check` about the connection's server end (its port) once it is open or taken from the pool, just
  // before the request goes out on it: false stops the request with kHttpServerRefused before any byte of
  // it (headers included) is sent.
  HttpRequest& check_server(std::function<bool(uint16_t port)> check);
  // Sends the request with `body` (a POST sends it, a GET ignores an empty one). Blocks; a transport
  // failure or the timeout is an error, any HTTP status a response.
  base::Result<HttpResponse> send(std::string_view body = {}) const;

  const std::string& method() const { return method_; }
  const std::string& address() const { return address_; }

 private:
  friend class HttpClient;
  struct Shared;
  HttpRequest(std::shared_ptr<const Shared> client, std::string method, std::string address)
      : client_(std::move(client)), method_(std::move(method)), address_(std::move(address)) {}
  std::shared_ptr<const Shared> client_;
  std::optional<std::string> refused_header_;  // the first header refused by header()
  std::string method_;
  std::string address_;  // the parsed address's serialization
  std::vector<std::string> headers_;
  std::size_t max_response_bytes_ = 0;
  std::function<bool(std::string_view)> sink_;
  AddressPinner pinner_;
  const std::atomic<bool>* cancel_ = nullptr;
  std::function<bool(uint16_t)> server_check_;
  bool sink_may_finish_ = false;
};

class HttpClient {
 public:
  HttpClient(Purpose purpose, std::chrono::nanoseconds timeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Purpose purpose() const;
  std::chrono::nanoseconds timeout() const;
  bool uses_proxy() const { return purpose_uses_proxy(purpose()); }

  // Passes the gate with this client's purpose; on success a request with that method to the address.
  // A gate-free client refuses every request here.
  std::expected<HttpRequest, Refused> checked_request(std::string method, std::string_view address) const;

  // The connect command's client, which runs in a process of its own: its requests pass no outbound gate
  // and no Local only setting (the command line's approvals are its gate), use the environment's proxies,
  // allow 15 seconds to connect and have no limit on the whole request. The header, address and redirect
  // rules are those of every client.
  static std::unique_ptr<HttpClient> gate_free(std::chrono::milliseconds connect_timeout);
  bool is_gate_free() const;
  // A request of a gate-free client; an error on a gated one.
  base::Result<HttpRequest> request(std::string method, std::string_view address) const;

 private:
  explicit HttpClient(std::shared_ptr<const HttpRequest::Shared> shared);
  std::shared_ptr<const HttpRequest::Shared> shared_;
};

// A new client for the purpose with the given overall call timeout.
std::unique_ptr<HttpClient> outbound_http_agent(Purpose purpose, std::chrono::nanoseconds timeout);

// Passes the gate with the client's purpose and returns a POST to the address, or the refusal; no
// connection is opened when refused.
std::expected<HttpRequest, Refused> send_checked_request(const HttpClient& client, std::string_view address);

// The process-wide client for (purpose, timeout in whole seconds), built on first use and kept for the
// life of the process with its connection pool.
const HttpClient& shared_http_agent(Purpose purpose, uint64_t timeout_seconds);

}  // namespace quorvel::app
