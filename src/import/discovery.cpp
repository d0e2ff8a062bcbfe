#include "import/discovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "base/env.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "import/ini.h"
#include "import/json_keys.h"
#include "import/process_lock.h"

namespace quorvel::import {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
bool exists_entry(const fs::path& p) {  // links followed
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string utf8_name(const fs::path& p) { return base::replace_invalid_utf8(p.filename().string()); }

std::optional<std::string> read_whole(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  // No cap: these configuration files are small and the read is one pass.
  auto text = base::read_file_limited(p, SIZE_MAX);
  if (!text) return std::nullopt;
  return std::move(*text);
}

struct ProfileEntry {
  std::string folder;
  std::string label;
  fs::path dir;
};

bool refused_profile_key(std::string_view key) {
  if (key.empty() || key == "." || key == ".." || key == "Guest Profile" || key == "System Profile") return true;
  if (key.find_first_of("/:\\") != std::string_view::npos) return true;
  return key.size() > kMaxProfileKeyBytes;
}

std::string trim_unicode(std::string_view s) {
  // White space at the ends: ASCII and the Unicode White_Space characters.
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    auto c = base::decode_utf8(s, begin);
    if (!base::is_unicode_white_space(c.cp)) break;
    begin += c.len;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto c = base::decode_utf8(s, start);
    if (!base::is_unicode_white_space(c.cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::vector<ProfileEntry> chromium_profile_entries(const fs::path& user_data) {
  std::vector<ProfileEntry> entries;
  auto text = read_whole(user_data / "Local State");
  if (!text) return entries;
  // "profile", "info_cache" and each profile's "name" must appear once; other members may repeat.
  auto unique = refuse_repeated_keys(*text, [](const JsonPath& path, std::string_view key) {
    if (path.empty()) return key == "profile";
    if (path.size() == 1 && path[0] == "profile") return key == "info_cache";
    return path.size() == 3 && path[0] == "profile" && path[1] == "info_cache" && key == "name";
  });
  if (!unique) return entries;
  auto root = base::parse_json(*text);
  if (!root || !root->is_object()) return entries;
  auto profile = root->find("profile");
  if (profile == root->end() || !profile->is_object()) return entries;
  auto cache = profile->find("info_cache");
  if (cache == profile->end() || !cache->is_object()) return entries;
  for (const auto& [key, info] : cache->items()) {  // ascending byte order of keys
    if (refused_profile_key(key)) continue;
    fs::path dir = user_data / key;
    if (!is_dir(dir)) continue;
    std::string label;
    if (info.is_object()) {
      auto name = info.find("name");
      if (name != info.end() && name->is_string()) label = trim_unicode(name->get<std::string>());
    }
    if (label.empty()) label = key;
    entries.push_back(ProfileEntry{key, label, dir});
  }
  std::stable_partition(entries.begin(), entries.end(), [](const ProfileEntry& e) { return e.folder == "Default"; });
  return entries;
}

// "lockfile" is Windows-only; on Linux the running browser holds "SingletonLock", a link to "host-PID".
bool chromium_running(const fs::path& user_data) { return lock_link_is_live(user_data / "SingletonLock"); }

bool firefox_running(const fs::path& profile) {
  // ".parentlock" stays behind after every run and says nothing; "lock" links to "IP:+PID".
  return lock_link_is_live(profile / "lock");
}

bool path_equal(const fs::path& a, const fs::path& b) { return a == b; }  // component by component

// Builds a path below `root` from a profiles.ini value; nothing for a ".." piece.
std::optional<fs::path> relative_below(const fs::path& root, std::string_view value) {
  fs::path out = root;
  std::size_t i = 0;
  while (i <= value.size()) {
    std::size_t j = value.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = value.size();
    std::string_view piece = value.substr(i, j - i);
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") out /= std::string(piece);
    i = j + 1;
  }
  return out;
}

struct FirefoxCandidate {
  std::string folder;
  std::string label;
  fs::path dir;
};

void add_firefox_profile(std::vector<FirefoxCandidate>& list, const fs::path& dir,
                         const std::optional<std::string>& name) {
  std::string folder = dir.filename().string();
  if (folder.empty() || folder == "." || folder == ".." || !base::is_valid_utf8(folder)) return;
  if (!is_dir(dir)) return;
  for (const auto& c : list) {
    if (path_equal(c.dir, dir)) return;
  }
  std::string label = name ? trim_unicode(*name) : std::string();
  if (label.empty()) {
    std::size_t dot = folder.find('.');
    label = trim_unicode(dot == std::string::npos ? std::string_view(folder) : std::string_view(folder).substr(dot + 1));
  }
  list.push_back(FirefoxCandidate{folder, label, dir});
}

void scan_firefox_root(const fs::path& root, std::vector<FirefoxCandidate>& list) {
  if (auto text = read_whole(root / "profiles.ini"); text && base::is_valid_utf8(*text)) {
    if (auto ini = parse_ini(*text)) {
      struct Remembered {
        fs::path path;
        std::string name;
      };
      std::vector<Remembered> numbered;
      for (std::size_t n = 0;; ++n) {
        const IniSection* s = ini->find("Profile" + std::to_string(n));
        if (!s) break;
        auto path = s->get("Path");
        if (!path) continue;
        if (path->empty() || path->size() > kMaxFirefoxPathBytes) continue;
        auto rel = s->get("IsRelative");
        std::optional<fs::path> dir;
        if (rel && *rel == "0") {
          if (!path->starts_with('/')) continue;
          dir = fs::path(std::string(*path));
        } else {
          dir = relative_below(root, *path);
        }
        if (!dir) continue;
        numbered.push_back(Remembered{*dir, std::string(s->get("Name").value_or(""))});
      }
      for (const auto& s : ini->sections) {
        if (!s.name.starts_with("Install")) continue;
        auto def = s.get("Default");
        if (!def || def->empty() || def->size() > kMaxFirefoxPathBytes) continue;
        auto dir = relative_below(root, *def);
        if (!dir) continue;
        std::optional<std::string> name;
        for (const auto& r : numbered) {
          if (path_equal(r.path, *dir)) {
            name = r.name;
            break;
          }
        }
        add_firefox_profile(list, *dir, name);
      }
      for (const auto& r : numbered) add_firefox_profile(list, r.path, r.name);
    }
  }
  // Without a usable profiles.ini the profile folders are found by their places.sqlite. Firefox on Linux
  // keeps them directly in its folder; the "Profiles" folder below it is the layout of other systems, whose
  // copied folders are read too.
  std::vector<fs::path> with_places;
  for (const fs::path& folder : {root, root / "Profiles"}) {
    for (const auto& d : list_subfolders(folder)) {
      if (is_file(d / "places.sqlite")) with_places.push_back(d);
    }
  }
  std::sort(with_places.begin(), with_places.end());
  for (const auto& d : with_places) add_firefox_profile(list, d, std::nullopt);
}

void consider_chromium_folder(const std::string& name, const fs::path& p, const std::vector<fs::path>& known,
                              std::vector<std::pair<std::string, fs::path>>& found) {
  if (!is_file(p / "Local State")) return;
  for (std::string_view own : {"quorvel", "tolvina", "plonix"}) {
    if (base::ascii_iequals(name, own)) return;
  }
  for (const auto& k : known) {
    if (same_location(k, p)) return;
  }
  for (const auto& f : found) {
    if (same_location(f.second, p)) return;
  }
  found.emplace_back(name, p);
}

}  // namespace

SearchRoots default_search_roots() {
  SearchRoots roots;
  if (auto home = base::env_var("HOME"); home && !home->empty()) roots.home = fs::path(*home);
  if (auto xdg = base::env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    roots.config = fs::path(*xdg);
  } else if (roots.home) {
    roots.config = *roots.home / ".config";
  }
  return roots;
}

const std::vector<ChromiumBrowser>& chromium_browsers() {
  static const std::vector<ChromiumBrowser> table = {
      {"chrome", "Google Chrome", "google-chrome", "com.google.Chrome", ""},
      {"chrome_beta", "Chrome Beta", "google-chrome-beta", "com.google.ChromeBeta", ""},
      {"chrome_dev", "Chrome Dev", "google-chrome-unstable", "com.google.ChromeDev", ""},
      {"chromium", "Chromium", "chromium", "org.chromium.Chromium", "chromium/common/chromium"},
      {"edge", "Microsoft Edge", "microsoft-edge", "com.microsoft.Edge", ""},
      {"brave", "Brave", "BraveSoftware/Brave-Browser", "com.brave.Browser",
       "brave/current/.config/BraveSoftware/Brave-Browser"},
      {"vivaldi", "Vivaldi", "vivaldi", "com.vivaldi.Vivaldi", ""},
      {"opera", "Opera", "opera", "com.opera.Opera", "opera/current/.config/opera"},
  };
  return table;
}

std::string location_key(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return base::replace_invalid_utf8((ec ? path : real).string());
}

bool same_location(const fs::path& a, const fs::path& b) { return location_key(a) == location_key(b); }

std::vector<fs::path> list_subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (it->is_directory(e2)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string derive_browser_id(std::string_view name) {
  std::string id;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') id += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) id += c;
    else if (c == ' ' || c == '-') id += '_';
  }
  std::size_t b = id.find_first_not_of('_');
  if (b == std::string::npos) return "chromium";
  std::size_t e = id.find_last_not_of('_');
  id = id.substr(b, e - b + 1).substr(0, kMaxDerivedIdChars);
  return id.empty() ? "chromium" : id;
}

void read_chromium_profile(std::string_view browser_id, std::string_view label, const fs::path& user_data,
                           std::vector<ImportSource>& out) {
  bool running = chromium_running(user_data);
  std::optional<fs::path> sidebar;
  if (browser_id == "arc" && user_data.has_parent_path()) {
    fs::path candidate = user_data.parent_path() / "StorableSidebar.json";
    if (is_file(candidate)) sidebar = candidate;
  }
  auto entries = chromium_profile_entries(user_data);
  if (entries.empty()) {
    if (is_dir(user_data / "Default")) {
      entries.push_back({"Default", "Default", user_data / "Default"});
    } else if (is_file(user_data / "Bookmarks") || is_file(user_data / "AccountBookmarks") ||
               is_file(user_data / "History")) {
      entries.push_back({"Default", "Default", user_data});
    }
  }
  bool first = true;
  for (const auto& e : entries) {
    std::optional<fs::path> own_sidebar = first ? sidebar : std::nullopt;
    first = false;
    bool has_bookmarks = is_file(e.dir / "Bookmarks") || is_file(e.dir / "AccountBookmarks") || own_sidebar;
    bool has_history = is_file(e.dir / "History");
    std::optional<std::string> hint;
    if (!has_bookmarks && exists_entry(e.dir / "EncryptedBookmarks2")) {
      hint = base::fill_placeholders("Export bookmarks to an HTML file from {0} and import that file.", {label});
    }
    if (!has_bookmarks && !has_history && !hint) continue;
    ImportSource s;
    s.location = ChromiumLocation{e.dir, own_sidebar};
    s.id = std::string(browser_id) + ":" + e.folder;
    s.browser = browser_id;
    s.browser_label = label;
    s.profile = e.folder;
    s.profile_label = e.label;
    s.hint = hint;
    s.has_bookmarks = has_bookmarks;
    s.has_history = has_history;
    s.running = running;
    out.push_back(std::move(s));
  }
}

SafariAccess safari_access(const fs::path& library) {
  int fd = ::open((library / "Bookmarks.plist").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int err = 0;
  if (fd >= 0) {
    char byte;
    ssize_t n = ::read(fd, &byte, 1);
    err = n < 0 ? errno : 0;
    ::close(fd);
    if (n >= 0) return SafariAccess::Readable;
  } else {
    err = errno;
  }
  if (err == EACCES || err == EPERM) return SafariAccess::NeedsAccess;
  return exists_entry(library / "History.db") ? SafariAccess::Readable : SafariAccess::Absent;
}

void make_ids_unique(std::vector<ImportSource>& sources) {
  std::set<std::string> given;
  for (auto& s : sources) {
    if (given.insert(s.id).second) continue;
    for (int n = 2;; ++n) {
      std::string candidate = s.id + "#" + std::to_string(n);
      if (given.insert(candidate).second) {
        s.id = candidate;
        break;
      }
    }
  }
}

std::vector<ImportSource> find_import_sources(const SearchRoots& roots, const std::optional<fs::path>& safari_folder) {
  std::vector<ImportSource> out;
  std::vector<fs::path> known;
  // 1. The built-in Chromium-family browsers, each in its native, Flatpak and Snap places.
  for (const auto& b : chromium_browsers()) {
    std::vector<fs::path> places;
    if (roots.config) places.push_back(*roots.config / std::string(b.config_folder));
    if (roots.home && !b.flatpak_id.empty()) {
      places.push_back(*roots.home / ".var/app" / std::string(b.flatpak_id) / "config" / std::string(b.config_folder));
    }
    if (roots.home && !b.snap_folder.empty()) places.push_back(*roots.home / "snap" / std::string(b.snap_folder));
    for (const auto& p : places) {
      if (!is_dir(p)) continue;
      read_chromium_profile(b.id, b.label, p, out);
      known.push_back(p);
    }
  }
  // 2. Other Chromium-family browsers one level under the configuration folder.
  if (roots.config) {
    std::vector<std::pair<std::string, fs::path>> found;
    for (const auto& c : list_subfolders(*roots.config)) {
      std::string name = utf8_name(c);
      consider_chromium_folder(name, c / "User Data", known, found);
      consider_chromium_folder(name, c, known, found);
    }
    for (const auto& [name, p] : found) read_chromium_profile(derive_browser_id(name), name, p, out);
  }
  // 3. Firefox: where new profiles go first, then the older and packaged places.
  std::vector<FirefoxCandidate> firefox;
  std::vector<fs::path> firefox_roots;
  if (roots.config) firefox_roots.push_back(*roots.config / "mozilla/firefox");
  if (roots.home) {
    firefox_roots.push_back(*roots.home / ".mozilla/firefox");
    firefox_roots.push_back(*roots.home / "snap/firefox/common/.mozilla/firefox");
    firefox_roots.push_back(*roots.home / ".var/app/org.mozilla.firefox/.mozilla/firefox");
    firefox_roots.push_back(*roots.home / ".var/app/org.mozilla.firefox/config/mozilla/firefox");
  }
  for (const auto& r : firefox_roots) {
    if (is_dir(r)) scan_firefox_root(r, firefox);
  }
  for (const auto& c : firefox) {
    bool has_history = is_file(c.dir / "places.sqlite");
    if (!has_history && !is_dir(c.dir / "bookmarkbackups")) continue;
    ImportSource s;
    s.location = FirefoxLocation{c.dir};
    s.id = "firefox:" + c.folder;
    s.browser = "firefox";
    s.browser_label = "Firefox";
    s.profile = c.folder;
    s.profile_label = c.label;
    s.has_bookmarks = true;
    s.has_history = has_history;
    s.running = firefox_running(c.dir);
    out.push_back(std::move(s));
  }
  // 4. Safari: only a folder the user picked (there is no Safari on Linux).
  if (safari_folder) {
    SafariAccess access = safari_access(*safari_folder);
    if (access != SafariAccess::Absent) {
      ImportSource s;
      SafariLocation loc{*safari_folder, {}};
      if (access == SafariAccess::Readable) {
        auto add = [&](const fs::path& p) {
          if (!is_file(p)) return;
          for (const auto& h : loc.history_files) {
            if (path_equal(h, p)) return;
          }
          loc.history_files.push_back(p);
        };
        add(*safari_folder / "History.db");
        for (const auto& d : list_subfolders(*safari_folder / "Profiles")) add(d / "History.db");
        s.has_bookmarks = is_file(*safari_folder / "Bookmarks.plist");
        s.has_history = !loc.history_files.empty();
      } else {
        s.has_bookmarks = s.has_history = s.needs_access = true;
      }
      s.location = std::move(loc);
      s.id = "safari:default";
      s.browser = "safari";
      s.browser_label = "Safari";
      s.profile = "default";
      s.profile_label = "Default";
      out.push_back(std::move(s));
    }
  }
  make_ids_unique(out);
  return out;
}

base::ordered_json source_json(const ImportSource& s) {
  base::ordered_json j;
  j["id"] = s.id;
  j["browser"] = s.browser;
  j["browser_label"] = s.browser_label;
  j["profile"] = s.profile;
  j["profile_label"] = s.profile_label;
  j["has_bookmarks"] = s.has_bookmarks;
  j["has_history"] = s.has_history;
  j["needs_access"] = s.needs_access;
  j["running"] = s.running;
  if (s.hint) j["hint"] = *s.hint;
  return j;
}

}  // namespace quorvel::import
