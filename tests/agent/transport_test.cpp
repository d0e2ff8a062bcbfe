// The HTTP transport against a real listener on 127.0.0.1: curl as a client would use it, and a raw socket
// for what curl won't send (duplicate headers, oversized lines, silent and slow clients, many connections).
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "agent/service_fixture.h"
#include "agent/transport.h"
#include "base/json.h"
#include "base/time.h"
#include "test_support/run_process.h"

namespace quorvel::agent {
namespace {
namespace fs = std::filesystem;
using test::RawClient;
using test::ServiceFixture;
using test::body_of;
using test::request;
using test::status_of;

// Answers every request with its operation, instance and body size; "block" waits until released.
struct EchoService : ServiceFixture {
  // Guards released. The handler also raises blocked while holding it, so wait_blocked can't miss
  // the notify between testing the count and going to sleep.
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> blocked{0};

  EchoService() {
    // The operation name steers the handler: "throw" leaves before anything is written, "block"
    // parks its thread until release(), and other names answer at once. A test can so choose how
    // long a request occupies the service.
    service->set_request_handler([this](AnswerSocket& answer, ControlRequest& req) {
      if (req.operation == "throw") throw std::runtime_error("handler fault");
      if (req.operation == "block") {
        // The lock lives only inside this block, so the answer is written without it. While a
        // handler waits, cv.wait gives the mutex back, which lets further "block" requests come in
        // and be counted.
        std::unique_lock lock(mutex);
        ++blocked;
        // The test thread and the parked handlers wait on the same condition variable. notify_one
        // could wake a handler whose own condition is still false and leave wait_blocked asleep.
        cv.notify_all();
        cv.wait(lock, [this] { return released; });
      }
      // The parsed request is echoed, so tests can see what the transport made of the bytes.
      // Passing req.keep_alive on unchanged puts the transport's own decision into the Connection
      // header.
      base::json result{{"op", req.operation}, {"instance", req.instance}, {"body", req.body}};
      return answer.write(200, base::json{{"ok", true}, {"result", result}}, req.keep_alive);
    });
    // The handler is set before the listener starts, so the first request already finds it. EXPECT
    // is used because the fatal ASSERT macros return from the function and can't be used in a
    // constructor.
    EXPECT_TRUE(service->start_control_api());
  }
  // Runs before the members and the base are destroyed. A test that returns early through ASSERT
  // would otherwise leave parked handlers waiting for a release that never comes.
  ~EchoService() { release(); }
  // Nothing sets released back to false: after the first call, a later "block" request is counted
  // and passes straight through.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
  // blocked only goes up, so n is the number of "block" requests since the fixture was made, not
  // the number parked now.
  void wait_blocked(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return blocked.load() >= n; });
  }
};

// A file that can't be opened gives an empty string, because nothing is inserted into the stream.
std::string read_record_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct CurlAnswer {
  int status = 0;
  std::string headers;
  base::json body;
};

// curl with URL and token read from control.json, the way an agent is told to call the service.
CurlAnswer curl(const ServiceFixture& f, std::vector<std::string> args, const std::string& path = "/v1/status",
               bool with_token = true) {
  auto record = base::parse_json(read_record_text(*f.host->profile / "control.json"));
  EXPECT_TRUE(record);
  const std::string url = (*record)["url"].get<std::string>() + path;
  const std::string token = (*record)["token"];
  // "-D -" makes curl write the response headers to standard output ahead of the body, so one
  // captured string holds both, split by the blank line. "-s" keeps the progress meter out of the
  // error text.
  std::vector<std::string> all = {"-s", "-D", "-"};
  // A case that brings its own Authorization header must turn this off. curl would send both, and
  // the service answers duplicate headers with 400 before it looks at the token.
  if (with_token) {
    all.push_back("-H");
    all.push_back("Authorization: Bearer " + token);
  }
  for (auto& a : args) all.push_back(a);
  all.push_back(url);
  auto r = quorvel::test::run_process("curl", all);
  EXPECT_TRUE(r.exited(0)) << r.err;
  CurlAnswer out;
  auto end = r.out.find("\r\n\r\n");
  out.headers = r.out.substr(0, end);
  out.status = status_of(r.out);
  // With exceptions switched off, a body that isn't JSON becomes a discarded value here instead of
  // throwing out of the helper.
  out.body = base::json::parse(r.out.substr(end + 4), nullptr, false);
  return out;
}

