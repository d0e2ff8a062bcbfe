// Where a page's download goes: a name the browser chooses itself, so that no name chosen by a web site
// can leave the Downloads folder, hide its real extension, name a device or overwrite a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "webview/web_view.h"

namespace quorvel::chrome {

inline constexpr unsigned kMaxDownloadNumber = 9999;
inline constexpr std::size_t kMaxDownloadNameBytes = 220;
inline constexpr std::size_t kMaxDownloadNameChars = 200;
// WebKitGTK writes a download to "<destination>.wkdownload" until it completes.
inline constexpr std::string_view kWebKitPartialSuffix = ".wkdownload";

// The cleaned file name from the proposed destination's last component (when it is a usable UTF-8 name)
// or else the address's last path segment, decoded as a form value: control, invisible and bidirectional
// formatting characters and " * / : < > ? \ | dropped, dots and spaces trimmed, a device name prefixed
// with "_", at most 220 bytes and 200 characters with the extension kept; "download" when nothing is left.
std::string clean_download_name(const std::filesystem::path& proposed, std::string_view address);

// "a (3).pdf" / "README (3)": n put before the extension (the text after the last '.', when that '.' is
// neither the first nor the last character).
std::string numbered_download_name(std::string_view name, unsigned n);

// The process-wide set of destinations of running downloads, shared with the downloads subsystem.
void reserve_download_path(const std::filesystem::path& path);
void release_download_path(const std::filesystem::path& path);
bool is_download_path_reserved(const std::filesystem::path& path);

// Whether a destination is in use: the file exists, a partial download of it exists, or a running
// download reserved it.
bool download_path_taken(const std::filesystem::path& path);

// The name in `folder`, or its first numbered form (1 to 9999) that is not taken; nothing when all are.
std::optional<std::filesystem::path> choose_download_path(
    const std::filesystem::path& folder, std::string_view name,
    const std::function<bool(const std::filesystem::path&)>& taken = download_path_taken);

// The user's download folder: the XDG one, else ~/Downloads; nothing without an absolute home.
std::optional<std::filesystem::path> download_folder();

// A download of a page view that started: handed to the downloads life cycle.
struct PageDownloadStarted {
  std::string url;
  std::filesystem::path path;
  uint64_t tab = 0;
  bool is_private = false;
  webview::DownloadId id = 0;  // the same id comes with the finish
};
using PageDownloadSink = std::function<void(PageDownloadStarted)>;

// The start and finish handlers of one page web view. The start handler chooses and reserves the path,
// creates the folder and tells `sink`; false cancels the download (no folder, or every name taken). The
// finish handler releases the reservation.
struct PageDownloadHandlers {
  webview::DownloadStartHandler start;
  webview::DownloadFinishHandler finish;
};
PageDownloadHandlers page_download_handlers(uint64_t tab, bool is_private, PageDownloadSink sink,
                                            std::function<std::optional<std::filesystem::path>()> folder = download_folder);

}  // namespace quorvel::chrome
