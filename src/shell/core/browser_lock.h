// "browser.lock": one browser process serves the ordinary user profile. The lock is skipped for named
// profiles, headless starts and the agent's own profile, which never hand links over: a named profile
// holds its "profile.lock" from the process entry, and the agent's own profile takes one here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace quorvel::shell {

inline constexpr std::string_view kBrowserLockName = "browser.lock";

struct BrowserLock {
  std::filesystem::path links_folder;
  int fd = -1;  // held open, with its lock, until the process ends
};

// Whether this start takes the lock at all.
bool uses_browser_lock();

// Whether this start runs on the agent's own profile outside a named profile (whose lock already covers
// its "agent" sub-folder): that profile takes "profile.lock", refusing a second process on it.
bool uses_agent_profile_lock();
// Takes "profile.lock" in the agent's profile folder for the life of the process; the error is the
// named profile's refusal ("This profile is already open in another Quorvel window") when another
// process holds it.
base::Status take_agent_profile_lock();

struct LockOutcome {
  std::optional<BrowserLock> lock;  // taken
  bool second_launch = false;       // another browser holds it; `links_folder` names where to hand over
  std::filesystem::path links_folder;
};

// Takes the lock in `profile_folder` (made 0700 when missing), creating "incoming-links" once it holds it.
base::Result<LockOutcome> take_browser_lock(const std::filesystem::path& profile_folder);

}  // namespace quorvel::shell
