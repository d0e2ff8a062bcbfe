// Throughput of the project terminal against a bare pseudo-terminal, and what its pump costs a main loop.
//
// The bare run reads `cat FILE` from forkpty as fast as it can. The terminal run drives ProjectTerminal on a
// one-thread loop that runs its 50 ms pump timer and, beside it, a 16 ms timer whose lateness is recorded;
// every "terminal.output" message is base64-decoded as the chrome would. The loop's 16 ms lateness is also
// measured idle, with no terminal, for comparison. Target: the terminal's rate at least 0.9 times the
// smaller of the bare rate and the pump's ceiling (8 x 16 KiB per 50 ms), and the p95 lateness within 1.2
// times the idle loop's.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "assistants/project_terminal.h"
#include "base/base64.h"

namespace {
namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;
using base::json;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double bare_rate(const fs::path& file, std::size_t bytes) {
  int master = -1;
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    ::execl("/bin/cat", "cat", file.c_str(), nullptr);
    ::_exit(127);
  }
  auto start = Clock::now();
  std::size_t got = 0;
  std::vector<char> buffer(16384);
  for (;;) {
    ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  double secs = seconds_since(start);
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  std::printf("bare forkpty: %zu of %zu bytes (with the tty's newline translation) in %.2f s\n", got, bytes, secs);
  return got / secs;
}

struct Loop {
  struct Timer {
    Clock::time_point due;
    std::move_only_function<void()> fire;
  };
  std::deque<Timer> timers;
  std::vector<double> lateness_ms;

  // Runs until `done`, with a 16 ms tick recording how late it ran.
  void run(const std::function<bool()>& done, double max_seconds) {
    auto tick = Clock::now() + std::chrono::milliseconds(16);
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(max_seconds));
    while (!done() && Clock::now() < end) {
      auto next = tick;
      for (const auto& t : timers) next = std::min(next, t.due);
      std::this_thread::sleep_until(next);
      auto now = Clock::now();
      if (now >= tick) {
        lateness_ms.push_back(std::chrono::duration<double, std::milli>(now - tick).count());
        tick += std::chrono::milliseconds(16);
        if (tick < now) tick = now + std::chrono::milliseconds(16);
      }
      for (std::size_t i = 0; i < timers.size();) {
        if (timers[i].due <= now) {
          auto fire = std::move(timers[i].fire);
          timers.erase(timers.begin() + static_cast<long>(i));
          fire();
        } else {
          ++i;
        }
      }
    }
  }
  double p95() {
    if (lateness_ms.empty()) return 0;
    std::sort(lateness_ms.begin(), lateness_ms.end());
    return lateness_ms[lateness_ms.size() * 95 / 100];
  }
};

class BenchHost : public assistants::TerminalHost {
 public:
  explicit BenchHost(Loop& loop) : loop_(loop) {}
  std::size_t received = 0;
  bool closed = false;
  bool agent_session_active() override { return false; }
  bool developer_tools() override { return true; }
  bool active_tab_private() override { return false; }
  base::Result<std::optional<std::string>> workspace_folder(const std::string&) override { return std::nullopt; }
  void choose_folder(std::string_view, std::move_only_function<void(std::optional<fs::path>)> done) override {
    done(fs::temp_directory_path());
  }
  void confirm(std::string_view, std::string_view, std::move_only_function<void(bool)> done) override { done(true); }
  void post(json message) override {
    std::string type = message.value("type", "");
    if (type == "terminal.output") {
      auto bytes = base::base64_decode(message["data"].get<std::string>());
      if (bytes) received += bytes->size();
    } else if (type == "terminal.closed") {
      closed = true;
    }
  }
  void post_personal_error(std::string message) override { std::fprintf(stderr, "%s\n", message.c_str()); }
  void arm_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) override {
    loop_.timers.push_back({Clock::now() + delay, std::move(fire)});
  }
  fs::path shell() override { return "/bin/sh"; }

 private:
  Loop& loop_;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  fs::path file = fs::temp_directory_path() / ("quorvel-terminal-bench-" + std::to_string(::getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    std::string line(79, 'x');
    line += '\n';
    for (std::size_t i = 0; i < mb * 1024 * 1024 / line.size(); ++i) out << line;
  }
  std::size_t bytes = fs::file_size(file);

  Loop idle;
  idle.run([] { return false; }, 3.0);
  double idle_p95 = idle.p95();

  double bare = bare_rate(file, bytes);

  Loop loop;
  BenchHost host(loop);
  assistants::ProjectTerminal terminal(host);
  terminal.handle_command(json{{"cmd", "terminal.start"}});
  if (!terminal.is_open()) return 1;
  std::size_t before = 0;
  loop.run([&] { return host.received > 0; }, 30);  // the shell's start-up output
  before = host.received;
  auto start = Clock::now();
  terminal.handle_command(json{{"cmd", "terminal.input"}, {"data", "stty -echo; exec cat " + file.string() + "\n"}});
  loop.run([&] { return host.closed; }, 3600);
  double secs = seconds_since(start);
  double rate = (host.received - before) / secs;
  double ceiling = 8.0 * 16384 / 0.050;
  double target = 0.9 * std::min(bare, ceiling);
  std::printf("terminal: %zu bytes in %.2f s\n", host.received - before, secs);
  std::printf("rates MB/s: terminal %.2f, bare %.2f, pump ceiling %.2f; target %.2f: %s\n", rate / 1e6, bare / 1e6,
              ceiling / 1e6, target / 1e6, rate >= target ? "met" : "missed");
  std::printf("16 ms timer p95 lateness: %.2f ms during, %.2f ms idle; target %.2f ms: %s\n", loop.p95(), idle_p95,
              1.2 * idle_p95, loop.p95() <= 1.2 * idle_p95 ? "met" : "missed");
  fs::remove(file);
  return 0;
}
