// Folder and file permissions that hold for root too: tests of read-only folders run as root on CI.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvel::test {

// While it lives, this thread and the threads it starts (capabilities are per thread and inherited) obey
// file permissions even as root: the override capabilities leave the effective set and come back after.
class PermissionsApply {
 public:
  PermissionsApply() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) reduced[cap / 32].effective &= ~(1u << (cap % 32));
    dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~PermissionsApply() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }
  PermissionsApply(const PermissionsApply&) = delete;
  PermissionsApply& operator=(const PermissionsApply&) = delete;
  // Whether permissions now apply: always for a user other than root.
  bool applies() const { return dropped_ || geteuid() != 0; }
  bool dropped() const { return dropped_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

}  // namespace quorvel::test
