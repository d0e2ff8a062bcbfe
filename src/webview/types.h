// Plain values that web views hand to their owners and take from them: geometry, colours, load codes,
// script messages, new-window requests and capture kinds. No GTK or WebKit type appears here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel::webview {

// A position inside the parent: physical values are device pixels, logical values are points (GTK's
// logical pixels).
struct PhysicalPoint {
  int32_t x = 0;
  int32_t y = 0;
};
struct LogicalPoint {
  double x = 0;
  double y = 0;
};
using ViewPoint = std::variant<PhysicalPoint, LogicalPoint>;

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};
using ViewSize = std::variant<PhysicalSize, LogicalSize>;

// Position and size of a web view in its parent, measured from the parent's top-left corner.
struct ViewBounds {
  ViewPoint position = LogicalPoint{0, 0};
  ViewSize size = LogicalSize{200, 200};
};

// A frame in whole points, as it is applied to the view.
struct PointFrame {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const PointFrame&, const PointFrame&) = default;
};

// The engine's context menu of a view: all of it, or only its editing items (cut, copy, paste, select all,
// spelling) for a view whose page is the browser's own interface, where reload or back would lose it.
enum class ContextMenu { Full, EditingOnly };

// Red, green, blue, alpha; a component c stands for c / 255.
struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
};

// The four page margins of a printout, in points (1/72 inch).
struct PageMargins {
  double top = 0;
  double right = 0;
  double bottom = 0;
  double left = 0;
};

// A script added to every new document at its start.
// The browser's own script world in page views: scripts there share the page's DOM but none of its
// globals, built-in objects or prototypes, and their "ipc" posts arrive with `browser_world` set.
inline constexpr std::string_view kPageWorld = "quorvel-page";

struct UserScript {
  std::string source;
  bool main_frame_only = true;
  // The content world it runs in; empty is the page's own world.
  std::string world;
  // The documents it is injected into, by address, as the engine's URL patterns ("*://*/search*", where a
  // host "*.a.test" also stands for a.test); empty: every document. A script that acts only on a few
  // sites is then not even compiled in other documents.
  std::vector<std::string> allow_list;
};

// Page-load events with their codes. Code 4 is never produced.
enum class LoadEvent : uint8_t {
  Started = 0,    // provisional start, and every server redirect
  Committed = 1,  // the first bytes of the new document arrived
  Finished = 2,
  Failed = 3,     // carries the failing address
  Download = 5,   // a main-frame navigation became a download
  Crashed = 6,    // the page's web process ended on its own or was killed; carries the page's address
  OutOfMemory = 7,  // the page's web process was ended at its memory limit; carries the page's address
};

// One text message posted on the "ipc" channel. It names the document that was given the function the
// script called (not the top page, for a sub-frame; never a later document of the same frame).
struct IpcRequest {
  // That document's address.
  std::string uri;
  // Whether it is the main frame's document.
  bool main_frame = false;
  // Its origin as a page would serialise it: "https://example.com", "null" when opaque (a sandboxed frame).
  std::string origin;
  // Whether a script of the browser's page world (kPageWorld) posted it, not one of the page's own.
  bool browser_world = false;
  std::string body;  // may hold NUL characters
};

// What a page asked for when it opened a window. GTK gives no window features at creation, so size and
// position are always absent here.
class NewWindowRequest;
struct NewWindowFeatures {
  std::optional<std::pair<double, double>> size;
  std::optional<std::pair<double, double>> position;
  // The request itself: a view built for it must be built with
  // `WebViewBuilder::set_new_window_request(features.request)` before the handler returns. A copy kept
  // longer is safe to hold, but building with it then fails ("the window request has ended").
  std::shared_ptr<const NewWindowRequest> request;
};

class WebView;
// `UseWebView` names a view that the handler built for the request and keeps alive itself.
struct NewWindowDecision {
  WebView* use_web_view = nullptr;  // nullptr: deny
  static NewWindowDecision deny() { return {}; }
  static NewWindowDecision use(WebView& view) { return NewWindowDecision{&view}; }
};

// Capture kinds passed to a media permission handler, and the answers.
enum class MediaCaptureKind : uint8_t { Microphone = 0, Camera = 1, Other = 15 };
enum class MediaAnswer : uint8_t { Grant = 0, Deny = 1, Prompt = 2 };

// An image in 8-bit RGBA, rows top to bottom without padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  // The pixel at (x, y); (0, 0, 0, 0) outside the image.
  Rgba pixel(int x, int y) const;
};

// A key as the window sees it before any web view: for shortcuts that pages must not swallow.
struct KeyStroke {
  uint32_t keyval = 0;
  std::string name;  // the GDK key name: "t", "Tab", "F5", "Left"
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // The key is held down and this is the keyboard's repeat (known to views' key handlers only).
  bool repeat = false;
};

// The 16 bytes that name a persistent website data store of its own.
using DataStoreId = std::array<uint8_t, 16>;

}  // namespace quorvel::webview