TEST(TransportCurlTest, RequestsAsAgentsSendThem) {
  EchoService f;
  const fs::path mib = f.dir.path() / "mib.json", over = f.dir.path() / "over.json";
  // The two braces count towards the size: 1,048,574 spaces make exactly 1,048,576 bytes, and the
  // second file is one byte longer. The temporary streams are destroyed at the end of their
  // statements, so the files are flushed before curl reads them.
  std::ofstream(mib, std::ios::binary) << "{" + std::string(1048576 - 2, ' ') + "}";
  std::ofstream(over, std::ios::binary) << "{" + std::string(1048576 - 1, ' ') + "}";
  // A whole mebibyte of nested arrays, and an object nested exactly to the bound.
  const fs::path deep = f.dir.path() / "deep.json", at_limit = f.dir.path() / "at-limit.json";
  // The opening text is 7 bytes, the brackets 1,048,000 and the closing brace 1, in total
  // 1,048,008. That is 568 bytes below the size limit, so the case is refused with 400 for its
  // depth and not with 413 for its size.
  std::ofstream(deep, std::ios::binary) << R"({"url":)" + std::string(524'000, '[') + std::string(524'000, ']') + "}";
  // The enclosing object is itself one level, hence one array fewer than kMaxJsonDepth.
  std::ofstream(at_limit, std::ios::binary) << R"({"url":)" + std::string(base::kMaxJsonDepth - 1, '[') +
                                                   std::string(base::kMaxJsonDepth - 1, ']') + "}";
  // The args go to curl as they are: "-d" turns the request into a POST, and leaving it out gives
  // a GET. The last field has a default, so only the rows that must not send the valid token
  // header spell it out.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string error;  // empty: answered by the dispatcher
    bool keep_alive;
    bool with_token = true;
  } cases[] = {
      {"plain POST", {"-d", "{}"}, 200, "", true},
      {"GET without a body", {}, 200, "", true},
      {"HTTP/1.0", {"--http1.0", "-d", "{}"}, 200, "", false},
      {"Origin null", {"-H", "Origin: null", "-d", "{}"}, 403, "Requests from web pages are not allowed.", false},
      {"lower-case bearer", {"-H", "Authorization: bearer " + f.token(), "-d", "{}"}, 401,
       "Missing or wrong token. Read it from control.json.", false, false},
      {"no token", {"-d", "{}"}, 401, "Missing or wrong token. Read it from control.json.", false, false},
      {"Host localhost with a port", {"-H", "Host: localhost:1234", "-d", "{}"}, 200, "", true},
      {"Host [::1]", {"-H", "Host: [::1]:9", "-d", "{}"}, 200, "", true},
      {"Host 127.0.0.1 without a port", {"-H", "Host: 127.0.0.1", "-d", "{}"}, 200, "", true},
      {"Host in capitals", {"-H", "Host: LOCALHOST", "-d", "{}"}, 403, "Requests from web pages are not allowed.", false},
      {"Host of a web site", {"-H", "Host: example.com", "-d", "{}"}, 403, "Requests from web pages are not allowed.", false},
      {"Connection close", {"-H", "Connection: Keep-Alive, CLOSE", "-d", "{}"}, 200, "", false},
      {"array body", {"-d", "[]"}, 400, "The body must be a JSON object.", false},
      {"null body", {"-d", "null"}, 400, "The body must be a JSON object.", false},
      {"window null", {"-d", R"({"_window": null})"}, 409,
       "This request targets a different browser window. Copy a new connection prompt.", false},
      {"window number", {"-d", R"({"_window": 3})"}, 409,
       "This request targets a different browser window. Copy a new connection prompt.", false},
      {"transfer encoding", {"-H", "Transfer-Encoding: chunked", "-d", "{}"}, 400, "Transfer encoding is not supported.", false},
      {"1 MiB body", {"--data-binary", "@" + mib.string()}, 200, "", true},
      {"1 MiB and one byte", {"--data-binary", "@" + over.string()}, 413, "Request body too large.", false},
      {"nested a mebibyte deep", {"--data-binary", "@" + deep.string()}, 400, "The body must be a JSON object.", false},
      {"nested to the bound", {"--data-binary", "@" + at_limit.string()}, 200, "", true},
      {"lower-case method", {"-X", "post", "-d", "{}"}, 404, "Use POST /v1/<op>.", false},
  };
  // Each case runs its own curl process and so has its own connection. A refusal that closes the
  // connection can't affect the next case.
  for (const auto& c : cases) {
    auto a = curl(f, c.args, "/v1/status", c.with_token);
    EXPECT_EQ(a.status, c.status) << c.name << "\n" << a.headers;
    if (c.error.empty()) {
      EXPECT_EQ(a.body["ok"], true) << c.name;
      EXPECT_EQ(a.body["result"]["op"], "status") << c.name;
    } else {
      // Compared as JSON values, so key order plays no part here; the raw tests below check the
      // text itself.
      EXPECT_EQ(a.body, (base::json{{"ok", false}, {"error", c.error}})) << c.name;
    }
    // The two keep-alive lines are searched as one string, so they must stand next to each other
    // in this order.
    EXPECT_NE(a.headers.find(c.keep_alive ? "Connection: keep-alive\r\nKeep-Alive: timeout=3" : "Connection: close"),
              std::string::npos)
        << c.name << "\n" << a.headers;
  }
  // The window's own id passes; a query string stays part of the operation.
  auto own = curl(f, {"-d", base::json{{"_window", f.service->main_connection()->id}}.dump()});
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(curl(f, {"-d", "{}"}, "/v1/tabs?x=1").body["result"]["op"], "tabs?x=1");
  EXPECT_EQ(curl(f, {"-d", "{}"}, "/v2/status").status, 404);
}

