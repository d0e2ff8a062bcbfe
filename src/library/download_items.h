// The pure parts of download tracking: the address a download is stored and shown with, its host, the
// risky-file check, the quarantine value, and the JSON of one item. Callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "store/downloads.h"

namespace quorvel::library {

// http(s): origin and path (no credentials, query or fragment); blob: with an http(s) inner origin: "blob:"
// and that origin; other blobs "blob:"; any other address its scheme and ':'; no parse: empty.
std::string download_display_url(std::string_view address);
// The lower-case host of the text (a leading "blob:" dropped first); empty without one.
std::string download_host(std::string_view text);
// The extension (after trailing dots and spaces are dropped) is one that runs code when opened.
bool is_risky_download(std::string_view file_name);

struct DownloadItem {
  int64_t id = 0;
  std::string file_name;
  std::optional<std::string> path;
  std::string host;
  std::string state;
  int64_t started_ms = 0;
  std::optional<int64_t> finished_ms;
  bool is_private = false;
  bool risky = false;
  bool exists = false;
};
base::json download_item_json(const DownloadItem& item);
DownloadItem download_item_from_row(const store::DownloadRow& row);
bool regular_file_at(const std::optional<std::string>& path);

// "0081;<seconds as at least 8 lower-case hex digits>;Quorvel;<upper-case version 4 UUID>".
base::Result<std::string> quarantine_value(int64_t now_ms);

}  // namespace quorvel::library
