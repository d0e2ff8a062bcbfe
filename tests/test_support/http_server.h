// A small HTTP/1.1 server on 127.0.0.1 for test fixtures: an ephemeral port, one thread per connection,
// files served from a folder, handlers for chosen paths, and a record of every request it saw.
//
// Routing, first match wins: an exact-path route, then the longest matching prefix route, then the folder
// (GET and HEAD only), then the fallback handler, else 404. A handler that throws is answered with 500.
// Connections are kept alive (HTTP/1.1) unless either side says "Connection: close" or the request is
// HTTP/1.0 without "Connection: keep-alive". The destructor closes every connection and joins every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::test {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;   // "GET"
  std::string target;   // the request target as sent: "/a/b?x=1"
  std::string path;     // before '?', still percent-encoded: "/a/b"
  std::string query;    // after '?', without it: "x=1" (empty when none)
  std::string version;  // "HTTP/1.1"
  HttpHeaders headers;  // in arrival order, names as sent
  std::string body;     // after Content-Length or chunked decoding

  // The first header named `name` (ASCII case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  // Content-Length is added unless given here; "Connection: close" here closes the connection after it.
  HttpHeaders headers;
  std::string body;
  // When set, these bytes are written instead of a formed response and the connection is closed: for
  // tests of malformed or truncated answers.
  std::optional<std::string> raw;
  // When set, the body is `stream_length` bytes that `stream` hands to its writer piece by piece (the
  // writer answers false once the peer is gone): for bodies too large to hold in memory.
  std::function<void(const std::function<bool(std::string_view)>& write)> stream;
  uint64_t stream_length = 0;
  // When set, the body is sent up to `hold_at` bytes and the rest once `release` is ready (or the server
  // stops): for tests that look at a transfer while it runs, however fast the machine is.
  std::optional<std::size_t> hold_at;
  std::shared_future<void> release;

  static HttpResponse text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  static HttpResponse json(std::string body, int status = 200);
  static HttpResponse redirect(int status, std::string location);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  // Binds 127.0.0.1 on a free port and starts accepting; aborts the test run when that fails.
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path` ("/" when empty).
  std::string url(std::string_view path = "/") const;

  // Serves files under `root` for GET and HEAD (index.html for a folder); ".." segments are refused.
  void serve_folder(std::filesystem::path root);
  // Any method; `path` is compared with the request's path exactly.
  void route(std::string path, HttpHandler handler);
  // Any method; the request's path starts with `prefix`.
  void route_prefix(std::string prefix, HttpHandler handler);
  // Requests that nothing else answered.
  void set_fallback(HttpHandler handler);

  // Every complete request seen so far, in order of arrival.
  std::vector<HttpRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();
  // Waits until at least `n` requests were seen; false on timeout.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Connections accepted so far (a keep-alive client reuses one).
  std::size_t connection_count() const;

 private:
  void accept_loop();
  void serve_connection(int fd);
  HttpResponse answer(const HttpRequest& request);
  HttpResponse serve_file(const HttpRequest& request);

  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd that wakes the accept loop on shutdown
  uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable seen_cv_;
  bool stopping_ = false;
  std::optional<std::filesystem::path> root_;
  std::map<std::string, HttpHandler> exact_;
  std::map<std::string, HttpHandler> prefix_;
  HttpHandler fallback_;
  std::vector<HttpRequest> seen_;
  std::size_t connections_ = 0;
  std::set<int> open_fds_;
  std::vector<std::thread> workers_;
};

}  // namespace quorvel::test