TEST(TransportRawTest, AnswerBytesAreFramedExactly) {
  EchoService f;
  RawClient c(f.port());
  ASSERT_TRUE(c.send(request("tabs", f.token(), R"({"b":1,"a":"x"})")));
  // The request names "b" before "a" and the handler lists "op" first, yet the expected text is
  // alphabetical on both levels, because the JSON type keeps object keys sorted. The instance is 0
  // when the request names none.
  const std::string body = R"({"ok":true,"result":{"body":{"a":"x","b":1},"instance":0,"op":"tabs"}})";
  EXPECT_EQ(c.read_response(), "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) +
                                   "\r\nConnection: keep-alive\r\nKeep-Alive: timeout=3\r\n\r\n" + body);
}

TEST(TransportRawTest, HeaderRefusals) {
  EchoService f;
  // "POST /v1/" is 9 bytes and " HTTP/1.1" with its line end is 11, together 20. So 8,172 letters
  // give 8,192 bytes: the limit counts the line end too.
  const std::string line_8192 = "POST /v1/" + std::string(8192 - 20, 'a') + " HTTP/1.1\r\n";
  ASSERT_EQ(line_8192.size(), 8192u);
  const std::string line_8193 = "POST /v1/" + std::string(8193 - 20, 'a') + " HTTP/1.1\r\n";
  const std::string auth = "Authorization: Bearer " + f.token() + "\r\n";
  std::string many_headers;
  std::string headers_98;
  // The first 98 lines plus Host and Authorization make 100 headers, which pass. All 100 lines
  // plus Host make 101, and that request is refused for the count although it also lacks a token.
  for (int i = 0; i < 100; ++i) {
    many_headers += "X-" + std::to_string(i) + ": v\r\n";
    if (i < 98) headers_98 += "X-" + std::to_string(i) + ": v\r\n";
  }
  // The rows also fix the order of the checks: a duplicate header is reported although that
  // request has neither host nor token. In the block case the three lines are 8,005, 8,005 and 405
  // bytes, each within the line limit, but their sum of 16,415 is over 16,384.
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    std::string error;
  } cases[] = {
      {"case-only duplicate, before host or token", "POST /v1/a HTTP/1.1\r\nX-A: 1\r\nx-a: 2\r\n\r\n", 400,
       "Duplicate headers are not supported."},
      {"request line of 8,192 bytes", line_8192 + "Host: 127.0.0.1\r\n" + auth + "\r\n", 200, ""},
      {"request line of 8,193 bytes", line_8193 + "Host: 127.0.0.1\r\n" + auth + "\r\n", 431,
       "Invalid or oversized request line."},
      {"header line of 8,193 bytes", "POST /v1/a HTTP/1.1\r\nX: " + std::string(8193 - 5, 'v') + "\r\n\r\n", 431,
       "Invalid or oversized headers."},
      {"header block over 16,384 bytes",
       "POST /v1/a HTTP/1.1\r\nX: " + std::string(8000, 'v') + "\r\nY: " + std::string(8000, 'v') + "\r\nZ: " +
           std::string(400, 'v') + "\r\n\r\n",
       431, "Request headers too large."},
      {"header without colon", "POST /v1/a HTTP/1.1\r\nnothing\r\n\r\n", 400, "Invalid header."},
      {"100 headers pass the count", "POST /v1/a HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + headers_98 + "\r\n", 200, ""},
      {"101 headers", "POST /v1/a HTTP/1.1\r\nHost: 127.0.0.1\r\n" + many_headers + "\r\n", 431, "Too many headers."},
      {"not UTF-8", "POST /v1/\xff HTTP/1.1\r\n\r\n", 431, "Invalid or oversized request line."},
      {"no Host", "POST /v1/a HTTP/1.1\r\n" + auth + "\r\n", 403, "Requests from web pages are not allowed."},
      {"wrong token", "POST /v1/a HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(48, '0') + "\r\n\r\n",
       401, "Missing or wrong token. Read it from control.json."},
      {"empty token", "POST /v1/a HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer \r\n\r\n", 401,
       "Missing or wrong token. Read it from control.json."},
      {"bad content length", "POST /v1/a HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "Content-Length: -1\r\n\r\n", 400,
       "Invalid content length."},
      {"invalid JSON", "POST /v1/a HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "Content-Length: 2\r\n\r\n{x", 400,
       "The body must be a JSON object."},
  };
  for (const auto& c : cases) {
    // A new connection for each row, since a refusal closes the one it came on.
    RawClient client(f.port());
    ASSERT_TRUE(client.send(c.bytes)) << c.name;
    auto r = client.read_response();
    EXPECT_EQ(status_of(r), c.status) << c.name << "\n" << r.substr(0, 200);
    if (!c.error.empty()) {
      // Compared as text, so this also fixes the compact form and the sorted keys of the error
      // body.
      EXPECT_EQ(body_of(r), base::json({{"ok", false}, {"error", c.error}}).dump()) << c.name;
      EXPECT_NE(r.find("Connection: close"), std::string::npos) << c.name;
    }
  }
}

TEST(TransportRawTest, SilentAndSlowClientsAreCutOff) {
  EchoService f;
  // Started after the fixture, so what the service logs while starting up is not in the captured
  // text.
  testing::internal::CaptureStderr();
  {
    RawClient silent(f.port());
    EXPECT_EQ(silent.read_all(), "") << "closed without an answer";
  }
  {
    // Headers trickling in: the block must be whole within its deadline.
    RawClient slow(f.port());
    // Only the request line is sent. Unlike the silent client above, this one has begun a request,
    // so it is told about the timeout with a 408 before the end.
    ASSERT_TRUE(slow.send("POST /v1/a HTTP/1.1\r\n"));
    auto r = slow.read_response();
    EXPECT_EQ(status_of(r), 408);
    EXPECT_EQ(body_of(r), R"({"error":"Request headers timed out.","ok":false})");
  }
  {
    // A body that never comes ends the connection without an answer.
    RawClient cut(f.port());
    // The request without its last byte: the head is complete, but of the body "{}" only "{"
    // arrives, and the service waits for the rest until the deadline.
    ASSERT_TRUE(cut.send(request("a", f.token(), "{}").substr(0, request("a", f.token(), "{}").size() - 1)));
    EXPECT_EQ(cut.read_all(), "");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // The client sees nothing but the end of the connection, so the log is the one place where the
  // reason can be checked.
  EXPECT_NE(err.find("agent mode: request failed: Request deadline exceeded\n"), std::string::npos) << err;
}

TEST(TransportRawTest, TheHundredTwentyEighthRequestClosesTheConnection) {
  EchoService f;
  RawClient c(f.port());
  for (int i = 1; i <= 128; ++i) {
    ASSERT_TRUE(c.send(request("n", f.token())));
    auto r = c.read_response();
    ASSERT_EQ(status_of(r), 200) << i;
    const bool closes = r.find("Connection: close") != std::string::npos;
    // Checks both sides of the limit: answers 1 to 127 must not announce a close, and answer 128
    // must.
    ASSERT_EQ(closes, i == 128) << i;
  }
  EXPECT_EQ(c.read_all(), "");
}

TEST(TransportRawTest, AtMostEightConnectionsKeepAlive) {
  EchoService f;
  // The clients stay in the vector until the test ends. If each were closed after its answer, its
  // keep-alive place would become free and the ninth would not reach the limit.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 9; ++i) {
    clients.push_back(std::make_unique<RawClient>(f.port()));
    ASSERT_TRUE(clients.back()->send(request("n", f.token())));
    auto r = clients.back()->read_response();
    // The ninth client, i = 8, is still answered; it only loses the right to send another request
    // on the same connection.
    EXPECT_EQ(r.find("Connection: keep-alive") != std::string::npos, i < 8) << i;
  }
}

TEST(TransportRawTest, TheThirtyThirdConnectionIsAnsweredBusy) {
  EchoService f;
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 32; ++i) {
    busy.push_back(std::make_unique<RawClient>(f.port()));
    ASSERT_TRUE(busy.back()->send(request("block", f.token())));
    // Authenticated before the next one comes, so no eviction of listed connections interferes.
    f.wait_blocked(i + 1);
  }
  // Tried without and with a request, because the refusal must not depend on reading anything from
  // the newcomer.
  for (bool sends : {false, true}) {
    RawClient extra(f.port());
    if (sends) {
      ASSERT_TRUE(extra.send(request("n", f.token())));
    }
    const std::string r = extra.read_all();
    EXPECT_EQ(status_of(r), 503) << r;
    EXPECT_NE(r.find("HTTP/1.1 503 Service Unavailable\r\n"), std::string::npos) << r;
    EXPECT_EQ(body_of(r),
              R"({"error":"The browser is busy with 32 requests. Try again when one of them has finished.","ok":false})");
  }
  f.release();
  for (auto& c : busy) EXPECT_EQ(status_of(c->read_response()), 200);
  // Closing the clients ends their kept-alive connections, which would otherwise go on occupying
  // threads while they wait for a next request.
  busy.clear();
  // Once threads have ended a new connection is served again.
  for (;;) {
    // Threads end at their own pace after the clients have closed, so an early attempt may still
    // be refused. The loop tries with a fresh connection until the first 200.
    RawClient again(f.port());
    again.send(request("n", f.token()));
    if (status_of(again.read_response()) == 200) break;
  }
}

