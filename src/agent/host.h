// What the control service needs from the browser around it, as one small interface the shell implements:
// the folders its records go to, the program's version, the per-instance access facts and the round trip to
// the main loop. The service runs without any window behind this interface in tests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_text.h"
#include "base/thread.h"
#include "image/png.h"

namespace quorvel::tabs {
class TabModel;
}

namespace quorvel::agent {

// What "status" reads of the browser for the current instance, on the main thread.
struct StatusFacts {
  std::optional<uint64_t> active_tab;
  std::optional<std::string> active_title;  // none when private, or sensitive without access
  std::optional<std::string> active_url;
  int64_t tab_count = 0;
  std::string instance_name = "Personal";
  bool agent_background = false;
  bool sleep_tabs = false;
  int64_t sleep_after_minutes = 30;
  bool window_focused = false;
  bool window_visible = false;
  bool headless = false;
  // Trusted input can reach a page here (an X11 display with XTest: clicks in a visible window, clicks
  // and keys on a headless browser's own display).
  bool native_click = false;
  bool agent_profile = false;
  bool allow_sensitive = false;
  bool agent_session_active = false;
  std::optional<uint64_t> cdp_port;
};

// The agent-status record as compact JSON text, and the text of two of its members, which the "status"
// record repeats (each empty when the record lacks it).
struct AgentStatusText {
  std::string record;
  std::string operations;
  std::string controller;
};

class AgentHost {
 public:
  virtual ~AgentHost() = default;

  // The profile folder of the main window (the Personal instance), where "control.json" goes; none without
  // a home folder. Called on the main thread.
  virtual std::optional<std::filesystem::path> main_profile_dir() = 0;
  // The "connections" folder; none when neither QUORVEL_PROFILE_DIR nor a data folder exists.
  virtual std::optional<std::filesystem::path> connections_dir() = 0;
  // The program version written into the records.
  virtual std::string program_version() = 0;
  // Whether the instance's assistant access is on, and whether the user stopped control in its window.
  // Called on the main thread.
  virtual bool assistant_access_enabled(uint64_t instance) = 0;
  virtual bool control_stopped(uint64_t instance) = 0;
  // After a successful start in `instance`: access is recorded on and the chrome told. Main thread.
  virtual void control_started(uint64_t instance) = 0;
  enum class InstanceRun { ran, unavailable, switch_failed };
  // Main thread: runs `body` with `instance` current, switching to it first when it is parked and back
  // afterwards unless the body made another instance the shown one. Unavailable: no such open instance;
  // switch_failed: the switch did not happen. `body` does not run in either case.
  virtual InstanceRun run_in_instance(uint64_t instance, std::move_only_function<void()> body) = 0;
  // The current instance's facts for "status". Main thread.
  virtual StatusFacts status_facts() = 0;
  // The agent-status record shown in the chrome's agent bar, for the current instance. Any thread: it reads
  // only the agent's own locked state.
  virtual base::json agent_status_json() = 0;
  // The same record as compact JSON text, with its "operations" and "controller" members apart. Any thread.
  virtual AgentStatusText agent_status_text() {
    const base::json record = agent_status_json();
    AgentStatusText text;
    base::append_compact(text.record, record);
    if (record.is_object()) {
      if (auto it = record.find("operations"); it != record.end()) base::append_compact(text.operations, *it);
      if (auto it = record.find("controller"); it != record.end()) base::append_compact(text.controller, *it);
    }
    return text;
  }
  // Queues `job` for the main thread with `instance` current there; false when the main loop has ended
  // (the job is then dropped unrun). Any thread.
  virtual bool post_to_main(uint64_t instance, base::Job job) = 0;

