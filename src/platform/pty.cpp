/*
 * Starts a program as the child of a new pseudo-terminal and later ends it without stalling the
 * caller. spawn prepares the environment and arguments, forks, and returns an object holding the
 * child's pid and the master descriptor. resize and dup_master work on that descriptor until end
 * closes it. end signals the child, hands its pid to a detached reaper thread, and also runs from
 * the destructor.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/thread.h"

namespace quorvel::platform {
namespace fs = std::filesystem;
using base::Error;
using base::errno_text;
using base::fail;

namespace {

// The error_code overload turns a failed file lookup into false instead of an exception. A
// relative path is refused, so the result never depends on the current folder.
bool executable(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && p.is_absolute() && fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The child after forkpty: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const char* folder, const char* program, char* const* argv, char* const* envp) {
  // Exit status 126 means the folder could not be entered, 127 below that the program could not be
  // executed.
  if (::chdir(folder) != 0) ::_exit(126);
  // Signals the browser ignores or blocks must not stay so for the shell.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across execve, so each one is put back to its default first.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_DFL);
  ::execve(program, argv, envp);
  ::_exit(127);
}

}  // namespace

fs::path login_shell() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && executable(pw->pw_shell)) return pw->pw_shell;
  if (const char* shell = std::getenv("SHELL"); shell && executable(shell)) return shell;
  return "/bin/sh";
}

PtyProcess::~PtyProcess() { end(); }

base::Result<std::unique_ptr<PtyProcess>> PtyProcess::spawn(const fs::path& program, const std::vector<std::string>& args,
                                                            const fs::path& folder, PtySize size,
                                                            const std::vector<std::pair<std::string, std::string>>& env) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // The "=" is part of the prefix: a key HOME replaces "HOME=/root" but leaves "HOMEPAGE=x"
    // alone.
    for (const auto& [k, v] : env) replaced = replaced || entry.starts_with(k + "=");
    if (!replaced) env_text.push_back(std::move(entry));
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // Pointers are taken only once env_text is complete, since a later push_back could move the
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program_text = program.string();
  std::vector<std::string> arg_text{program_text};
  arg_text.insert(arg_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string folder_text = folder.string();

  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return fail(Error("Cannot open a pseudo-terminal", {errno_text(errno)}));
  if (pid == 0) exec_child(folder_text.c_str(), program_text.c_str(), argv.data(), envp.data());
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  auto process = std::make_unique<PtyProcess>();
  process->pid_ = pid;
  process->master_ = master;
  return process;
}

// The caller owns the returned descriptor, which stays open after end() closes master_.
base::Result<int> PtyProcess::dup_master() const {
  int fd = ::fcntl(master_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(Error("Cannot use the pseudo-terminal", {errno_text(errno)}));
  return fd;
}

base::Status PtyProcess::resize(PtySize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) return fail(errno_text(errno));
  return {};
}

void PtyProcess::end() {
  if (pid_ > 0 && !reaped_) {
    // The shell leads its own session and process group (forkpty's setsid). The main thread never waits
    // on it: a thread of its own gives it the grace period, kills what is left and reaps it.
    ::kill(-pid_, SIGHUP);
    ::kill(pid_, SIGHUP);
    // The lambda captures a copy of the pid, not this, because the object may be destroyed while
    // the thread still runs.
    pid_t pid = pid_;
    auto reap = [pid] {
      auto deadline = std::chrono::steady_clock::now() + kHangupGrace;
      for (;;) {
        pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        // A result of 0 means the child still runs; an error other than EINTR means there is
        // nothing left to wait for.
        if (r == pid || (r < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    };
    try {
      base::spawn_named_thread("quorvel-term-reap", reap).detach();
    } catch (const std::system_error&) {
      // Without a thread the caller reaps inline and can block for the grace period.
      reap();
    }
    // Set at handover, so a second end() never signals a pid that may by then belong to another
    // process.
    reaped_ = true;
  }
  if (master_ >= 0) {
    ::close(master_);
    master_ = -1;
  }
}

}  // namespace quorvel::platform
