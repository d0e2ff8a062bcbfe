// The coding-session connection against the real coding CLI in both modes (its own app server over JSON
// lines, and a shared server reached through its WebSocket proxy), and against a scripted peer for what the
// real one never does: bad frames, the size limits, pings, fragments, odd handshake heads, an initialize
// error, silence until the watchdog, and the pending set of the server's requests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "shell/core/routing.h"
#include "shell/session/codex_connection.h"
#include "test_support/temp_dir.h"

// Runs the connection in two ways. Some tests call start_codex_connection, which launches a
// process; the others run run_codex_reader on a thread over two pipes whose far ends a scripted
// Peer holds. In both, events posted through the proxy reach the test only when wait_for routes
// them on the test's own thread, where the sink appends them to the list the assertions read.
// Frame tests must first go through handshake, initialize and "initialized" in that order, because
// leftovers on the wire would be taken for the next frame.
extern char** environ;

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::json;

fs::path real_codex() {
  return fs::path(QUORVEL_NODE_MODULES) / "@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex";
}

// The events a connection hands to the main thread, as the pane would receive them.
struct Events {
  BrowserContext ctx;
  base::Receiver<BrowserEvent> rx;
  EventProxy proxy;
  // Filled by the sink while wait_for routes a task, so it is read and written on the test thread
  // and needs no lock. The number is the generation the connection was started with.
  std::vector<std::pair<uint64_t, json>> seen;
  Events() {
    auto [tx, r] = base::make_channel<BrowserEvent>();
    rx = std::move(r);
    proxy = EventProxy(std::move(tx), std::make_shared<LoopWaker>(), 0);
  }
  // The returned function keeps a pointer to this object, so the object must not move and must
  // outlive any task that is still to be routed.
  CodexPaneSink sink() {
    return [this](BrowserContext&, uint64_t generation, const json& m) { seen.emplace_back(generation, m); };
  }
  // Runs posted tasks until an event of `type` arrives after the last one taken; that event (null when
  // nothing more comes).
  std::size_t cursor = 0;
  // Events passed over on the way are not offered again. With an rpc event and then a connected
  // event seen, waiting for "session.connected" leaves the cursor at 2, and a later wait for
  // "session.rpc" ignores the first one. Checks that something did not arrive therefore loop over
  // `seen` itself.
  json wait_for(std::string_view type) {
    for (;;) {
      // Scanned before receiving, so whatever the last routed task appended is examined before the
      // call blocks again.
      for (; cursor < seen.size(); ++cursor)
        if (seen[cursor].second["type"] == type) return seen[cursor++].second;
      // The minute applies to each receive, not to the whole call: a stream of other events keeps
      // the wait alive.
      auto e = rx.recv_for(60s);
      if (!e) return json();
      route_user_event(ctx, std::move(*e));
    }
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& [g, m] : seen) out.push_back(m["type"].get<std::string>());
    return out;
  }
};

// A member of an event's "message" when that is an object; null otherwise.
json message_member(const json& event, std::string_view key) {
  // The "message" of an error or disconnected event is a plain string, and an rpc event may carry
  // an array. value() throws on both, hence the object check.
  auto m = event.find("message");
  if (m == event.end() || !m->is_object()) return json();
  return m->value(key, json());
}

// The message of the next rpc event that answers `id`.
json answer_to(Events& events, std::string_view id) {
  // Notifications and answers to other ids are stepped over; a null event, meaning silence for the
  // full wait, ends the loop.
  for (;;) {
    json e = events.wait_for("session.rpc");
    if (e.is_null()) return e;
    if (message_member(e, "id") == id) return e["message"];
  }
}

// Must be built before the CLI is spawned, since a child gets the environment as it is at that
// moment. The destructor body clears the variable before the member directory is removed.
struct CodexHome {
  test::TempDir dir;
  CodexHome() { setenv("CODEX_HOME", dir.path().c_str(), 1); }
  ~CodexHome() { unsetenv("CODEX_HOME"); }
};