// Strangers without the token hold 40 connections, silent or with half a request head, and open a new one
// whenever the service cuts one off or turns it away: every request of the token holder is still answered.
TEST(TransportRawTest, IdleTokenlessConnectionsLeaveTheTokenHolderServed) {
  EchoService f;
  constexpr std::size_t kStrangers = 40;
  const std::string half_head = "POST /v1/a HTTP/1.1\r\n";
  // Starts as 40 null pointers, so the first top_up opens them all and later calls replace only
  // those that have ended.
  std::vector<std::unique_ptr<RawClient>> strangers(kStrangers);
  auto top_up = [&] {
    for (std::size_t i = 0; i < kStrangers; ++i) {
      if (strangers[i]) {
        // With a timeout of 0, poll only reports the present state. Both an answer and a close by
        // the service make the socket readable, so any result other than 0 means this stranger is
        // finished.
        pollfd p{strangers[i]->fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) continue;  // still held open by the service, unanswered
      }
      strangers[i] = std::make_unique<RawClient>(f.port());
      ASSERT_TRUE(strangers[i]->connected());
      // Odd indexes send half a head and even ones stay silent, which gives 20 of each kind.
      if (i % 2 == 1) {
        ASSERT_TRUE(strangers[i]->send(half_head));
      }
    }
  };
  for (int round = 0; round < 12; ++round) {
    // Refilled before each round, so the holder always arrives while the strangers are back at
    // full number.
    top_up();
    RawClient holder(f.port());
    ASSERT_TRUE(holder.send(request("n", f.token())));
    const std::string r = holder.read_response();
    ASSERT_EQ(status_of(r), 200) << "round " << round << ": " << r;
  }
  // Thirty-two requests that sent the token still fill the service: the newcomer is told it is busy.
  strangers.clear();
  std::vector<std::unique_ptr<RawClient>> busy;
  for (uint64_t i = 0; i < kMaxServedConnections; ++i) {
    busy.push_back(std::make_unique<RawClient>(f.port()));
    ASSERT_TRUE(busy.back()->send(request("block", f.token())));
    // Waiting for each request to reach the handler means it has shown its token before the next
    // connection arrives, so it can't be evicted in the meantime.
    f.wait_blocked(static_cast<int>(i + 1));
  }
  RawClient extra(f.port());
  ASSERT_TRUE(extra.send(request("n", f.token())));
  EXPECT_EQ(status_of(extra.read_all()), 503);
  f.release();
  for (auto& c : busy) EXPECT_EQ(status_of(c->read_response()), 200);
}