  // --- The current instance's tabs and window, for the tab commands. Main thread. ---
  // The current instance's tab model; null while it has none.
  virtual tabs::TabModel* tab_model() { return nullptr; }
  // The window shows the current instance.
  virtual bool instance_visible() { return true; }
  virtual bool headless() { return false; }
  // The chrome has reported a usable page area and the window is larger than 1 by 1.
  virtual bool viewport_ready() { return true; }
  virtual bool agent_background() { return false; }
  // Shows the window and gives the active tab the keyboard.
  virtual void show_window_and_focus() {}
  virtual void post_to_chrome(base::json) {}
  // A session of `task` (none: of no task) begins on `tab` in the current instance: an instance opened for
  // another task, and that task's tab, are no longer the task's alone.
  virtual void release_foreign_ownership(std::optional<uint64_t> /*tab*/, const std::optional<std::string>& /*task*/) {}
  // The instance's name; "Personal" for one the instance table doesn't hold.
  virtual std::string instance_name(uint64_t) { return "Personal"; }
  // Switches the agent's cursor over the tab's page view on ("start") or off ("stop"), when it has a view.
  virtual void cursor_call(uint64_t /*tab*/, std::string_view /*method*/) {}
  // Moves the agent's cursor over the tab's page view to a point of the page's viewport (CSS pixels, with
  // the viewport size they were measured in), as a pointer or a text caret, with a ring when `pulse`.
  struct CursorPoint {
    double x = 0, y = 0, viewport_width = 0, viewport_height = 0;
    bool pulse = false, text = false;
  };
  virtual void cursor_move(uint64_t /*tab*/, const CursorPoint&) {}
  // --- A tab's page, for the page commands. Main thread; `tab` is a tab of the current instance with a
  // page view. Each `done` is called at most once, later on the main thread (or at once on an early error).
  // Awaits the value of `expression` in the page's own world, where the page's globals are: only an
  // agent's own expression runs there. `done` gets the JSON text of {"ok": value} or {"err": message}, or
  // an error text.
  virtual void call_async_in_page(uint64_t /*tab*/, std::string /*expression*/,
                                  std::function<void(base::Result<std::string>)> done) {
    done(base::fail("This page cannot run scripts right now."));
  }
  // The same in the browser's own script world, where the bridge, the cursor and the ruler live: the page
  // shares the document with it but none of its globals or prototypes, so it can neither watch nor forge
  // what runs there.
  virtual void call_async_in_browser_world(uint64_t /*tab*/, std::string /*expression*/,
                                           std::function<void(base::Result<std::string>)> done) {
    done(base::fail("This page cannot run scripts right now."));
  }
  // Runs `body`, an async function body returning a string, in the browser's world; `done` gets that
  // string as it is (no JSON around it), or an error text.
  virtual void call_text_in_page(uint64_t /*tab*/, std::string /*body*/,
                                 std::function<void(base::Result<std::string>)> done) {
    done(base::fail("This page cannot run scripts right now."));
  }
  // The visible region of the page as a PNG in standard base64.
  virtual void snapshot_png(uint64_t /*tab*/, std::function<void(base::Result<std::string>)> done) {
    done(base::fail("This page cannot be captured right now."));
  }
  // The same region as the engine drew it, 8-bit RGBA: the tiles of a full-page capture, which are stitched
  // and encoded once rather than each encoded and decoded again.
  virtual void snapshot_pixels(uint64_t /*tab*/, std::function<void(base::Result<image::Rgba8>)> done) {
    done(base::fail("This page cannot be captured right now."));
  }
  // The whole document drawn at once, 8-bit RGBA; a host that cannot fails, and the capture goes by tiles.
  virtual void snapshot_document_pixels(uint64_t /*tab*/, std::function<void(base::Result<image::Rgba8>)> done) {
    done(base::fail("This page cannot be captured whole."));
  }
  // A trusted left click at a point of the page's viewport (CSS pixels, with the viewport size the point
  // was measured in): true when delivered, false when the view's state allows none (the DOM click runs
  // instead), or the refusal.
  struct ClickPoint {
    double x = 0, y = 0, viewport_width = 0, viewport_height = 0;
  };
  virtual std::expected<bool, std::string> native_click(uint64_t /*tab*/, const ClickPoint&) { return false; }
  // The pointer moved to that point as a click would move it, pressing nothing, so the page sees it arrive
  // before the press: none when no native click could be delivered, else whether the page is to see it
  // arrive (a pointer already there is moved from a pixel beside it, so that it does).
  virtual std::expected<std::optional<bool>, std::string> native_pointer(uint64_t /*tab*/, const ClickPoint&) {
    return std::optional<bool>{};
  }
  // Trusted key strokes into the page that has the focus in `tab`: a named key ("Enter", "ArrowDown", "F5",
  // the names the press tool takes) or one character, each with its modifiers held.
  struct KeyStroke {
    std::string named;  // empty for a character
    char32_t character = 0;
    bool ctrl = false, shift = false, alt = false, meta = false;
  };
  // What went out: nothing (`applied` false: the view's state allows no trusted keys, the page's own
  // events run instead), or the first `sent` strokes with `releases` key releases among them; the rest go
  // in a later call, once the page has seen these. No strokes ends a typing call: what of it is still on
  // its way to the page is dropped.
  struct KeysSent {
    bool applied = false;
    size_t sent = 0;
    size_t releases = 0;
  };
  virtual std::expected<KeysSent, std::string> native_keys(uint64_t /*tab*/, const std::vector<KeyStroke>&) {
    return KeysSent{};
  }
  // A run of text put in by the engine's own text input where the focus is, as an input method puts text
  // in (trusted "beforeinput" and "input", no key events): false when the view takes no trusted input.
  virtual std::expected<bool, std::string> native_text(uint64_t /*tab*/, const std::string& /*text*/) { return false; }
  // The "viewport" command's device emulation in `tab` (already resolved): `done` gets the result record
  // or an error text, at once or once the chrome has laid the frame out.
  virtual void emulate_device(uint64_t /*tab*/, const base::json& /*args*/,
                              std::function<void(std::expected<base::json, std::string>)> done) {
    done(std::unexpected(std::string("Device emulation is not available in this browser.")));
  }
  // The page ruler script for the design arguments.
  virtual std::string ruler_script(const base::json& /*args*/) { return "({unavailable: true})"; }
  // What the "report" command reads of a tab: its report record, its search-result labels, and the facts
  // that choose a note when it has neither.
  struct ReportFacts {
    bool known = false;          // the tab table holds the tab
    base::json report;           // null when none
    base::json serp_labels;      // null when none
    std::string skip_reason;     // "sensitive", "password", "by_you", "unreadable", or empty
    std::string url;
    bool search_page = false;
    bool hide_ai_sites = false;
    std::string gate = "open";   // "open", "checking", "blocked_ai", "warned_spoof"
  };
  virtual ReportFacts report_facts(uint64_t /*tab*/) { return {}; }
};

}  // namespace quorvel::agent
