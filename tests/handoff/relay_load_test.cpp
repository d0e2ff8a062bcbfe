// quorvel-relay on 127.0.0.1 over plain HTTP, driven by raw sockets: ordinary load beside clients that hold
// connections open, half-close them, stall mid-body, stream a body without end or send deeply nested JSON.
// Each kind of client connects from its own loopback address, since the relay bounds connections per address.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relay/relay_front.h"
#include "relay/relay_service.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace quorvel::relay {
namespace {

using Clock = std::chrono::steady_clock;

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// The sockets among them: the listening one, and one per connection the relay still holds.
std::size_t open_sockets(pid_t pid) {
  std::size_t n = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  char target[64];
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ssize_t len = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (len > 0 && std::string_view(target, static_cast<std::size_t>(len)).starts_with("socket:")) ++n;
  }
  closedir(d);
  return n;
}

std::size_t resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  return 0;
}

// A connection from `source` (a 127.x.y.z address), with a receive bound so that a relay that never
// answers fails the test instead of hanging it.
int connect_from(const char* source, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string post(std::string_view body) {
  return "POST /api/continuity HTTP/1.1\r\nHost: relay\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

struct Answer {
  int status = 0;
  std::string body;
};

// One response: the status line, the headers up to the blank line, and a body of the declared length.
std::optional<Answer> read_answer(int fd) {
  std::string buf;
  char chunk[4096];
  std::size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  Answer a;
  if (buf.size() < 12) return std::nullopt;
  a.status = std::atoi(buf.c_str() + 9);
  std::string head = buf.substr(0, head_end);
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t length = 0;
  if (auto at = head.find("content-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 15));
  a.body = buf.substr(head_end + 4);
  while (a.body.size() < length) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    a.body.append(chunk, static_cast<std::size_t>(n));
  }
  return a;
}

// True once the relay has closed `fd` (its read gives the end of the stream), within the receive bound.
bool closed_by_relay(int fd) {
  char c;
  for (;;) {
    ssize_t n = recv(fd, &c, 1, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

std::optional<Answer> one_request(const char* source, uint16_t port, std::string_view body) {
  int fd = connect_from(source, port);
  if (fd < 0) return std::nullopt;
  auto a = send_all(fd, post(body)) ? read_answer(fd) : std::nullopt;
  close(fd);
  return a;
}

constexpr std::string_view kUnpaired = R"({"action":"device.list"})";

class RelayLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_.emplace(QUORVEL_RELAY_EXECUTABLE,
                   std::vector<std::string>{"--listen", "127.0.0.1:0", "--data", (dir_.path() / "relay").string()},
                   test::ProcessOptions{.timeout = std::chrono::seconds(600)});
    ASSERT_TRUE(relay_->wait_for_output("listening on")) << relay_->err_so_far();
    std::string out = relay_->out_so_far();
    port_ = static_cast<uint16_t>(std::stoul(out.substr(out.rfind(':') + 1)));
    // The first answer also opens the store, so the baseline counts its descriptors; it is taken once the
    // relay has let that request's connection go (only the listening socket left).
    ASSERT_TRUE(one_request("127.0.9.1", port_, kUnpaired));
    auto until = Clock::now() + std::chrono::seconds(30);
    while (open_sockets(relay_->pid()) > 1 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(open_sockets(relay_->pid()), 1u);
    baseline_ = open_descriptors(relay_->pid());
  }

  // Waits until the relay holds no more descriptors than at the start (bounded by the test's own deadline).
  bool back_to_baseline(std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto until = Clock::now() + bound;
    while (open_descriptors(relay_->pid()) > baseline_) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  test::TempDir dir_;
  std::optional<test::ChildProcess> relay_;
  uint16_t port_ = 0;
  std::size_t baseline_ = 0;
};

TEST_F(RelayLoadTest, ServesLoadWhileHostileClientsHoldConnections) {
  // 50 clients at once, 200 requests each; the relay closes a connection after its answer, so each request
  // comes on a connection of its own.
  constexpr int kConnections = 50;
  constexpr int kPerConnection = 200;
  // Hostile clients, each kind from an address of its own: more slow connections than one address may
  // hold, connections half-closed before the request ended, and bodies that stall halfway.
  std::vector<int> slow, half_closed, stalled;
  for (std::size_t i = 0; i < kMaxConnectionsPerAddress + 16; ++i) {
    int fd = connect_from("127.0.3.1", port_);
    ASSERT_GE(fd, 0);
    send_all(fd, "POST /api/continuity HTTP/1.1\r\nHost: relay\r\n");
    slow.push_back(fd);
  }
  for (int i = 0; i < 20; ++i) {
    int fd = connect_from("127.0.5.1", port_);
    ASSERT_GE(fd, 0);
    send_all(fd, "POST /api/continuity HTTP/1.1\r\nHost: relay\r\nContent-Length: 100\r\n\r\n{\"a");
    shutdown(fd, SHUT_WR);
    half_closed.push_back(fd);
  }
  for (int i = 0; i < 20; ++i) {
    int fd = connect_from("127.0.6.1", port_);
    ASSERT_GE(fd, 0);
    send_all(fd, "POST /api/continuity HTTP/1.1\r\nHost: relay\r\nContent-Length: 1000\r\n\r\n{\"action\":");
    stalled.push_back(fd);
  }

  // A second client, one connection per request, answered throughout the load.
  std::atomic<bool> loading{true};
  std::vector<double> second_ms;
  int second_failures = 0;
  std::size_t peak_descriptors = 0;
  std::thread second([&] {
    while (loading.load()) {
      auto start = Clock::now();
      auto a = one_request("127.0.4.1", port_, kUnpaired);
      if (!a || a->status != 401) ++second_failures;
      else second_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      peak_descriptors = std::max(peak_descriptors, open_descriptors(relay_->pid()));
    }
  });

  std::atomic<int> answered{0}, wrong{0};
  auto start = Clock::now();
  std::vector<std::thread> load;
  for (int c = 0; c < kConnections; ++c)
    load.emplace_back([&] {
      for (int i = 0; i < kPerConnection; ++i) {
        auto a = one_request("127.0.2.1", port_, kUnpaired);
        (a && a->status == 401 && a->body.find("not paired") != std::string::npos ? answered : wrong)++;
      }
    });
  for (auto& t : load) t.join();
  double load_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  loading = false;
  second.join();

  EXPECT_EQ(answered.load(), kConnections * kPerConnection);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(second_failures, 0);
  ASSERT_FALSE(second_ms.empty());
  std::sort(second_ms.begin(), second_ms.end());
  std::printf("relay load: %d requests from %d clients at once in %.0f ms (%.0f per second); second client %zu answers, "
              "p50 %.2f ms, p95 %.2f ms, max %.2f ms; descriptors baseline %zu, peak %zu\n",
              kConnections * kPerConnection, kConnections, load_ms, kConnections * kPerConnection * 1000.0 / load_ms,
              second_ms.size(), second_ms[second_ms.size() / 2], second_ms[second_ms.size() * 95 / 100],
              second_ms.back(), baseline_, peak_descriptors);

  // Past the per-address bound the relay closed the slow connections at once; the rest, the half-closed and
  // the stalled ones are closed by the relay when their time is up.
  for (int fd : slow) EXPECT_TRUE(closed_by_relay(fd));
  for (int fd : half_closed) EXPECT_TRUE(closed_by_relay(fd));
  for (int fd : stalled) EXPECT_TRUE(closed_by_relay(fd));
  EXPECT_TRUE(back_to_baseline()) << open_descriptors(relay_->pid()) << " descriptors, " << baseline_ << " at the start";
  for (auto* list : {&slow, &half_closed, &stalled})
    for (int fd : *list) close(fd);
}

// 2,048 slow connections from 32 addresses against a relay started under a descriptor limit of 256 (its
// hard limit 512): it raises the limit, keeps its connections under it, never runs out, logs its refusals
// once, and an ordinary client from another address is answered throughout.
TEST(RelayDescriptorBound, SlowConnectionsFromManyAddressesLeaveRoomForOthers) {
  const auto started = Clock::now();
  test::TempDir dir;
  test::ChildProcess relay("prlimit", {"--nofile=256:512", "--", QUORVEL_RELAY_EXECUTABLE, "--listen", "127.0.0.1:0",
                                       "--data", (dir.path() / "relay").string()},
                           test::ProcessOptions{.timeout = std::chrono::seconds(600)});
  ASSERT_TRUE(relay.wait_for_output("listening on")) << relay.err_so_far();
  std::string out = relay.out_so_far();
  const auto port = static_cast<uint16_t>(std::stoul(out.substr(out.rfind(':') + 1)));
  std::ifstream limits("/proc/" + std::to_string(relay.pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  EXPECT_NE(line.find("512                  512"), std::string::npos) << line;

  std::vector<int> slow;
  for (int address = 0; address < 32; ++address) {
    const std::string source = "127.1." + std::to_string(address) + ".1";
    for (int i = 0; i < 64; ++i) {
      int fd = connect_from(source.c_str(), port);
      if (fd < 0) continue;
      send_all(fd, "POST /api/continuity HTTP/1.1\r\nHost: relay\r\n");
      slow.push_back(fd);
    }
  }
  int answered = 0;
  std::vector<double> ms;
  constexpr int kOrdinary = 200;
  for (int i = 0; i < kOrdinary; ++i) {
    auto start = Clock::now();
    auto a = one_request("127.0.4.1", port, kUnpaired);
    if (a && a->status == 401) {
      ++answered;
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  const std::size_t held = open_sockets(relay.pid());
  std::printf("relay under 2,048 slow connections from 32 addresses, descriptor limit 256:512: ordinary client answered "
              "%d of %d (%.0f %%), p50 %.2f ms; relay holds %zu sockets\n",
              answered, kOrdinary, answered * 100.0 / kOrdinary, ms.empty() ? 0.0 : ms[ms.size() / 2], held);
  // Without the fair sharing none is answered. A newcomer that finds every slot taken and as many
  // connections closing as may be waits in the kernel's queue until one has gone, so none is turned away,
  // however busy the machine.
  EXPECT_EQ(answered, kOrdinary);
  EXPECT_LT(held, 512u);
  for (int fd : slow) close(fd);
  relay.signal(SIGTERM);
  auto done = relay.wait();
  std::size_t reports = 0;
  for (std::size_t at = done.err.find("quorvel-relay: refused"); at != std::string::npos;
       at = done.err.find("quorvel-relay: refused", at + 1))
    ++reports;
  // Refusals are reported at most once a minute: one report per started minute of the run, and one more
  // for the minute the first report fell in.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(Clock::now() - started).count();
  EXPECT_LE(reports, static_cast<std::size_t>(minutes) + 2) << done.err.substr(0, 2000);
  EXPECT_EQ(done.err.find("Too many open files"), std::string::npos) << done.err.substr(0, 2000);
}

// A connection from an IPv6 `source` to the relay on ::1. The source need not be configured: a network
// namespace of the test's own routes its whole /64 to the loopback device, and the socket binds to it freely.
int connect_from6(const std::string& source, uint16_t port) {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, SOL_IP, IP_FREEBIND, &one, sizeof one);
  sockaddr_in6 from{};
  from.sin6_family = AF_INET6;
  inet_pton(AF_INET6, source.c_str(), &from.sin6_addr);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  to.sin6_addr = in6addr_loopback;
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Slow clients, one connection per address, each sending half a request head; whenever the relay closes one
// it is opened again from the same address, so the pressure holds while the ordinary client is measured.
struct SlowCrowd {
  std::vector<std::string> sources;  // one connection each; an address may come more than once
  std::vector<int> fds;
  std::function<int(const std::string&)> open;
  std::string greeting = "POST /api/continuity HTTP/1.1\r\nHost: relay\r\n";

  void top_up() {
    fds.resize(sources.size(), -1);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (fds[i] >= 0) {
        pollfd p{fds[i], POLLIN, 0};
        if (poll(&p, 1, 0) == 0) continue;
        close(fds[i]);
      }
      fds[i] = open(sources[i]);
      if (fds[i] >= 0) send_all(fds[i], greeting);
    }
  }
  ~SlowCrowd() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
};

// Answers of `rounds` ordinary requests, the crowd topped up before each.
int ordinary_answers(SlowCrowd& crowd, const std::function<std::optional<Answer>()>& ask, int rounds) {
  int answered = 0;
  for (int i = 0; i < rounds; ++i) {
    crowd.top_up();
    auto a = ask();
    if (a && a->status == 401) ++answered;
  }
  return answered;
}

std::unique_ptr<test::ChildProcess> start_relay(const test::TempDir& dir, const std::string& listen,
                                                const std::string& nofile, uint16_t& port) {
  auto relay = std::make_unique<test::ChildProcess>("prlimit", std::vector<std::string>{"--nofile=" + nofile, "--", QUORVEL_RELAY_EXECUTABLE, "--listen",
                                                    listen, "--data", (dir.path() / "relay").string()},
                test::ProcessOptions{.timeout = std::chrono::seconds(600)});
  if (!relay->wait_for_output("listening on")) return nullptr;
  std::string out = relay->out_so_far();
  port = static_cast<uint16_t>(std::stoul(out.substr(out.rfind(':') + 1)));
  return relay;
}

// One slow connection from each of 1,000 addresses (in 20 networks of 50) fills a relay whose descriptor
// limit holds about 400: the oldest connection without its request head makes way for an ordinary client,
// whatever address it came from.
TEST(RelayManyAddresses, OneSlowConnectionPerAddressLeavesRoomForOthers) {
  test::TempDir dir;
  uint16_t port = 0;
  auto relay = start_relay(dir, "127.0.0.1:0", "256:512", port);
  ASSERT_TRUE(relay);
  SlowCrowd crowd;
  for (int i = 0; i < 1000; ++i)
    crowd.sources.push_back("127.3." + std::to_string(i / 50) + "." + std::to_string(i % 50 + 1));
  crowd.open = [port](const std::string& source) { return connect_from(source.c_str(), port); };
  constexpr int kRounds = 10;
  const int answered =
      ordinary_answers(crowd, [port] { return one_request("127.0.4.1", port, kUnpaired); }, kRounds);
  EXPECT_EQ(answered, kRounds);
  EXPECT_LT(open_sockets(relay->pid()), 512u);
}

// Runs `body` on a thread of its own inside a network namespace made for it (the rest of the test process
// stays where it was), its loopback up and `routes` added ("ip" arguments); the reason it was skipped when
// no namespace could be made (that needs root). What the thread starts runs in the namespace too.
std::string in_own_network_namespace(const std::vector<std::vector<std::string>>& routes, const std::function<void()>& body) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 8192) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::string skip;
  std::thread inside([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      skip = std::string("a network namespace of its own could not be made: ") + std::strerror(errno);
      return;
    }
    std::vector<std::vector<std::string>> commands = {{"link", "set", "lo", "up"}};
    commands.insert(commands.end(), routes.begin(), routes.end());
    for (const auto& args : commands) {
      auto r = test::run_process("ip", args);
      if (!r.exited(0)) {
        skip = "ip " + args[0] + " failed in the test's network namespace: " + r.err;
        return;
      }
    }
    body();
  });
  inside.join();
  return skip;
}

std::optional<Answer> one_request6(const std::string& source, uint16_t port, std::string_view body) {
  int fd = connect_from6(source, port);
  if (fd < 0) return std::nullopt;
  auto a = send_all(fd, post(body)) ? read_answer(fd) : std::nullopt;
  close(fd);
  return a;
}

// How many of the crowd's connections the relay still holds open.
std::size_t held_open(const SlowCrowd& crowd) {
  std::size_t held = 0;
  for (int fd : crowd.fds) {
    pollfd p{fd, POLLIN, 0};
    if (fd >= 0 && poll(&p, 1, 0) == 0) ++held;
  }
  return held;
}

const std::vector<std::string> kLocalV6 = {"-6", "route", "add", "local", "fd98::/48", "dev", "lo"};

// 2,100 addresses of one IPv6 /64, one slow connection each: the network holds its one share of connections
// and an ordinary client from another address is answered.
TEST(RelayManyAddresses, OneNetworkOfManyAddressesHoldsOneShare) {
  const std::string skip = in_own_network_namespace({kLocalV6}, [] {
    test::TempDir dir;
    uint16_t port = 0;
    auto relay = start_relay(dir, "[::1]:0", "4096:4096", port);
    ASSERT_TRUE(relay);
    SlowCrowd crowd;
    char text[INET6_ADDRSTRLEN];
    for (int i = 0; i < 2100; ++i) {
      std::snprintf(text, sizeof text, "fd98::%x:%x", i / 7 + 1, i % 7 + 1);
      crowd.sources.push_back(text);
    }
    crowd.open = [port](const std::string& source) { return connect_from6(source, port); };
    auto ordinary = [port] { return one_request6("::1", port, kUnpaired); };
    crowd.top_up();
    // The relay takes connections in the order they came and closes one over its network's share as it
    // takes it: once a connection made after the crowd's is answered, every crowd connection has been
    // taken or closed. Counted before that, those still in the kernel's queue would look held.
    auto after_crowd = ordinary();
    ASSERT_TRUE(after_crowd);
    EXPECT_EQ(after_crowd->status, 401);
    // The /64 holds its share and no more; every other connection of it was closed unanswered.
    EXPECT_LE(held_open(crowd), kMaxConnectionsPerNetwork);
    constexpr int kRounds = 3;
    EXPECT_EQ(ordinary_answers(crowd, ordinary, kRounds), kRounds);
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

// A whole request head that announces a body of 200,000 bytes, and the first bytes of it: the rest would
// come a byte at a time, for as long as the relay let it.
const std::string kSlowBody =
    "POST /api/continuity HTTP/1.1\r\nHost: relay\r\nContent-Type: application/json\r\nContent-Length: 200000\r\n\r\n{\"a\":\"";

// Crowds of slow requests, each connection opened again whenever the relay closes it, against a relay whose
// descriptor limit holds about 400 connections: a crowd that sends whole heads and holds back the bodies,
// from however many networks, leaves an ordinary client from a network of its own answered every time (a
// crowd of half heads is OneSlowConnectionPerAddressLeavesRoomForOthers).
TEST(RelayCrowdedNetworks, SlowRequestsFromManyNetworksLeaveAnOrdinaryClientServed) {
  struct Row {
    const char* name;
    bool v6;
    std::vector<std::string> sources;
    std::string greeting;
  };
  std::vector<Row> rows;
  auto ipv4_networks = [](int networks, int per_network, int addresses_per_network) {
    std::vector<std::string> out;
    for (int n = 0; n < networks; ++n)
      for (int i = 0; i < per_network; ++i)
        out.push_back("127." + std::to_string(10 + n / 250) + "." + std::to_string(n % 250) + "." +
                      std::to_string(i % addresses_per_network + 1));
    return out;
  };
  std::vector<std::string> v6;
  char text[INET6_ADDRSTRLEN];
  for (int n = 0; n < 1000; ++n) {
    std::snprintf(text, sizeof text, "fd98:0:0:%x::1", n + 1);
    v6.push_back(text);
  }
  rows.push_back({"one slow body from each of 1,000 IPv4 /24s", false, ipv4_networks(1000, 1, 1), kSlowBody});
  rows.push_back({"one slow body from each of 1,000 IPv6 /64s", true, v6, kSlowBody});
  rows.push_back({"64 slow bodies from one address of each of 16 IPv4 /24s", false, ipv4_networks(16, 64, 1), kSlowBody});
  const std::string skip = in_own_network_namespace({kLocalV6}, [&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      test::TempDir dir;
      uint16_t port = 0;
      auto relay = start_relay(dir, row.v6 ? "[::1]:0" : "127.0.0.1:0", "256:512", port);
      ASSERT_TRUE(relay);
      SlowCrowd crowd;
      crowd.sources = row.sources;
      crowd.greeting = row.greeting;
      if (row.v6) {
        crowd.open = [port](const std::string& source) { return connect_from6(source, port); };
      } else {
        crowd.open = [port](const std::string& source) { return connect_from(source.c_str(), port); };
      }
      auto ordinary = [&]() {
        return row.v6 ? one_request6("fd98:0:0:ffff::1", port, kUnpaired) : one_request("127.0.4.1", port, kUnpaired);
      };
      constexpr int kRounds = 10;
      const int answered = ordinary_answers(crowd, ordinary, kRounds);
      std::printf("relay, %s: ordinary client answered %d of %d; relay holds %zu sockets\n", row.name, answered,
                  kRounds, open_sockets(relay->pid()));
      EXPECT_EQ(answered, kRounds);
      EXPECT_LT(open_sockets(relay->pid()), 512u);
    }
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

// One address of an IPv4 /24 (or a few) holding as many slow requests as it may: every other address of
// the network is still answered, and the network as a whole keeps its bound.
TEST(RelayCrowdedNetworks, AnAddressCrowdLeavesItsNeighboursServed) {
  struct Row {
    const char* name;
    int crowded_addresses;
    std::string greeting;
  } rows[] = {
      {"64 slow bodies from one address", 1, kSlowBody},
      {"64 half heads from one address", 1, "POST /api/continuity HTTP/1.1\r\nHost: relay\r\n"},
      {"64 slow bodies from each of 6 addresses, past the network's bound", 6, kSlowBody},
  };
  const std::string skip = in_own_network_namespace({}, [&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      test::TempDir dir;
      uint16_t port = 0;
      auto relay = start_relay(dir, "127.0.0.1:0", "4096:4096", port);
      ASSERT_TRUE(relay);
      SlowCrowd crowd;
      for (int a = 0; a < row.crowded_addresses; ++a)
        for (std::size_t i = 0; i < kMaxConnectionsPerAddress; ++i) crowd.sources.push_back("127.50.0." + std::to_string(a + 1));
      crowd.greeting = row.greeting;
      crowd.open = [port](const std::string& source) { return connect_from(source.c_str(), port); };
      // Neighbours of the crowd, each from an address of its own; none of them sends slowly.
      int neighbour = 0;
      auto ask = [&] { return one_request(("127.50.0." + std::to_string(100 + neighbour++)).c_str(), port, kUnpaired); };
      constexpr int kRounds = 20;
      const int answered = ordinary_answers(crowd, ask, kRounds);
      crowd.top_up();
      ASSERT_TRUE(ask());  // made after the crowd's: every crowd connection has been taken or closed
      const std::size_t held = held_open(crowd);
      std::printf("relay, %s: neighbours answered %d of %d; the crowd holds %zu connections\n", row.name, answered,
                  kRounds, held);
      EXPECT_EQ(answered, kRounds);
      EXPECT_LE(held, kMaxConnectionsPerNetwork);
    }
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

TEST_F(RelayLoadTest, PeersThatCloseAreReleasedAndOneAddressIsBounded) {
  // Clients that read their answer and go: none of their connections stays behind.
  for (int i = 0; i < 40; ++i) {
    int fd = connect_from("127.0.7.1", port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, post(kUnpaired)));
    ASSERT_TRUE(read_answer(fd));
    close(fd);
  }
  EXPECT_TRUE(back_to_baseline(std::chrono::seconds(5)));

  // One address holds at most its share; the next connection from it is closed unanswered, while another
  // address is served.
  std::vector<int> held;
  for (std::size_t i = 0; i < kMaxConnectionsPerAddress; ++i) {
    int fd = connect_from("127.0.8.1", port_);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // Every held connection is taken (the relay holds a descriptor for each) before the one past the bound.
  auto until = Clock::now() + std::chrono::seconds(30);
  while (open_descriptors(relay_->pid()) < baseline_ + kMaxConnectionsPerAddress && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(open_descriptors(relay_->pid()), baseline_ + kMaxConnectionsPerAddress);
  int over = connect_from("127.0.8.1", port_);
  ASSERT_GE(over, 0);
  send_all(over, post(kUnpaired));
  EXPECT_FALSE(read_answer(over));
  close(over);
  auto other = one_request("127.0.10.1", port_, kUnpaired);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 401);
  for (int fd : held) close(fd);
  EXPECT_TRUE(back_to_baseline());
}

TEST_F(RelayLoadTest, BodiesPastTheLimitAreRefusedWhateverTheFraming) {
  // A chunked body without end: refused once the limit has arrived, not after the whole body.
  int fd = connect_from("127.0.11.1", port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "POST /api/continuity HTTP/1.1\r\nHost: relay\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  std::size_t sent = 0;
  constexpr std::size_t kGiveUp = 512u << 20;
  std::optional<Answer> refused;
  while (sent < kGiveUp) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1) {
      refused = read_answer(fd);
      break;
    }
    if (!send_all(fd, chunk)) {
      refused = read_answer(fd);
      break;
    }
    sent += 0x10000;
  }
  close(fd);
  ASSERT_TRUE(refused) << "no answer after " << sent << " bytes";
  EXPECT_EQ(refused->status, 413);
  EXPECT_LT(sent, 64u << 20) << "the body was taken far past its limit";
  EXPECT_LT(resident_kib(relay_->pid()), 128u * 1024);

  // A declared length past the limit is refused before its body.
  fd = connect_from("127.0.11.1", port_);
  ASSERT_TRUE(send_all(fd, "POST /api/continuity HTTP/1.1\r\nHost: relay\r\nContent-Length: 262145\r\n\r\n"));
  auto declared = read_answer(fd);
  close(fd);
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->status, 413);

  // A body of exactly the limit is read and answered.
  std::string exact = R"({"action":"device.list","pad":")";
  exact += std::string(kMaxRequestBytes - exact.size() - 2, 'a') + "\"}";
  ASSERT_EQ(exact.size(), kMaxRequestBytes);
  auto served = one_request("127.0.11.1", port_, exact);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 401);
}

TEST_F(RelayLoadTest, HostileRequestBodies) {
  const std::string token(43, 'A');
  auto nested = [](std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  const std::size_t deep = (kMaxRequestBytes - 200) / 2;
  const std::string not_object = "The request is not a JSON object.";
  struct Case {
    std::string name, body, message;
  } cases[] = {
      {"not JSON", "{\"action\":", not_object},
      {"an array", "[]", not_object},
      {"nested past the limit", nested(base::kMaxJsonDepth + 1), not_object},
      {"a deep device at bootstrap", R"({"action":"bootstrap","device_token":")" + token + R"(","device":)" + nested(deep) + "}",
       not_object},
      {"a deep device at join", R"({"action":"pair.join","invite_id":"x","invite_token":"y","device":)" + nested(deep) + "}",
       not_object},
      {"a deep envelope", R"({"action":"send","envelope":)" + nested(deep) + "}", not_object},
      // At the limit the request is read, and its device looked at.
      {"a device nested to the limit",
       R"({"action":"bootstrap","device_token":")" + token + R"(","device":)" + nested(base::kMaxJsonDepth - 1) + "}",
       "The device group needs its original device's certificate."},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.body.size(), kMaxRequestBytes) << c.name;
    auto a = one_request("127.0.12.1", port_, c.body);
    ASSERT_TRUE(a) << c.name << ": the relay did not answer";
    EXPECT_EQ(a->status, 400) << c.name;
    EXPECT_NE(a->body.find(c.message), std::string::npos) << c.name << ": " << a->body;
  }
  auto after = one_request("127.0.12.1", port_, kUnpaired);
  ASSERT_TRUE(after) << "the relay is gone";
  EXPECT_EQ(after->status, 401);
}

}  // namespace
}  // namespace quorvel::relay
