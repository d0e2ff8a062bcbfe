#include "connectors/stdio_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <set>
#include <thread>

#include "base/thread.h"
#include "connectors/server_message.h"

namespace quorvel::connectors {
namespace {

// Live process groups of servers, so the command's own signals can end them.
std::mutex g_groups_mu;
std::set<pid_t> g_groups;

// The same groups where a fatal signal's handler can read them: no lock, no allocation.
constexpr std::size_t kGroupSlots = 64;
std::atomic<pid_t> g_group_slots[kGroupSlots];

void remember_group(pid_t pid) {
  for (auto& slot : g_group_slots) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void forget_group(pid_t pid) {
  for (auto& slot : g_group_slots) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

void kill_remembered_groups() {
  for (auto& slot : g_group_slots)
    if (pid_t pid = slot.load(); pid > 0) ::kill(-pid, SIGKILL);
}

// However the command ends (a crash, an abort, exit from anywhere), no server outlives it.
extern "C" void kill_groups_and_die(int sig) {
  kill_remembered_groups();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void end_groups_on_any_exit() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) {
      struct sigaction action {};
      action.sa_handler = kill_groups_and_die;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND | SA_ONSTACK;
      ::sigaction(sig, &action, nullptr);
    }
    std::atexit(kill_remembered_groups);
  });
}

// Writes `bytes` to the non-blocking `fd`, waiting for room as long as neither `cancel` nor `stop` triggers:
// a server that stops reading holds the writer only until the operation's bound or the close.
void write_all(int fd, std::string_view bytes, const Cancel& cancel, const Cancel& stop, std::string& error) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd fds[3] = {{fd, POLLOUT, 0}, {cancel.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
      if (cancel.triggered() || stop.triggered()) {
        error = "the server stopped reading";
        return;
      }
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
        error = base::errno_text(errno);
        return;
      }
      if (fds[1].revents != 0 || fds[2].revents != 0) {
        error = "the server stopped reading";
        return;
      }
      continue;
    }
    if (n <= 0) {
      error = base::errno_text(n < 0 ? errno : EPIPE);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Ends the group: SIGTERM, then SIGKILL when the leader has not exited within the grace; reaps the leader.
void end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  auto deadline = Clock::now() + scaled(kChildGrace);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    if (Clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    // The leader gives no event to wait on here; a short sleep paces the look.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever else is left of the group goes too.
  ::kill(-pid, SIGKILL);
}

bool is_too_deep(const base::Error& e) { return e.to_string().find("nested deeper than") != std::string::npos; }

class StdioTransport final : public Transport {
 public:
  StdioTransport(pid_t pid, int to_child, int from_child) : pid_(pid), to_child_(to_child), from_child_(from_child) {}
  ~StdioTransport() override { (void)close(); }

  base::Status start(MessageSink* sink) override {
    sink_ = sink;
    reader_ = std::thread([this] { read_loop(); });
    return {};
  }

  base::Status send(const json& message, const Cancel& cancel) override {
    std::string line = base::dump_compact(message) + "\n";
    // One writer at a time, so lines never interleave; the wait for the writer ahead gives up with the
    // operation, never holding a lock across a blocked write.
    int wake = cancel.subscribe([this] {
      std::lock_guard lock(write_mu_);
      write_cv_.notify_all();
    });
    std::unique_lock lock(write_mu_);
    write_cv_.wait(lock, [&] { return !writing_ || cancel.triggered() || stop_.triggered(); });
    if (writing_ || to_child_ < 0 || broken_) {
      lock.unlock();
      cancel.unsubscribe(wake);
      return base::fail(std::string(kTransportClosed));
    }
    writing_ = true;
    const int fd = to_child_;
    lock.unlock();
    std::string error;
    write_all(fd, line, cancel, stop_, error);
    lock.lock();
    writing_ = false;
    // A line cut short leaves the stream out of step: nothing more can be sent on it.
    if (!error.empty()) broken_ = true;
    write_cv_.notify_all();
    lock.unlock();
    cancel.unsubscribe(wake);
    if (!error.empty()) return base::fail(base::Error(std::string(kTransportClosed), {error}));
    return {};
  }

  base::Status close() override {
    std::lock_guard once(close_mu_);
    if (closed_) return {};
    closed_ = true;
    stop_.trigger();
    {
      std::unique_lock lock(write_mu_);
      write_cv_.notify_all();
      write_cv_.wait(lock, [&] { return !writing_; });
      if (to_child_ >= 0) ::close(to_child_);
      to_child_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (from_child_ >= 0) ::close(from_child_);
    from_child_ = -1;
    end_group(pid_);
    {
      std::lock_guard lock(g_groups_mu);
      g_groups.erase(pid_);
      forget_group(pid_);
    }
    return {};
  }

 private:
  void read_loop() {
    base::set_current_thread_name("connect-stdio");
    std::string buffer;
    char chunk[65536];
    std::string why = std::string(kTransportClosed);
    for (;;) {
      if (wait_fd(from_child_, stop_, Clock::time_point::max()) != WaitResult::kReady) break;
      ssize_t n = ::read(from_child_, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n == 0 && !stop_.triggered()) why = "Transport closed: the server closed its output";
      if (n < 0) why = "Transport closed: " + base::errno_text(errno);
      if (n <= 0) break;
      // Only the new bytes are looked through for a line end: a message of many megabytes arrives in
      // thousands of reads.
      const std::size_t looked = buffer.size();
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t nl, from = looked; (nl = buffer.find('\n', from)) != std::string::npos; start = from = nl + 1) {
        std::string_view line(buffer.data() + start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        auto message = parse_server_message(line);
        // A line that is not JSON (a server's stray print) is skipped; one past a bound (nested too deep,
        // too many values) is JSON the client will not read, so the answer it belongs to would never come.
        if (message) sink_->on_message(std::move(*message));
        else if (is_too_deep(message.error())) {
          why = "Transport closed: a message from the server is nested deeper than " +
                std::to_string(base::kMaxJsonDepth) + " levels";
          sink_->on_closed(why);
          return;
        } else if (is_past_message_bounds(message.error())) {
          why = "Transport closed: a message from the server holds more than " + std::to_string(kMaxMessageValues) +
                " values";
          sink_->on_closed(why);
          return;
        }
      }
      buffer.erase(0, start);
      // A large message's room is given back once it has been read, not kept for the session.
      if (buffer.capacity() > (1u << 20) && buffer.size() < (1u << 16)) std::string(buffer).swap(buffer);
      if (buffer.size() > kMaxStdioMessageBytes) {
        why = "Transport closed: a message from the server is larger than the limit";
        break;
      }
    }
    sink_->on_closed(why);
  }

  pid_t pid_;
  int to_child_;
  int from_child_;
  MessageSink* sink_ = nullptr;
  std::thread reader_;
  Cancel stop_;
  std::mutex write_mu_;
  std::condition_variable write_cv_;
  bool writing_ = false;
  bool broken_ = false;
  std::mutex close_mu_;
  bool closed_ = false;
};

}  // namespace

std::vector<std::string> child_environment(std::span<const std::string> pass_env, char** environment) {
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    for (char** e = environment; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return std::string(entry);
    }
    return std::nullopt;
  };
  std::vector<std::string> out;
  auto add = [&](std::string_view name) {
    if (auto entry = lookup(name)) out.push_back(std::move(*entry));
  };
  for (std::string_view name : kStdioBaseEnv) add(name);
  for (const std::string& name : pass_env) add(name);
  return out;
}

base::Result<std::unique_ptr<Transport>> spawn_stdio_transport(const StdioConnector& connector) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return base::fail(base::errno_text(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return base::fail(base::errno_text(err));
  }
  std::vector<std::string> env = child_environment(connector.pass_env, environ);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A name without a slash is looked up in PATH, as a shell would; nothing else of a shell applies.
  std::vector<std::string> args{connector.command};
  args.insert(args.end(), connector.args.begin(), connector.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc;
  {
    // Registered before a signal could look for it.
    end_groups_on_any_exit();
    std::lock_guard lock(g_groups_mu);
    rc = ::posix_spawnp(&pid, connector.command.c_str(), &actions, &attr, argv.data(), envp.data());
    if (rc == 0) {
      g_groups.insert(pid);
      remember_group(pid);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return base::fail(connector.command + ": " + base::errno_text(rc));
  }
  // Our end of the server's input never blocks: a full pipe is waited on with the operation's cancel.
  (void)::fcntl(in_pipe[1], F_SETFL, ::fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<Transport>(new StdioTransport(pid, in_pipe[1], out_pipe[0]));
}

void end_all_server_groups() {
  std::set<pid_t> groups;
  {
    std::lock_guard lock(g_groups_mu);
    groups = g_groups;
  }
  for (pid_t pid : groups) end_group(pid);
}

}  // namespace quorvel::connectors
