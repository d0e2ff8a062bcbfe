// What sending and opening hand-offs need of the browser around them: the tabs of the current instance and
// their pages (HandoffTabs), and the instance table with the instance commands (HandoffInstances). The shell
// implements both over its tab model; tests use fakes. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "continuity/handoff.h"

namespace quorvel::handoff {

using TabId = uint64_t;

// One tab as sending reads it.
struct SendableTab {
  TabId id = 0;
  bool is_private = false;
  bool pinned = false;
  bool resting = false;  // no web view
  std::string url;
  std::string title;
  std::string scan_state;  // "sensitive", "password", "by_you", "unreadable", "open" or empty
  bool sign_in = false;    // the page analysis found a sign-in page
  std::optional<std::string> continuity_id;
  std::optional<std::string> group_name;  // the name of the strip group the tab belongs to
};

// An entry of the instance table. The user's own instance ("Personal") has none.
struct InstanceInfo {
  uint64_t id = 0;
  std::string name;
  bool closed = false;
  uint64_t data_profile = 0;  // the instance whose website data it uses; its own id as a rule
};

class HandoffTabs {
 public:
  virtual ~HandoffTabs() = default;
  virtual uint64_t current_instance() = 0;
  // The instance shown in the window.
  virtual uint64_t visible_instance() = 0;
  virtual std::optional<InstanceInfo> instance(uint64_t id) = 0;
  virtual std::optional<TabId> active_tab() = 0;
  // Pinned tabs, then the others, each in strip order.
  virtual std::vector<TabId> ordered_tab_ids() = 0;
  // None when the tab is not in the current instance's table.
  virtual std::optional<SendableTab> tab(TabId id) = 0;
  virtual void set_continuity_id(TabId id, const std::string& continuity_id) = 0;
  // The tab's address when it is http or https.
  virtual std::optional<std::string> bookmarkable_tab_url(TabId id) = 0;
  virtual bool tab_is_private(TabId id) = 0;
  // Evaluates `script` as an awaited expression in the tab's page; `done` gets the wrapper's JSON text
  // ({"ok": value} or {"err": message}) or a failure, once.
  virtual void run_page_script(TabId id, std::string_view script, std::function<void(base::Result<std::string>)> done) = 0;
  // Writes the current instance's session file now, on this thread.
  virtual void save_session_now() = 0;
  // A one-shot timer in the current instance's timer table.
  virtual void arm_instance_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) = 0;
};

// A tab of the current instance as opening reads it.
struct InstanceTab {
  TabId id = 0;
  std::string url;
  bool is_private = false;
  std::optional<std::string> continuity_id;
};

class HandoffInstances {
 public:
  virtual ~HandoffInstances() = default;
  virtual std::vector<InstanceInfo> instances() = 0;
  // The id the next new instance gets.
  virtual uint64_t next_instance_id() = 0;
  virtual uint64_t current_instance() = 0;
  virtual uint64_t visible_instance() = 0;
  // The instances' own commands ("instance.new", "instance.select", "instance.reopen", "instance.rename");
  // they report their own failures.
  virtual void instance_command(const base::json& command) = 0;
  // Whether this system can give an instance website data of its own.
  virtual bool can_create_instances() { return true; }

  // --- The current instance's tabs ---
  virtual std::vector<InstanceTab> tabs() = 0;
  virtual std::size_t group_count() = 0;
  // A new resting tab at the end of the strip (a pinned one at the end of the pinned tabs).
  virtual TabId insert_tab(const continuity::Page& page, const std::string& continuity_id) = 0;
  virtual void remove_tab(TabId id) = 0;
  virtual void create_group(const std::vector<TabId>& ids, const std::string& name) = 0;
  virtual bool has_session_path() = 0;
  virtual base::Status write_session_now() = 0;
  virtual void post_tab_list() = 0;
  virtual void activate_tab(TabId id) = 0;
};

}  // namespace quorvel::handoff
