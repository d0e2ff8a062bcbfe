/*
 * Decides from the start-up options which exclusive lock this process needs, if any, and takes it.
 * The two predicates never both hold, since they need opposite answers from isolated_profile().
 * Finding the browser lock held is a normal outcome, not an error: the caller gets second_launch
 * and the folder to hand its links to.
 */
#include "shell/core/browser_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "app/agent_options.h"
#include "app/folders.h"
#include "app/profile.h"
#include "base/files.h"
#include "shell/core/incoming_links.h"

namespace quorvel::shell {

bool uses_browser_lock() {
  const auto& agent = app::agent_options();
  return !app::profile_dir() && !agent.headless && !agent.isolated_profile();
}

bool uses_agent_profile_lock() { return !app::profile_dir() && app::agent_options().isolated_profile(); }

base::Status take_agent_profile_lock() {
  auto folder = app::current_profile_dir();
  if (!folder) return base::fail("No browser profile directory");
  if (auto made = base::make_private_dir(*folder); !made) return made;
  return app::take_profile_lock(*folder);
}

base::Result<LockOutcome> take_browser_lock(const std::filesystem::path& profile_folder) {
  std::error_code ec;
  std::filesystem::create_directories(profile_folder, ec);
  if (ec) return base::fail(profile_folder.string() + ": " + ec.message());
  auto path = profile_folder / kBrowserLockName;
  // Without O_CLOEXEC a program started from here would inherit the descriptor and could keep the
  // lock after this process ends.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::fail(path.string() + ": " + base::errno_text(errno));
  LockOutcome out;
  out.links_folder = profile_folder / kIncomingLinksFolder;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, as close() may overwrite errno.
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) {
      out.second_launch = true;
      return out;
    }
    return base::fail(path.string() + ": " + base::errno_text(err));
  }
  if (auto st = make_private_folder(out.links_folder); !st) {
    close(fd);
    return base::fail(st.error());
  }
  // Nothing closes this plain int, so the lock outlives the outcome object.
  out.lock = BrowserLock{out.links_folder, fd};
  return out;
}

}  // namespace quorvel::shell
