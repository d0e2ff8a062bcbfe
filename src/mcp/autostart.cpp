/*
 * Connects to the profile's browser, or starts one when none answers. Control runs through
 * launch_agent_browser: probe the control file, take the start lock, probe again, spawn, then poll
 * until the new process writes the file and answers. Two pieces of process-wide state outlive that
 * call, each behind its own mutex: the path of the lease written for headless use, and the
 * headless child started last. remove_lease and stop_headless_child_if_last take these out again,
 * so a repeated call finds nothing to do.
 */
#include "mcp/autostart.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "agent/mcp_leases.h"
#include "agent/service.h"
#include "app/folders.h"
#include "base/files.h"
#include "base/json.h"
#include "mcp/control_client.h"

extern char** environ;

namespace quorvel::mcp {
namespace fs = std::filesystem;

namespace {

using base::json;
using std::chrono::steady_clock;

// One launch can spend up to 30 s waiting for the lock and then 30 s waiting for the start, so
// callers must tolerate about a minute plus the time of the probes.
constexpr auto kLockWait = std::chrono::seconds(30);
constexpr auto kStartWait = std::chrono::seconds(30);
constexpr auto kLockRetry = std::chrono::milliseconds(100);
constexpr auto kStartPoll = std::chrono::milliseconds(250);
constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::string_view kBrowserProgramName = "quorvel-browser";

// Guards lease_path, which is empty until a lease file has been written and again after
// remove_lease takes it.
std::mutex lease_mutex;
std::optional<fs::path> lease_path;

struct HeadlessChild {
  // True once waitpid has returned this child's status. From then on the kernel may give the
  // number to another process, so the pid must no longer be signalled or waited for.
  pid_t pid = -1;
  bool collected = false;
};
std::mutex child_mutex;
std::optional<HeadlessChild> headless_child;

bool holds_headless(const std::vector<std::string>& options) {
  return std::find(options.begin(), options.end(), "--headless") != options.end();
}

// Blocks until the child has ended and reaps it. A signal that interrupts the wait restarts it;
// any other error, such as the child having been reaped already, ends the loop.
void wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Remembers a headless child so that it can be stopped later. One slot is kept: an earlier child
// that has not been collected is killed and reaped here, outside the lock, because the wait
// blocks.
void track_headless_child(pid_t pid, const std::vector<std::string>& options) {
  if (!holds_headless(options)) return;  // not ours to stop; reaped once the start wait is over
  std::optional<HeadlessChild> old;
  {
    std::lock_guard lock(child_mutex);
    old = std::exchange(headless_child, HeadlessChild{pid, false});
  }
  if (old && !old->collected) {
    ::kill(old->pid, SIGKILL);
    wait_for_exit(old->pid);
  }
}

// The child's exit status once it has ended, checked without waiting.
std::optional<fs::file_time_type> modified_at(const fs::path& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

// Yields a status once per tracked child: the collected flag is set under the same lock as the
// waitpid, so later calls return nothing instead of waiting on a freed pid. A normal exit gives
// its own code, while death by a signal gives 128 plus its number, so SIGKILL (9) reads as 137.
std::optional<int> exited_status(pid_t pid) {
  std::lock_guard lock(child_mutex);
  if (headless_child && headless_child->pid == pid && headless_child->collected) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  if (headless_child && headless_child->pid == pid) headless_child->collected = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls every 250 ms until the child ends, the time runs out or the browser answers. The control
// file counts only if it was modified at or after t0: with t0 at 10:00:05, a file left at 10:00:01
// by an earlier browser is skipped. A refusal during startup is not final here; polling goes on.
std::expected<BrowserEndpoint, std::string> wait_for_started_browser(const fs::path& control_path, pid_t pid,
                                                                     fs::file_time_type t0) {
  const auto limit = steady_clock::now() + kStartWait;
  for (bool first = true;; first = false) {
    if (!first) std::this_thread::sleep_for(kStartPoll);
    // A child that ended has nothing more to say: a second launch that handed over, or a start error.
    if (auto status = exited_status(pid)) {
      // launch_agent_browser recognises this case by the opening words "Quorvel exited", so the
      // two texts must change together.
      return std::unexpected("Quorvel exited before its control service started (status " + std::to_string(*status) +
                             "). If Quorvel is open on this profile, turn on Settings → Assistants there.");
    }
    if (steady_clock::now() >= limit)
      return std::unexpected(
          std::string("Quorvel did not start in time. Start it yourself with `quorvel --agent` and try again."));
    auto mtime = modified_at(control_path);
    if (!mtime || *mtime < t0) continue;
    ProbeResult probe = probe_browser_status(control_path);
    if (probe.answering) return std::move(*probe.answering);
  }
}

// Writes at most one lease at a time. If the folder is missing or the write fails, lease_path
// stays empty and the next successful headless launch tries again.
void write_lease_once() {
  std::lock_guard lock(lease_mutex);
  if (lease_path) return;
  auto folder = agent::mcp_leases_dir();
  if (!folder) return;
  if (auto written = agent::write_mcp_lease(*folder)) lease_path = *written;
}

// Holds an exclusive flock on a file in the profile folder, so that one client at a time starts a
// browser. Closing the descriptor in the destructor releases the lock; the file itself stays. Call
// take once per object, since a second call would overwrite fd_ without closing it.
class StartLock {
 public:
  ~StartLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::optional<std::string> take(const fs::path& folder) {
    const fs::path path = folder / kStartLockName;
    // Close-on-exec: a browser started under the lock must not inherit it and hold it for its whole life.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return "Could not open the agent startup lock: " + base::errno_text(errno);
    (void)::fchmod(fd_, 0600);
    const auto limit = steady_clock::now() + kLockWait;
    for (;;) {
      // Asking without blocking and sleeping between tries is what allows a time limit; a plain
      // blocking flock could wait for ever on a stuck holder.
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK)
        return std::string("Could not acquire the agent startup lock: lock acquisition failed due to I/O error");
      if (steady_clock::now() >= limit)
        return std::string(
            "Could not acquire the agent startup lock: lock acquisition failed because the operation would block");
      std::this_thread::sleep_for(kLockRetry);
    }
  }

 private:
  int fd_ = -1;
};

// Starts the program with "--agent" followed by the caller's options and returns its pid without
// waiting for it to be ready. The caller must reap that pid.
std::expected<pid_t, std::string> spawn_browser(const fs::path& program, const std::vector<std::string>& options) {
  std::vector<std::string> args{program.string(), "--agent"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // Pointers are taken only after args is complete, because growing the vector would move the
  // strings and leave argv dangling. The environment below is built in the same two steps.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    // Drops any inherited value, so the variable is present in the child exactly when this launch
    // is headless. 19 is the length of the name including the "=".
    if (std::strncmp(*e, "QUORVEL_MCP_LEASED=", 19) == 0) continue;
    env_text.emplace_back(*e);
  }
  if (holds_headless(options)) env_text.emplace_back("QUORVEL_MCP_LEASED=1");
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child gets /dev/null for its three standard streams, so nothing it prints can mix with
  // this process's own output and it cannot consume its input.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Its own process group, and SIGPIPE back at its default: this process ignores it, and an ignored signal
  // would be inherited.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // An empty mask keeps the child from inheriting signals that the calling thread has blocked.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so rc is reported and not errno.
  if (rc != 0) return std::unexpected("Could not start Quorvel: " + base::errno_text(rc));
  return pid;
}

}  // namespace

std::expected<fs::path, std::string> browser_program() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::unexpected("Could not find the Quorvel program: " + ec.message());
  std::string text = self.string();
  // Linux appends this suffix to the link target when the running executable's file has been
  // removed or replaced.
  if (text.ends_with(kDeletedSuffix)) text.resize(text.size() - kDeletedSuffix.size());
  return fs::path(text).parent_path() / kBrowserProgramName;
}

// Asks for the status under the short probe limit, then reads the record again with the longer
// tool-call limit for the endpoint it hands out. If the record has gone by that second read, the
// result is empty, the same as no answer.
ProbeResult probe_browser_status(const fs::path& control_path) {
  auto endpoint = read_connection_record(control_path, kProbeLimit);
  if (!endpoint) return {};
  auto status = call_control_api(*endpoint, "status", json::object());
  if (status) return {read_connection_record(control_path, kToolCallLimit), std::nullopt};
  if (status.error().refused) return {std::nullopt, status.error().message};
  return {};
}

std::expected<BrowserEndpoint, std::string> check_headless_match(BrowserEndpoint endpoint,
                                                                 const std::vector<std::string>& launch_options) {
  auto status = call_control_api(endpoint, "status", json::object());
  if (!status) return std::unexpected(std::string("Could not verify browser mode."));
  const bool wanted = holds_headless(launch_options);
  const json* headless = nullptr;
  if (status->is_object() && status->contains("agent") && (*status)["agent"].is_object() &&
      (*status)["agent"].contains("headless"))
    headless = &(*status)["agent"]["headless"];
  // A status without a boolean agent.headless counts as a browser with windows: it matches when
  // "--headless" was not asked for and fails when it was.
  const bool matches = headless && headless->is_boolean() ? headless->get<bool>() == wanted : !wanted;
  if (!matches)
    return std::unexpected(std::string(
        "A browser with a different headless setting is running in this profile. Quit it or set QUORVEL_PROFILE_DIR "
        "to a separate folder."));
  return endpoint;
}

std::expected<BrowserEndpoint, std::string> launch_agent_browser(const std::vector<std::string>& launch_options,
                                                                 bool skip_first_probe) {
  auto profile = app::current_profile_dir();
  if (!profile) return std::unexpected(std::string("No data folder for the agent profile."));
  const fs::path control_path = *profile / agent::kControlFileName;

  auto found = [&]() -> std::expected<BrowserEndpoint, std::string> {
    if (!skip_first_probe) {
      ProbeResult first = probe_browser_status(control_path);
      if (first.refused) return std::unexpected(*first.refused);
      if (first.answering) return check_headless_match(std::move(*first.answering), launch_options);
    }
    const fs::path folder = control_path.parent_path();
    if (folder.empty()) return std::unexpected(std::string("The control file has no profile folder."));
    if (auto made = base::make_private_dir(folder); !made)
      return std::unexpected("Could not create the agent profile: " + made.error().to_string());
    StartLock lock;
    if (auto failed = lock.take(folder)) return std::unexpected(*failed);
    // Another client may have started the browser while this one waited for the lock. Without this
    // second probe both would launch one.
    ProbeResult again = probe_browser_status(control_path);
    if (again.refused) return std::unexpected(*again.refused);
    if (again.answering) return check_headless_match(std::move(*again.answering), launch_options);

    // Taken before the spawn, so a control file written by the new browser is not mistaken for an
    // old one.
    const auto t0 = fs::file_time_type::clock::now();
    auto program = browser_program();
    if (!program) return std::unexpected(program.error());
    auto pid = spawn_browser(*program, launch_options);
    if (!pid) return std::unexpected(pid.error());
    track_headless_child(*pid, launch_options);
    auto started = wait_for_started_browser(control_path, *pid, t0);
    // A browser with windows is left running, and a detached thread reaps it when it ends. After
    // the "Quorvel exited" error the child has already been reaped, so no second wait is started.
    if (!holds_headless(launch_options) && (started || !started.error().starts_with("Quorvel exited")))
      std::thread([pid = *pid] { wait_for_exit(pid); }).detach();
    return started;
  }();
  // A browser that was already running gets a lease too, since it needs to stay alive for this
  // client just as a new one does.
  if (found && holds_headless(launch_options)) write_lease_once();
  return found;
}

void remove_lease() {
  std::optional<fs::path> path;
  {
    std::lock_guard lock(lease_mutex);
    path = std::exchange(lease_path, std::nullopt);
  }
  if (!path) return;
  std::error_code ignored;
  fs::remove(*path, ignored);
}

// Takes the child out of the slot first, so a later call does nothing even when the browser is
// left running. It then checks that the child still runs, looks for other holders, and otherwise
// kills it and deletes its connection files.
void stop_headless_child_if_last() {
  std::optional<HeadlessChild> child;
  {
    std::lock_guard lock(child_mutex);
    child = std::exchange(headless_child, std::nullopt);
  }
  if (!child) return;
  if (child->collected) return;
  int status = 0;
  pid_t got = ::waitpid(child->pid, &status, WNOHANG);
  // With WNOHANG, 0 means that the child is still running; its own pid or -1 leaves nothing to
  // stop.
  if (got != 0) return;  // ended already, or not ours to wait for

  std::optional<json> record;
  auto profile = app::current_profile_dir();
  if (profile) {
    if (auto text = base::read_file_limited(*profile / agent::kControlFileName, 1024 * 1024)) {
      if (auto v = base::parse_json(*text)) record = std::move(*v);
    }
  }
  bool registered = false;
  if (record && record->is_object()) {
    auto pid = record->find("pid");
    // The control file may belong to another browser by now. Comparing its pid with the child's
    // decides whether leases are consulted and whether the files may be deleted.
    registered = pid != record->end() && (pid->is_number_unsigned() || pid->is_number_integer()) &&
                 pid->get<int64_t>() == child->pid;
  }
  if (registered) {
    if (auto folder = agent::mcp_leases_dir()) {
      if (agent::count_live_mcp_leases(*folder, true, static_cast<uint32_t>(::getpid())).live > 0) {
        // Another client still uses the browser, so it lives on; the thread reaps it if it ends
        // while this process is running.
        std::thread([pid = child->pid] { wait_for_exit(pid); }).detach();
        return;
      }
    }
  }
  ::kill(child->pid, SIGKILL);
  // Reaping before the deletions below means the browser is gone by then and cannot write its
  // files again.
  wait_for_exit(child->pid);
  if (registered && profile) {
    std::error_code ignored;
    auto id = record->find("id");
    if (id != record->end() && id->is_string()) {
      if (auto registry = agent::default_connections_dir()) fs::remove(*registry / (id->get<std::string>() + ".json"), ignored);
    }
    fs::remove(*profile / agent::kControlFileName, ignored);
  }
}

}  // namespace quorvel::mcp
