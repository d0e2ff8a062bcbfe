// Peer identification from /proc against real client processes: a spawned curl is named once per
// connection; a client of another user, whose descriptors we may not read, gets the fixed identity.
#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <tuple>
#include <utility>
#include <vector>

#include "agent/dispatch.h"
#include "agent/peer.h"
#include "agent/service_fixture.h"
#include "platform/proc_info.h"
#include "test_support/run_process.h"

namespace quorvel::agent {
namespace {

// Answers each request with the peer's identity and whether this connection had looked it up before.
struct PeerService : test::ServiceFixture {
  std::atomic<int> lookups{0};
  PeerService() {
    service->set_request_handler([this](AnswerSocket& answer, ControlRequest& req) {
      const bool cached = req.peer->looked_up;
      if (!cached) ++lookups;
      base::json identity = peer_session_identity(req.socket, *req.peer);
      return answer.write(200, base::json{{"ok", true}, {"result", {{"identity", identity}, {"cached", cached}}}},
                          req.keep_alive);
    });
    EXPECT_TRUE(service->start_control_api());
  }
  std::vector<base::json> curl_twice(std::vector<std::string> prefix) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port()) + "/v1/status";
    std::vector<std::string> args = {"-s", "-H", "Authorization: Bearer " + token(), "-d", "{}", url, url};
    std::string program = "curl";
    if (!prefix.empty()) {
      program = prefix[0];
      args.insert(args.begin(), "curl");
      args.insert(args.begin(), prefix.begin() + 1, prefix.end());
    }
    auto r = quorvel::test::run_process(program, args);
    EXPECT_TRUE(r.exited(0)) << r.err;
    std::vector<base::json> out;
    std::size_t pos = 0;
    while (pos < r.out.size()) {
      std::size_t depth = 0, end = pos;
      for (; end < r.out.size(); ++end) {
        if (r.out[end] == '{') ++depth;
        if (r.out[end] == '}' && --depth == 0) break;
      }
      out.push_back(base::json::parse(r.out.substr(pos, end + 1 - pos)));
      pos = end + 1;
    }
    return out;
  }
};

TEST(PeerIdentityTest, ASpawnedClientIsNamedOncePerConnection) {
  PeerService f;
  auto answers = f.curl_twice({});
  ASSERT_EQ(answers.size(), 2u);
  const base::json& identity = answers[0]["result"]["identity"];
  EXPECT_EQ(identity["provider"], "Local process");
  const std::string title = identity["title"];
  ASSERT_TRUE(title.starts_with("curl \u00B7 PID ")) << title;
  const std::string pid = title.substr(std::string("curl \u00B7 PID ").size());
  EXPECT_TRUE(identity["connection"].get<std::string>().starts_with("local-process-" + pid + "-")) << identity;
  EXPECT_EQ(answers[1]["result"]["identity"], identity);
  EXPECT_EQ(answers[1]["result"]["cached"], true) << "one connection, one lookup";
  EXPECT_EQ(f.lookups.load(), 1);
}

// The processes of recent connections are looked at first: a new client must still be named as itself.
TEST(PeerIdentityTest, EachClientAfterAnotherIsNamedAsItself) {
  PeerService f;
  auto first = f.curl_twice({});
  auto second = f.curl_twice({});
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  const std::string a = first[0]["result"]["identity"]["title"], b = second[0]["result"]["identity"]["title"];
  EXPECT_TRUE(a.starts_with("curl \u00B7 PID ")) << a;
  EXPECT_TRUE(b.starts_with("curl \u00B7 PID ")) << b;
  EXPECT_NE(a, b) << "two processes, two identities";
}

TEST(PeerIdentityTest, AnotherUsersClientGetsTheFixedIdentity) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a client as another user";
  // This thread, and the listener and connection threads started from it, lose the powers that would let
  // them read another user's descriptors, as an ordinary user's browser has none.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved[2]{};
  ASSERT_EQ(syscall(SYS_capget, &header, saved), 0);
  __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_SYS_PTRACE}) {
    reduced[cap / 32].effective &= ~(1u << (cap % 32));
  }
  ASSERT_EQ(syscall(SYS_capset, &header, reduced), 0);
  {
    PeerService f;
    auto answers = f.curl_twice({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["result"]["identity"], unidentified_identity());
    EXPECT_EQ(answers[1]["result"]["cached"], true);
    f.service->shut_down_listener();
  }
  syscall(SYS_capset, &header, saved);
}

TEST(PeerIdentityTest, NamesAndStartTime) {
  EXPECT_EQ(peer_process_name("curl", "/usr/bin/curl"), "curl");
  EXPECT_EQ(peer_process_name("a-long-program-", "/opt/x/a-long-program-name"), "a-long-program-name");
  EXPECT_EQ(peer_process_name("a-long-program-", "/opt/x/other"), "a-long-program-");
  EXPECT_EQ(peer_process_name("short", "/opt/x/shortened"), "short") << "only a 15-byte comm is a cut";
  EXPECT_EQ(peer_process_name("a\x01" "b\x7f", ""), "ab");
  auto start = platform::process_start_time(static_cast<uint32_t>(::getpid()));
  ASSERT_TRUE(start);
  const int64_t now = std::time(nullptr);
  EXPECT_LE(*start, now);
  EXPECT_GT(*start, now - 24 * 3600) << "this test process started recently";
}

// A socket on `address` at an ephemeral port, listening or only bound; its descriptor and port.
std::pair<int, uint16_t> open_socket(in_addr_t address, bool listening) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(address);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd, 1), 0);
  }
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  return {fd, ntohs(at.sin_port)};
}

// Only the process that holds the loopback listener on the port is taken for it; the listening table is
// read whole, hundreds of listeners beside it too.
TEST(PeerIdentityTest, TheListenerOnAPortIsTheProcessHoldingIt) {
  const auto self = static_cast<uint32_t>(::getpid());
  std::vector<int> crowd;
  for (int i = 0; i < 400; ++i) crowd.push_back(open_socket(INADDR_LOOPBACK, true).first);
  auto [listener, port] = open_socket(INADDR_LOOPBACK, true);
  auto [anywhere, anywhere_port] = open_socket(INADDR_ANY, true);
  auto [bound, bound_port] = open_socket(INADDR_LOOPBACK, false);
  EXPECT_TRUE(process_listens_on_loopback(self, port));
  for (const auto& [pid, at, what] : std::vector<std::tuple<uint32_t, uint16_t, const char*>>{
           {static_cast<uint32_t>(::getppid()), port, "another process of this user"},
           {0, port, "no process"},
           {self, anywhere_port, "a listener on every address"},
           {self, bound_port, "a bound socket that does not listen"}}) {
    EXPECT_FALSE(process_listens_on_loopback(pid, at)) << what;
  }
  ::close(listener);
  EXPECT_FALSE(process_listens_on_loopback(self, port)) << "a closed listener";
  for (int fd : crowd) ::close(fd);
  ::close(anywhere);
  ::close(bound);
}

}  // namespace
}  // namespace quorvel::agent
