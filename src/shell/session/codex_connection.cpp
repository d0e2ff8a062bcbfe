#include "shell/session/codex_connection.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/folders.h"
#include "base/env.h"
#include "base/thread.h"

extern char** environ;

namespace quorvel::shell {
namespace {
namespace fs = std::filesystem;

struct Pipe {
  int read = -1;
  int write = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The child's standard input and output are the pipes' far ends, its standard error the null device. Every
// descriptor of ours is close-on-exec, so the child inherits only these three.
base::Result<pid_t> spawn_cli(const fs::path& executable, const std::vector<std::string>& args, Pipe& in,
                              Pipe& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = executable.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A child must not inherit a blocked or ignored SIGPIPE from the thread that starts it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::fail(std::strerror(rc));
  return pid;
}

}  // namespace

std::vector<fs::path> codex_candidates(std::optional<std::string_view> path_env, std::optional<fs::path> home) {
  std::vector<fs::path> out;
  if (path_env) {
    std::string_view rest = *path_env;
    for (;;) {
      std::size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      if (!entry.empty() && entry.front() == '/') out.push_back(fs::path(entry) / "codex");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (home) out.push_back(*home / ".local/bin" / "codex");
  out.push_back(fs::path("/opt/homebrew/bin") / "codex");
  out.push_back(fs::path("/usr/local/bin") / "codex");
  return out;
}

std::optional<fs::path> find_codex_executable(std::optional<std::string_view> path_env, std::optional<fs::path> home) {
  for (const fs::path& candidate : codex_candidates(path_env, std::move(home))) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

base::Result<std::vector<std::string>> codex_arguments(bool shared, const std::optional<std::string>& socket) {
  if (!shared) return std::vector<std::string>{"app-server", "--listen", "stdio://"};
  std::vector<std::string> args{"app-server", "proxy"};
  if (socket && !socket->empty()) {
    if (socket->size() > kMaxCodexSocketPathBytes || socket->front() != '/')
      return base::fail(std::string(kCodexSocketNotAbsolute));
    args.push_back("--sock");
    args.push_back(*socket);
  }
  return args;
}

base::Result<CodexConnection> start_codex_connection(CodexStart start) {
  bool shared = start.mode == "shared";
  std::optional<fs::path> executable = start.executable;
  if (!executable) {
    auto path = base::env_var("PATH");
    executable = find_codex_executable(path ? std::optional<std::string_view>(*path) : std::nullopt, app::home_dir());
  }
  if (!executable) return base::fail(std::string(kCodexNotFound));
  auto args = codex_arguments(shared, start.socket);
  if (!args) return std::unexpected(args.error());

  int in_fds[2], out_fds[2];
  if (::pipe2(in_fds, O_CLOEXEC) != 0) return base::fail(std::strerror(errno));
  if (::pipe2(out_fds, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(in_fds[0]);
    ::close(in_fds[1]);
    return base::fail(std::strerror(err));
  }
  Pipe to_child{in_fds[0], in_fds[1]}, from_child{out_fds[0], out_fds[1]};
  auto pid = spawn_cli(*executable, *args, to_child, from_child);
  close_fd(to_child.read);
  close_fd(from_child.write);
  if (!pid) {
    close_fd(to_child.write);
    close_fd(from_child.read);
    return std::unexpected(pid.error());
  }

  auto child = std::make_shared<CodexChild>();
  child->pid = *pid;
  auto ready = std::make_shared<std::atomic<bool>>(false);
  CodexWatchdogWait wait = start.wait ? std::move(start.wait)
                                      : CodexWatchdogWait([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
  base::spawn_named_thread("quorvel-codex-wd", [wait = std::move(wait), ready, child] {
    wait(std::chrono::duration_cast<std::chrono::milliseconds>(kCodexStartTimeout));
    if (ready->load()) return;
    std::lock_guard lock(child->lock);
    if (!child->reaped && child->pid > 0) (void)::kill(child->pid, SIGKILL);
  }).detach();

  auto [sender, receiver] = base::make_channel<CodexOutgoing>();
  auto pending = std::make_shared<CodexPendingRequests>();
  CodexReaderState r;
  r.mode = start.mode;
  r.shared = shared;
  r.in_fd = from_child.read;
  r.out_fd = to_child.write;
  r.messages = std::move(receiver);
  r.sender = sender;
  r.ready = ready;
  r.child = child;
  r.pending = pending;
  r.generation = start.generation;
  r.proxy = start.proxy;
  r.sink = start.sink;
  base::spawn_named_thread("quorvel-codex-rd", [r = std::move(r)]() mutable { run_codex_reader(std::move(r)); })
      .detach();
  return CodexConnection{std::move(sender), std::move(child), std::move(pending)};
}

void close_codex_connection(CodexConnection& connection) {
  if (auto child = connection.child) {
    std::lock_guard lock(child->lock);
    if (!child->reaped && child->pid > 0) {
      (void)::kill(child->pid, SIGKILL);
      int status = 0;
      while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
      }
      child->reaped = true;
    }
  }
  connection.outgoing = {};
  connection.child.reset();
  connection.pending.reset();
}

}  // namespace quorvel::shell
