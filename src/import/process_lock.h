// Whether another browser's lock link names a process that is still alive. Chromium's "SingletonLock" links
// to "host-PID", Firefox's "lock" to "IP:+PID"; a browser that quit abruptly (or ran with --screenshot)
// leaves the link behind, so only a live process counts.
#pragma once

#include <filesystem>

namespace quorvel::import {

// True when `link` is a symbolic link whose target names a live process here (kill(pid, 0) succeeds or
// fails with EPERM), or names another machine (which cannot be checked, so it counts as held). A missing
// entry, a target that is not of the two forms or a dead process: false.
bool lock_link_is_live(const std::filesystem::path& link);

}  // namespace quorvel::import