TEST(CodexConnectionReal, HistoryModeConnectsAndListsThreads) {
  ASSERT_TRUE(fs::exists(real_codex())) << real_codex();
  CodexHome home;
  Events events;
  // The 3 is the generation, which must come back with the events. The empty last field leaves the
  // watchdog without a replacement wait.
  auto connection = start_codex_connection(
      CodexStart{"history", std::nullopt, 3, events.proxy, events.sink(), real_codex(), {}});
  ASSERT_TRUE(connection) << connection.error().message;
  json connected = events.wait_for("session.connected");
  ASSERT_FALSE(connected.is_null()) << ::testing::PrintToString(events.types());
  EXPECT_EQ(connected["mode"], "history");
  EXPECT_EQ(events.seen.front().first, 3u);
  ASSERT_TRUE(connection->outgoing.send(json{{"id", "pane-1"}, {"method", "thread/list"}, {"params", json::object()}}));
  json reply = answer_to(events, "pane-1");
  ASSERT_TRUE(reply.is_object());
  EXPECT_TRUE(reply["result"]["data"].is_array()) << reply.dump();
  // The answer to the connection's own initialize request must not reach the pane. Events without
  // an object message give null here and pass.
  for (auto& [g, m] : events.seen) EXPECT_NE(message_member(m, "id"), "quorvel-init");
  // Closing from this end still produces a disconnected event, with the wording for a session that
  // had been connected.
  close_codex_connection(*connection);
  EXPECT_EQ(events.wait_for("session.disconnected")["message"], "Codex disconnected. Reconnect to continue.");
}

