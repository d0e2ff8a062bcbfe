/*
 * Drives the test HTTP server over real loopback connections and compares both the replies and the
 * server's own record of what it received. Ordinary requests go through fetch and libcurl, whose
 * reused handle also shows whether connections are kept alive. Where the exact bytes on the wire
 * matter, raw_exchange writes them to a plain socket and returns the unparsed reply. Both helpers
 * report trouble through EXPECT, so a failed exchange is recorded and the test carries on with
 * whatever arrived.
 */
#include "test_support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace qt = quorvel::test;

namespace {

struct Fetched {
  // Stays 0 when no response code was received, which matches none of the statuses expected below.
  long status = 0;
  std::string body;
  std::string headers;
};

// Serves as both the body and the header callback. libcurl treats a return value other than size *
// n as a write error and aborts the transfer.
size_t append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One request on `curl` (a reused handle keeps its connection alive).
Fetched fetch(CURL* curl, const std::string& url, const char* post_body = nullptr,
              curl_slist* headers = nullptr) {
  Fetched f;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &f.headers);
  // Set even when null: a reused handle keeps its options, and the list of an earlier request is
  // freed as soon as that request is done.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // libcurl does not copy POSTFIELDS, so post_body must live until the transfer ends. Without the
  // explicit HTTPGET in the other branch, a GET that follows a POST on the same handle would be
  // sent as a POST again.
  if (post_body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body);
  else curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  CURLcode rc = curl_easy_perform(curl);
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
  return f;
}

// Sends `bytes` on a fresh connection and reads until the server closes it.
std::string raw_exchange(uint16_t port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // MSG_NOSIGNAL turns a connection the server has already closed into a failed expectation
  // instead of a SIGPIPE that ends the test program.
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  std::string out;
  char buf[4096];
  // Stops at 0 (closed by the server) or -1 (error). There is no timeout, so the bytes sent must
  // make the server close, or this blocks.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

}  // namespace

TEST(HttpServer, ServesFilesAndHandlersAndRecordsRequests) {
  qt::TempDir dir;
  std::ofstream(dir.path() / "page.html") << "<p>hello</p>";
  std::filesystem::create_directories(dir.path() / "sub");
  std::ofstream(dir.path() / "sub" / "index.html") << "index";
  std::ofstream(dir.path() / "secret.txt") << "outside";

  qt::HttpServer server;
  server.serve_folder(dir.path());
  server.route("/api/echo", [](const qt::HttpRequest& r) {
    // The header is sent as X-Test and looked up as x-test, so the echo also shows that the case
    // of a header name does not matter.
    return qt::HttpResponse::json("{\"method\":\"" + r.method + "\",\"q\":\"" + r.query + "\",\"body\":\"" +
                                  r.body + "\",\"x\":\"" + r.header("x-test").value_or("") + "\"}");
  });
  server.route_prefix("/moved/", [](const qt::HttpRequest&) { return qt::HttpResponse::redirect(302, "/page.html"); });
  server.route("/boom", [](const qt::HttpRequest&) -> qt::HttpResponse { throw std::runtime_error("bad"); });

  CURL* curl = curl_easy_init();
  Fetched page = fetch(curl, server.url("/page.html"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>hello</p>");
  EXPECT_NE(page.headers.find("Content-Type: text/html"), std::string::npos);

  EXPECT_EQ(fetch(curl, server.url("/sub/")).body, "index");
  EXPECT_EQ(fetch(curl, server.url("/missing.html")).status, 404);
  // Decoded, this is /sub/../secret.txt, a file that exists inside the served folder; the answer
  // is still 403, not its contents.
  EXPECT_EQ(fetch(curl, server.url("/sub/%2e%2e/secret.txt")).status, 403);

  curl_slist* hdrs = curl_slist_append(nullptr, "X-Test: yes");
  Fetched echo = fetch(curl, server.url("/api/echo?a=1&b=2"), "payload", hdrs);
  curl_slist_free_all(hdrs);
  EXPECT_EQ(echo.body, R"({"method":"POST","q":"a=1&b=2","body":"payload","x":"yes"})");

  // libcurl does not follow redirects unless told to, so the 302 itself is seen and counts as one
  // request.
  Fetched moved = fetch(curl, server.url("/moved/anything"));
  EXPECT_EQ(moved.status, 302);
  EXPECT_NE(moved.headers.find("Location: /page.html"), std::string::npos);
  EXPECT_EQ(fetch(curl, server.url("/boom")).status, 500);
  curl_easy_cleanup(curl);

  // Every request above went over one kept-alive connection.
  EXPECT_EQ(server.connection_count(), 1u);
  auto seen = server.requests();
  // Seven fetches, seven records: the 404, 403 and 500 answers are recorded too. Index 4 is the
  // echo request, the fifth one made.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].path, "/page.html");
  EXPECT_EQ(seen[4].method, "POST");
  EXPECT_EQ(seen[4].target, "/api/echo?a=1&b=2");
  EXPECT_EQ(seen[4].body, "payload");
}

TEST(HttpServer, ClosesWhenAskedAndReadsChunkedBodies) {
  qt::HttpServer server;
  server.route("/len", [](const qt::HttpRequest& r) { return qt::HttpResponse::text(200, std::to_string(r.body.size())); });

  // "Connection: close" from the client: the server answers once and closes, so the read loop ends.
  std::string reply = raw_exchange(server.port(), "GET /len HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
  // The body is the length of the request body, 0 for a GET without one.
  EXPECT_TRUE(reply.ends_with("\r\n\r\n0"));

  // Two pipelined requests on one connection, the second chunked and closing; HTTP/1.0 closes by default.
  reply = raw_exchange(server.port(),
                       "POST /len HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
                       "POST /len HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                       "4\r\nwiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n");
  // The first reply's body, 3 for "abc", is followed directly by the second status line, which
  // shows that both replies came in order on one connection.
  EXPECT_NE(reply.find("\r\n\r\n3HTTP/1.1 200 OK"), std::string::npos) << reply;
  // Chunks of 4 and 5 bytes make 9; the ";ext=1" after the second size is not counted as data.
  EXPECT_TRUE(reply.ends_with("\r\n\r\n9")) << reply;
  reply = raw_exchange(server.port(), "GET /len HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(reply.ends_with("\r\n\r\n0")) << reply;

  EXPECT_TRUE(raw_exchange(server.port(), "nonsense\r\n\r\n").starts_with("HTTP/1.1 400"));
  // The four well-formed requests are the GET, the two pipelined POSTs and the HTTP/1.0 GET, so
  // index 2 is the chunked one.
  EXPECT_TRUE(server.wait_for_requests(4));
  EXPECT_EQ(server.requests()[2].body, "wikipedia");
}

TEST(HttpServer, StopsWithIdleKeptAliveConnections) {
  auto server = std::make_unique<qt::HttpServer>();
  server->route("/", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "ok"); });
  CURL* curl = curl_easy_init();
  EXPECT_EQ(fetch(curl, server->url("/")).body, "ok");
  // The client still holds its connection open; the destructor must not wait for it.
  server.reset();
  curl_easy_cleanup(curl);
}
