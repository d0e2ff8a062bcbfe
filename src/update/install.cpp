#include "update/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "update/archive_scan.h"
#include "update/bundle.h"

extern char** environ;

namespace quorvel::update {
namespace fs = std::filesystem;
namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What was unpacked is checked too, signature or not: the marker and the executable must be plain files of
// the bundle itself (not links that lead out of it), the executable runnable, or the swap would install a
// bundle that cannot start or that starts another program.
bool is_complete_bundle(const fs::path& b) {
  struct stat st {};
  if (::lstat((b / kBundleMarker).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The engine loads every module in the extension folder into each page process: a link there could lead
  // it to a folder any local user writes to.
  if (::lstat((b / kBundleExtensionFolder).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return false;
  return ::lstat((b / kBundleExecutable).c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// What was unpacked keeps only plain modes: no set-user or set-group id, no sticky bit, nothing writable by
// others (run as root, tar would keep what the archive says). Anything but folders, files and links fails.
bool tame_modes(const fs::path& top) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::none, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
    const mode_t kept = st.st_mode & 0755;
    if ((st.st_mode & 07777) != kept && ::chmod(it->path().c_str(), kept) != 0) return false;
  }
  return !ec;
}

// Whether the link at `link` (inside the bundle `top`) leads to a place inside the bundle wherever the bundle
// stands: its target is walked one name at a time from the link's folder, with the bundle as the root, a
// link met on the way followed as it stands on disk. A ".." above the bundle's top leads out, even when the
// names after it would come back in: the unpack folder's name is not the bundle's once it is swapped in.
bool resolves_inside(const fs::path& top, const fs::path& link) {
  constexpr int kMaxLinkHops = 40;
  std::vector<std::string> at;  // the names from `top` to where the walk stands
  for (const auto& name : link.parent_path().lexically_relative(top)) {
    if (name == "..") return false;
    if (!name.empty() && name != ".") at.push_back(name.string());
  }
  std::error_code ec;
  std::vector<std::string> ahead;  // the names still to walk, the next last
  auto push_target = [&](const fs::path& target) {
    std::vector<std::string> names;
    for (const auto& name : target) names.push_back(name.string());
    ahead.insert(ahead.end(), names.rbegin(), names.rend());
  };
  const fs::path first = fs::read_symlink(link, ec);
  if (ec || first.is_absolute()) return false;
  push_target(first);
  for (int hops = 0; !ahead.empty();) {
    std::string name = std::move(ahead.back());
    ahead.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    fs::path here = top;
    for (const auto& n : at) here /= n;
    here /= name;
    struct stat st {};
    if (::lstat(here.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      const fs::path target = fs::read_symlink(here, ec);
      if (ec || target.is_absolute() || ++hops > kMaxLinkHops) return false;
      push_target(target);
      continue;
    }
    at.push_back(std::move(name));
  }
  return true;
}

// Whether every link in the bundle leads to a place inside it: none absolute, none that climbs out.
bool links_stay_inside(const fs::path& b) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(b, fs::directory_options::none, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    if (ec || !resolves_inside(b, it->path())) return false;
  }
  return !ec;
}

bool exists_at(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Runs `argv` with `stdin_fd` as its standard input; its exit status, or the errno of a failed start as
// the error.
std::expected<int, int> run_and_wait(const std::vector<std::string>& argv, int stdin_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(rc);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts the relaunch script in a session of its own, without waiting for it; 0 or the errno.
int start_relaunch(const fs::path& bundle, pid_t wait_pid, const std::vector<std::string>& extra) {
  // kill -0 of 0 or less names a whole group: the script would wait for ever.
  if (wait_pid <= 0) return EINVAL;
  std::vector<std::string> argv = {"/bin/sh", "-c", std::string(kRelaunchScript), "quorvel-update",
                                   std::to_string(wait_pid), bundle.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Puts the unpacked bundle in place with two renames, for file systems that refuse the exchange. The old
// bundle waits under the previous-bundle name until the new one is in place.
Outcome<void> swap_by_renames(const FolderOps& ops, const fs::path& fresh, const fs::path& bundle,
                              const fs::path& unpack) {
  fs::path previous = bundle.parent_path() / kPreviousBundleName;
  // A leftover of an interrupted install; never the only copy while the running path holds a bundle.
  if (exists_at(bundle)) remove_quietly(previous);
  if (int err = ops.rename(bundle, previous); err != 0) return fail(update_move_aside_error(base::errno_text(err)));
  if (int err = ops.rename(fresh, bundle); err != 0) {
    std::string why = base::errno_text(err);
    if (ops.rename(previous, bundle) != 0)
      return fail("the new version could not be put in place: " + why + "; the old version is at " + previous.string());
    remove_quietly(unpack);
    return fail("the new version could not be put in place: " + why);
  }
  remove_quietly(unpack);
  remove_quietly(previous);
  return {};
}

}  // namespace

bool recover_interrupted_swap(const fs::path& bundle, const FolderOps& ops) {
  if (exists_at(bundle)) return true;
  const fs::path folder = bundle.parent_path();
  const fs::path unpack = folder / kUnpackFolderName;
  const fs::path fresh = unpack / kBundleName;
  const fs::path previous = folder / kPreviousBundleName;
  // The new bundle was checked whole before the renames began, so it is the one the swap meant to leave.
  if (is_folder(fresh) && is_complete_bundle(fresh) && ops.rename(fresh, bundle) == 0) {
    remove_quietly(unpack);
    remove_quietly(previous);
    return true;
  }
  return is_folder(previous) && is_complete_bundle(previous) && ops.rename(previous, bundle) == 0;
}

FolderOps system_folder_ops() {
  return {
      .exchange = [](const fs::path& a, const fs::path& b) {
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
      },
      .rename = [](const fs::path& from, const fs::path& to) {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      },
  };
}

std::string update_move_aside_error(std::string_view error) {
  return "the old version could not be moved aside: " + std::string(error);
}

std::string update_restart_error(std::string_view error) {
  return "Quorvel could not restart itself: " + std::string(error);
}

Outcome<InstallReport> install_update(const InstallConfig& config, const Ready& ready) {
  auto keys = load_update_keys(config.key_list);
  if (!keys) return std::unexpected(keys.error());
  constexpr std::string_view kChanged = "the installer changed or failed its signature check: ";
  // One descriptor is verified and then unpacked, so the bytes tar reads are the bytes that were checked.
  auto opened = base::open_regular_file(ready.archive);
  if (!opened) return fail(std::string(kChanged) + base::file_error_text(opened.error()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } archive{*opened};
  if (auto ok = verify_update_signature(*keys, archive.fd, ready.signature); !ok)
    return fail(std::string(kChanged) + ok.error());

  if (!config.bundle) return fail("Quorvel is not running from an app bundle");
  const fs::path bundle = *config.bundle;
  const fs::path folder = bundle.parent_path();
  if (folder.empty() || folder == bundle) return fail("the app has no folder");

  const fs::path unpack = folder / kUnpackFolderName;
  // An install killed between the fallback's renames left no bundle at its path: one goes back first, or
  // the leftovers removed below would take the only copies.
  if (!recover_interrupted_swap(bundle, config.ops)) return fail("no whole bundle is at " + bundle.string());
  remove_quietly(unpack);
  if (!base::make_private_dir(unpack))
    return fail("Quorvel cannot write to " + folder.string() + ". Download the update from " +
                std::string(kWebsiteName) + " instead.");
  if (::lseek(archive.fd, 0, SEEK_SET) != 0) return fail(base::errno_text(errno));
  if (auto scanned = scan_installer_archive(archive.fd); !scanned) {
    remove_quietly(unpack);
    return fail(scanned.error());
  }
  if (::lseek(archive.fd, 0, SEEK_SET) != 0) return fail(base::errno_text(errno));
  auto tar = run_and_wait({"/usr/bin/tar", "-xzf", "-", "-C", unpack.string(), "--no-same-owner", "--no-same-permissions"},
                          archive.fd);
  if (!tar) return fail(base::errno_text(tar.error()));
  const fs::path fresh = unpack / kBundleName;
  if (*tar != 0 || !is_folder(fresh) || !tame_modes(unpack) || !is_complete_bundle(fresh)) {
    remove_quietly(unpack);
    return fail(std::string(kUnpackRefused));
  }
  if (!links_stay_inside(fresh)) {
    remove_quietly(unpack);
    return fail(std::string(kUnpackRefused) + ": it holds a link that leads out of the bundle");
  }

  // One step: the running path never lacks a bundle. Afterwards the unpack folder holds the old one.
  if (int err = config.ops.exchange(fresh, bundle); err == 0) {
    remove_quietly(unpack);
  } else if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
    if (auto swapped = swap_by_renames(config.ops, fresh, bundle, unpack); !swapped) return std::unexpected(swapped.error());
  } else {
    remove_quietly(unpack);
    return fail("the new version could not be put in place: " + base::errno_text(err));
  }

  InstallReport report;
  if (int err = start_relaunch(bundle, config.wait_pid, config.relaunch_args); err != 0)
    report.restart_error = update_restart_error(base::errno_text(err));
  return report;
}

}  // namespace quorvel::update