TEST(CodexConnectionReal, SharedModeThroughTheProxyHandshakesAndListsThreads) {
  ASSERT_TRUE(fs::exists(real_codex()));
  CodexHome home;
  fs::path socket = home.dir.path() / "app.sock";
  std::string listen = "unix://" + socket.string();
  std::string program = real_codex().string();
  const char* argv[] = {program.c_str(), "app-server", "--listen", listen.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All three standard descriptors go to /dev/null, so the server neither reads the test's input
  // nor mixes its output into the test's.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t server = -1;
  ASSERT_EQ(posix_spawn(&server, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The server makes its socket once it listens.
  for (int i = 0; i < 6000 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  // The loop above gives up after 6000 sleeps of 10 ms, about a minute, so a server that did not
  // start fails here and not as a confusing handshake error.
  ASSERT_TRUE(fs::exists(socket));

  Events events;
  auto connection = start_codex_connection(
      CodexStart{"shared", socket.string(), 8, events.proxy, events.sink(), real_codex(), {}});
  ASSERT_TRUE(connection) << connection.error().message;
  json connected = events.wait_for("session.connected");
  ASSERT_FALSE(connected.is_null()) << ::testing::PrintToString(events.types());
  EXPECT_EQ(connected["mode"], "shared");
  ASSERT_TRUE(connection->outgoing.send(json{{"id", "pane-2"}, {"method", "thread/list"}, {"params", json::object()}}));
  json reply = answer_to(events, "pane-2");
  ASSERT_TRUE(reply.is_object());
  EXPECT_TRUE(reply["result"]["data"].is_array()) << reply.dump();
  close_codex_connection(*connection);
  // The test spawned this server itself, apart from the connection's own child, so it has to end
  // it. waitpid collects it, as it would otherwise stay a zombie.
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

TEST(CodexConnectionReal, SharedModeWithoutAServerSaysSo) {
  CodexHome home;
  Events events;
  auto connection = start_codex_connection(CodexStart{"shared", (home.dir.path() / "none.sock").string(), 1,
                                                      events.proxy, events.sink(), real_codex(), {}});
  // A missing server is not a start error: the proxy process starts, and the failure arrives later
  // as an event. Only a bad socket path or a missing CLI is reported by the call itself in these
  // tests.
  ASSERT_TRUE(connection);
  json gone = events.wait_for("session.disconnected");
  EXPECT_EQ(gone["message"], "No shared Codex server connected. Check its socket path, or choose Saved history.");
  close_codex_connection(*connection);
}

// Search order is the PATH entries, then the home folder's .local/bin, then two fixed places.
TEST(CodexExecutable, CandidatesInOrderAndFoldersSkipped) {
  auto names = [](std::optional<std::string_view> path, std::optional<fs::path> home) {
    std::vector<std::string> out;
    for (const auto& p : codex_candidates(path, std::move(home))) out.push_back(p.string());
    return out;
  };
  EXPECT_EQ(names("/usr/bin:/opt/tools", fs::path("/home/u")),
            (std::vector<std::string>{"/usr/bin/codex", "/opt/tools/codex", "/home/u/.local/bin/codex",
                                      "/opt/homebrew/bin/codex", "/usr/local/bin/codex"}));
  // The relative entry "bin" and the empty entry between the colons are both dropped, so nothing
  // is looked up relative to the working directory. Without a home there is no .local candidate.
  EXPECT_EQ(names("bin::/a", std::nullopt),
            (std::vector<std::string>{"/a/codex", "/opt/homebrew/bin/codex", "/usr/local/bin/codex"}));
  // A folder named codex in the first entry must not hide the file in the second. The file is
  // created without execute permission, so the search does not depend on that bit.
  test::TempDir dir;
  fs::create_directories(dir.path() / "first" / "codex");
  fs::create_directories(dir.path() / "second");
  std::ofstream(dir.path() / "second" / "codex") << "#!/bin/sh\n";
  std::string path = (dir.path() / "first").string() + ":" + (dir.path() / "second").string();
  EXPECT_EQ(find_codex_executable(path, std::nullopt), dir.path() / "second" / "codex");
}

TEST(CodexExecutable, ArgumentsAndSocketPaths) {
  using Args = std::vector<std::string>;
  // A socket path is ignored outside shared mode, and an empty one counts as none.
  EXPECT_EQ(*codex_arguments(false, "/ignored"), (Args{"app-server", "--listen", "stdio://"}));
  EXPECT_EQ(*codex_arguments(true, std::nullopt), (Args{"app-server", "proxy"}));
  EXPECT_EQ(*codex_arguments(true, ""), (Args{"app-server", "proxy"}));
  EXPECT_EQ(*codex_arguments(true, "/run/s.sock"), (Args{"app-server", "proxy", "--sock", "/run/s.sock"}));
  // The leading slash plus limit - 1 letters gives exactly the limit, which is accepted. One more
  // "s" is refused, with the same message as a relative path.
  std::string at_limit = "/" + std::string(kMaxCodexSocketPathBytes - 1, 's');
  EXPECT_TRUE(codex_arguments(true, at_limit));
  for (const std::string& bad : {std::string("tmp/s.sock"), at_limit + "s"}) {
    auto r = codex_arguments(true, bad);
    ASSERT_FALSE(r) << bad.size();
    EXPECT_EQ(r.error().message, "The shared socket path must be absolute.");
  }
  // /bin/true stands in as an executable that exists, so the path is the only reason left to
  // refuse. The empty proxy and sink show that the refusal comes back as a return value.
  auto refused = start_codex_connection(CodexStart{"shared", "tmp/s.sock", 1, {}, {}, fs::path("/bin/true"), {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The shared socket path must be absolute.");

  // The executable is looked for before the socket path is read: with neither, the missing CLI is named.
  if (fs::exists("/opt/homebrew/bin/codex") || fs::exists("/usr/local/bin/codex")) return;
  // The two fixed places cannot be steered through the environment, so this part runs only where
  // neither holds a CLI.
  test::TempDir empty;
  std::optional<std::string> old_path, old_home;
  // Copied into strings because the pointer getenv returns may stop being valid once setenv
  // changes the variable.
  if (const char* v = std::getenv("PATH")) old_path = v;
  if (const char* v = std::getenv("HOME")) old_home = v;
  ::setenv("PATH", empty.path().c_str(), 1);
  ::setenv("HOME", empty.path().c_str(), 1);
  auto missing = start_codex_connection(CodexStart{"shared", "tmp/s.sock", 1, {}, {}, std::nullopt, {}});
  // An absent variable is removed again and not set to an empty string, which would be a different
  // environment for later tests.
  auto restore = [](const char* name, const std::optional<std::string>& v) {
    if (v) ::setenv(name, v->c_str(), 1);
    else ::unsetenv(name);
  };
  // Restored before the assertion: ASSERT_FALSE returns from the test on failure and would leave
  // PATH and HOME pointing at a deleted folder.
  restore("PATH", old_path);
  restore("HOME", old_home);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Codex CLI was not found. Install it, then reconnect.");
}

// --- the scripted peer ---------------------------------------------------------------------------------

// A reader over two pipes: the test writes what the CLI would print and reads what the browser sends.
struct Peer {
  // Declared first and so destroyed last. The reader's sink points into it, and the destructor
  // joins the reader before any member goes.
  Events events;
  int to_reader = -1;    // the CLI's output, as the test writes it
  int from_writer = -1;  // the CLI's input, as the test reads it
  // The test's own copy of the queue's sender; the reader state holds another.
  base::Sender<CodexOutgoing> pane;
  // Shared with the reader, so that a test can look at the set while the thread runs, under its
  // lock, or after it has ended.
  std::shared_ptr<CodexPendingRequests> pending = std::make_shared<CodexPendingRequests>();
  std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);
  std::thread reader;

  explicit Peer(bool shared) {
    // Writing to a pipe whose reader has gone would otherwise kill the whole test process;
    // ignored, it makes write() return -1, which the helper below treats as the end. The setting
    // holds for the process.
    signal(SIGPIPE, SIG_IGN);
    int a[2], b[2];
    EXPECT_EQ(pipe2(a, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(b, O_CLOEXEC), 0);
    // Pipe `a` carries the CLI's output, read by the connection from a[0]. Pipe `b` carries its
    // input, written by the connection to b[1]. The test keeps the opposite ends.
    to_reader = a[1];
    from_writer = b[0];
    auto [tx, rx] = base::make_channel<CodexOutgoing>();
    pane = tx;
    CodexReaderState s;
    s.mode = shared ? "shared" : "history";
    s.shared = shared;
    s.in_fd = a[0];
    s.out_fd = b[1];
    s.messages = std::move(rx);
    s.sender = std::move(tx);
    s.ready = ready;
    // No process stands behind this child record; the pipes play its part.
    s.child = std::make_shared<CodexChild>();
    s.pending = pending;
    s.generation = 5;
    s.proxy = events.proxy;
    s.sink = events.sink();
    reader = std::thread([s = std::move(s)]() mutable { run_codex_reader(std::move(s)); });
  }
  // The order matters. Closing the output gives a reader blocked in read its end of file, and
  // dropping the sender lets the queue close; joining before either could wait forever. A test may
  // have joined or closed the output already, hence both checks.
  ~Peer() {
    if (to_reader >= 0) close(to_reader);
    pane = {};
    if (reader.joinable()) reader.join();
    close(from_writer);
  }
  // A pipe takes large data in pieces and blocks when full, so the loop continues from what was
  // accepted. Messages of several MiB pass only while the reader is draining the pipe.
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(to_reader, bytes.data(), bytes.size());
      if (n <= 0) return;  // the reader ended and closed its side
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Blocks until n bytes have come. A shorter result, down to an empty string, means the other
  // side closed.
  std::string read(std::size_t n) {
    std::string s(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(from_writer, s.data() + got, n - got);
      if (r <= 0) return s.substr(0, got);
      got += static_cast<std::size_t>(r);
    }
    return s;
  }
  // The browser's handshake request, up to its empty line; gives the key.
  std::string read_request() {
    std::string head;
    // Read one byte at a time so that the read stops exactly at the empty line and leaves any
    // following frame bytes in the pipe.
    while (!head.ends_with("\r\n\r\n")) {
      std::string c = read(1);
      if (c.empty()) return {};
      head += c;
    }
    std::string marker = "Sec-WebSocket-Key: ";
    auto at = head.find(marker);
    return head.substr(at + marker.size(), head.find("\r\n", at) - at - marker.size());
  }
  // The accept value has to be computed from the key just read, as a wrong one is refused. Extra
  // headers must each bring their own line ending.
  void accept(std::string_view extra_headers = {}) {
    std::string key = read_request();
    write("HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: upgrade\r\n" +
          std::string(extra_headers) + "sec-websocket-accept: " + codex_accept_value(key) + "\r\n\r\n");
  }
  // The -1 keeps the destructor from closing the number a second time, when it may already belong
  // to another file.
  void close_output() {
    close(to_reader);
    to_reader = -1;
  }
};

// A server frame: unmasked unless told.
std::string frame(uint8_t first, std::string_view payload, bool force16 = false, bool masked = false) {
  // `first` is written as given, so a test can set any flag bits: 0x81 is a final text frame, 0x01
  // an unfinished one and 0x80 a final continuation.
  std::string out(1, static_cast<char>(first));
  uint8_t mask_bit = masked ? 0x80 : 0;
  std::size_t n = payload.size();
  // Up to 125 bytes the length sits in the second byte. 200 bytes become 126, 0x00, 0xC8, and
  // anything above 65,535 becomes 127 followed by eight bytes, highest first.
  if (n < 126 && !force16) {
    out.push_back(static_cast<char>(mask_bit | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((uint64_t{n} >> shift) & 0xFF));
  }
  // An all-zero mask leaves the payload unchanged under XOR, so only the mask bit and key need to
  // be added.
  if (masked) out.append(4, '\0');
  out.append(payload);
  return out;
}
std::string text(std::string_view json_text) { return frame(0x81, json_text); }

// The client frame the writer sends next: opcode and unmasked payload.
std::pair<int, std::string> client_frame(Peer& p) {
  // The whole first byte is returned, final bit included, so a complete text frame shows as 0x81
  // and not as opcode 1. A closed pipe gives -1.
  std::string head = p.read(2);
  if (head.size() != 2) return {-1, {}};
  uint64_t len = static_cast<uint8_t>(head[1]) & 0x7F;
  if (len == 126) {
    std::string l = p.read(2);
    len = (uint64_t{static_cast<uint8_t>(l[0])} << 8) | static_cast<uint8_t>(l[1]);
  } else if (len == 127) {
    len = 0;
    for (char c : p.read(8)) len = (len << 8) | static_cast<uint8_t>(c);
  }
  // Declarators in one statement are evaluated left to right, so the four mask bytes are taken
  // before the payload, as they lie on the wire.
  std::string mask = p.read(4), payload = p.read(len);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
  return {static_cast<uint8_t>(head[0]), payload};
}

constexpr std::string_view kInitOk = R"({"id":"quorvel-init","result":{}})";

// Connected: handshake, initialize and "initialized" taken off the wire.
void connect_shared(Peer& p) {
  // Each step waits for the one before: the reply is written only after initialize was read, and
  // reading "initialized" leaves the wire empty for the test that follows.
  p.accept();
  EXPECT_EQ(json::parse(client_frame(p).second)["method"], "initialize");
  p.write(text(kInitOk));
  EXPECT_EQ(client_frame(p), (std::pair<int, std::string>{0x81, R"({"method":"initialized"})"}));
  ASSERT_FALSE(p.events.wait_for("session.connected").is_null());
}

TEST(CodexReader, BadFramesEndTheConnection) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Starts as an empty two-byte frame; its length byte is then replaced by 127 and eight length
  // bytes follow. No payload of that size is sent, so the reader has to refuse on the announced
  // length alone.
  std::string big_announce = frame(0x81, "");
  big_announce[1] = 127;
  uint64_t over = kMaxCodexFrameBytes + 1;
  for (int shift = 56; shift >= 0; shift -= 8) big_announce.push_back(static_cast<char>((over >> shift) & 0xFF));
  // 0xC1 and 0x91 are a final text frame with bit 0x40 or 0x10 added. 0x09 is a ping without the
  // final bit, and 126 bytes is one more than a control frame may carry.
  const Case cases[] = {
      {"reserved bit 1", frame(0xC1, "{}")},
      {"reserved bit 3", frame(0x91, "{}")},
      {"masked", frame(0x81, "{}", false, true)},
      {"binary", frame(0x82, "{}")},
      {"opcode 3", frame(0x83, "{}")},
      {"opcode 11", frame(0x8B, "")},
      {"ping not final", frame(0x09, "")},
      {"control 126 long", frame(0x89, std::string(126, 'p'))},
      {"announces 8 MiB + 1", big_announce},
      {"close", frame(0x88, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer p(true);
    connect_shared(p);
    p.write(c.bytes);
    // A well-formed frame behind the bad one shows that the reader stops instead of picking up
    // again at the next frame. The write may find the pipe already closed, which the helper
    // tolerates.
    p.write(text(R"({"method":"after"})"));
    EXPECT_EQ(p.events.wait_for("session.disconnected")["message"], "Codex disconnected. Reconnect to continue.");
    for (auto& [g, m] : p.events.seen) EXPECT_NE(message_member(m, "method"), "after");
  }
}

TEST(CodexReader, FrameLengthsFragmentsAndPings) {
  Peer p(true);
  connect_shared(p);
  // A 16-bit length of 200.
  std::string head = R"({"method":"a","params":")";
  // The head is 24 bytes and the closing quote and brace 2, which leaves 174 letters to reach 200.
  std::string padded = head + std::string(200 - head.size() - 2, 'x') + R"("})";
  ASSERT_EQ(padded.size(), 200u);
  p.write(frame(0x81, padded, true));
  // A text frame and its continuation are one message; a new text frame drops an unfinished one.
  p.write(frame(0x01, R"({"method":)"));
  p.write(frame(0x80, R"("joined"})"));
  p.write(frame(0x01, R"({"method":"lost)"));
  p.write(frame(0x81, R"({"method":"fresh"})"));
  // A ping "ab" is answered by a masked pong of the same payload.
  p.write(frame(0x89, "ab"));
  // Two header bytes, four of mask and two of payload. The mask is not known beforehand, so the
  // payload is checked by XOR with the bytes at 2 and 3.
  std::string pong = p.read(8);
  ASSERT_EQ(pong.size(), 8u);
  EXPECT_EQ(static_cast<uint8_t>(pong[0]), 0x8A);
  EXPECT_EQ(static_cast<uint8_t>(pong[1]), 0x82);
  EXPECT_EQ(static_cast<char>(pong[6] ^ pong[2]), 'a');
  EXPECT_EQ(static_cast<char>(pong[7] ^ pong[3]), 'b');
  // An unasked pong, text that is not JSON and JSON nested 100,000 deep are all dropped without
  // ending the connection. An array is forwarded, since the reader does not insist on an object.
  p.write(frame(0x8A, "ignored"));
  p.write(text("not json"));
  p.write(text(R"({"method":"deep","params":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"));
  p.write(text("[1,2]"));
  p.close_output();
  p.events.wait_for("session.disconnected");
  std::vector<json> rpc;
  for (auto& [g, m] : p.events.seen) {
    EXPECT_EQ(g, 5u);
    if (m["type"] == "session.rpc") rpc.push_back(m["message"]);
  }
  // Left are the 200-byte message, the joined one, the fresh one and the array; the unfinished
  // "lost" fragment produced nothing.
  ASSERT_EQ(rpc.size(), 4u);
  EXPECT_EQ(rpc[0]["method"], "a");
  EXPECT_EQ(rpc[1]["method"], "joined");
  EXPECT_EQ(rpc[2]["method"], "fresh");
  EXPECT_EQ(rpc[3], json::parse("[1,2]"));
}

TEST(CodexReader, AWholeMessageOfEightMebibytesPassesAndOneByteMoreEnds) {
  // The filler makes up the difference, so the complete JSON text has exactly the asked number of
  // bytes.
  auto message_of = [](std::size_t bytes) {
    std::string head = R"({"method":"big","params":")", tail = R"("})";
    return head + std::string(bytes - head.size() - tail.size(), 'z') + tail;
  };
  {
    Peer p(true);
    connect_shared(p);
    std::string m = message_of(kMaxCodexFrameBytes);
    // 8 MiB in one frame, and 8 MiB in two fragments.
    std::thread w([&] {
      p.write(frame(0x81, m));
      p.write(frame(0x01, std::string_view(m).substr(0, 100)));
      p.write(frame(0x80, std::string_view(m).substr(100)));
      p.close_output();
    });
    p.events.wait_for("session.disconnected");
    // Joined before the Peer goes, because the thread uses the pipe and sets to_reader itself.
    w.join();
    int big = 0;
    for (auto& [g, e] : p.events.seen) big += e["type"] == "session.rpc" && e["message"]["method"] == "big";
    EXPECT_EQ(big, 2);
  }
  {
    Peer p(true);
    connect_shared(p);
    // Both fragments are below the limit, 100 bytes and 8 MiB - 99, so only the size of the joined
    // message can cause the refusal.
    std::string m = message_of(kMaxCodexFrameBytes + 1);
    std::thread w([&] {
      p.write(frame(0x01, std::string_view(m).substr(0, 100)));
      p.write(frame(0x80, std::string_view(m).substr(100)));
    });
    EXPECT_FALSE(p.events.wait_for("session.disconnected").is_null());
    w.join();
    p.close_output();
    for (auto& [g, e] : p.events.seen) EXPECT_NE(e["type"], "session.rpc");
  }
}

// The line feed counts towards the limit: a line of 8 MiB including it is delivered, and one byte
// more ends the connection.
TEST(CodexReader, HistoryLinesUpToEightMebibytesWithTheLineFeed) {
  auto line_of = [](std::size_t bytes_with_lf) {
    std::string head = R"({"method":"line","params":")", tail = "\"}\n";
    return head + std::string(bytes_with_lf - head.size() - tail.size(), 'y') + tail;
  };
  Peer p(false);
  std::thread w([&] {
    // Without a WebSocket handshake the reply can be written at once. The empty line and the one
    // that is not JSON are skipped, since the later valid line still arrives.
    p.write(std::string(kInitOk) + "\n\nnot json\n");
    p.write(line_of(kMaxCodexFrameBytes));
    p.write(line_of(kMaxCodexFrameBytes + 1));
    p.write(R"({"method":"after"})" "\n");
  });
  EXPECT_EQ(p.events.wait_for("session.disconnected")["message"], "Codex disconnected. Reconnect to continue.");
  w.join();
  p.close_output();
  std::vector<std::string> got;
  for (auto& [g, e] : p.events.seen)
    if (e["type"] == "session.rpc") got.push_back(e["message"]["method"]);
  EXPECT_EQ(got, std::vector<std::string>{"line"});
  EXPECT_EQ(p.events.types().front(), "session.connected");
}

// The output pipe stays open throughout, so the disconnect comes from the reader giving up and not
// from an end of file. `ready` stays false in this ending.
TEST(CodexReader, InitializeErrorThenTheEnd) {
  Peer p(false);
  p.write(R"({"id":"quorvel-init","error":{"code":1}})" "\n");
  p.events.wait_for("session.disconnected");
  EXPECT_EQ(p.events.types(), (std::vector<std::string>{"session.error", "session.disconnected"}));
  EXPECT_EQ(p.events.seen[0].second["message"], "Codex could not initialize the session connection.");
  EXPECT_FALSE(p.ready->load());
}

// An "error" member that is null counts as no error, so its mere presence must not decide. The
// exact event list shows that the reply stayed inside the reader.
TEST(CodexReader, ANullInitializeErrorIsSuccessAndIsNotForwarded) {
  Peer p(false);
  p.write(R"({"id":"quorvel-init","error":null})" "\n");
  EXPECT_FALSE(p.events.wait_for("session.connected").is_null());
  EXPECT_TRUE(p.ready->load());
  p.close_output();
  p.events.wait_for("session.disconnected");
  EXPECT_EQ(p.events.types(), (std::vector<std::string>{"session.connected", "session.disconnected"}));
}

// Ids are kept as their JSON text: the number 5 is stored as 5 and the string "5" with its quotes,
// so the two do not collide. A request whose id is null is not tracked.
TEST(CodexReader, ServerRequestsArePendingUntilResolved) {
  Peer p(false);
  p.write(std::string(kInitOk) + "\n");
  p.write(R"({"id":5,"method":"item/fileChange/requestApproval","params":{}})" "\n");
  p.write(R"({"id":"5","method":"item/tool/requestUserInput","params":{}})" "\n");
  p.write(R"({"id":null,"method":"odd"})" "\n");
  // Lines are handled in order, so once the marker arrives the three before it have been processed
  // and the set can be compared.
  p.write(R"({"method":"marker"})" "\n");
  for (;;) {
    json e = p.events.wait_for("session.rpc");
    ASSERT_TRUE(e.is_object());
    if (message_member(e, "method") == "marker") break;
  }
  {
    // The reader thread is still running and may change the set, so its lock is needed here.
    std::lock_guard lock(p.pending->lock);
    EXPECT_EQ(p.pending->ids, (std::unordered_set<std::string>{"5", "\"5\""}));
  }
  p.write(R"({"method":"serverRequest/resolved","params":{"requestId":5}})" "\n");
  p.close_output();
  p.events.wait_for("session.disconnected");
  // Resolving the number removed only that entry, and the end of the connection leaves the rest of
  // the set in place. This lock is a later local than the Peer, so it is released before the
  // reader is joined.
  std::lock_guard lock(p.pending->lock);
  EXPECT_EQ(p.pending->ids, (std::unordered_set<std::string>{"\"5\""}));
}

TEST(CodexHandshake, AcceptValueMatchesTheStandardsExample) {
  EXPECT_EQ(codex_accept_value("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(CodexHandshake, Heads) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string ok = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  auto headers = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "x-filler-" + std::to_string(i) + ": 1\r\n";
    return out;
  };
  struct Case {
    const char* name;
    std::string head;
    bool accepted;
  };
  // The accept line counts among the headers: 61 fillers plus it make 62, which pass, and 62 plus
  // it make 63, which do not. The line limit includes the line ending: "x: " and CRLF take 5
  // bytes, so 8,187 letters make 8,192. "cut" lacks the empty line before the end of file.
  const Case cases[] = {
      {"plain", "HTTP/1.1 101 Switching Protocols\r\nsec-websocket-accept: " + ok + "\r\n\r\n", true},
      {"any case, spaces", "HTTP/1.1 101 x\r\nSEC-WebSocket-ACCEPT:   " + ok + " \t\r\n\r\n", true},
      {"62 header lines", "HTTP/1.1 101 x\r\n" + headers(61) + "Sec-WebSocket-Accept: " + ok + "\r\n\r\n", true},
      {"63 header lines", "HTTP/1.1 101 x\r\n" + headers(62) + "Sec-WebSocket-Accept: " + ok + "\r\n\r\n", false},
      {"longer name", "HTTP/1.1 101 x\r\nsec-websocket-accept-x: " + ok + "\r\n\r\n", false},
      {"wrong value", "HTTP/1.1 101 x\r\nsec-websocket-accept: " + ok.substr(1) + "\r\n\r\n", false},
      {"refused", "HTTP/1.1 400 Bad Request\r\nsec-websocket-accept: " + ok + "\r\n\r\n", false},
      {"short status", "HTTP/1.1 101\r\nsec-websocket-accept: " + ok + "\r\n\r\n", false},
      {"line of 8,193 bytes", "HTTP/1.1 101 x\r\nx: " + std::string(8193 - 5, 'a') + "\r\nsec-websocket-accept: " + ok + "\r\n\r\n", false},
      {"line of 8,192 bytes", "HTTP/1.1 101 x\r\nx: " + std::string(8192 - 5, 'a') + "\r\nsec-websocket-accept: " + ok + "\r\n\r\n", true},
      {"cut", "HTTP/1.1 101 x\r\nsec-websocket-accept: " + ok + "\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::thread w([&] {
      std::string_view rest = c.head;
      while (!rest.empty()) {
        ssize_t n = ::write(fds[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      // Closing gives the reader an end of file, without which the "cut" head would leave it
      // waiting for more.
      close(fds[1]);
    });
    CodexInput in(fds[0]);
    EXPECT_EQ(codex_read_handshake(in, key), c.accepted);
    // The writer is joined before the read end is closed; a refused head may leave it still
    // writing, and a write with no reader left raises SIGPIPE.
    w.join();
    close(fds[0]);
  }
}

// A reader that takes in more than the head must hand the surplus to the frame parser. Otherwise
// the initialize reply sent in the same write would be lost and the connection would not complete.
TEST(CodexReader, FramesRightAfterTheHeadAreRead) {
  Peer p(true);
  std::string key = p.read_request();
  EXPECT_FALSE(key.empty());
  // The head and the first frame in one write.
  p.write("HTTP/1.1 101 Switching Protocols\r\nsec-websocket-accept: " + codex_accept_value(key) + "\r\n\r\n" +
          text(kInitOk) + text(R"({"method":"first"})"));
  EXPECT_EQ(json::parse(client_frame(p).second)["method"], "initialize");
  EXPECT_FALSE(p.events.wait_for("session.connected").is_null());
  EXPECT_EQ(p.events.wait_for("session.rpc")["message"]["method"], "first");
}

TEST(CodexReader, AFailedHandshakeNeverStartsTheWriter) {
  Peer p(true);
  // Takes the request off the pipe, so that a later read can only see something sent after it.
  p.read_request();
  p.write("HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(p.events.wait_for("session.disconnected")["message"],
            "No shared Codex server connected. Check its socket path, or choose Saved history.");
  // Set although the session never connected, unlike after an initialize error.
  EXPECT_TRUE(p.ready->load());
  EXPECT_EQ(p.read(1), "") << "no initialize was sent, and the CLI's input is closed";
  // Joined here so that the reader's state, with the queue's receiver, is gone before the send is
  // tried. The destructor sees that the thread is no longer joinable.
  p.reader.join();
  EXPECT_FALSE(p.pane.send(json{{"method", "x"}})) << "the queue's receiver is gone";
  EXPECT_EQ(p.events.types(), std::vector<std::string>{"session.disconnected"});
}

// The handshake succeeds here but no initialize reply follows, which gives a different message
// from a refused handshake and from the loss of a connected session.
TEST(CodexReader, SharedEndBeforeConnectingNamesTheMissingServer) {
  Peer p(true);
  p.accept();
  p.close_output();
  EXPECT_EQ(p.events.wait_for("session.disconnected")["message"],
            "No shared Codex app server is available. Start a shared server, or choose Saved history to view saved "
            "sessions.");
}

// The hook passed as the last field takes the place of the timer: it reports the delay it was
// asked for and blocks until the test lets it go, so the test need not sit through the real wait.
TEST(CodexWatchdog, SilenceUntilTheWatchdogKillsTheCli) {
  test::TempDir dir;
  fs::path script = dir.path() / "codex";
  // `exec` makes sleep take over the shell's process, so the signal hits the process that holds
  // the pipes. The temporary stream closes the file before it is run.
  std::ofstream(script) << "#!/bin/sh\nexec sleep 600\n";
  fs::permissions(script, fs::perms::owner_all);
  std::promise<void> tick;
  // A shared future can be copied, so the hook can hold it by value.
  std::shared_future<void> fired = tick.get_future().share();
  std::promise<std::chrono::milliseconds> asked;
  Events events;
  auto connection = start_codex_connection(CodexStart{
      "history", std::nullopt, 2, events.proxy, events.sink(), script,
      [fired, &asked](std::chrono::milliseconds d) {
        asked.set_value(d);
        fired.wait();
      }});
  ASSERT_TRUE(connection);
  // get() returns once the watchdog has called the hook, which proves it is waiting before the
  // tick is given.
  EXPECT_EQ(asked.get_future().get(), std::chrono::milliseconds(12000));
  tick.set_value();
  EXPECT_EQ(events.wait_for("session.disconnected")["message"], "Codex disconnected. Reconnect to continue.");
  int status = 0;
  ASSERT_EQ(waitpid(connection->child->pid, &status, 0), connection->child->pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  {
    std::lock_guard lock(connection->child->lock);
    // After waitpid the process number may be given to another process, so the child is marked as
    // collected, under its lock, before the connection is closed.
    connection->child->reaped = true;
  }
  close_codex_connection(*connection);
}

}  // namespace
}  // namespace quorvel::shell
