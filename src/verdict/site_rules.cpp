#include "verdict/site_rules.h"

#include <cstdio>

#include "base/strings.h"
#include "url/origin.h"
#include "url/predicates.h"
#include "url/url.h"

namespace quorvel::verdict {
namespace {

constexpr std::string_view kAlwaysShow = "always_show";
constexpr std::string_view kNoScore = "no_score";

std::unordered_set<std::string>* rule_set(SiteRuleHosts& rules, std::string_view rule) {
  if (rule == kAlwaysShow) return &rules.always_show;
  if (rule == kNoScore) return &rules.no_score;
  return nullptr;
}

base::json http_origin_of(std::string_view address) {
  if (!url::is_http_url(address)) return nullptr;
  auto parsed = url::Url::parse(address);
  if (!parsed) return nullptr;
  return url::origin_of(*parsed).serialize();
}

}  // namespace

bool is_site_rule_name(std::string_view rule) { return rule == kAlwaysShow || rule == kNoScore; }

std::string normalize_rule_host(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  return base::ascii_lower(host);
}

bool set_site_rule_host(SiteRuleHosts& rules, std::string_view host, std::string_view rule, bool on) {
  auto* set = rule_set(rules, rule);
  if (set == nullptr) return false;
  if (on) return set->emplace(host).second;
  return set->erase(std::string(host)) > 0;
}

SiteRuleHosts site_rule_hosts_from_rows(const std::vector<store::SiteRule>& rows) {
  SiteRuleHosts rules;
  for (const auto& row : rows) set_site_rule_host(rules, normalize_rule_host(row.host), row.rule, true);
  return rules;
}

base::json site_message(TabId tab, std::string_view verdict_url, bool is_private, const SiteRuleHosts& rules) {
  auto host = url::normalized_host(verdict_url);
  return base::json{{"type", "site"},
                    {"tab", tab},
                    {"host", host ? base::json(*host) : base::json(nullptr)},
                    {"origin", http_origin_of(verdict_url)},
                    {"private", is_private},
                    {"rule",
                     {{"always_show", host && is_always_show_host(rules, *host)},
                      {"no_score", host && is_no_score_host(rules, *host)}}}};
}

void post_site_state(SiteRuleTabs& tabs, TabId tab) {
  tabs.configure_content_filter(tab);
  auto facts = tabs.site_tab(tab);
  if (!facts || tabs.active_tab() != tab) return;
  tabs.post_to_chrome(site_message(tab, facts->verdict_url, facts->is_private, tabs.site_rule_hosts()));
}

void apply_site_rule_to_tab(SiteRuleTabs& tabs, TabId tab, std::string_view rule, bool on) {
  if (rule == kAlwaysShow) {
    tabs.release_tab_gate(tab);
  } else if (rule == kNoScore && on) {
    tabs.skip_by_you(tab);
  } else if (rule == kNoScore) {
    if (auto facts = tabs.site_tab(tab); facts && facts->skipped_by_you) {
      tabs.end_skip_and_rescan(tab);
      tabs.post_tab_state(tab);
    }
  }
  post_site_state(tabs, tab);
}

void change_site_rule(SiteRuleTabs& tabs, std::string_view rule, bool on) {
  auto tab = tabs.active_tab();
  auto facts = tab ? tabs.site_tab(*tab) : std::nullopt;
  if (!facts || facts->is_private) return;
  auto host = url::normalized_host(facts->verdict_url);
  if (!host) return;
  if (!is_site_rule_name(rule)) {
    std::fputs("ignored site rule: unknown rule\n", stderr);
    return;
  }
  set_site_rule_host(tabs.site_rule_hosts(), *host, rule, on);
  tabs.store_site_rule(*host, std::string(rule), on);
  apply_site_rule_to_tab(tabs, *tab, rule, on);
}

void apply_loaded_site_rules(SiteRuleTabs& tabs, base::Result<std::vector<store::SiteRule>> rows) {
  if (!rows) {
    std::fprintf(stderr, "could not read site rules: %s\n", rows.error().to_string().c_str());
    return;
  }
  tabs.site_rule_hosts() = site_rule_hosts_from_rows(*rows);
  auto tab = tabs.active_tab();
  if (!tab) return;
  post_site_state(tabs, *tab);
  if (auto facts = tabs.site_tab(*tab); facts && facts->has_report) tabs.refresh_tab_verdict(*tab);
}

void forget_site_rules_and_corrections(SiteRuleTabs& tabs) {
  tabs.site_rule_hosts() = SiteRuleHosts{};
  tabs.revealed_serp_hosts().clear();
  tabs.forget_corrections();
  auto tab = tabs.active_tab();
  if (!tab) return;
  post_site_state(tabs, *tab);
  if (auto facts = tabs.site_tab(*tab); facts && facts->has_report) tabs.refresh_tab_verdict(*tab);
}

}  // namespace quorvel::verdict
