/*
 * Replaces a configuration file so that a reader opening it finds either the old bytes or the new
 * ones, not a half-written mix. backup_config_file first follows symbolic links, so a link stays
 * in place and the file behind it is replaced, and it stops early when the bytes already match.
 * Otherwise it copies the present file to a backup, writes and syncs a temporary file in the same
 * folder, renames that over the target and syncs the folder. A failure up to the rename leaves the
 * target as it was; a backup already completed stays.
 */
#include "assistants/config_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace quorvel::assistants {
namespace fs = std::filesystem;
using base::Error;
using base::errno_text;
using base::fail;
using base::Result;
using base::Status;

namespace {

constexpr std::size_t kCopyChunk = 8192;
constexpr int kMaxLinkHops = 40;  // the kernel's own limit for one path walk
constexpr mode_t kNewFileMode = 0600;

// Closes a descriptor once, at scope end.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same number twice, and by then the number may belong to another open
  // file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

Error system_error(const std::string& what, const fs::path& path, int err) {
  return Error(what + " " + path.string(), {errno_text(err)});
}

// The file a chain of symbolic links at `path` ends at (the path itself when it is no link). A dangling link
// names the file to create.
Result<fs::path> resolve_links(fs::path path) {
  // Each pass follows one link of the last path component, so a cycle such as a -> b -> a runs out
  // of passes and ends in ELOOP.
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    // Only a missing entry may pass. After another error, such as a denied folder, it is unknown
    // whether the path is a link, and treating it as a plain file could replace the link itself.
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(Error("Cannot read " + path.string(), {ec.message()}));
    if (ec || !fs::is_symlink(status)) return path;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) return fail(Error("Cannot read link " + path.string(), {ec.message()}));
    // A relative link counts from the folder that holds it, not from the working directory:
    // /h/.cfg -> dot/cfg becomes /h/dot/cfg.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return fail(Error("Cannot follow " + path.string(), {errno_text(ELOOP)}));
}

struct Current {
  std::string bytes;
  mode_t mode = 0;
};

// The target's bytes and permission bits, or none when it does not exist. Opened without following a link
// (the chain is resolved already) and without blocking, and refused when it is not a regular file.
Result<std::optional<Current>> read_current(const fs::path& path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the type check below could
  // refuse it.
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (in.fd < 0) {
    if (errno == ENOENT) return std::optional<Current>();
    return fail(system_error("Cannot open", path, errno));
  }
  struct stat st{};
  // The check goes through the descriptor, so type and mode belong to the very file that is read,
  // even if the name is changed meanwhile.
  if (::fstat(in.fd, &st) != 0) return fail(system_error("Cannot read", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(Error(path.string() + " is not a regular file"));
  Current current;
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
  current.mode = st.st_mode & 07777;
  char buffer[kCopyChunk];
  for (;;) {
    ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error("Cannot read", path, errno));
    if (n == 0) break;
    current.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<Current>(std::move(current));
}

Status write_all(int fd, std::string_view bytes, const fs::path& name) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error("Cannot write", name, errno));
    // write may accept only part: of 10,000 bytes with 4,096 taken, the next pass sends the other
    // 5,904.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status sync_fd(int fd, const fs::path& name) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(system_error("Cannot sync", name, errno));
  }
  return {};
}

// A new, exclusively created file in `dir` named prefix + 6 random letters or digits + suffix, at `mode`.
struct Unique {
  int fd = -1;
  fs::path path;
};
Result<Unique> create_unique(const fs::path& dir, std::string_view prefix, std::string_view suffix, mode_t mode) {
  std::string name = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  // The call overwrites the six X characters inside name, and the suffix length tells it where
  // they stand. Afterwards name is the real path.
  int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return fail(system_error("Cannot create a file in", dir, errno));
  // mkostemps creates the file as 0600; fchmod then sets the mode exactly, without the umask
  // narrowing it.
  if (::fchmod(fd, mode) != 0) {
    // Saved first, because close and unlink may change errno.
    int err = errno;
    ::close(fd);
    ::unlink(name.c_str());
    return fail(system_error("Cannot set the permissions of", name, err));
  }
  // The caller now owns both the descriptor and the file on disk, and must remove the file if a
  // later step fails.
  return Unique{fd, name};
}

// Copies the target's bytes, re-read in 8,192-byte pieces, into a new backup beside it.
Status make_backup(const fs::path& target, mode_t mode) {
  auto backup = create_unique(target.parent_path(), kBackupPrefix, kBackupSuffix, mode);
  if (!backup) return fail(backup.error());
  Fd out(backup->fd);
  // Every failure from here on goes through drop, so no partial copy is left to pass for a full
  // backup. The descriptor is still open at the unlink, which Linux allows.
  auto drop = [&](Error e) -> Status {
    ::unlink(backup->path.c_str());
    return fail(std::move(e));
  };
  Fd in(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (in.fd < 0) return drop(system_error("Cannot open", target, errno));
  char buffer[kCopyChunk];
  for (;;) {
    ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return drop(system_error("Cannot read", target, errno));
    if (n == 0) break;
    if (auto w = write_all(out.fd, std::string_view(buffer, static_cast<std::size_t>(n)), backup->path); !w)
      return drop(w.error());
  }
  if (auto s = sync_fd(out.fd, backup->path); !s) return drop(s.error());
  return {};
}

// Makes the rename itself durable. Errors are ignored, since the new file is already in place by
// then.
void sync_folder(const fs::path& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
}

}  // namespace

Status backup_config_file(const fs::path& path, std::string_view bytes) {
  auto target = resolve_links(path);
  if (!target) return fail(target.error());
  auto current = read_current(*target);
  if (!current) return fail(current.error());
  // A missing file differs from an empty one: with no target, even empty bytes go on and create
  // it.
  if (*current && (*current)->bytes == bytes) return {};

  fs::path dir = target->parent_path();
  // A bare relative name such as config.toml has no folder part and is refused here.
  if (dir.empty()) return fail("Destination has no parent");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error("Cannot create " + dir.string(), {ec.message()}));

  mode_t mode = *current ? (*current)->mode : kNewFileMode;
  if (*current) {
    // The backup is complete and synced before the replacement starts; if it fails, the target is
    // not touched.
    if (auto b = make_backup(*target, mode); !b) return b;
  }

  // The temporary file shares the target's folder because rename cannot move a file across file
  // systems.
  auto temp = create_unique(dir, kTempPrefix, "", mode);
  if (!temp) return fail(temp.error());
  Fd out(temp->fd);
  auto drop = [&](Error e) -> Status {
    ::unlink(temp->path.c_str());
    return fail(std::move(e));
  };
  if (auto w = write_all(out.fd, bytes, temp->path); !w) return drop(w.error());
  // Syncing must come before the rename; otherwise a crash could leave the target's name on a file
  // whose bytes never reached the disk.
  if (auto s = sync_fd(out.fd, temp->path); !s) return drop(s.error());
  if (::rename(temp->path.c_str(), target->c_str()) != 0) return drop(system_error("Cannot replace", *target, errno));
  sync_folder(dir);
  return {};
}

}  // namespace quorvel::assistants
