// Engine-free decisions of the web-view host (see logic.h).
#include "webview/logic.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "webview/partial_download.h"

namespace quorvel::webview {
namespace {

// The order of tests matters: NaN fails both range comparisons and would reach the cast, and
// casting a double outside the int32_t range is undefined behaviour. So 2.5 gives 3, -2.5 gives
// -3, and 1e12 gives the largest int32_t.
int32_t round_saturate(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // half away from zero
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

// Length of the UTF-8 sequence at text[i] when it is valid, else 0; `incomplete` tells a sequence cut
// short by the end of the text. `bad_len` is the length of the invalid part as a decoder would skip it.
std::size_t utf8_sequence(std::string_view text, std::size_t i, bool& incomplete, std::size_t& bad_len) {
  const base::Utf8Char c = base::decode_utf8(text, i);
  // Both outputs are set before the early return, so callers read defined values for a valid
  // sequence too.
  incomplete = false;
  bad_len = 1;
  if (c.valid) return c.len;
  const auto b = static_cast<unsigned char>(text[i]);
  // A lead byte whose maximal subpart runs to the end of the text was cut short.
  incomplete = b >= 0xC2 && b <= 0xF4 && i + c.len == text.size();
  // For a sequence cut short, bad_len stays 1; utf8_error reports that case by its index alone.
  if (!incomplete) bad_len = c.len;
  return 0;
}

}  // namespace

// Position and size are separate variants, each converted on its own, so a physical position may
// come with a logical size. At scale 2 a physical x of 301 becomes 150.5 and rounds to 151.
PointFrame to_point_frame(const ViewBounds& bounds, double scale) {
  // Written as a negated test so that NaN falls back to 1 along with zero and negative scales.
  if (!(scale > 0)) scale = 1;
  PointFrame f;
  if (const auto* p = std::get_if<PhysicalPoint>(&bounds.position)) {
    f.x = round_saturate(p->x / scale);
    f.y = round_saturate(p->y / scale);
  } else {
    const auto& l = std::get<LogicalPoint>(bounds.position);
    f.x = round_saturate(l.x);
    f.y = round_saturate(l.y);
  }
  if (const auto* s = std::get_if<PhysicalSize>(&bounds.size)) {
    f.width = round_saturate(s->width / scale);
    f.height = round_saturate(s->height / scale);
  } else {
    const auto& l = std::get<LogicalSize>(bounds.size);
    f.width = round_saturate(l.width);
    f.height = round_saturate(l.height);
  }
  if (f.width < 0) f.width = 0;
  if (f.height < 0) f.height = 0;
  return f;
}

// Stops at the first bad sequence. Indexes count bytes, not characters: in "é" followed by a stray
// 0xFF the error names index 2.
std::optional<base::Error> utf8_error(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    bool incomplete = false;
    std::size_t bad_len = 1;
    std::size_t n = utf8_sequence(text, i, incomplete, bad_len);
    if (n == 0) {
      if (incomplete) return base::Error(fmt::format("incomplete utf-8 byte sequence from index {}", i));
      return base::Error(fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad_len, i));
    }
    i += n;
  }
  return std::nullopt;
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < max_chars) {
    bool incomplete = false;
    std::size_t bad_len = 1;
    std::size_t n = utf8_sequence(text, i, incomplete, bad_len);
    // An invalid byte still moves the scan on by one, so the loop ends on malformed input and a
    // valid sequence is not split. For "aéb" and a limit of 2, i goes 0, 1, 3 and three bytes are
    // kept.
    i += n == 0 ? 1 : n;
    ++count;
  }
  return std::string(text.substr(0, i));
}

std::vector<std::pair<std::string, std::string>> collect_response_headers(
    const std::vector<std::string>& names,
    const std::function<std::optional<std::string>(const std::string& name)>& lookup) {
  std::vector<std::pair<std::string, std::string>> out;
  // The limit counts configured names, not headers found: if the first 16 are missing from the
  // response, a seventeenth is not looked up.
  std::size_t limit = std::min(names.size(), kMaxReportedHeaders);
  for (std::size_t i = 0; i < limit; ++i) {
    auto value = lookup(names[i]);
    if (!value) continue;
    out.emplace_back(names[i], first_chars(*value, kMaxReportedHeaderChars));
  }
  return out;
}

bool is_attachment_disposition(std::string_view value) {
  auto semi = value.find(';');
  std::string_view head = semi == std::string_view::npos ? value : value.substr(0, semi);
  // Unicode white space, not only ASCII: a no-break space around the word still asks for a download.
  std::size_t begin = head.size(), end = 0;
  for (std::size_t i = 0; i < head.size();) {
    base::Utf8Char c = base::decode_utf8(head, i);
    if (!c.valid || !base::is_unicode_white_space(c.cp)) {
      // begin settles on the first character that is not white space, while end is overwritten by
      // each later one and finishes after the last. " attachment " gives begin 1 and end 11.
      // Invalid bytes count as content, so they are not trimmed away.
      begin = std::min(begin, i);
      end = i + c.len;
    }
    i += c.len;
  }
  // With nothing but white space, begin is still head.size() and end still 0, which selects the
  // empty view.
  head = begin < end ? head.substr(begin, end - begin) : std::string_view();
  return base::ascii_iequals(head, "attachment");
}

