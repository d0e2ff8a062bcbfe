/*
 * Serves HTTP over loopback sockets with plain blocking I/O. One thread accepts connections and
 * starts a thread for each; that thread reads a request through a Reader, records it, asks
 * answer() for a response and writes it, repeating while the connection stays alive. Handlers, the
 * request record and the set of open descriptors are shared between threads and guarded by mu_,
 * which is released before a handler runs or bytes are sent. Shutdown depends on order:
 * connections are shut down, the acceptor is woken and joined, and then the connection threads are
 * joined.
 */
#include "test_support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quorvel::test {
namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters because std::tolower is undefined for a negative char, which a byte
           // above 127 can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Holds whether `list` (a comma-separated header value) names `token`.
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    // When no comma is left, substr takes the whole remainder, so the last item is compared before
    // the loop ends. For "gzip, Chunked" the items are "gzip" and, once trimmed, "Chunked", which
    // matches the token "chunked".
    if (iequals(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // A status not listed still gets a non-empty phrase, since clients go by the number.
    default: return "Status";
  }
}

std::string content_type_for(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  // Lower-casing first lets "PAGE.HTML" find the ".html" entry.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"}, {".xml", "application/xml"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".webp", "image/webp"},
      {".ico", "image/x-icon"},              {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},           {".mp4", "video/mp4"},
  };
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: in "%4" the index i + 2 is 2, equal to the size, so
    // decoding fails instead of reading past the end.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, which is '/'. A '+' is left as it is.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Repeats send until all bytes are taken, because one call may accept only part of them.
// MSG_NOSIGNAL turns a vanished peer into a false result instead of a SIGPIPE that would end the
// test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Buffered reads from one connection; every read fails once the socket is shut down.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}

  // Bytes up to and including "\r\n\r\n"; nothing on EOF, error or an oversized head.
  std::optional<std::string> read_head() {
    for (;;) {
      auto end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buf_.substr(0, end + 4);
        // Whatever followed the head stays in buf_: it is the start of the body or of the next
        // request on the same connection, and the later reads take it from there.
        buf_.erase(0, end + 4);
        return head;
      }
      // The size is tested before each fill, so the buffer can exceed the limit by at most one 16
      // KiB chunk before the read gives up.
      if (buf_.size() > kMaxHeaderBytes || !fill()) return std::nullopt;
    }
  }
  std::optional<std::string> read_line() {
    for (;;) {
      auto end = buf_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buf_.substr(0, end);
        buf_.erase(0, end + 2);
        return line;
      }
      if (buf_.size() > kMaxHeaderBytes || !fill()) return std::nullopt;
    }
  }
  std::optional<std::string> read_exact(std::size_t n) {
    // With n equal to 0 this returns an empty string without touching the socket, so a body of
    // length zero does not block.
    while (buf_.size() < n)
      if (!fill()) return std::nullopt;
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

 private:
  bool fill() {
    char chunk[16384];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the peer closed or the socket was shut down. Both end the read just as an error
      // does, which is how the destructor gets a blocked connection thread to finish.
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }
  int fd_;
  std::string buf_;
};

// Joins the chunks into one body. Each chunk is a hexadecimal size line, that many bytes and a
// line break, and a chunk of size 0 ends the body. Malformed, truncated or oversized input gives
// nothing, and the caller then drops the connection.
std::optional<std::string> read_chunked_body(Reader& r) {
  std::string body;
  for (;;) {
    auto line = r.read_line();
    if (!line) return std::nullopt;
    std::string_view size_text = *line;
    // Anything after ';' is a chunk extension and is ignored: "1a;x=y" is read as 1a, which is 26
    // bytes.
    if (auto semi = size_text.find(';'); semi != std::string_view::npos) size_text = size_text.substr(0, semi);
    size_text = trim(size_text);
    if (size_text.empty()) return std::nullopt;
    std::size_t size = 0;
    for (char c : size_text) {
      int v = hex_value(c);
      // Testing the size before multiplying keeps it from overflowing: it is at most 64 MiB here,
      // so the next value stays just above 1 GiB at most. "FFFFFFFF" is refused at its eighth
      // digit, as the first seven already make 268435455.
      if (v < 0 || size > kMaxBodyBytes) return std::nullopt;
      size = size * 16 + static_cast<std::size_t>(v);
    }
    if (body.size() + size > kMaxBodyBytes) return std::nullopt;
    if (size == 0) {
      // Trailer fields, then the empty line.
      for (;;) {
        auto trailer = r.read_line();
        if (!trailer) return std::nullopt;
        if (trailer->empty()) return body;
      }
    }
    auto data = r.read_exact(size);
    auto crlf = r.read_exact(2);
    if (!data || !crlf || *crlf != "\r\n") return std::nullopt;
    body += *data;
  }
}

