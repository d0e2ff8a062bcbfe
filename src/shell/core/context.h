// shell/core: what every wiring uses and nothing above it: `BrowserContext` and instance state, the GLib main
// loop with its events and routing, the chrome queue and view, timers, the dispatcher's table, the day's
// counters, the page still, the main window, WebKit glue, the test hook, the headless display, the browser
// lock, incoming links and profile windows; and the seams through which one wiring reaches another
// (tab_access.h, agent_access.h, instance_access.h, verdict_access.h, chrome_ready.h, settings_commit.h,
// services.h), which the wiring that owns the state answers. It includes no wiring.
//
// BrowserContext: the one record of browser state on the main thread. It holds the state of the current
// instance in place and parks every other instance's state; switching instances swaps the two. Only the
// main thread ever sees it; workers post tasks that receive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/state_file.h"
#include "base/instance.h"
#include "base/json.h"
#include "shell/core/event_proxy.h"
#include "shell/core/events.h"
#include "store/corrections.h"
#include "store/db_thread.h"
#include "verdict/correction_index.h"
#include "verdict/local_engine_state.h"
#include "verdict/privacy_notes.h"
#include "verdict/site_verdict.h"
#include "webview/host.h"

namespace quorvel::shell {

// The tab model of an instance with its page-view factory (shell/tabs/tabs_wiring.cpp).
struct TabsWiring;
// The scan pool and the verdict handlers' view of the tabs (shell/verdict/verdict_wiring.cpp).
struct VerdictWiring;
// The page tools with their hosts and the performance sampler (shell/pagetools/shell_page_tools_host.cpp).
struct PageToolsWiring;
// The coding-session pane: its CLI connection and Claude page (shell/session/session_pane.h).
struct SessionPane;

using Instant = std::chrono::steady_clock::time_point;  // CLOCK_MONOTONIC on Linux

struct InstanceServices;
struct ShellServices;


// A tab as far as the shell's routing needs it; the tab model fills in the rest.
struct Tab {
  bool has_webview = true;
};

// The fields that belong to one browser instance; switching instances swaps this whole record.
struct InstanceState {
  // A separate instance's own website data store, held while it is open (first, so it goes last); Personal
  // has none here and uses the default store.
  std::optional<webview::DataStore> data_store;
  std::optional<TabId> active_tab;
  std::map<TabId, Tab> tabs;
  app::AppState app_state;
  std::optional<store::ProfileStore> db;
  std::optional<std::string> startup_notice;
  app::DeferredStateSave state_save;
  EventProxy event_proxy;
  std::optional<std::filesystem::path> session_path;
  // A deferred session save is armed; the restore of this instance has run.
  bool session_save_pending = false;
  bool session_restored = false;
  // A saved instance restored at start-up behind the shown one gets its tabs back after the chrome is
  // ready (or when it is shown); until then its session.json is not written over.
  bool session_deferred = false;
  // The page area the chrome last reported, in its CSS pixels; page web views are laid out in it.
  struct { double x = 0, y = 0, width = 0, height = 0; } page_area;
  bool page_area_usable = false;
  // The user's verdict corrections and site rules, read from the database at start-up.
  verdict::CorrectionIndex corrections;
  verdict::SiteRuleHosts site_rule_hosts;
  // The run-long memory of page and host verdicts, the hosts whose hidden search results the user chose to
  // see, the engines' answers and the local model's results by analysis key; none of it is saved.
  verdict::VerdictMemory verdict_memory;
  std::unordered_set<std::string> revealed_serp_hosts;
  verdict::EngineCaches engine_caches;
  verdict::LocalResultCache local_cache;
  // The instance's library and local AI (shell/services.h), made on first use.
  std::shared_ptr<InstanceServices> services;
  std::shared_ptr<TabsWiring> tabs_wiring;
  std::shared_ptr<SessionPane> session_pane;
  // Tabs whose owning agent task was displaced by the user or another task: clean-up keeps them.
  std::unordered_set<TabId> retained_tabs;
};

// Adds a notice shown once, as an error notice, when the instance's state first reaches the chrome; one that
// is already waiting stays first.
inline void add_startup_notice(InstanceState& inst, const std::string& notice) {
  inst.startup_notice = inst.startup_notice ? *inst.startup_notice + " " + notice : notice;
}

// One row of the instances table: an instance known to this run, open or closed, Personal included.
struct InstanceEntry {
  // The parked state of an open instance that is not current; null for the current instance (its state is
  // the context's) and for a closed one. Switching exchanges this handle with the context's.
  std::unique_ptr<InstanceState> state;
  std::string name;
  // The agent task that opened the instance; never saved.
  std::optional<std::string> task_connection;
  // The data profile number naming the instance's folder; 0 for Personal.
  uint64_t profile = 0;
  bool closed = false;
  bool deleting = false;
  // The deletion run's own marks, never saved.
  bool deletion_running = false;
  bool deletion_done = false;
  bool forget_when_deleted = false;
};

struct TimerEntry {
  Task action;
  uint64_t instance = 0;
};
// Ordered by deadline, then by arming order.
using TimerTable = std::map<std::pair<Instant, uint64_t>, TimerEntry>;

// Serialized messages waiting for the main chrome and for the detached sidebar's chrome. One borrower at a
// time: a second borrow while one is active is a programming error.
class ChromeQueue {
 public:
  struct Lists {
    std::vector<std::string> main;
    std::vector<std::string> sidebar;
  };
  class Borrow {
   public:
    explicit Borrow(ChromeQueue& q);
    ~Borrow();
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    Lists& operator*() { return q_.lists_; }
    Lists* operator->() { return &q_.lists_; }

