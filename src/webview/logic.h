// The decisions of the web-view host that need no engine: geometry rounding, UTF-8 checks, the header
// report, attachment detection, download file names, capture answers and the extra-button script.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "webview/types.h"

namespace quorvel::webview {

// Bounds in whole points: logical values are used as they are, physical ones are divided by `scale`;
// every value is rounded half away from zero and saturated to the signed 32-bit range. Negative sizes
// become 0 (a negative size would mean "natural size" to GTK).
PointFrame to_point_frame(const ViewBounds& bounds, double scale);

// Nothing when `text` is valid UTF-8; otherwise the error "invalid utf-8 sequence of {n} bytes from index
// {i}", or "incomplete utf-8 byte sequence from index {i}" when the text ends inside a sequence.
std::optional<base::Error> utf8_error(std::string_view text);

// The first `max_chars` Unicode scalar values of a UTF-8 text (invalid bytes count one each).
std::string first_chars(std::string_view text, std::size_t max_chars);

// Limits of the header report.
inline constexpr std::size_t kMaxReportedHeaders = 16;
inline constexpr std::size_t kMaxReportedHeaderChars = 512;

// The report of a main-frame response: for the first 16 configured names, those the response carries
// (`lookup` answers nothing for a missing one), each value cut to 512 characters, in configured order.
std::vector<std::pair<std::string, std::string>> collect_response_headers(
    const std::vector<std::string>& names,
    const std::function<std::optional<std::string>(const std::string& name)>& lookup);

// True when a Content-Disposition value asks for an attachment: the text before the first ';', trimmed of
// Unicode white space, equals "attachment" without regard to ASCII case.
bool is_attachment_disposition(std::string_view content_disposition);

// The default download folder: $HOME (else the account's home)/Downloads; the current folder when no home
// is known; empty when that fails too.
std::filesystem::path default_download_folder();

// The file name kept from a server's suggestion: its last path component; "download" when nothing usable
// is left (empty, ".", "..").
std::string safe_suggested_name(std::string_view suggested);

// The numbered form of a name: "report (2).pdf", "archive (1).tar.gz" (split at the first '.'),
// " (1).profile".
std::string numbered_name(std::string_view name, unsigned n);

// The proposed destination in `folder`: the name, or its first numbered form for which neither the file
// nor its partial download (`partial_download_path`) exists. Nothing when 100,000 numbers are taken.
std::optional<std::filesystem::path> propose_download_path(
    const std::filesystem::path& folder, std::string_view suggested_name,
    const std::function<bool(const std::filesystem::path&)>& exists);
inline constexpr unsigned kMaxDownloadNumber = 100000;

// The answer to a capture request from the handler's answers: one kind, or microphone then camera for
// both. Without a handler the request is denied.
enum class CaptureDecision { Grant, Deny, Prompt };
CaptureDecision decide_capture(bool audio, bool video, bool other,
                               const std::function<MediaAnswer(MediaCaptureKind)>& handler);

// The script that replays an extra mouse button (3 back, 4 forward) as a DOM event in the page, and goes
// back or forward on a "mouseup" the page did not cancel.
struct ExtraButtonEvent {
  bool up = false;  // "mouseup", else "mousedown"
  int button = 3;
  double x = 0;
  double y = 0;
  unsigned buttons = 0;
  int click_count = 1;
  bool ctrl = false;
  bool meta = false;
  bool shift = false;
  bool alt = false;
};
std::string extra_button_script(const ExtraButtonEvent& event);

// The "ipc" script given to the main frame of views with an ipc handler.
inline constexpr std::string_view kIpcInitScript =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: function(s) { "
    "window.webkit.messageHandlers.ipc.postMessage(s) } }) });";

}  // namespace quorvel::webview
