// The coding-session writer against a real child over a pipe and a WebSocket peer over a socket pair:
// "initialize" first, messages in order, a pong after what was queued before it, and the child killed in
// every ending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/core/routing.h"
#include "shell/session/codex_writer.h"
#include "test_support/temp_dir.h"

// Checks what the writer puts on the wire and how it ends. Each writer run gets the receiving end
// of a queue, a descriptor and a child; it sends initialize by itself, then the queued entries,
// and stops when the last sender is dropped or a write fails. The descriptor is closed by the
// writer, while the child, killed but not collected, is left for the test to reap. Notices are
// looked at after the writer has finished, when the fixture drains the posted events.
extern char** environ;

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

// A shell command as a child whose standard input is the read end of a new pipe; returns the write end.
std::shared_ptr<CodexChild> spawn_child(const std::string& script, int& write_fd) {
  int p[2];
  // Close-on-exec keeps the child from inheriting the pipe's own descriptors, above all the write
  // end, which would prevent it from ever seeing an end of file. The copy made on descriptor 0
  // does stay open in it.
  EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p[0], 0);
  auto child = std::make_shared<CodexChild>();
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  EXPECT_EQ(posix_spawn(&child->pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's read end closed the child is the only reader, so once it is gone a write
  // fails instead of filling a pipe that nobody empties.
  close(p[0]);
  write_fd = p[1];
  return child;
}

// Waits for the child's end and collects it; the signal that ended it, or -1 for a normal exit.
int reap(CodexChild& child) {
  // Called after the writer has finished, because collecting the child frees its process number,
  // which the writer may still need for its kill. The flag is set under the child's lock.
  int status = 0;
  EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
  std::lock_guard lock(child.lock);
  child.reaped = true;
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

struct Fixture {
  BrowserContext ctx;
  base::Receiver<BrowserEvent> events;
  EventProxy proxy;
  std::vector<std::pair<uint64_t, base::json>> pane_saw;
  Fixture() {
    auto [tx, rx] = base::make_channel<BrowserEvent>();
    events = std::move(rx);
    proxy = EventProxy(std::move(tx), std::make_shared<LoopWaker>(), 0);
  }
  CodexPaneSink sink() {
    return [this](BrowserContext&, uint64_t connection, const base::json& m) { pane_saw.emplace_back(connection, m); };
  }
  // Does not wait, so it is complete only once the writer has returned and can post nothing more.
  void drain() {
    while (auto e = events.try_recv()) route_user_event(ctx, std::move(*e));
  }
};

// A file that does not exist yet reads as empty, which lets the polling loop start before the
// child has created it.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CodexWriter, ForwardsInOrderOverStdinAndKillsTheChildWhenThePaneCloses) {
  test::TempDir dir;
  auto out = dir.path() / "received";
  int fd = -1;
  // `head` ends after three lines, and then sleep takes over the same process, so the child is
  // still alive when the writer ends and must have been killed for the test to see SIGKILL.
  auto child = spawn_child("head -n 3 > '" + out.string() + "'; exec sleep 30", fd);
  Fixture f;
  auto [tx, rx] = base::make_channel<CodexOutgoing>();
  std::thread writer(run_codex_writer, CodexWriterState{std::move(rx), fd, CodexTransport::Stdin, child, f.proxy, 9, f.sink()});
  tx.send(base::json{{"id", 1}, {"method", "thread/start"}});
  tx.send(base::json{{"method", "note"}});
  auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string got;
  // The comma reads the file afresh on each round before the lines are counted. Three line feeds
  // mean initialize and both messages are complete; the deadline keeps a stuck writer from hanging
  // the loop.
  while ((got = read_file(out), std::ranges::count(got, '\n') < 3) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  std::istringstream lines(got);
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  // Compact, every object's members in byte order, no "jsonrpc", the application's own version.
  EXPECT_EQ(first, R"({"id":"quorvel-init","method":"initialize","params":{"capabilities":{"experimentalApi":true},)"
                   R"("clientInfo":{"name":"quorvel_session_pane","title":"Quorvel","version":")" QUORVEL_VERSION R"("}}})");
  EXPECT_EQ(base::json::parse(second)["method"], "thread/start");
  EXPECT_EQ(base::json::parse(third)["method"], "note");

  // Overwriting the last sender closes the queue, which the writer takes as its signal to stop.
  tx = base::Sender<CodexOutgoing>();  // the pane closes the session
  writer.join();
  EXPECT_EQ(reap(*child), SIGKILL);
  f.drain();
  EXPECT_TRUE(f.pane_saw.empty()) << "a closed channel ends without a notice";
}

TEST(CodexWriter, ServerGoneBeforeInitializeGivesOneNotice) {
  int fd = -1;
  auto child = spawn_child("exit 0", fd);
  siginfo_t info{};
  // Waiting first makes sure the pipe has no reader before the writer starts, so its very first
  // write fails.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT), 0);  // gone, not collected
  Fixture f;
  auto [tx, rx] = base::make_channel<CodexOutgoing>();
  tx.send(base::json{{"method", "queued"}});
  // Runs on the test thread without risk of hanging on the open queue, since the failed initialize
  // makes it return.
  run_codex_writer(CodexWriterState{std::move(rx), fd, CodexTransport::Stdin, child, f.proxy, 4, f.sink()});
  f.drain();
  // The queued message cannot be delivered either, yet only a single notice is posted.
  ASSERT_EQ(f.pane_saw.size(), 1u);
  EXPECT_EQ(f.pane_saw[0].first, 4u);
  EXPECT_EQ(f.pane_saw[0].second,
            (base::json{{"type", "session.disconnected"}, {"message", "Codex disconnected. Reconnect to continue."}}));
  // The child had already exited, so a kill cannot change its recorded status and it still counts
  // as a normal exit.
  EXPECT_EQ(reap(*child), -1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the writer closed its side";
}

// Reads one client frame: opcode and unmasked payload; the mask bit must be set.
std::pair<int, std::string> read_frame(int fd) {
  // Gives all n bytes or, if the stream ends first, an empty string, so a cut header shows as -1
  // below.
  auto take = [fd](std::size_t n) {
    std::string s(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = read(fd, s.data() + got, n - got);
      if (r <= 0) return std::string();
      got += static_cast<std::size_t>(r);
    }
    return s;
  };
  std::string head = take(2);
  if (head.size() != 2) return {-1, {}};
  EXPECT_EQ(static_cast<uint8_t>(head[0]) & 0x80, 0x80) << "final";
  EXPECT_EQ(static_cast<uint8_t>(head[1]) & 0x80, 0x80) << "masked";
  uint64_t len = static_cast<uint8_t>(head[1]) & 0x7F;
  if (len == 126) {
    std::string l = take(2);
    len = (uint64_t{static_cast<uint8_t>(l[0])} << 8) | static_cast<uint8_t>(l[1]);
  } else if (len == 127) {
    std::string l = take(8);
    len = 0;
    for (char c : l) len = (len << 8) | static_cast<uint8_t>(c);
  }
  std::string mask = take(4);
  std::string payload = take(len);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
  // Only the low four bits are returned: a text frame is 1 and a pong is 10. The final bit was
  // checked above.
  return {static_cast<uint8_t>(head[0]) & 0x0F, payload};
}

TEST(CodexWriter, WebSocketPongFollowsWhatWasQueuedBeforeIt) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  int unused = -1;
  auto child = spawn_child("exec sleep 30", unused);
  // This child exists to be killed; its pipe is not used, as the writer talks to the socket.
  close(unused);
  Fixture f;
  auto [tx, rx] = base::make_channel<CodexOutgoing>();
  // The JSON around it adds 13 bytes, so the payload is 70,013 bytes, above 65,535, and needs the
  // eight-byte length.
  std::string big(70'000, 'b');
  tx.send(base::json{{"method", "a"}});
  tx.send(base::json{{"method", big}});
  tx.send(CodexPong{"ping-7"});
  // All is queued and the sender dropped before the writer starts, so the writer has to empty a
  // closed queue before it ends.
  tx = base::Sender<CodexOutgoing>();
  // On its own thread because the large frame may not fit into the socket's buffer until the test
  // reads the other end.
  std::thread writer(run_codex_writer, CodexWriterState{std::move(rx), sv[0], CodexTransport::WebSocket, child, f.proxy, 1, f.sink()});
  auto init = read_frame(sv[1]);
  EXPECT_EQ(init.first, 1);
  EXPECT_EQ(base::json::parse(init.second)["id"], "quorvel-init");
  auto a = read_frame(sv[1]);
  EXPECT_EQ(base::json::parse(a.second)["method"], "a");
  auto b = read_frame(sv[1]);
  EXPECT_EQ(base::json::parse(b.second)["method"], big);
  auto pong = read_frame(sv[1]);
  EXPECT_EQ(pong, (std::pair<int, std::string>{10, "ping-7"}));
  writer.join();
  EXPECT_EQ(read_frame(sv[1]).first, -1) << "nothing more, and the writer's side is closed";
  close(sv[1]);
  EXPECT_EQ(reap(*child), SIGKILL);
  f.drain();
  EXPECT_TRUE(f.pane_saw.empty());
}

TEST(CodexWriter, FramesAboveEightMebibytesAreRefused) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  // Nobody reads the other end, so a frame of this size would block if it were written; the error
  // has to come before the bytes go out.
  auto st = codex_send_json(CodexTransport::WebSocket, sv[0], CodexPong{std::string(kMaxCodexFrameBytes + 1, 'x')});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "Codex frame is too large.");
  close(sv[0]);
  close(sv[1]);
  uint8_t mask[4] = {1, 2, 3, 4};
  // Even an empty payload carries its mask: 0x81 for final text, 0x80 for the mask bit with length
  // 0, then the four key bytes.
  EXPECT_EQ(codex_frame(1, "", mask), std::string("\x81\x80\x01\x02\x03\x04", 6));
}

}  // namespace
}  // namespace quorvel::shell