   private:
    ChromeQueue& q_;
  };
  Borrow borrow() { return Borrow(*this); }

 private:
  Lists lists_;
  bool borrowed_ = false;
};

// Handlers of the event kinds whose subsystems fill them in (page messages, loads, scan results, the gate,
// chrome commands); an empty slot drops the event.
struct EventHandlers {
  std::function<void(BrowserContext&, event::PageIpc&)> page_ipc;
  std::function<void(BrowserContext&, event::PageShortcut&)> page_shortcut;
  std::function<void(BrowserContext&, event::PageLoad&)> page_load;
  std::function<void(BrowserContext&, event::ScanResult&)> scan_result;
  std::function<void(BrowserContext&, event::GateRecheck&)> gate_recheck;
  // The main chrome's "ready", after its "init" message; the page area or an overlay changed.
  std::function<void(BrowserContext&)> chrome_ready;
  std::function<void(BrowserContext&)> page_area_changed;
  // Chrome commands by namespace ("tab", "find", ...), the bare "settings" command, and the bare commands
  // the shell does not carry out itself; each takes the whole parsed command.
  std::map<std::string, std::function<void(BrowserContext&, base::json&)>, std::less<>> namespaces;
  // Namespaces whose commands are read again from their text by a stricter reader (a field given twice
  // refuses the command); these take precedence over `namespaces`.
  std::map<std::string, std::function<void(BrowserContext&, std::string_view body)>, std::less<>> raw_namespaces;
  std::function<void(BrowserContext&, base::json&)> settings;
  std::function<void(BrowserContext&, base::json&)> ui_command;
};

struct BrowserContext {
  BrowserContext();
  // The current instance's state; never null.
  std::unique_ptr<InstanceState> inst;
  // Every instance of this run by id, ascending, Personal (0) always present; open instances other than
  // the current one park their state in their row.
  std::map<uint64_t, InstanceEntry> instances;
  uint64_t current_instance = 0;
  // The instance shown in the window (saved as "active").
  uint64_t visible_instance = 0;
  uint64_t next_instance_id = 1;
  // Why instances.json could not be opened at start (no permission): then it is never written over.
  std::optional<std::string> instances_file_refused;
  uint64_t sequence_counter = 0;
  // Instances whose saved tabs wait to be restored, in restore order.
  std::vector<uint64_t> deferred_sessions;

