#include "chrome/download_names.h"

#include <glib.h>

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "text/unicode.h"
#include "url/percent_encoding.h"
#include "url/url.h"
#include "webview/partial_download.h"

namespace quorvel::chrome {

namespace {

bool dropped(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F)) return true;
  if (c == 0x061C || c == 0x180E || c == 0xFEFF) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
    default: return false;
  }
}

std::optional<std::string> from_destination(const std::filesystem::path& proposed) {
  std::string name = proposed.filename().string();
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) return std::nullopt;
  if (text::trim_white_space(name).empty()) return std::nullopt;
  return name;
}

std::optional<std::string> from_address(std::string_view address) {
  auto u = url::Url::parse(address);
  if (!u) return std::nullopt;
  const std::string path = u->pathname();
  if (!path.starts_with("/")) return std::nullopt;
  std::string_view segment = std::string_view(path).substr(path.rfind('/') + 1);
  // The whole segment, percent escapes decoded and '+' kept: an '&' in a path is part of the name.
  std::string escaped;
  for (char c : segment) {
    if (c == '+') {
      escaped += "%2B";
    } else {
      escaped += c;
    }
  }
  std::string name = base::replace_invalid_utf8(url::percent_decode(escaped));
  if (text::trim_white_space(name).empty()) return std::nullopt;
  return name;
}

// Characters drawn as a full stop, which would make a name show an extension it does not have.
bool dot_look_alike(char32_t c) { return c == 0x2024 || c == 0xFE52 || c == 0xFF0E; }

// Every run of white space as one space, look-alike dots as '.', and no white space on either side of the
// extension's dot: "statement.pdf      .sh" shows what it is, "statement.pdf.sh".
std::string show_real_extension(std::string_view s) {
  std::string out;
  bool in_space = false;
  for (std::size_t i = 0; i < s.size();) {
    auto c = base::decode_utf8(s, i);
    if (text::is_white_space(c.cp)) {
      if (!in_space) out += ' ';
      in_space = true;
    } else {
      in_space = false;
      if (dot_look_alike(c.cp)) out += '.';
      else out.append(s, i, c.len);
    }
    i += c.len;
  }
  auto dot = out.rfind('.');
  if (dot == std::string::npos) return out;
  std::size_t after = dot + 1;
  while (after < out.size() && out[after] == ' ') ++after;
  std::size_t before = dot;
  while (before > 0 && out[before - 1] == ' ') --before;
  // A name that is only white space and a dot keeps it: the trimming below takes it away.
  if (before == 0 || after == out.size()) return out;
  return out.substr(0, before) + "." + out.substr(after);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += base::decode_utf8(s, i).len) ++n;
  return n;
}

// The longest prefix of whole characters within both bounds.
std::string_view cut(std::string_view s, std::size_t max_chars, std::size_t max_bytes) {
  std::size_t i = 0, chars = 0;
  while (i < s.size() && chars < max_chars) {
    std::size_t len = base::decode_utf8(s, i).len;
    if (i + len > max_bytes) break;
    i += len;
    ++chars;
  }
  return s.substr(0, i);
}

