#include "library/download_items.h"

#include <sys/stat.h>

#include <array>
#include <cinttypes>
#include <cstdio>

#include "base/random.h"
#include "base/strings.h"
#include "url/url.h"

namespace quorvel::library {

namespace {

// Windows and macOS programs and scripts, and the Linux desktop's own runnable and installable files.
constexpr std::array<std::string_view, 31> kRiskyExtensions = {
    "exe", "msi", "msix", "appx", "bat", "cmd", "com", "ps1", "psm1", "vbs", "vbe", "js", "jse", "wsf", "wsh", "scr",
    "lnk", "hta", "cpl", "reg", "jar", "dmg", "pkg", "app", "command", "sh",
    "desktop", "appimage", "run", "deb", "rpm"};
constexpr std::size_t kMaxRiskyExtensionBytes = 15;

}  // namespace

std::string download_display_url(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return "";
  const std::string_view scheme = parsed->scheme();
  if (scheme == "http" || scheme == "https") return parsed->origin() + std::string(parsed->path_view());
  if (scheme == "blob") {
    std::string origin = parsed->origin();
    if (origin.starts_with("http://") || origin.starts_with("https://")) return "blob:" + origin;
    return "blob:";
  }
  return std::string(scheme) + ":";
}

std::string download_host(std::string_view text) {
  if (text.starts_with("blob:")) text.remove_prefix(5);
  auto parsed = url::Url::parse(text);
  if (!parsed || !parsed->has_host()) return "";
  return base::ascii_lower(parsed->host_serialized());
}

bool is_risky_download(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  std::string ext = base::ascii_lower(name.substr(dot + 1));
  if (ext.size() > kMaxRiskyExtensionBytes) return false;
  for (auto risky : kRiskyExtensions) {
    if (ext == risky) return true;
  }
  return false;
}

bool regular_file_at(const std::optional<std::string>& path) {
  struct stat st {};
  return path && path->find('\0') == std::string::npos && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

base::json download_item_json(const DownloadItem& item) {
  base::json j = base::json::object();
  j["id"] = item.id;
  j["file_name"] = item.file_name;
  j["path"] = item.path ? base::json(*item.path) : base::json(nullptr);
  j["host"] = item.host;
  j["state"] = item.state;
  j["started_ms"] = item.started_ms;
  j["finished_ms"] = item.finished_ms ? base::json(*item.finished_ms) : base::json(nullptr);
  j["private"] = item.is_private;
  j["risky"] = item.risky;
  j["exists"] = item.exists;
  return j;
}

DownloadItem download_item_from_row(const store::DownloadRow& row) {
  DownloadItem item;
  item.id = row.id;
  item.file_name = row.file_name;
  item.path = row.path;
  item.host = download_host(row.url);
  item.state = row.state;
  item.started_ms = row.started_ms;
  item.finished_ms = row.finished_ms;
  item.risky = is_risky_download(row.file_name);
  item.exists = regular_file_at(row.path);
  return item;
}

base::Result<std::string> quarantine_value(int64_t now_ms) {
  auto uuid = base::random_uuid();
  if (!uuid) return std::unexpected(uuid.error().wrapped("no randomness"));
  std::string upper = *uuid;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  const uint64_t seconds = now_ms > 0 ? static_cast<uint64_t>(now_ms) / 1000 : 0;
  char time_field[24];
  std::snprintf(time_field, sizeof time_field, "%08" PRIx64, seconds);
  return "0081;" + std::string(time_field) + ";Quorvel;" + upper;
}

}  // namespace quorvel::library
