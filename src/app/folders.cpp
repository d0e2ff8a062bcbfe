#include "app/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "app/agent_options.h"
#include "app/once_values.h"
#include "app/utf8_text.h"
#include "base/env.h"
#include "base/strings.h"

namespace fs = std::filesystem;

namespace quorvel::app {
namespace {

std::atomic<uint32_t> g_instance_folder{0};

// The entries of `dir` in listing order; entries that fail to be read are skipped. The error is the
// failure to open the folder.
std::vector<fs::path> list_entries(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> out;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  std::error_code step;
  for (; it != fs::directory_iterator(); it.increment(step)) {
    if (step) break;
    out.push_back(it->path());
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

// Moves every entry of `from` except DLL and EXE files into `to`; on failure moves back what it moved.
std::error_code move_entries(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  std::vector<fs::path> entries = list_entries(from, ec);
  if (ec) return ec;
  std::vector<fs::path> moved;
  for (const auto& source : entries) {
    fs::path name = source.filename();
    if (has_dll_or_exe_extension(source)) continue;
    fs::path target = to / name;
    if (exists_readable(target)) {
      ec = std::make_error_code(std::errc::file_exists);
      break;
    }
    fs::rename(source, target, ec);
    if (ec) break;
    moved.push_back(name);
  }
  if (!ec) return ec;
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    std::error_code ignored;
    fs::rename(to / *it, from / *it, ignored);
  }
  return ec;
}

void print_could_not_move(bool entries, const fs::path& earlier, const fs::path& now, const std::error_code& ec) {
  std::string line = std::string(entries ? "could not move data from " : "could not move ") + display_path(earlier) +
                     " to " + display_path(now) + ": " + ec.message() + "; using the old folder for now\n";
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

bool has_dll_or_exe_extension(const fs::path& p) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!base::ascii_iequals(ext, "dll") && !base::ascii_iequals(ext, "exe")) return false;
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

fs::path resolve_data_dir(const fs::path& new_dir, bool has_profile_override) {
  auto earlier = earlier_data_dir(new_dir.parent_path());
  if (!earlier) return new_dir;

  if (exists_readable(new_dir)) {
    if (has_profile_override || !holds_no_data(new_dir, true)) return new_dir;
    if (auto ec = move_entries(*earlier, new_dir)) {
      print_could_not_move(true, *earlier, new_dir, ec);
      return *earlier;
    }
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
      print_could_not_move(false, *earlier, new_dir, rename_ec);
      return *earlier;
    }
    return new_dir;
  }
  std::error_code create_ec;
  fs::create_directory(new_dir, create_ec);
  if (create_ec) {
    print_could_not_move(false, *earlier, new_dir, create_ec);
    return *earlier;
  }
  if (auto move_ec = move_entries(*earlier, new_dir)) {
    std::error_code ignored;
    fs::remove(new_dir, ignored);  // only when empty; a partly filled folder stays
    print_could_not_move(false, *earlier, new_dir, move_ec);
    return *earlier;
  }
  return new_dir;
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

fs::path instance_data_dir(const fs::path& folder) {
  uint32_t n = g_instance_folder.load(std::memory_order_acquire);
  if (n == 0) return folder;
  return folder / "instances" / std::to_string(n);
}

void set_current_instance_folder_number(uint32_t n) { g_instance_folder.store(n, std::memory_order_release); }

}  // namespace quorvel::app
