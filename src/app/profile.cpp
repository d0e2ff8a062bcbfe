#include "app/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/once_values.h"
#include "base/strings.h"

namespace quorvel::app {

base::Result<std::string> check_profile_name(std::string_view name) {
  bool ok = !name.empty() && name.size() <= kMaxProfileNameBytes;
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-') ok = false;
  }
  if (!ok) return base::fail("Profile names use 1\u201340 letters, numbers or hyphens");
  return base::ascii_lower(name);
}

base::Status take_profile_lock(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::fail(ec.message());
  std::filesystem::path lock_path = dir / kProfileLockFileName;
  // Without blocking and without following a link: a FIFO at the name would hang a plain open, and a
  // link would make us create or lock some other file.
  int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  const std::string not_regular = "the lock file " + lock_path.string() + " is not a regular file";
  if (fd < 0) return base::fail(errno == ENXIO ? not_regular : base::errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::fail(not_regular);
  }
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return base::fail("This profile is already open in another Quorvel window");
  }
  if (!set_profile_lock(fd)) {
    ::close(fd);
    return base::fail("Profile already initialized");
  }
  return {};
}

}  // namespace quorvel::app