// Parses the request line and header fields of `head`; false when malformed.
bool parse_head(const std::string& head, HttpRequest& req) {
  std::istringstream in(head);
  std::string line;
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The first and the last space delimit the target. In "GET /a?x=1 HTTP/1.1" they are at 3 and
  // 10, so the target is the 6 characters from 4. With a single space both searches find the same
  // position and the line is refused.
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = line.substr(sp2 + 1);
  if (req.method.empty() || req.target.empty() || !req.version.starts_with("HTTP/1.")) return false;
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  while (std::getline(in, line)) {
    // getline splits at '\n' and leaves the '\r', which has to go before the test for the empty
    // line that ends the head.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    req.headers.emplace_back(line.substr(0, colon), std::string(trim(std::string_view(line).substr(colon + 1))));
  }
  return true;
}

// Forms a complete answer for a request that could not be read to its end. Where the next request
// would begin is then unknown, so the answer announces a close and the caller ends the connection
// after sending it.
std::string status_only(int status) {
  std::string body = std::string(reason_phrase(status)) + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

HttpResponse HttpResponse::text(int status, std::string body, std::string content_type) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::json(std::string body, int status) {
  return text(status, std::move(body), "application/json");
}

HttpResponse HttpResponse::redirect(int status, std::string location) {
  HttpResponse r = text(status, "");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

HttpServer::HttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free port, and getsockname below reads back which one it chose.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || wake_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "test HTTP server: could not listen on 127.0.0.1: %s\n", std::strerror(errno));
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts last, when the descriptors and the port are set. The socket is already
  // listening, so a client may connect as soon as the constructor returns.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  {
    // Setting the flag and shutting the sockets down under one lock leaves no gap: accept_loop
    // checks stopping_ and registers a connection under the same lock, so a new connection is
    // either in open_fds_ here or closed by the acceptor.
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Wakes every connection thread blocked in recv; each closes its own descriptor.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // After this join nothing adds to workers_ any more, so the list taken below is complete.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    // The threads are moved out and joined without the lock, because serve_connection takes mu_
    // before it ends. Joining while holding it would deadlock.
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

std::string HttpServer::url(std::string_view path) const {
  std::string p = path.empty() ? "/" : std::string(path);
  // A path without a leading slash gets one, so "a/b" and "/a/b" give the same URL.
  if (p.front() != '/') p.insert(p.begin(), '/');
  return "http://127.0.0.1:" + std::to_string(port_) + p;
}

void HttpServer::serve_folder(std::filesystem::path root) {
  std::lock_guard lock(mu_);
  root_ = std::move(root);
}

void HttpServer::route(std::string path, HttpHandler handler) {
  std::lock_guard lock(mu_);
  // Registering the same path again replaces the earlier handler. A request that has already
  // copied the old one finishes with it.
  exact_[std::move(path)] = std::move(handler);
}

void HttpServer::route_prefix(std::string prefix, HttpHandler handler) {
  std::lock_guard lock(mu_);
  prefix_[std::move(prefix)] = std::move(handler);
}

void HttpServer::set_fallback(HttpHandler handler) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(handler);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so the caller can examine it while connection threads go on recording.
  return seen_;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(mu_);
  return seen_.size();
}

void HttpServer::clear_requests() {
  std::lock_guard lock(mu_);
  // Also restarts the count that wait_for_requests compares with n. The number of connections is
  // left alone.
  seen_.clear();
}

bool HttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The condition is tested before waiting, so requests that have already arrived count and the
  // call can return at once.
  return seen_cv_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
}

std::size_t HttpServer::connection_count() const {
  std::lock_guard lock(mu_);
  return connections_;
}

void HttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake descriptor is never read, so once the destructor has written to it, it stays
    // readable and the loop is sure to see it.
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_fds_.insert(fd);
    // A finished thread stays in workers_ until the destructor joins it. Starting it under mu_
    // ensures that the descriptor is registered before the thread can remove it at its end.
    workers_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

// Runs one connection to its end: read the head and the body, record the request, answer, then
// loop if the connection is kept. Leaving the loop leads to the cleanup at the bottom, which
// unregisters and closes the descriptor.
void HttpServer::serve_connection(int fd) {
  Reader reader(fd);
  for (;;) {
    auto head = reader.read_head();
    if (!head) break;
    HttpRequest req;
    if (!parse_head(*head, req)) {
      send_all(fd, status_only(400));
      break;
    }
    bool ok = true;
    // Chunked coding is looked at first, so it wins over a Content-Length in the same request.
    if (auto te = req.header("Transfer-Encoding"); te && has_token(*te, "chunked")) {
      // A client that sends this header may hold its body back until it gets the interim answer,
      // so it must go out before the body is read.
      if (req.header("Expect") && iequals(*req.header("Expect"), "100-continue"))
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
      auto body = read_chunked_body(reader);
      if (body) req.body = std::move(*body);
      ok = body.has_value();
    } else if (auto cl = req.header("Content-Length")) {
      char* end = nullptr;
      unsigned long long n = std::strtoull(cl->c_str(), &end, 10);
      // "12x" stops at the 'x' and gets 400. A number too large for the type is clamped by
      // strtoull to its maximum, which is over the limit and gets 413.
      if (cl->empty() || *end != '\0' || n > kMaxBodyBytes) {
        send_all(fd, status_only(n > kMaxBodyBytes ? 413 : 400));
        break;
      }
      if (n > 0 && req.header("Expect") && iequals(*req.header("Expect"), "100-continue"))
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
      auto body = reader.read_exact(static_cast<std::size_t>(n));
      if (body) req.body = std::move(*body);
      ok = body.has_value();
    }
    if (!ok) break;

    // HTTP/1.1 keeps the connection by default and HTTP/1.0 does not. The Connection header can
    // change either.
    bool keep_alive = req.version == "HTTP/1.1";
    if (auto conn = req.header("Connection")) {
      if (has_token(*conn, "close")) keep_alive = false;
      if (has_token(*conn, "keep-alive")) keep_alive = true;
    }
    {
      std::lock_guard lock(mu_);
      // Recorded once the body is complete but before the handler runs, so wait_for_requests may
      // return while the answer is still being made.
      seen_.push_back(req);
    }
    seen_cv_.notify_all();

    HttpResponse resp = answer(req);
    // Raw bytes may not form a complete response, so a client could not tell where the next one
    // begins. The connection therefore ends here.
    if (resp.raw) {
      send_all(fd, *resp.raw);
      break;
    }
    bool has_length = false;
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason_phrase(resp.status) + "\r\n";
    for (const auto& [k, v] : resp.headers) {
      // A handler that gives either header decides the framing itself, and no second length is
      // added.
      if (iequals(k, "Content-Length") || iequals(k, "Transfer-Encoding")) has_length = true;
      if (iequals(k, "Connection") && has_token(v, "close")) keep_alive = false;
      out += k + ": " + v + "\r\n";
    }
    // These statuses carry no body in HTTP. Any body set by the handler is dropped, since a client
    // would take its bytes for the start of the next response.
    bool bodyless = resp.status == 204 || resp.status == 304 || (resp.status >= 100 && resp.status < 200);
    const uint64_t length = resp.stream ? resp.stream_length : resp.body.size();
    // HEAD also gets this header, with the length the body would have had, although the body
    // itself is not sent.
    if (!has_length && !bodyless) out += "Content-Length: " + std::to_string(length) + "\r\n";
    if (!keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
    if (req.method != "HEAD" && !bodyless && !resp.stream) {
      std::string_view body(resp.body);
      // With a body of 10 bytes and hold_at 4, the head and 4 bytes go out now and 6 follow after
      // the release. A hold_at at or beyond the end holds nothing back.
      if (resp.hold_at && *resp.hold_at < body.size()) {
        out += body.substr(0, *resp.hold_at);
        if (!send_all(fd, out)) break;
        out.clear();
        body.remove_prefix(*resp.hold_at);
        // Waits in steps of 50 ms so that stopping_ is noticed even if the release never comes.
        // Without a valid future there is no wait at all.
        while (resp.release.valid() && resp.release.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
          std::lock_guard lock(mu_);
          if (stopping_) break;
        }
      }
      out += body;
    }
    if (!send_all(fd, out)) break;
    if (resp.stream && req.method != "HEAD" && !bodyless) {
      bool sent = true;
      // Once a send fails, sent stays false, and later pieces are refused without touching the
      // socket. The pieces should add up to stream_length, as that is the length the client was
      // told.
      resp.stream([&](std::string_view piece) { return sent = sent && send_all(fd, piece); });
      if (!sent) break;
    }
    if (!keep_alive) break;
  }
  std::lock_guard lock(mu_);
  // Erasing and closing happen under one lock, so the destructor cannot shut down a number that
  // the system has already given to another descriptor.
  open_fds_.erase(fd);
  ::close(fd);
}

// Picks the handler under mu_ but calls it after releasing the lock. A handler can therefore use
// the server's own methods, and a slow one does not hold up other connections.
HttpResponse HttpServer::answer(const HttpRequest& req) {
  HttpHandler handler;
  bool folder = false;
  {
    std::lock_guard lock(mu_);
    if (auto it = exact_.find(req.path); it != exact_.end()) {
      handler = it->second;
    } else {
      std::size_t best = 0;
      for (const auto& [prefix, h] : prefix_) {
        // Using >= with best starting at 0 lets an empty prefix match too. For "/a/b/c" the prefix
        // "/a/" sets best to 3, and "/a/b/" then replaces it with 5.
        if (req.path.starts_with(prefix) && prefix.size() >= best) {
          best = prefix.size();
          handler = h;
        }
      }
      if (!handler) {
        // Other methods skip the folder and go straight to the fallback.
        folder = root_.has_value() && (req.method == "GET" || req.method == "HEAD");
        if (!folder) handler = fallback_;
      }
    }
  }
  try {
    if (folder) {
      HttpResponse r = serve_file(req);
      // Only a missing file passes on to the fallback. A refused or malformed path is answered as
      // it is.
      if (r.status != 404) return r;
      HttpHandler fb;
      {
        std::lock_guard lock(mu_);
        fb = fallback_;
      }
      return fb ? fb(req) : r;
    }
    if (handler) return handler(req);
  } catch (const std::exception& e) {
    return HttpResponse::text(500, std::string("handler failed: ") + e.what() + "\n");
  } catch (...) {
    return HttpResponse::text(500, "handler failed\n");
  }
  return HttpResponse::text(404, "Not Found\n");
}

HttpResponse HttpServer::serve_file(const HttpRequest& req) {
  std::filesystem::path root;
  {
    std::lock_guard lock(mu_);
    // answer() comes here only when root_ is set, and nothing resets it afterwards, so it holds a
    // value.
    root = *root_;
  }
  // Decoding comes before splitting, so "%2e%2e" is recognised as ".." and "%2F" separates
  // segments like a plain slash.
  auto decoded = percent_decode(req.path);
  if (!decoded || decoded->find('\0') != std::string::npos) return HttpResponse::text(400, "Bad Request\n");
  std::filesystem::path rel;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg == "..") return HttpResponse::text(403, "Forbidden\n");
    // Skipping empty segments keeps rel relative, which matters because joining an absolute path
    // would replace root. "/a//./b.txt" becomes "a/b.txt".
    if (!seg.empty() && seg != ".") rel /= std::string(seg);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::filesystem::path file = root / rel;
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) file /= "index.html";
  if (!std::filesystem::is_regular_file(file, ec)) return HttpResponse::text(404, "Not Found\n");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  // A file that exists but cannot be opened leaves the stream failed and gets 500. An empty file
  // does not, because the failed insertion marks data and not in; it is served with an empty body.
  if (!in && !in.eof()) return HttpResponse::text(500, "Could not read the file\n");
  HttpResponse r;
  r.headers.emplace_back("Content-Type", content_type_for(file));
  r.body = data.str();
  return r;
}

}  // namespace quorvel::test
