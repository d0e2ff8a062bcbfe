#include "app/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "app/agent_options.h"
#include "app/once_values.h"
#include "app/utf8_text.h"
#include "base/env.h"
#include "base/instance.h"
#include "base/strings.h"

namespace fs = std::filesystem;

namespace quorvel::app {
namespace {

struct InstanceProfiles {
  std::mutex lock;
  std::map<uint64_t, uint64_t> profiles;
};
InstanceProfiles& instance_profiles() {
  static InstanceProfiles table;
  return table;
}

// The entries of `dir` in listing order. Entries are not looked at while listing, so none can fail on its
// own; a listing that breaks off partway fails as a whole, like one that cannot start: handing back the
// entries read so far would let a take-over move part of a folder and report success.
std::vector<fs::path> list_entries(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> out;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  std::error_code step;
  for (; it != fs::directory_iterator(); it.increment(step)) {
    if (step) break;
    out.push_back(it->path());
  }
  if (step) {
    ec = step;
    out.clear();
  }
  return out;
}

// Whether `p`'s metadata can be read (links followed).
bool exists_readable(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

// A folder that can be listed and holds nothing but DLL and EXE files (or nothing at all). For the current
// data folder a "profiles" folder does not count: named profiles always live under the current name, and
// one started before the take-over must not keep the default profile's data in the earlier folder forever.
bool holds_no_data(const fs::path& dir, bool ignore_profiles) {
  std::error_code ec;
  auto entries = list_entries(dir, ec);
  if (ec) return false;
  for (const auto& e : entries) {
    if (ignore_profiles && e.filename() == kProfilesFolderName && fs::is_directory(e, ec)) continue;
    if (!has_dll_or_exe_extension(e)) return false;
  }
  return true;
}

struct MovedEntry {
  fs::path from;
  fs::path to;
};

// Renames `source` to `target` unless something is already there.
std::error_code move_one(const fs::path& source, const fs::path& target, std::vector<MovedEntry>& moved) {
  if (exists_readable(target)) return std::make_error_code(std::errc::file_exists);
  std::error_code ec;
  fs::rename(source, target, ec);
  if (!ec) moved.push_back({source, target});
  return ec;
}

bool is_real_directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

// Moves every entry of `from` except DLL and EXE files into `to`; on failure moves back what it moved.
// A "profiles" folder on both sides is merged profile by profile: a named profile started under the current
// name before the take-over made one there, and the earlier folder's own profiles must still come along.
std::error_code move_entries(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  std::vector<fs::path> entries = list_entries(from, ec);
  if (ec) return ec;
  std::vector<MovedEntry> moved;
  bool merged_profiles = false;
  for (const auto& source : entries) {
    if (has_dll_or_exe_extension(source)) continue;
    fs::path target = to / source.filename();
    if (source.filename() == kProfilesFolderName && is_real_directory(source) && is_real_directory(target)) {
      for (const auto& profile : list_entries(source, ec)) {
        if ((ec = move_one(profile, target / profile.filename(), moved))) break;
      }
      if (ec) break;
      merged_profiles = true;
      continue;
    }
    if ((ec = move_one(source, target, moved))) break;
  }
  if (!ec) {
    std::error_code ignored;
    if (merged_profiles) fs::remove(from / kProfilesFolderName, ignored);  // empty now
    return ec;
  }
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    std::error_code ignored;
    fs::rename(it->to, it->from, ignored);
  }
  return ec;
}

// Serialises the take-over between processes: two first starts at once would otherwise each move part of
// the earlier folder. The lock file also remembers the one notice that is printed only once.
class TakeoverLock {
 public:
  explicit TakeoverLock(const fs::path& base) {
    fs::path path = base / kTakeoverLockFileName;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0) return;  // a base folder we cannot write to: go on unlocked
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    int rc;
    do rc = ::flock(fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
  }
  ~TakeoverLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  TakeoverLock(const TakeoverLock&) = delete;
  TakeoverLock& operator=(const TakeoverLock&) = delete;

