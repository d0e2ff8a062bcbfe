// A shell in a pseudo-terminal: forkpty with a size, the user's login shell, resizing, and ending the
// shell (hang-up to its process group, a kill after a grace period, always reaped).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel::platform {

inline constexpr std::chrono::milliseconds kHangupGrace{2000};

struct PtySize {
  uint16_t rows = 24;
  uint16_t cols = 80;
};

// The user's login shell: the password database's entry, then $SHELL, then /bin/sh; each only when it is an
// executable file.
std::filesystem::path login_shell();

class PtyProcess {
 public:
  PtyProcess() = default;
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Runs `program` with `args` (argv[1..]) in `folder` on the slave side of a new pseudo-terminal of `size`,
  // which becomes its controlling terminal; the environment is this process's with `env` added or replaced.
  static base::Result<std::unique_ptr<PtyProcess>> spawn(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          const std::filesystem::path& folder, PtySize size,
                                                          const std::vector<std::pair<std::string, std::string>>& env);

  pid_t pid() const { return pid_; }
  // The master side; a reader and a writer take duplicates of it (see dup_master).
  int master() const { return master_; }
  base::Result<int> dup_master() const;
  base::Status resize(PtySize size);
  // SIGHUP to the shell's process group and the shell, SIGKILL after kHangupGrace, then reaped. Idempotent.
  void end();

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
};

}  // namespace quorvel::platform
