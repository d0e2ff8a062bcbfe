// What page judging needs of the tab model and its neighbours, as one small interface that the browser's
// tab model implements (and tests fake). Everything here is called on the main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "analysis/fusion/engine_state.h"
#include "analysis/report/provenance_report.h"
#include "base/json.h"
#include "chrome/shortcuts.h"
#include "verdict/gate_seam.h"
#include "verdict/page_report.h"
#include "verdict/privacy_notes.h"
#include "verdict/site_verdict.h"
#include "verdict/tab_registry.h"

namespace quorvel::verdict {

// A tab's gate: 0 "open", 1 "checking" (the page waits for its verdict), 2 "blocked".
enum class GateState : uint8_t { open = kGateOpen, checking = kGateChecking, blocked = kGateBlocked };

// Why a page is not scanned; 4 is none. 3: the scan ended without a report ("unreadable").
inline constexpr uint8_t kSkipReasonUnreadable = kSkipUnreadable;
inline constexpr uint8_t kSkipReasonNone = kNotSkipped;

// The engines kept per page, in their fixed order.
enum EngineSlot : std::size_t { kClaudeEngine = 0, kOpenAiEngine = 1, kLocalModelEngine = 2 };
inline constexpr std::array<std::string_view, 3> kEngineNames = {"claude", "openai", "local_model"};

// The verdict fields a tab's page state keeps; the tab model owns the record, page judging fills it. The
// gate's fields (and the last "blocked" gate's verdict) are the gate seam's.
struct PageVerdict : GatePage {
  std::shared_ptr<const analysis::ProvenanceReport> report;
  uint64_t report_scan_token = 0;  // the scan the stored report answers
  uint64_t construction_hash = 0;
  // A scan of this document saw a password field: it stays a sign-in page for agents until the tab loads
  // another, whatever later scans of a page that hid the field or changed its type say.
  bool sign_in_seen = false;
  OrmikState site_check = analysis::EngineOff{};  // Ormik
  std::array<analysis::EngineState, 3> engines = {analysis::EngineOff{}, analysis::EngineOff{}, analysis::EngineOff{}};
};

// What the handlers read of a tab, copied out at the moment of asking.
struct TabFacts {
  std::string url;  // the current address
  uint64_t load_gen = 0;
  uint64_t scan_token = 0;
  GateState gate = GateState::open;
  uint8_t skip_reason = kSkipReasonNone;
  std::optional<uint64_t> pending_snapshot_key;
  bool has_web_view = false;
  bool is_private = false;
  bool loading = false;
  bool pending_navigation = false;
  bool navigation_error = false;
  bool not_scored = false;      // held back from scoring by a "no_score" rule
  bool has_serp_state = false;  // a search-results state exists for the page
};

// The hosts of the two site rules, lower-cased, without trailing dots: the instance's one record.
using SiteRuleSets = SiteRuleHosts;

// The settings the handlers read.
struct VerdictSettings {
  bool local_auto = false;         // check pages with the local model automatically
  bool local_model_chosen = false; // a local model is set
  bool claude_auto = false;        // check pages with the cloud assistant automatically
};

class TabVerdictState {
 public:
  virtual ~TabVerdictState() = default;

  // ---- the tab model ----
  virtual std::optional<TabFacts> tab_facts(TabId tab) const = 0;
  // The tab's verdict fields; nullptr without the tab.
  virtual PageVerdict* page_verdict(TabId tab) = 0;
  // The active tab of the current instance, if any.
  virtual std::optional<TabId> active_tab() const = 0;
  // Whether the tab is the active tab of the instance on screen.
  virtual bool is_active_visible_tab(TabId tab) const = 0;
  // The document of the tab's current address is ready: mark it, tell the chrome, go on with the load.
  virtual void on_document_ready(TabId tab) = 0;
  // A decoded snapshot and its page key, for the tab's snapshot intake (which submits the scan job).
  virtual void on_page_snapshot(TabId tab, PageSnapshot snapshot, uint64_t page_key) = 0;
  virtual void close_tab(TabId tab) = 0;
  virtual void run_shortcut_if_allowed(TabId tab, chrome::ShortcutAction action, uint8_t index,
                                       std::string_view text) = 0;
  // The tab's state message ({"type":"tab", ...} with the verdict and score from tab_json).
  virtual void post_tab_state(TabId tab) = 0;
  // Runs a script in the tab's page web view (already namespaced); errors are ignored.
  virtual void evaluate_in_tab(TabId tab, std::string script) = 0;
  // Runs `then` on the main thread after `delay`.
  virtual void start_timer(std::chrono::milliseconds delay, std::function<void()> then) = 0;
  virtual void post_to_chrome(base::json message) = 0;
  virtual void startup_trace_mark(std::string_view name) = 0;
  virtual VerdictSettings settings() const = 0;
  virtual SiteRuleSets& site_rules() = 0;
  // The active tab's site message and content filter configuration.
  virtual void post_active_site_state() = 0;
  // A verdict of the tab's page is published: the page counts as read today (once a page).
  virtual void count_page_read(TabId) {}

  // ---- the gate and visibility half of the verdict seam ----
  virtual void post_gate_state(TabId tab, GateState state) = 0;
  virtual void set_tab_gate_state(TabId tab, uint8_t skip_reason) = 0;

  // ---- the engines ----
  // Ormik's start state after an applied analysis (reads and clears the tab's rescan flag).
  virtual void prepare_ormik_state(TabId tab) = 0;
  virtual void cloud_privacy_note(TabId tab, bool asked) = 0;
  virtual void schedule_local_model_check(TabId tab, bool automatic) = 0;

  // ---- verdict presentation ----
  // The gate side of the same tabs; null when the instance has no tab model.
  virtual GateTabs* gate_tabs() = 0;
  // Records the page of a (non-private) tab in the instance's verdict memory under its verdict url.
  virtual void remember_page_verdict(TabId tab, const std::string& url, const SiteVerdict& verdict) = 0;
  // Hands the page's content filter its configuration again.
  virtual void configure_content_filter(TabId tab) = 0;
};

}  // namespace quorvel::verdict