// A storm of strangers without the token, 40 connections at a time, each opened again the moment the service
// cuts it off or turns it away, keeps every thread busy; a token holder that pauses between its connect and
// its request (as a client that reads its token file after connecting does) is answered every time.
TEST(TransportRawTest, ATokenHolderThatPausesBeforeItsRequestIsServedThroughAStorm) {
  EchoService f;
  std::atomic<bool> storming{true};
  std::atomic<int> opened{0};
  // The thread works on the fixture and the two atomics by reference, so it must be joined before
  // they go out of scope.
  std::thread storm([&] {
    constexpr std::size_t kStrangers = 40;
    constexpr int kMaxOpened = 200'000;  // the storm's own bound, should the token holder's side hang
    std::vector<std::unique_ptr<RawClient>> strangers(kStrangers);
    while (storming.load() && opened.load() < kMaxOpened) {
      std::vector<pollfd> watched;
      for (std::size_t i = 0; i < kStrangers; ++i) {
        if (!strangers[i] || !strangers[i]->connected()) {
          strangers[i] = std::make_unique<RawClient>(f.port());
          ++opened;
          if (i % 2 == 1) strangers[i]->send("POST /v1/a HTTP/1.1\r\n");
        }
        // One entry is added for every index, even after a failed connect, so watched[i] and
        // strangers[i] always belong together.
        watched.push_back({strangers[i]->fd(), POLLIN, 0});
      }
      // Whatever comes back (an end, a refusal) ends that stranger; it is replaced on the next turn.
      if (::poll(watched.data(), watched.size(), 50) > 0)
        for (std::size_t i = 0; i < kStrangers; ++i)
          if (watched[i].revents != 0) strangers[i].reset();
    }
  });
  struct Row {
    int pause_ms;
    int answered = 0;
  } rows[] = {{0}, {5}, {20}, {100}};
  constexpr int kPerRow = 15;
  for (Row& row : rows) {
    for (int i = 0; i < kPerRow; ++i) {
      RawClient holder(f.port());
      // The pause lies between connect and request, while the service can't yet tell the holder
      // from a stranger.
      std::this_thread::sleep_for(std::chrono::milliseconds(row.pause_ms));
      // Failures are counted and not asserted. An ASSERT would return while the storm thread is
      // still joinable, and destroying a joinable std::thread terminates the process.
      if (holder.send(request("n", f.token())) && status_of(holder.read_response()) == 200) ++row.answered;
    }
  }
  storming = false;
  storm.join();
  for (const Row& row : rows) {
    std::printf("control service storm: a pause of %d ms before the request, %d of %d answered\n", row.pause_ms,
                row.answered, kPerRow);
    EXPECT_EQ(row.answered, kPerRow) << "paused " << row.pause_ms << " ms";
  }
  std::printf("control service storm: %d stranger connections\n", opened.load());
  // The first turn alone opens 40, so a larger count shows that at least one stranger was
  // replaced.
  EXPECT_GT(opened.load(), 40) << "the strangers were never cut off: no storm was made";
}