std::string_view trim_end_white_space(std::string_view s) {
  std::string_view t = text::trim_white_space(s);
  if (t.empty()) return t;
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

// The position of the extension's '.', when the name has one.
std::optional<std::size_t> extension_dot(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return dot;
}

bool is_device_name(std::string_view name) {
  std::string first = base::ascii_upper(trim_end_white_space(name.substr(0, name.find('.'))));
  static constexpr std::string_view kFixed[] = {"CON", "PRN", "AUX", "NUL"};
  for (auto d : kFixed)
    if (first == d) return true;
  return first.size() == 4 && (first.starts_with("COM") || first.starts_with("LPT")) && first[3] >= '1' &&
         first[3] <= '9';
}

std::string limit_length(std::string name) {
  if (name.size() <= kMaxDownloadNameBytes && char_count(name) <= kMaxDownloadNameChars) return name;
  auto dot = extension_dot(name);
  if (dot) {
    std::string_view ext = std::string_view(name).substr(*dot + 1);
    std::size_t ext_chars = char_count(ext);
    if (ext.size() <= 108 && ext_chars <= 98) {
      std::string_view stem = cut(std::string_view(name).substr(0, *dot), kMaxDownloadNameChars - 1 - ext_chars,
                                  kMaxDownloadNameBytes - 1 - ext.size());
      return std::string(trim_end_white_space(stem)) + "." + std::string(ext);
    }
    return std::string(cut(name, kMaxDownloadNameChars, kMaxDownloadNameBytes));
  }
  return std::string(trim_end_white_space(cut(name, kMaxDownloadNameChars, kMaxDownloadNameBytes)));
}

struct Reservations {
  std::mutex mu;
  std::set<std::filesystem::path> paths;
};
Reservations& reservations() {
  static Reservations r;
  return r;
}

bool exists_no_follow(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

}  // namespace

std::string clean_download_name(const std::filesystem::path& proposed, std::string_view address) {
  std::optional<std::string> candidate = from_destination(proposed);
  if (!candidate) candidate = from_address(address);
  std::string cleaned;
  if (candidate) {
    const std::string& s = *candidate;
    for (std::size_t i = 0; i < s.size();) {
      auto c = base::decode_utf8(s, i);
      if (!dropped(c.cp)) cleaned.append(s, i, c.len);
      i += c.len;
    }
    cleaned = show_real_extension(cleaned);
  }
  std::string_view t = text::trim_white_space(cleaned);
  while (!t.empty() && t.front() == '.') t.remove_prefix(1);
  while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.remove_suffix(1);
  t = text::trim_white_space(t);
  std::string name = t.empty() ? std::string("download") : std::string(t);
  if (is_device_name(name)) name = "_" + name;
  return limit_length(std::move(name));
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  auto dot = extension_dot(name);
  std::string number = " (" + std::to_string(n) + ")";
  if (!dot) return std::string(name) + number;
  return std::string(name.substr(0, *dot)) + number + std::string(name.substr(*dot));
}

void reserve_download_path(const std::filesystem::path& path) {
  auto& r = reservations();
  std::lock_guard lock(r.mu);
  r.paths.insert(path);
}

void release_download_path(const std::filesystem::path& path) {
  auto& r = reservations();
  std::lock_guard lock(r.mu);
  r.paths.erase(path);
}

bool is_download_path_reserved(const std::filesystem::path& path) {
  auto& r = reservations();
  std::lock_guard lock(r.mu);
  return r.paths.contains(path);
}

bool download_path_taken(const std::filesystem::path& path) {
  if (exists_no_follow(path)) return true;
  std::filesystem::path partial = path;
  partial += std::string(kWebKitPartialSuffix);
  if (exists_no_follow(partial)) return true;
  if (exists_no_follow(webview::partial_download_path(path))) return true;
  return is_download_path_reserved(path);
}

std::optional<std::filesystem::path> choose_download_path(
    const std::filesystem::path& folder, std::string_view name,
    const std::function<bool(const std::filesystem::path&)>& taken) {
  std::filesystem::path path = folder / std::string(name);
  if (!taken(path)) return path;
  for (unsigned n = 1; n <= kMaxDownloadNumber; ++n) {
    path = folder / numbered_download_name(name, n);
    if (!taken(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> download_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = g_get_home_dir();
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / "Downloads";
}

PageDownloadHandlers page_download_handlers(uint64_t tab, bool is_private, PageDownloadSink sink,
                                            std::function<std::optional<std::filesystem::path>()> folder) {
  // Paths this view reserved, by download, until their downloads end.
  auto running = std::make_shared<std::map<webview::DownloadId, std::filesystem::path>>();
  PageDownloadHandlers h;
  h.start = [tab, is_private, sink = std::move(sink), folder = std::move(folder), running](
                const std::string& address, std::filesystem::path& destination, webview::DownloadId id) {
    auto dir = folder();
    if (!dir || !dir->is_absolute()) return false;
    std::string name = clean_download_name(destination, address);
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec || !std::filesystem::is_directory(*dir, ec)) return false;
    auto path = choose_download_path(*dir, name);
    if (!path) return false;
    reserve_download_path(*path);
    (*running)[id] = *path;
    destination = *path;
    if (sink) sink({address, *path, tab, is_private, id});
    return true;
  };
  h.finish = [running](const std::string&, const std::optional<std::filesystem::path>&, bool,
                       webview::DownloadId id) {
    auto it = running->find(id);
    if (it == running->end()) return;
    release_download_path(it->second);
    running->erase(it);
  };
  return h;
}

}  // namespace quorvel::chrome