  // The notice printed last time (empty when none or when the file cannot be read).
  std::string notice() const {
    std::string text(kMaxNoticeBytes, '\0');
    ssize_t n = fd_ >= 0 ? ::pread(fd_, text.data(), text.size(), 0) : -1;
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  }
  void remember_notice(std::string_view text) {
    if (fd_ < 0 || notice() == text) return;
    if (::ftruncate(fd_, 0) == 0) (void)!::pwrite(fd_, text.data(), std::min(text.size(), kMaxNoticeBytes), 0);
  }

 private:
  static constexpr std::size_t kMaxNoticeBytes = 8192;
  int fd_ = -1;
};

// Prints the could-not-move line. A move across file systems fails the same way on every start until the
// user moves the data: that failure is explained once, with what to do, and then kept quiet.
void report_could_not_move(TakeoverLock& lock, bool entries, const fs::path& earlier, const fs::path& now,
                           const std::error_code& ec) {
  std::string line = std::string(entries ? "could not move data from " : "could not move ") + display_path(earlier) +
                     " to " + display_path(now) + ": " + ec.message() + "; using the old folder for now\n";
  if (ec != std::errc::cross_device_link) {
    lock.remember_notice({});
    std::fputs(line.c_str(), stderr);
    return;
  }
  line += display_path(earlier) + " and " + display_path(now) +
          " are on different file systems, so Quorvel cannot move the data itself: quit Quorvel and move "
          "everything in " + display_path(earlier) + " into " + display_path(now) +
          " yourself. Until then Quorvel keeps using " + display_path(earlier) +
          " and does not say this again.\n";
  if (lock.notice() == line) return;
  lock.remember_notice(line);
  std::fputs(line.c_str(), stderr);
}

// The earlier product's folder to take over, if any.
std::optional<fs::path> earlier_data_dir(const fs::path& base) {
  for (std::string_view name : kEarlierDataFolderNames) {
    fs::path candidate = base / name;
    std::error_code ec;
    if (!fs::is_directory(candidate, ec)) continue;
    auto entries = list_entries(candidate, ec);
    if (ec || entries.empty()) return candidate;
    for (const auto& e : entries)
      if (!has_dll_or_exe_extension(e)) return candidate;
    // Nothing but DLL and EXE files: not a data folder.
  }
  return std::nullopt;
}

}  // namespace

namespace {

std::optional<fs::path> password_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] != '\0')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

