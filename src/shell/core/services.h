// The shell's seams towards subsystems that plug in later, and the per-instance services it runs itself.
//
// `TabQueries` is what the library, the local AI and the performance panel ask of the tab model; the tab
// model fills it in, and until it does every member answers as for an unknown tab (no tab, no active
// tab, nothing to revert). `SubsystemCalls` are the start-up and exit calls into later subsystems (the
// session, instances, scan workers, updates, continuity, the agent's control files), each one a named slot
// that its subsystem fills; an empty slot does nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/fusion/engine_state.h"
#include "base/json.h"
#include "library/file_launcher.h"
#include "library/library_host.h"
#include "localai/local_host.h"
#include "shell/core/context.h"

namespace quorvel::app {
class PerfSampler;
}
namespace quorvel::library {
class Knowledge;
class Library;
}
namespace quorvel::webview {
class WebView;
}
typedef struct _GtkWindow GtkWindow;

namespace quorvel::shell {

struct TabQueries {
  // Library.
  std::function<std::optional<library::TabFacts>(BrowserContext&, TabId)> tab_facts;
  std::function<std::optional<std::string>(BrowserContext&)> active_tab_url;
  std::function<std::optional<std::string>(BrowserContext&)> active_tab_title;
  std::function<void(BrowserContext&)> focus_active_tab;
  std::function<void(BrowserContext&)> forget_recent_titles;
  std::function<std::vector<library::TabCandidate>(BrowserContext&)> tab_candidates;
  // Returns the tab to its previous page after its navigation turned into a download.
  std::function<void(BrowserContext&, TabId, const std::string& address)> revert_tab_navigation;
  // The open tabs' verdicts follow changed site rules and corrections.
  std::function<void(BrowserContext&)> refresh_verdicts;
  // The "tabs" member of the "perf" message; an empty array without it.
  std::function<base::json(BrowserContext&)> perf_tabs;
  // Local AI.
  std::function<std::optional<localai::CurrentPage>(BrowserContext&)> current_page;
  std::function<std::optional<localai::TabPage>(BrowserContext&, uint64_t tab)> tab_page;
  std::function<std::optional<analysis::EngineState>(BrowserContext&, uint64_t tab)> tab_local_state;
  std::function<std::optional<analysis::ClaudeResult>(BrowserContext&, const std::string& page_key)>
      cached_local_result;
  std::function<void(BrowserContext&, uint64_t tab, analysis::EngineState)> set_tab_local_state;
  std::function<void(BrowserContext&, uint64_t tab, const std::string& page_id, const std::string& page_key,
                     analysis::EngineState)>
      finish_tab_local_state;
};

struct SubsystemCalls {
  std::function<void(BrowserContext&)> start_scan_workers;
  std::function<void(BrowserContext&, const std::optional<std::string>& url)> restore_session;
  std::function<void(BrowserContext&)> restore_instances;
  std::function<void(BrowserContext&, uint64_t instance)> activate_instance;
  std::function<void(BrowserContext&)> restore_instance_on_start;
  std::function<void(BrowserContext&)> schedule_update_check;
  std::function<void(BrowserContext&)> load_continuity_state;
  // Exit steps, in this order.
  std::function<void(BrowserContext&)> save_instances_on_exit;
  std::function<void(BrowserContext&)> unregister_control_files;
  // Leaving the current instance (run with it current when it is closed and, for every open instance, at
  // exit), after its running work was stopped: the sidebar window's rectangle kept, its website data cleared
  // when history is off, its state saved (the sidebar window fills it).
  std::function<void(BrowserContext&)> sync_window_scale_factor;
  // Runs the loop until the website-data clears of those steps have ended, within a bound; false when some
  // were still running.
  std::function<bool(BrowserContext&)> wait_for_website_data_clears;
  // Stops the current instance's running work: the flags its workers watch are raised (the local AI's
  // canvas fills it).
  std::function<void(BrowserContext&)> stop_instance_work;
};

struct UpdateWiring;

struct ShellServices {
  TabQueries tabs;
  SubsystemCalls calls;
  // The main window, parent of the shell's dialogs; null while there is none.
  std::function<GtkWindow*()> main_window;
  // Personal's website data store (the default one, which the chrome's view is on); none while there is
  // none. A separate instance uses its own: see `current_data_store`.
  std::function<std::optional<webview::DataStore>()> default_data_store;
  // The interface language changed: the menu and the chrome pages are built again in it.
  std::function<void(BrowserContext&)> language_changed;
  std::shared_ptr<app::PerfSampler> perf;
  // Keyboard focus to the chrome's web view (a gate is drawn there); whether the detached sidebar window
  // is the desktop's active window.
  std::function<void()> focus_chrome_view;
  // Keyboard focus to the detached sidebar window's chrome web view, while that window is open.
  std::function<void()> focus_sidebar_chrome_view;
  // The main window's chrome web view; null while there is none.
  std::function<webview::WebView*()> chrome_web_view;
  std::function<bool()> sidebar_window_active;
  // Makes the launcher that opens and reveals downloaded files; the desktop's (GIO) when unset.
  std::function<std::unique_ptr<library::FileLauncher>()> file_launcher;
  // The self-update's host and controller (shell/update/update_wiring.cpp); null until install_update.
  std::shared_ptr<UpdateWiring> update;
};

// The current instance's website data store: its own for a separate instance, the default one for Personal.
std::optional<webview::DataStore> current_data_store(BrowserContext& ctx);

// The context's services, made on first use.
ShellServices& services(BrowserContext& ctx);

class ShellLibraryHost;
class ShellLocalAiHost;
class ShellCanvasHost;
class ShellKnowledgeHost;

// The library and the local AI of one instance, made when the instance first uses them.
struct InstanceServices {
  InstanceServices();
  ~InstanceServices();
  std::unique_ptr<ShellLibraryHost> library_host;
  std::unique_ptr<library::Library> library;
  std::unique_ptr<ShellLocalAiHost> local_host;
  std::unique_ptr<ShellCanvasHost> canvas_host;
  // Highlights and the knowledge map, over library_host (declared after it so they go first).
  std::unique_ptr<ShellKnowledgeHost> knowledge_host;
  std::unique_ptr<library::Knowledge> knowledge;
};

// The current instance's library and local AI host.
library::Library& library_of(BrowserContext& ctx);
// Whether a download runs in any open instance, the current one or a parked one: tabs of every instance
// stay awake meanwhile.
bool download_in_progress_anywhere(BrowserContext& ctx);
localai::LocalAiHost& local_ai_of(BrowserContext& ctx);

}  // namespace quorvel::shell
