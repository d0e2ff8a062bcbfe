// The chrome's top-level commands: a JSON object whose "cmd" names one of 25 commands and whose other keys
// are its fields. Decoding is strict by name and loose by extent: wire and field names match exactly,
// unknown keys are ignored, absent or null optional fields are absent, and integer fields take only JSON
// integers inside their range (never a fraction, not even 60.0).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::chrome {

namespace ui {
struct Ready {};
struct Clock { int32_t offset_min = 0; };
struct WindowDrag {};
struct Viewport { double x = 0, y = 0, width = 0, height = 0; };
struct Navigate {
  std::string url;
  std::optional<std::string> where;       // "current" when absent
  std::optional<std::string> transition;  // "typed" when absent
};
struct Back {};
struct Forward {};
struct Reload {};
struct Home {};
struct Rescan {};
struct Explain { std::optional<std::string> engine; };
struct AllowOnce {};
struct Correct {
  std::string head;
  std::optional<bool> label;
};
struct SiteRule {
  std::string rule;
  bool on = false;
};
struct SitePermissions {
  uint64_t tab = 0;
  std::string origin;
  uint32_t req = 0;
};
struct SitePermission {
  uint64_t tab = 0;
  std::string origin;
  std::string kind;
  std::string state;
  uint32_t req = 0;
};
struct SiteClearData {
  uint64_t tab = 0;
  std::string origin;
  uint32_t req = 0;
};
struct SetKey {
  std::string provider;
  std::string key;
};
struct Tour {
  std::string id;
  uint32_t version = 0;
  std::string status;
};
struct SerpShow { std::string host; };
struct Overlay { bool open = false; };
struct FocusPage {};
struct Shortcut {
  std::string action;
  std::optional<base::json> index;  // kept as sent ("3" stays a string)
};
struct ReportBug {};
struct OpenExternal { std::string target; };
}  // namespace ui

// In declared order: the variant's index is the command's number.
using UiCommand = std::variant<ui::Ready, ui::Clock, ui::WindowDrag, ui::Viewport, ui::Navigate, ui::Back, ui::Forward,
                               ui::Reload, ui::Home, ui::Rescan, ui::Explain, ui::AllowOnce, ui::Correct, ui::SiteRule,
                               ui::SitePermissions, ui::SitePermission, ui::SiteClearData, ui::SetKey, ui::Tour,
                               ui::SerpShow, ui::Overlay, ui::FocusPage, ui::Shortcut, ui::ReportBug, ui::OpenExternal>;

// The wire names, in declared order.
inline constexpr std::array<std::string_view, 25> kUiCommandNames = {
    "ready",  "clock",      "window_drag", "viewport",   "navigate",         "back",           "forward",
    "reload", "home",       "rescan",      "explain",    "allow_once",       "correct",        "site_rule",
    "site_permissions",     "site_permission",           "site_clear_data",  "set_key",        "tour",
    "serp_show",            "overlay",     "focus_page", "shortcut",         "report_bug",     "open_external"};

// The command of a parsed chrome message, or an error whose message is one of "missing field `f`",
// "unknown variant `x`, expected one of `ready`, ...", "invalid type: ..., expected ..." or
// "invalid value: ..., expected ...". Changes no state.
base::Result<UiCommand> decode_ui_command(base::json message);

// The repeat-to-confirm gate: the last key and the time of the last unconfirmed request.
class RepeatGate {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kWindow{5};
  // True when the previous unconfirmed call presented the same key at most 5 s before `now` (or `now` lies
  // before it); that disarms the gate. Otherwise the gate is armed for this key at `now`.
  bool confirm(uint64_t key, Instant now);

 private:
  uint64_t key_ = 0;
  std::optional<Instant> armed_at_;
};

// The calling thread's gate (only the main thread uses it).
bool confirm_by_repeat(uint64_t key, RepeatGate::Instant now);

// The notice shown when the gate is armed for opening a private page in the default browser.
inline constexpr std::string_view kPrivatePageRepeatNotice =
    "Your default browser will keep this private page in its history. Press again to open it there.";

}  // namespace quorvel::chrome