bool names_folder(const fs::path& p) {
  struct stat st {};
  return p.is_absolute() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

base::Result<fs::path> choose_home_folder(const std::optional<std::string>& home_variable,
                                          const std::optional<fs::path>& password_home) {
  if (home_variable && !home_variable->empty() && names_folder(*home_variable)) return fs::path(*home_variable);
  if (password_home && names_folder(*password_home)) return *password_home;
  return base::fail(std::string(kNoHomeFolder));
}

base::Status settle_home_folder() {
  auto variable = base::env_var("HOME");
  auto home = choose_home_folder(variable, password_home());
  if (!home) return base::fail(home.error());
  if (!variable || fs::path(*variable) != *home) ::setenv("HOME", home->c_str(), 1);
  return {};
}

std::optional<fs::path> home_dir() {
  if (auto home = base::env_var("HOME"); home && !home->empty()) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] != '\0')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> default_data_dir() {
  if (auto xdg = base::env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return fs::path(*xdg) / kDataFolderName;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / kDataFolderName;
}

std::optional<fs::path> cache_dir() {
  if (auto xdg = base::env_var("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return fs::path(*xdg) / kDataFolderName;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".cache" / kDataFolderName;
}

bool has_dll_or_exe_extension(const fs::path& p) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!base::ascii_iequals(ext, "dll") && !base::ascii_iequals(ext, "exe")) return false;
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

namespace {

// The take-over itself, run with the take-over lock held.
fs::path resolve_locked(const fs::path& new_dir, bool has_profile_override, TakeoverLock& lock) {
  auto earlier = earlier_data_dir(new_dir.parent_path());
  if (!earlier) return new_dir;

  if (exists_readable(new_dir)) {
    if (has_profile_override || !holds_no_data(new_dir, true)) return new_dir;
    if (auto ec = move_entries(*earlier, new_dir)) {
      report_could_not_move(lock, true, *earlier, new_dir, ec);
      return *earlier;
    }
    lock.remember_notice({});
    return new_dir;
  }

  if (has_profile_override) return *earlier;
  std::error_code ec;
  bool has_binaries = false;
  for (const auto& e : list_entries(*earlier, ec)) {
    if (has_dll_or_exe_extension(e)) {
      has_binaries = true;
      break;
    }
  }
  if (ec || !has_binaries) {
    std::error_code rename_ec;
    fs::rename(*earlier, new_dir, rename_ec);
    if (rename_ec) {
      report_could_not_move(lock, false, *earlier, new_dir, rename_ec);
      return *earlier;
    }
    lock.remember_notice({});
    return new_dir;
  }
  std::error_code create_ec;
  fs::create_directory(new_dir, create_ec);
  if (create_ec) {
    report_could_not_move(lock, false, *earlier, new_dir, create_ec);
    return *earlier;
  }
  if (auto move_ec = move_entries(*earlier, new_dir)) {
    std::error_code ignored;
    fs::remove(new_dir, ignored);  // only when empty; a partly filled folder stays
    report_could_not_move(lock, false, *earlier, new_dir, move_ec);
    return *earlier;
  }
  lock.remember_notice({});
  return new_dir;
}

}  // namespace

fs::path resolve_data_dir(const fs::path& new_dir, bool has_profile_override) {
  // Nearly every start finds nothing to take over and takes no lock.
  if (!earlier_data_dir(new_dir.parent_path())) return new_dir;
  TakeoverLock lock(new_dir.parent_path());
  // Decided again under the lock: another process may have finished the take-over meanwhile.
  return resolve_locked(new_dir, has_profile_override, lock);
}

fs::path resolve_data_dir(const fs::path& new_dir) { return resolve_data_dir(new_dir, profile_override().has_value()); }

const std::optional<fs::path>& data_dir() {
  static const std::optional<fs::path> dir = []() -> std::optional<fs::path> {
    auto d = default_data_dir();
    if (!d) return std::nullopt;
    return resolve_data_dir(*d);
  }();
  return dir;
}

void prime_data_dirs() { (void)data_dir(); }

std::optional<fs::path> profile_dir() {
  const std::string* name = selected_profile_name();
  if (!name) return std::nullopt;
  auto base = default_data_dir();
  if (!base) return std::nullopt;
  return *base / kProfilesFolderName / *name;
}

std::optional<fs::path> profile_override() {
  if (auto named = profile_dir()) return named;
  if (auto env = base::env_var_with_legacy_prefixes("QUORVEL_PROFILE_DIR"); env && !env->empty())
    return fs::path(*env);
  return std::nullopt;
}

std::optional<fs::path> current_profile_dir() {
  std::optional<fs::path> dir = profile_override();
  if (!dir) dir = data_dir();
  if (!dir) return std::nullopt;
  if (agent_options().isolated_profile()) *dir /= kAgentFolderName;
  return instance_data_dir(*dir);
}

std::optional<fs::path> profile_root_dir() {
  std::optional<fs::path> dir = profile_override();
  if (!dir) dir = data_dir();
  if (!dir) return std::nullopt;
  if (agent_options().isolated_profile()) *dir /= kAgentFolderName;
  return dir;
}

fs::path instance_data_dir(const fs::path& folder) {
  const uint64_t instance = base::current_instance_id();
  if (instance == 0) return folder;
  return folder / "instances" / std::to_string(instance_profile(instance));
}

void set_instance_profile(uint64_t instance, uint64_t profile) {
  auto& table = instance_profiles();
  std::lock_guard guard(table.lock);
  table.profiles[instance] = profile;
}

void remove_instance_profile(uint64_t instance) {
  auto& table = instance_profiles();
  std::lock_guard guard(table.lock);
  table.profiles.erase(instance);
}

uint64_t instance_profile(uint64_t instance) {
  auto& table = instance_profiles();
  std::lock_guard guard(table.lock);
  auto it = table.profiles.find(instance);
  return it == table.profiles.end() ? instance : it->second;
}

std::vector<uint64_t> instances_with_profile(uint64_t profile) {
  auto& table = instance_profiles();
  std::lock_guard guard(table.lock);
  std::vector<uint64_t> out;
  for (const auto& [instance, number] : table.profiles)
    if (number == profile) out.push_back(instance);
  return out;
}

}  // namespace quorvel::app
