// Site rules: the user's standing instruction for one host, "always_show" (never gate or hide it) or
// "no_score" (do not judge it). Held per instance as two host sets (SiteRuleHosts), loaded from the profile
// database at start, changed by the chrome's "site_rule" command for the active tab's host, shown through
// the "site" message, emptied with the corrections after browsing data is cleared. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "store/corrections.h"
#include "verdict/site_verdict.h"
#include "verdict/tab_registry.h"

namespace quorvel::verdict {

// The only two rule names accepted anywhere.
bool is_site_rule_name(std::string_view rule);
// Trailing dots dropped, lower-cased: how a stored or typed host enters the sets.
std::string normalize_rule_host(std::string_view host);
// Adds (on) or removes the host in the rule's set; an unknown rule changes nothing. True when a set changed.
bool set_site_rule_host(SiteRuleHosts& rules, std::string_view host, std::string_view rule, bool on);
// The sets from stored rows in their order; rows with another rule are skipped.
SiteRuleHosts site_rule_hosts_from_rows(const std::vector<store::SiteRule>& rows);

// {"type":"site","tab","host","origin","private","rule":{"always_show","no_score"}} for a tab whose verdict
// address is `verdict_url`: host and origin are null when the address has none (origin only for http(s)).
base::json site_message(TabId tab, std::string_view verdict_url, bool is_private, const SiteRuleHosts& rules);

// A tab as the site-rule operations read it.
struct SiteTab {
  std::string verdict_url;
  bool is_private = false;
  bool skipped_by_you = false;  // the page is not scanned because of a no_score rule
  bool has_report = false;
};

// What the site-rule operations need of the current instance; the shell implements it, tests fake it.
class SiteRuleTabs {
 public:
  virtual ~SiteRuleTabs() = default;
  virtual SiteRuleHosts& site_rule_hosts() = 0;
  // The active tab of the current instance.
  virtual std::optional<TabId> active_tab() = 0;
  virtual std::optional<SiteTab> site_tab(TabId tab) = 0;
  virtual void post_to_chrome(base::json message) = 0;
  // The in-page content filter follows the rules.
  virtual void configure_content_filter(TabId tab) = 0;
  // Opens a blocked gate and judges the page again.
  virtual void release_tab_gate(TabId tab) = 0;
  // Drops the report and shows the page as skipped "by_you".
  virtual void skip_by_you(TabId tab) = 0;
  // Ends a "by_you" skip: the skip reason becomes none and the page scan runs again in the page view.
  virtual void end_skip_and_rescan(TabId tab) = 0;
  virtual void post_tab_state(TabId tab) = 0;
  virtual void refresh_tab_verdict(TabId tab) = 0;
  // Stores (on: inserts or renews) or deletes the rule's row by a database job; a stopped database thread
  // drops the job with one standard-error line.
  virtual void store_site_rule(std::string host, std::string rule, bool on) = 0;
  virtual std::unordered_set<std::string>& revealed_serp_hosts() = 0;
  // Empties the corrections held in memory (both maps) and recomputes the learning of the "Likely" line.
  virtual void forget_corrections() = 0;
};

// Reconfigures the tab's content filter, then posts its "site" message when it is the active tab of the
// current instance; for an unknown tab only the filter step runs.
void post_site_state(SiteRuleTabs& tabs, TabId tab);
// After a rule of the tab's host changed: always_show re-judges the page through its gate; no_score on
// skips it "by_you"; no_score off scans a page skipped "by_you" again. Ends with post_site_state.
void apply_site_rule_to_tab(SiteRuleTabs& tabs, TabId tab, std::string_view rule, bool on);
// The chrome's "site_rule" {rule, on} for the active tab: nothing for a private tab or one without a host;
// an unknown rule prints "ignored site rule: unknown rule". The change holds for the running instance even
// when it cannot be stored.
void change_site_rule(SiteRuleTabs& tabs, std::string_view rule, bool on);
// The main-thread end of the start-up read: replaces the sets, posts the active tab's site state and
// re-judges it when it has a report. An error prints "could not read site rules: <error>" and keeps the sets.
void apply_loaded_site_rules(SiteRuleTabs& tabs, base::Result<std::vector<store::SiteRule>> rows);
// After the history or the saved data was cleared: no rules, no revealed search hosts, no corrections.
void forget_site_rules_and_corrections(SiteRuleTabs& tabs);

}  // namespace quorvel::verdict