  TimerTable timers;
  ChromeQueue chrome_queue;
  // Evaluates one delivery script in the main chrome and in the detached sidebar's chrome.
  std::function<void(std::string script)> eval_in_chrome;
  std::function<void(std::string script)> eval_in_sidebar;
  bool sidebar_window_open = false;
  // Sees every delivered batch and every chrome command (the test build's hook); empty otherwise.
  std::function<void(const std::vector<std::string>& messages)> observe_delivery;
  std::function<void(std::string_view body)> observe_command;
  // Opens an address handed over by a second launch in the Personal instance; false when it could not.
  std::function<bool(BrowserContext&, const std::string& url)> open_link;
  // Shows and focuses the main window.
  std::function<void()> show_window;

  EventHandlers handlers;
  std::shared_ptr<VerdictWiring> verdict_wiring;
  std::shared_ptr<PageToolsWiring> page_tools;
  // The seams towards later subsystems and the shell's shared services (shell/services.h).
  std::shared_ptr<ShellServices> services;
  // Steps of shut-down that later subsystems add (sessions and instances, control files), run in order.
  std::vector<std::function<void(BrowserContext&)>> exit_steps;
  // Steps run after every event the loop handled, before delivery (the sidebar window follows its setting).
  std::vector<std::function<void(BrowserContext&)>> after_event_steps;
  // Ends the loop once shut-down has run (the browser quits the application).
  std::function<void(int status)> end_loop;

  int32_t clock_offset_min = 0;
  bool headless = false;
  bool chrome_overlay_open = false;
  // The main window's content size in points once GTK has allocated it; 0 before.
  int content_width = 0, content_height = 0;
  // The chrome has reported a page area ("viewport"): from then on its reports alone lay out page views.
  bool chrome_reported_page_area = false;
  // The chrome page was loaded again for a language chosen in Settings: once ready it shows Settings at
  // that choice again instead of the user losing their place.
  bool reopen_language_settings = false;
  bool quit_requested = false;
  bool shut_down = false;
};

// The id of the instance on whose behalf main-thread code runs; 0 at thread start.
uint64_t current_instance_marker();

// Sets the marker for its lifetime and restores the earlier value, also when the scope ends by an exception.
// The marker is the thread's current instance of base/instance.h, which the control service reads too.
using InstanceMarkerScope = base::CurrentInstanceScope;

// Open: the current instance, or a row with a parked state.
bool instance_exists(const BrowserContext& ctx, uint64_t instance);
// The state of an open instance, current or parked; null for a closed or unknown one.
InstanceState* instance_state(BrowserContext& ctx, uint64_t instance);
const InstanceState* instance_state(const BrowserContext& ctx, uint64_t instance);
// Enters an open instance with a fresh, empty parked state (replacing a row of the same id that is not
// current) and gives its row.
InstanceEntry& add_parked_instance(BrowserContext& ctx, uint64_t instance, std::string name = {});
// Makes `instance` current (swapping the per-instance state); true at once when it already is, false when
// no such instance exists.
bool switch_instance(BrowserContext& ctx, uint64_t instance);
// The instance whose tab table holds `tab`: the current one first, then the parked ones.
std::optional<uint64_t> instance_of_tab(const BrowserContext& ctx, TabId tab);

// Runs `work` with `instance` current and marked, then switches back to the previously current instance
// unless the work changed the visible instance. False (nothing run) when the instance is gone.
bool run_in_instance(BrowserContext& ctx, uint64_t instance, const std::function<void()>& work);

// The next value of the shared counter behind timer keys, load generations and scan tokens.
uint64_t next_sequence(BrowserContext& ctx);

}  // namespace quorvel::shell
