// The one interface through which the tab model drives a tab's page web view. The shell puts a WebKitGTK
// view behind it; tests use a recording fake. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/proc_info.h"

namespace quorvel::tabs {

struct PageRect {
  double x = 0, y = 0, width = 0, height = 0;
};

class PageView {
 public:
  virtual ~PageView() = default;
  // Starts loading the address; an error when the request could not even be made.
  virtual base::Status load_url(const std::string& url) = 0;
  virtual void load_html(const std::string& html) = 0;
  virtual void reload() = 0;
  // Stops the load in progress, so a page that has not committed never runs.
  virtual void stop_loading() {}
  // The model has handled the latest load start (and perhaps stopped it): the page may now commit.
  virtual void take_load_start() {}
  // The load's start is not taken yet, yet a response of at most `max_bytes` may go on.
  virtual void let_small_response_go_on(uint64_t /*max_bytes*/) {}
  virtual void go_back() = 0;
  virtual void go_forward() = 0;
  virtual bool can_go_back() = 0;
  virtual bool can_go_forward() = 0;
  // The current address, empty when there is none.
  virtual std::string url() = 0;
  // Shows or hides the view; either ends a hold.
  virtual void set_visible(bool visible) = 0;
  // Keeps the page running as the page on screen while nothing of it is drawn or reachable: the user's
  // own page waiting for its verdict, which its scripts must still be able to judge.
  virtual void hold() { set_visible(false); }
  // While set, the page's own navigations and downloads are refused (a page behind its blocking gate).
  virtual void set_page_actions_held(bool /*held*/) {}
  // While set, nothing the page's documents request leaves (a page blocked after it was shown).
  virtual void set_page_network_held(bool /*held*/) {}
  virtual void set_bounds(const PageRect& rect) = 0;
  virtual void set_zoom(double level) = 0;
  virtual void focus() = 0;
  // Runs a script in the main frame, in the browser's own script world where the page scripts that report
  // to the browser live (the page's own scripts see none of it), and drops its result.
  virtual base::Status evaluate(const std::string& script) = 0;
  // Loads the view's current history entry again (the page a start page was put over).
  virtual void go_to_current_entry() { reload(); }
  // Runs a script as `evaluate` does; `done` later gets the value as JSON text (empty when the script gave
  // nothing or failed). Not called while the view holds scripts back until its first page has loaded.
  virtual base::Status evaluate_for_result(const std::string& script,
                                           std::move_only_function<void(std::string json_text)> done) = 0;
  // Runs a script in the page's own world, for the browser's own pages (the new-tab page) whose scripts
  // live there.
  virtual base::Status evaluate_in_page_world(const std::string& script) { return evaluate(script); }
  // Who the web process that shows the page is, learnt from that process (its pid inside its own pid
  // namespace); `done` may run later (on the main thread) and gets nothing when the page cannot answer.
  virtual void web_process_id(std::move_only_function<void(std::optional<platform::NamespacedPid>)> done) {
    done(std::nullopt);
  }
  // Whether the view has the keyboard focus of its window.
  virtual bool has_focus() { return true; }
  // The view is about to go for a rest: its web process is to end with it, not to be kept for reuse.
  virtual void end_process_on_close() {}
};

}  // namespace quorvel::tabs