// A handler that throws ends its connection without an answer, and gives its thread slot back: more such
// connections than there are slots leave the service serving.
TEST(TransportRawTest, AHandlerExceptionLeaksNoSlot) {
  EchoService f;
  testing::internal::CaptureStderr();
  // Two more than there are slots, one after the other. If a throwing handler kept its slot, the
  // last connections would be answered with 503 and read_all would not be empty.
  for (uint64_t i = 0; i < kMaxServedConnections + 2; ++i) {
    RawClient c(f.port());
    ASSERT_TRUE(c.send(request("throw", f.token())));
    ASSERT_EQ(c.read_all(), "") << i;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("agent mode: request failed: handler fault\n"), std::string::npos) << err;
  RawClient after(f.port());
  ASSERT_TRUE(after.send(request("n", f.token())));
  EXPECT_EQ(status_of(after.read_response()), 200);
  // The connection "after" is still open but has shown its token, so it doesn't count as listed.
  EXPECT_EQ(f.service->listed_count(), 0u);
}

TEST(TransportRawTest, OnlyUnauthenticatedConnectionsAreEvicted) {
  EchoService f;
  RawClient oldest(f.port());
  ASSERT_TRUE(oldest.send("POST /v1/a HTTP/1.1\r\n"));  // listed, never authenticates
  RawClient authed(f.port());
  ASSERT_TRUE(authed.send(request("n", f.token())));
  ASSERT_EQ(status_of(authed.read_response()), 200);
  // A connection is cut off only once it has been listed for a moment without a request waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(kEvictionGraceMs + 50));

  std::vector<std::unique_ptr<RawClient>> newer;
  // Together with "oldest" these make nine connections without a token. "authed" is older than all
  // eight of them, but has left the list that eviction picks from.
  for (int i = 0; i < 8; ++i) {
    newer.push_back(std::make_unique<RawClient>(f.port()));
    ASSERT_TRUE(newer.back()->send("POST /v1/a HTTP/1.1\r\n"));
  }
  EXPECT_EQ(oldest.read_all(), "") << "shut down for the ninth listed connection, not answered 408";
  // Sent on the same connection as before, so an answer proves that it survived; a new connection
  // would prove nothing.
  ASSERT_TRUE(authed.send(request("n", f.token())));
  EXPECT_EQ(status_of(authed.read_response()), 200) << "an authenticated connection stays";
}

