// The sign-in's loopback listener against requests sent byte for byte: what it accepts, what it refuses
// with which message, and the two answers exactly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "connectors/callback.h"
#include "time_scale.h"

namespace qc = quorvel::connectors;

namespace {

int connect_to(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string read_all(int fd) {
  std::string out;
  char b[4096];
  for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;) out.append(b, static_cast<std::size_t>(n));
  return out;
}

struct Outcome {
  std::string error;   // empty on success
  std::string answer;  // what the client read back
  std::string target;  // what the decision saw
};

// Serves one connection that sends `request` (or nothing, with `silent`; or closes at once, with `hang_up`).
Outcome serve(const std::string& request, bool accept = true, bool silent = false, bool hang_up = false) {
  auto listener = qc::CallbackListener::bind();
  EXPECT_TRUE(listener);
  qc::Cancel cancel;
  Outcome out;
  std::thread client([&, port = listener->port()] {
    int fd = connect_to(port);
    if (fd < 0) return;
    if (hang_up) {
      close(fd);
      return;
    }
    if (!silent) (void)!write(fd, request.data(), request.size());
    out.answer = read_all(fd);
    close(fd);
  });
  auto r = listener->serve_one(
      [&](const std::string& target) -> quorvel::base::Status {
        out.target = target;
        if (!accept) return quorvel::base::fail("the provider said access_denied");
        return {};
      },
      cancel);
  if (!r) out.error = r.error().to_string();
  // The connection was closed when serving ended, so the client's read has ended.
  client.join();
  return out;
}

}  // namespace

TEST(CallbackListener, RedirectUriUsesTheActualPort) {
  auto listener = qc::CallbackListener::bind();
  ASSERT_TRUE(listener);
  EXPECT_NE(listener->port(), 0);
  EXPECT_EQ(listener->redirect_uri(), "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback");
}

TEST(CallbackListener, AnswersByteForByte) {
  EXPECT_EQ(qc::callback_answer(true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nContent-Length: 45\r\n"
            "Connection: close\r\n\r\nConnected to Quorvel. You can close this tab.");
  EXPECT_EQ(qc::callback_answer(false),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nContent-Length: 54\r\n"
            "Connection: close\r\n\r\nAuthorization failed. Return to Quorvel and try again.");
  auto accepted = serve("GET /callback?code=a&state=b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(accepted.error, "");
  EXPECT_EQ(accepted.answer, qc::callback_answer(true));
  EXPECT_EQ(accepted.target, "/callback?code=a&state=b");
  auto rejected = serve("GET /callback?error=access_denied HTTP/1.1\r\n\r\n", false);
  EXPECT_EQ(rejected.error, "OAuth callback rejected: the provider said access_denied");
  EXPECT_EQ(rejected.answer, qc::callback_answer(false));
}

TEST(CallbackListener, RequestTable) {
  qc::testing::ScaledTime fast(0.01);  // 100 ms for the request to arrive
  std::string header_block_8192 = "GET /callback?code=a&state=b HTTP/1.1\r\nX: ";
  header_block_8192 += std::string(8192 - header_block_8192.size() - 4, 'x') + "\r\n\r\n";
  std::string header_block_8193 = header_block_8192;
  header_block_8193.insert(50, "y");
  struct Case {
    const char* label;
    std::string request;
    std::string error;  // empty: accepted
    bool silent = false, hang_up = false;
  } cases[] = {
      {"Post", "POST /callback?code=a&state=b HTTP/1.1\r\n\r\n", "Invalid OAuth callback method"},
      {"LowerCaseGet", "get /callback?code=a&state=b HTTP/1.1\r\n\r\n", "Invalid OAuth callback method"},
      {"NoQuestionMark", "GET /callback HTTP/1.1\r\n\r\n", "Invalid callback path"},
      {"LongerPath", "GET /callbackx?code=a HTTP/1.1\r\n\r\n", "Invalid callback path"},
      {"TwoSpacesAfterGet", "GET  /callback?code=a&state=b HTTP/1.1\r\n\r\n", "Invalid callback path"},
      {"NoVersion", "GET /callback?code=a&state=b\r\n\r\n", ""},
      {"HeaderNotUtf8", "GET /callback?code=a&state=b HTTP/1.1\r\nCookie: \xe9t\xe9\r\n\r\n",
       "Invalid OAuth callback: the request is not valid UTF-8"},
      {"Exactly8192", header_block_8192, ""},
      {"Over8192", header_block_8193, "OAuth callback headers exceed limit"},
      // A byte after the blank line that arrives in a later read is never read.
      {"ByteAfterTheBlockInALaterRead", header_block_8192 + "z", ""},
      {"LineFeedsOnly", "GET /callback?code=a&state=b HTTP/1.1\nHost: x\n\n", "OAuth callback timed out"},
      {"Silence", "", "OAuth callback timed out", true},
      {"ImmediateClose", "", "Incomplete OAuth callback", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto out = serve(c.request, true, c.silent, c.hang_up);
    EXPECT_EQ(out.error, c.error);
    // A refused request gets no answer at all.
    EXPECT_EQ(out.answer, c.error.empty() ? qc::callback_answer(true) : "");
  }
}

TEST(CallbackListener, NoConnectionWithinTheWait) {
  qc::testing::ScaledTime fast(0.0001);  // 30 ms for the browser to come back
  std::optional<qc::CallbackListener> listener;
  listener.emplace(std::move(*qc::CallbackListener::bind()));
  uint16_t port = listener->port();
  qc::Cancel cancel;
  auto r = listener->serve_one([](const std::string&) -> quorvel::base::Status { return {}; }, cancel);
  EXPECT_EQ(r.error().to_string(), "Authorization timed out");
  listener.reset();  // the sign-in ends and its listener with it: a late redirect finds nobody
  EXPECT_LT(connect_to(port), 0);
}
