// What the search-result labels, the content filter and the image checks need of the browser around them:
// the tab table, the instance's verdict memory, site rules and corrections, the chrome and the page views.
// The shell implements it over its context; tests use a fake. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "app/settings.h"
#include "app/state_file.h"
#include "base/json.h"
#include "verdict/search_page.h"
#include "verdict/site_verdict.h"
#include "verdict/tab_registry.h"

namespace quorvel::verdict {

// The image-check state of a committed page (fresh at every commit).
struct ImageCheckState {
  bool running = false;
  uint64_t epoch = 0;
  uint32_t sent = 0;
};

// The per-page state these Parts keep on a tab; the tab model holds one in its committed page state and
// replaces it with a fresh one at every committed navigation.
struct TabPresentation {
  std::optional<SerpState> serp;
  // The (nav, hidden count) last added to today's results_hidden.
  uint64_t serp_counted_nav = 0;
  uint32_t serp_counted_hidden = 0;
  ImageCheckState images;
};

// What the presentation handlers read of a tab, copied out of the tab model (the page-judging handlers
// read their own TabFacts through TabVerdictState).
struct PresentedTabFacts {
  TabId id = 0;
  uint64_t nav = 0;
  bool is_private = false;
  std::string url;  // the verdict url
  std::optional<std::string> navigation_error;
  bool has_web_view = false;
  std::optional<std::string> view_url;  // WebView::url; none when it has none or cannot be read
  bool has_report = false;
  bool sign_in = false;  // the report saw a password field
};

class PresentationHost;
using PresentationTask = std::function<void(PresentationHost&)>;
// Posts a task to the main loop from any thread; false when the loop has ended (the task is dropped).
using PresentationPoster = std::function<bool(PresentationTask)>;

class PresentationHost {
 public:
  virtual ~PresentationHost() = default;
  virtual std::optional<PresentedTabFacts> tab_facts(TabId id) const = 0;
  virtual TabPresentation* tab_presentation(TabId id) = 0;
  virtual const app::Settings& settings() const = 0;
  virtual VerdictMemory& memory() = 0;
  virtual const SiteRuleHosts& site_rules() const = 0;
  virtual HostCorrections host_corrections(std::string_view host) const = 0;
  virtual bool host_is_exempt(std::string_view url) const = 0;
  virtual std::unordered_set<std::string>& revealed_serp_hosts() = 0;
  // The active tab of this instance, and whether this instance is the one the chrome shows.
  virtual std::optional<TabId> active_tab() const = 0;
  virtual bool is_shown_instance() const = 0;
  virtual void post_to_chrome(base::json message) = 0;
  virtual void post_tab_state(TabId id) = 0;
  // Evaluates a page script (still written with the "__quorvel" prefix) in the tab's view, in the injected
  // scripts' world, after putting the run's namespace in place of the prefix. Never waits for a result.
  virtual void evaluate_page_script(TabId id, std::string script) = 0;
  virtual app::DayCounts& today() = 0;
  virtual int32_t utc_offset_minutes() const = 0;  // as last reported by the chrome, -840 to 840
  virtual int64_t now_ms() const = 0;
  virtual void arm_ui_timer() = 0;
  virtual void refresh_today_all_tabs() = 0;
  virtual PresentationPoster task_poster() = 0;
};

}  // namespace quorvel::verdict
