// The messages page scripts post on a page web view's "ipc" channel, decoded into typed reports. Every
// check is a whitelist: a body that does not match a known shape exactly is dropped without a word, whole.
// Stateless: decoding may run on any thread (short bodies on the main thread, long ones on a scan worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/core/page_input.h"
#include "chrome/shortcuts.h"
#include "localai/local_vision.h"
#include "verdict/search_page.h"

namespace quorvel::verdict {

inline constexpr std::size_t kMaxPageMessageBytes = 4'000'000;
inline constexpr std::size_t kMaxPageUrlBytes = 2048;
inline constexpr std::size_t kMaxSnapshotHtmlChars = 3'000'000;
inline constexpr std::size_t kMaxSnapshotTextChars = 300'000;
inline constexpr std::size_t kMaxSnapshotResources = 400;
inline constexpr std::size_t kMaxResourceBytes = 300;
inline constexpr std::size_t kMaxReportTextChars = 4000;
inline constexpr std::size_t kMaxFaviconDataUrlBytes = 65'536;
inline constexpr std::size_t kMaxLocalMediaImages = 4;
inline constexpr std::size_t kMaxLocalMediaPngBytes = 100'000;
inline constexpr std::size_t kMaxSerpShowHostBytes = 253;
// Drawn heading and logo texts a snapshot carries, and the longest one.
inline constexpr std::size_t kMaxRenderedTexts = 16;
inline constexpr std::size_t kMaxRenderedTextBytes = 800;

struct Highlight {
  std::string url, text, action;
};
struct DocumentReady {
  std::string url;
  // The page sends its first snapshot right after this message, unasked (it knows it is held for it).
  bool snapshot_follows = false;
  // The page found a sign-in field and is capturing it: it stays held until that snapshot is judged.
  bool sign_in = false;
};
// The document of a frame from another site that covers most of the page's view: what the person sees is
// that site's page, so it is judged under its own address.
struct FramedDocument {
  std::string url, html, text;
  bool sign_in = false;
  bool partial = false;
  std::vector<std::string> resources;
};
struct PageSnapshot {
  std::string url, html, text;
  bool sign_in = false;
  // The page was bigger than the snapshot holds: some of its HTML was left out.
  bool partial = false;
  // The page draws content the scan cannot read (a closed shadow root): what it asks for is unknown.
  bool unread = false;
  // The page's title, headings, labels or buttons name signing in.
  bool sign_in_words = false;
  // It draws a field for a secret of any kind (a password, a one-time code, card details), its covering
  // frame's included.
  bool secret_field = false;
  // Such a field is inside, or drawn over, the element the page has in full screen.
  bool fullscreen_field = false;
  std::vector<std::string> resources;
  // What the page drew of its first headings and its logos where their markup reads otherwise.
  std::vector<analysis::RenderedText> rendered;
  std::optional<FramedDocument> framed;
};
struct SnapshotSkipped {
  bool password = true;  // the only reason accepted
};
struct SerpMessage {
  std::string kind;
  std::vector<SerpResult> results;
};
struct Serp {
  SerpMessage message;
};
struct SerpShow {
  std::string host;
};
struct YoutubeAiAllow {
  std::string channel;
};
using localai::ImageCandidate;  // {id, png: base64 of a PNG image}
struct LocalMedia {
  std::string url;
  std::vector<ImageCandidate> images;  // 1 to 4
  uint64_t nav = 0, epoch = 0;
};
struct PageShortcut {
  chrome::ShortcutAction action{};
  uint8_t index = 0;  // 1..9 for select_tab, else 0
  std::string text;   // focus_address from the new-tab page's field: what was typed there so far
};
// The most text the new-tab page's field hands on to the address field.
inline constexpr std::size_t kMaxShortcutTextBytes = 2048;
struct Favicon {
  std::string href;
};
struct CloseSelf {};

using PageReport = std::variant<Highlight, DocumentReady, PageSnapshot, SnapshotSkipped, Serp, SerpShow,
                                YoutubeAiAllow, LocalMedia, PageShortcut, Favicon, CloseSelf>;

// The "kind" name of each alternative, in order.
std::string_view page_report_kind(const PageReport& report);

// `frame_url`: the address of the document that posted the message. Nothing when the body is not a
// message this program's page scripts send, in the shape they send it. Never logs.
std::optional<PageReport> handle_page_report(std::string_view frame_url, std::string_view body);

// Lone UTF-16 surrogate escapes ("\ud800" without its pair) in a JSON text replaced by "\ufffd", so a page
// text cut inside a surrogate pair still decodes. Nothing when the text has none (the common case).
std::optional<std::string> repair_lone_surrogate_escapes(std::string_view json_text);

// Unicode scalar values in valid UTF-8 (each ill-formed byte counted as one).
std::size_t count_chars(std::string_view utf8);

}  // namespace quorvel::verdict