// A reader whose deadline passed while its thread was kept from running (a busy machine) still takes what
// the client had sent in time; only a wait for bytes not yet there is cut off.
TEST(TransportTest, APastDeadlineStillTakesWhatHasArrived) {
  enum class Read { line, exact, wait };
  struct Case {
    const char* name;
    std::string sent;
    bool closed;
    Read read;
    // For a wait row the empty string stands for success, since wait_for_bytes reports that bytes
    // are there without handing them over.
    std::optional<std::string> got;   // the bytes read, or
    IoError::Kind error;              // the error when none are
  } cases[] = {
      {"a request line that arrived", "POST /v1/a HTTP/1.1\r\n", false, Read::line, "POST /v1/a HTTP/1.1\r\n", {}},
      {"a body that arrived", "{\"a\":1}", false, Read::exact, "{\"a\":1}", {}},
      {"bytes that arrived before the end", "x", true, Read::wait, "", {}},
      {"nothing sent", "", false, Read::line, std::nullopt, IoError::Kind::timed_out},
      {"half a line", "POST /v1/a", false, Read::line, std::nullopt, IoError::Kind::timed_out},
      {"the end and nothing before it", "", true, Read::wait, std::nullopt, IoError::Kind::end_of_stream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd client(fds[1]);
    ASSERT_EQ(::write(client.get(), c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    // Closed before the reader starts, so the end of the stream is already in place behind the
    // bytes sent.
    if (c.closed) client.reset();
    DeadlineReader reader{UniqueFd(fds[0])};
    // One millisecond in the past, so the deadline has expired before the first read is tried.
    reader.set_deadline_ms(base::monotonic_ms() - 1);
    IoResult<std::string> got;
    if (c.read == Read::line) got = reader.read_line();
    if (c.read == Read::exact) got = reader.read_exact(c.sent.size());
    if (c.read == Read::wait) {
      auto waited = reader.wait_for_bytes();
      got = waited ? IoResult<std::string>(std::string()) : std::unexpected(waited.error());
    }
    if (c.got) {
      // On an error the comparison text becomes the error's message in brackets, so the failure
      // shows the cause. value_or evaluates its argument in either case, hence the inner test
      // before error() is called.
      EXPECT_EQ(got.value_or("(" + (got ? std::string() : got.error().text) + ")"), *c.got);
    } else if (got) {
      ADD_FAILURE() << "read " << *got;
    } else {
      EXPECT_EQ(got.error().kind, c.error) << got.error().text;
    }
  }
}

TEST(TransportTest, HelperRules) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  // The header is taken as a comma-separated list whose items are trimmed and compared without
  // regard to case. In the next line "closed" must not match, so searching for "close" as a
  // substring would be wrong.
  EXPECT_TRUE(connection_wants_close(" keep-alive , Close "));
  EXPECT_FALSE(connection_wants_close("closed, keep-alive"));
  // Despite its name this returns no bool: it hands the first argument through for GET or POST,
  // and gives nullopt for another method or when there was no value to begin with.
  EXPECT_EQ(is_post_or_get(std::string("x"), "GET"), "x");
  EXPECT_EQ(is_post_or_get(std::string("x"), "PUT"), std::nullopt);
  EXPECT_EQ(is_post_or_get(std::nullopt, "POST"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::agent
