// Runs a program (the built quorvel executable or any other) as a child process with chosen arguments,
// environment and standard input, and captures its standard output, standard error and exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

struct ProcessOptions {
  // Variables set (or replaced) in the child's environment, on top of this process's environment.
  std::map<std::string, std::string> env;
  // Variables removed from the child's environment.
  std::vector<std::string> unset_env;
  // Start from an empty environment (then only `env` is set).
  bool clear_env = false;
  // Written to the child's standard input, which is then closed; without it standard input is /dev/null.
  std::optional<std::string> stdin_text;
  // Keep standard input open (a pipe) until close_stdin() or the end: for children that wait on it.
  bool keep_stdin_open = false;
  // Standard output goes to this file (opened for writing, not created) instead of being captured.
  std::filesystem::path stdout_path;
  // Working folder of the child; empty keeps this process's.
  std::filesystem::path cwd;
  // Descriptors of this process that the child keeps open across exec (at the same numbers), such as a
  // lock the child must hold for its life.
  std::vector<int> keep_fds;
  // The child is killed (SIGKILL) when it runs longer.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Sent first when the ChildProcess goes while the child still runs, which then has a few seconds to end
  // before its group is killed: for a child that must clean up after itself (an X server removes its
  // socket file). 0 kills at once.
  int stop_signal = 0;
};

struct ProcessResult {
  int exit_status = -1;  // the status given to exit(), or -1 when killed by a signal
  int term_signal = 0;   // the signal that ended it, or 0
  bool timed_out = false;
  bool started = false;  // false when the program could not be run at all
  std::string out;
  std::string err;

  bool exited(int status) const { return started && term_signal == 0 && exit_status == status; }
};

// A running child. Its output is collected by a thread of its own; the destructor kills a child that is
// still running and waits for it.
class ChildProcess {
 public:
  ChildProcess(std::string program, std::vector<std::string> args, ProcessOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until `needle` appears on standard output (or standard error, when `on_stderr`), the child
  // ends, or `timeout` passes; true when it appeared.
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       bool on_stderr = false);
  // Output so far.
  std::string out_so_far() const;
  std::string err_so_far() const;
  // Closes the child's standard input (with keep_stdin_open).
  void close_stdin();
  // Writes `text` to the child's standard input after what was given before (with keep_stdin_open).
  void write_stdin(const std::string& text);
  // Sends `sig` to the child when it is still running.
  void signal(int sig);
  // Waits for the child to end within the options' timeout (killing it after that) and returns the outcome.
  ProcessResult wait();

 private:
  void io_loop(std::string stdin_text);

  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  int stdin_close_fd_ = -1;  // eventfd: asks the I/O loop to close standard input
  std::chrono::steady_clock::time_point deadline_;
  int stop_signal_ = 0;
  std::thread io_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  ProcessResult result_;
  std::string pending_stdin_;  // handed to the I/O loop under mu_
};

// Runs `program` with `args` (argv[1..]) and waits for it.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// The quorvel executable of this build.
std::string quorvel_executable();
ProcessResult run_quorvel(const std::vector<std::string>& args, const ProcessOptions& options = {});

// quorvel-testing: the same entry with the browser test hook (QUORVEL_TEST_HOOK, QUORVEL_TEST_STOP_BROWSER).
std::string quorvel_testing_executable();
ProcessResult run_quorvel_testing(const std::vector<std::string>& args, const ProcessOptions& options = {});

}  // namespace quorvel::test