std::filesystem::path default_download_folder() {
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  // An empty HOME is treated like an unset one. The account's directory is copied into h because
  // getpwuid returns storage that a later call may overwrite.
  if (h.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  if (!h.empty()) return std::filesystem::path(h) / "Downloads";
  // The error_code overload reports a missing current folder through ec instead of throwing.
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return {};
  return cwd;
}

std::string safe_suggested_name(std::string_view suggested) {
  auto slash = suggested.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  std::string name(last);
  // A NUL cannot be part of a file name; what follows it would be lost by the file system calls.
  if (auto nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
  // Tested after the cuts above, because they can produce these names: "files/" leaves an empty
  // one, and "dir/.." leaves "..".
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string numbered_name(std::string_view name, unsigned n) {
  auto dot = name.find('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  return fmt::format("{} ({}){}", stem, n, ext);
}

std::optional<std::filesystem::path> propose_download_path(
    const std::filesystem::path& folder, std::string_view suggested_name,
    const std::function<bool(const std::filesystem::path&)>& exists) {
  std::string name = safe_suggested_name(suggested_name);
  auto taken = [&](const std::filesystem::path& p) {
    return exists(p) || exists(partial_download_path(p));
  };
  std::filesystem::path path = folder / name;
  // Number n is tested on the pass after it is built, so the last number allowed still gets its
  // check before the function gives up.
  for (unsigned n = 1; taken(path); ++n) {
    if (n > kMaxDownloadNumber) return std::nullopt;
    // Built from the original name each time, so the second try is "a (2).txt" and not "a (1)
    // (2).txt".
    path = folder / numbered_name(name, n);
  }
  return path;
}

CaptureDecision decide_capture(bool audio, bool video, bool other,
                               const std::function<MediaAnswer(MediaCaptureKind)>& handler) {
  if (!handler) return CaptureDecision::Deny;
  auto map = [](MediaAnswer a) {
    switch (a) {
      case MediaAnswer::Grant: return CaptureDecision::Grant;
      case MediaAnswer::Deny: return CaptureDecision::Deny;
      case MediaAnswer::Prompt: return CaptureDecision::Prompt;
    }
    return CaptureDecision::Deny;
  };
  if (audio && video) {
    // Both questions are put to the handler, even when the microphone is denied. The stricter
    // answer wins: Deny over Prompt, Prompt over Grant. `other` plays no part in this branch.
    MediaAnswer mic = handler(MediaCaptureKind::Microphone);
    MediaAnswer cam = handler(MediaCaptureKind::Camera);
    if (mic == MediaAnswer::Deny || cam == MediaAnswer::Deny) return CaptureDecision::Deny;
    if (mic == MediaAnswer::Prompt || cam == MediaAnswer::Prompt) return CaptureDecision::Prompt;
    if (mic == MediaAnswer::Grant && cam == MediaAnswer::Grant) return CaptureDecision::Grant;
    return CaptureDecision::Deny;
  }
  if (video && !other) return map(handler(MediaCaptureKind::Camera));
  if (audio && !other) return map(handler(MediaCaptureKind::Microphone));
  // Reached when `other` is set without both audio and video, or when no kind is set.
  return map(handler(MediaCaptureKind::Other));
}

std::string extra_button_script(const ExtraButtonEvent& e) {
  auto clamp = [](double v) -> uint64_t {
    // The negated test also turns NaN into 0. Together with the upper bound it keeps the cast in
    // range, so the script receives plain non-negative integers: 12.9 becomes 12, -3 becomes 0.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<uint64_t>(v);  // truncated
  };
  uint64_t x = clamp(e.x), y = clamp(e.y);
  const char* name = e.up ? "mouseup" : "mousedown";
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::string nav;
  // Any button but 3 goes forward. On "mousedown" nav stays empty and the script only dispatches
  // the event.
  if (e.up) nav = e.button == 3 ? "window.history.back();" : "window.history.forward();";
  // Doubled braces are fmt's escape for literal ones. dispatchEvent runs the page's listeners
  // before it returns, so defaultPrevented is settled when the tail reads it.
  return fmt::format(
      "(() => {{ const el = document.elementFromPoint({x},{y}); "
      "const ev = new MouseEvent('{name}', {{ view: window, button: {button}, buttons: {buttons}, x: {x}, y: {y}, "
      "bubbles: true, detail: {detail}, cancelBubble: false, cancelable: true, clientX: {x}, clientY: {y}, "
      "composed: true, layerX: {x}, layerY: {y}, pageX: {x}, pageY: {y}, screenX: window.screenX + {x}, "
      "screenY: window.screenY + {y}, ctrlKey: {ctrl}, metaKey: {meta}, shiftKey: {shift}, altKey: {alt} }}); "
      "el.dispatchEvent(ev); {tail}}})();",
      fmt::arg("x", x), fmt::arg("y", y), fmt::arg("name", name), fmt::arg("button", e.button),
      fmt::arg("buttons", e.buttons), fmt::arg("detail", e.click_count), fmt::arg("ctrl", b(e.ctrl)),
      fmt::arg("meta", b(e.meta)), fmt::arg("shift", b(e.shift)), fmt::arg("alt", b(e.alt)),
      fmt::arg("tail", nav.empty() ? std::string() : "if (!ev.defaultPrevented) { " + nav + " } "));
}

Rgba Image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return Rgba{0, 0, 0, 0};
  // Four bytes per pixel, rows packed without padding: at width 10, pixel (3, 2) starts at byte (2
  // * 10 + 3) * 4 = 92. Widening before multiplying avoids int overflow.
  std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
  // The buffer may be shorter than width and height claim; such pixels read as transparent black,
  // like those outside the image.
  if (i + 3 >= rgba.size()) return Rgba{0, 0, 0, 0};
  return Rgba{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

}  // namespace quorvel::webview
