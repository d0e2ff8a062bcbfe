/*
 * Starts a child process with its standard streams on pipes and collects what it writes. The
 * constructor forks, learns through an extra pipe whether the program could be run, and then hands
 * the descriptors to an I/O thread. That thread feeds input, gathers output, enforces the deadline
 * and reaps the child; the other methods talk to it through fields guarded by mu_ and through an
 * eventfd that asks for standard input to be closed. Setting done_ is its last step and releases
 * the waiters.
 */
#include "test_support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

extern char** environ;

namespace quorvel::test {
namespace {

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::vector<std::string> child_environment(const ProcessOptions& o) {
  std::map<std::string, std::string> vars;
  if (!o.clear_env) {
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      vars.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
  }
  // Removal comes before the additions, so a name in both unset_env and env ends up set. With
  // clear_env the map starts empty and only env remains.
  for (const auto& name : o.unset_env) vars.erase(name);
  for (const auto& [k, v] : o.env) vars[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(std::string program, std::vector<std::string> args, ProcessOptions options) {
  // A child that exits before reading its input must not end the test run.
  ::signal(SIGPIPE, SIG_IGN);
  deadline_ = std::chrono::steady_clock::now() + options.timeout;
  stop_signal_ = options.stop_signal;
  std::vector<std::string> env = child_environment(options);
  // The argument and environment arrays are built before the fork. Between fork and exec the child
  // should not allocate, since another thread may have held the heap's lock at the moment of the
  // fork. The pointers refer to strings that outlive the exec.
  std::vector<char*> argv, envp;
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2], exec_pipe[2];
  bool want_stdin = options.stdin_text.has_value() || options.keep_stdin_open;
  // O_CLOEXEC keeps these descriptors out of the new program; the copies that dup2 makes on 0, 1
  // and 2 do not carry the flag. It also makes exec_pipe report success, by closing when exec
  // succeeds.
  if ((want_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    result_.err = std::string("pipe: ") + std::strerror(errno);
    done_ = true;
    return;
  }
  std::string cwd = options.cwd.string();
  std::string stdout_path = options.stdout_path.string();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Own process group, so a timeout also ends whatever the child started.
    ::setpgid(0, 0);
    int in = want_stdin ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    // The file is opened without being created, so it must already exist. The output pipe then has
    // no writer after the exec, and the collected output stays empty.
    int out = stdout_path.empty() ? out_pipe[1] : ::open(stdout_path.c_str(), O_WRONLY);
    ::dup2(out, 1);
    ::dup2(err_pipe[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    // Clearing the descriptor flags removes close-on-exec, so these stay open in the new program
    // under the same numbers.
    for (int fd : options.keep_fds) ::fcntl(fd, F_SETFD, 0);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      int e = errno;
      (void)!::write(exec_pipe[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    int e = errno;
    (void)!::write(exec_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  if (want_stdin) ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(exec_pipe[1]);
  if (pid_ < 0) {
    result_.err = std::string("fork: ") + std::strerror(errno);
    if (want_stdin) ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::close(exec_pipe[0]);
    done_ = true;
    return;
  }
  ::setpgid(pid_, pid_);
  int exec_errno = 0;
  ssize_t n;
  // Blocks until the exec is decided. End of file (n is 0) means the program is running; a whole
  // int is the errno of a failed chdir or exec. The parent's own write end had to be closed first,
  // or the end of file would never come.
  do n = ::read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  while (n < 0 && errno == EINTR);
  ::close(exec_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    int status;
    ::waitpid(pid_, &status, 0);
    // The child is already reaped, so its pid is cleared and the destructor will not signal it.
    pid_ = -1;
    result_.err = "could not run " + program + ": " + std::strerror(exec_errno);
    if (want_stdin) ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    done_ = true;
    return;
  }
  result_.started = true;
  in_fd_ = want_stdin ? in_pipe[1] : -1;
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (in_fd_ >= 0) set_nonblocking(in_fd_);
  set_nonblocking(out_fd_);
  set_nonblocking(err_fd_);
  stdin_close_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::string text = options.stdin_text.value_or("");
  bool keep_open = options.keep_stdin_open;
  // The thread starts last because io_loop uses the descriptors set above without taking the lock.
  io_ = std::thread([this, text = std::move(text), keep_open]() mutable {
    if (!keep_open) {
      // Close standard input as soon as the text is written.
      uint64_t one = 1;
      (void)!::write(stdin_close_fd_, &one, sizeof one);
    }
    io_loop(std::move(text));
  });
}

ChildProcess::~ChildProcess() {
  {
    std::unique_lock lock(mu_);
    // The stop signal goes to the child alone, which gets up to 5 seconds to end by itself. After
    // that the whole group is killed. A stop_signal_ of 0 skips the polite step.
    if (!done_ && pid_ > 0 && stop_signal_ != 0) {
      ::kill(pid_, stop_signal_);
      cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; });
    }
    if (!done_ && pid_ > 0) ::kill(-pid_, SIGKILL);
  }
  if (io_.joinable()) io_.join();
  if (stdin_close_fd_ >= 0) ::close(stdin_close_fd_);
}

void ChildProcess::write_stdin(const std::string& text) {
  std::lock_guard lock(mu_);
  // Only queues the text. The I/O thread is not woken, but its poll lasts at most 20 ms, so it
  // picks the text up soon after.
  pending_stdin_ += text;
}

// Each round checks the deadline and the child's exit, waits up to 20 ms for a descriptor, then
// moves data. The short wait is needed because neither an exit nor newly queued input wakes the
// poll.
void ChildProcess::io_loop(std::string stdin_text) {
  std::size_t written = 0;
  bool close_asked = false;
  bool exited = false;
  int status = 0;
  std::chrono::steady_clock::time_point drain_until{};
  auto close_in = [&] {
    if (in_fd_ >= 0) ::close(in_fd_);
    in_fd_ = -1;
  };
  auto take_pending = [&] {
    std::lock_guard lock(mu_);
    stdin_text += pending_stdin_;
    pending_stdin_.clear();
  };
  for (;;) {
    take_pending();
    auto now = std::chrono::steady_clock::now();
    // The kill reaches the whole group, but the loop goes on: a later waitpid must still collect
    // the child, and output left in the pipes is still read.
    if (!exited && now >= deadline_) {
      ::kill(-pid_, SIGKILL);
      std::lock_guard lock(mu_);
      result_.timed_out = true;
    }
    if (!exited) {
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited = true;
        // Something the child started may hold the pipes open; read what is there, briefly.
        drain_until = now + std::chrono::milliseconds(300);
      }
    }
    if (out_fd_ < 0 && err_fd_ < 0 && exited) break;
    if (exited && now >= drain_until) break;

    pollfd fds[4];
    int nfds = 0;
    int out_i = -1, err_i = -1, in_i = -1, close_i = -1;
    if (out_fd_ >= 0) out_i = nfds, fds[nfds++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) err_i = nfds, fds[nfds++] = {err_fd_, POLLIN, 0};
    // Polled only while there is text left to write. An idle pipe is nearly always writable and
    // would make poll return at once, turning the loop into a busy one.
    if (in_fd_ >= 0 && written < stdin_text.size()) in_i = nfds, fds[nfds++] = {in_fd_, POLLOUT, 0};
    if (!close_asked) close_i = nfds, fds[nfds++] = {stdin_close_fd_, POLLIN, 0};
    ::poll(fds, static_cast<nfds_t>(nfds), 20);

    auto drain = [&](int& fd, std::string ProcessResult::* field) {
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
          std::lock_guard lock(mu_);
          (result_.*field).append(buf, static_cast<std::size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means the pipe is empty for now and stays open. End of file or another error
        // closes it, and the -1 takes it out of later polls.
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          ::close(fd);
          fd = -1;
        }
        break;
      }
    };
    if (out_i >= 0 && fds[out_i].revents) drain(out_fd_, &ProcessResult::out);
    if (err_i >= 0 && fds[err_i].revents) drain(err_fd_, &ProcessResult::err);
    if (out_i >= 0 || err_i >= 0) cv_.notify_all();
    if (in_i >= 0 && fds[in_i].revents) {
      if (fds[in_i].revents & (POLLERR | POLLHUP)) {
        close_in();
      } else {
        ssize_t n = ::write(in_fd_, stdin_text.data() + written, stdin_text.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR) close_in();
      }
    }
    // The eventfd is not read and would stay readable, so it is left out of the poll once the
    // request has been seen.
    if (close_i >= 0 && (fds[close_i].revents & POLLIN)) close_asked = true;
    // Text queued before close_stdin() was called is picked up here, before the decision to close,
    // so it is still delivered.
    take_pending();
    if (close_asked && in_fd_ >= 0 && written >= stdin_text.size()) close_in();
  }
  close_in();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  out_fd_ = err_fd_ = -1;
  if (!exited) ::waitpid(pid_, &status, 0);
  // The group may still hold helpers that outlived the child.
  ::kill(-pid_, SIGKILL);
  std::lock_guard lock(mu_);
  if (WIFEXITED(status)) {
    result_.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.term_signal = WTERMSIG(status);
  }
  done_ = true;
  cv_.notify_all();
}

bool ChildProcess::wait_for_output(const std::string& needle, std::chrono::milliseconds timeout, bool on_stderr) {
  std::unique_lock lock(mu_);
  // Also wakes when the child is done, since no more output can come. The search is then repeated
  // under the same lock, so the result says whether the text appeared, not merely that the wait
  // ended.
  return cv_.wait_for(lock, timeout, [&] {
    const std::string& text = on_stderr ? result_.err : result_.out;
    return text.find(needle) != std::string::npos || done_;
  }) && (on_stderr ? result_.err : result_.out).find(needle) != std::string::npos;
}

std::string ChildProcess::out_so_far() const {
  std::lock_guard lock(mu_);
  return result_.out;
}

std::string ChildProcess::err_so_far() const {
  std::lock_guard lock(mu_);
  return result_.err;
}

void ChildProcess::close_stdin() {
  if (stdin_close_fd_ < 0) return;
  uint64_t one = 1;
  (void)!::write(stdin_close_fd_, &one, sizeof one);
}

void ChildProcess::signal(int sig) {
  std::lock_guard lock(mu_);
  if (!done_ && pid_ > 0) ::kill(pid_, sig);
}

ProcessResult ChildProcess::wait() {
  // Joining waits for the child to end or for its deadline. A second call skips the join and
  // returns the same result. A child that reads to the end of its input needs close_stdin() first
  // if keep_stdin_open was set.
  if (io_.joinable()) io_.join();
  std::lock_guard lock(mu_);
  return result_;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  ChildProcess child(program, args, options);
  return child.wait();
}

std::string quorvel_executable() { return QUORVEL_EXECUTABLE; }

ProcessResult run_quorvel(const std::vector<std::string>& args, const ProcessOptions& options) {
  return run_process(quorvel_executable(), args, options);
}

std::string quorvel_testing_executable() { return QUORVEL_TESTING_EXECUTABLE; }

ProcessResult run_quorvel_testing(const std::vector<std::string>& args, const ProcessOptions& options) {
  return run_process(quorvel_testing_executable(), args, options);
}

}  // namespace quorvel::test
