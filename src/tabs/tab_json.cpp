#include "tabs/tab_json.h"

#include <array>

#include <fmt/format.h>

#include "analysis/fusion.h"
#include "base/siphash.h"
#include "url/predicates.h"
#include "verdict/tab_verdict.h"

namespace quorvel::tabs {
namespace {

constexpr std::array<std::string_view, 9> kColourNames = {"grey", "blue", "red", "yellow", "green",
                                                          "pink", "purple", "cyan", "orange"};

constexpr std::array<std::string_view, 3> kLevelNames = {"likely_ai", "possibly_ai", "unlikely_ai"};

}  // namespace

std::string tab_icon_key(std::string_view icon) {
  base::SipHasher13 h;
  h.write(icon).write_u8(0xFF);
  return fmt::format("i{:016x}", h.finish());
}

std::string_view group_color_name(GroupColor colour) {
  auto i = static_cast<std::size_t>(colour);
  return i < kColourNames.size() ? kColourNames[i] : std::string_view();
}

GroupColor parse_group_color(std::string_view word) {
  for (std::size_t i = 0; i < kColourNames.size(); ++i) {
    if (kColourNames[i] == word) return static_cast<GroupColor>(i);
  }
  return GroupColor::Unset;
}

base::json tab_json(const Tab& tab, bool is_search_page) {
  auto host = url::url_host(tab.url);
  bool off_pin = false;
  if (tab.pinned && tab.pin_url) {
    auto pin_host = url::url_host(*tab.pin_url);
    off_pin = pin_host && host && *pin_host != *host;
  }
  base::json verdict = nullptr;
  base::json score = nullptr;
  bool spoof_warn = false;  // the page impersonates a brand: its badge warns of that first
  if (tab.page.skip_reason != verdict::kNotSkipped) {
    verdict = "skipped";
  } else if (tab.page.serp || (!tab.url.empty() && is_search_page)) {
    verdict = "serp";
  } else if (tab.page.report) {
    analysis::FusedVerdict fused = verdict::fuse_page_verdict(tab.page);
    verdict = kLevelNames[std::min<std::size_t>(fused.level, 2)];
    score = fused.score;
    spoof_warn = tab.page.report->spoof.warn;
  }
  base::json out = base::json::object();
  out["discarded"] = tab.webview == nullptr;
  out["document_ready"] = tab.document_ready;
  out["error_document"] = tab.error_document;
  out["host"] = host ? base::json(*host) : base::json(nullptr);
  out["icon"] = tab.icon ? base::json(tab_icon_key(*tab.icon)) : base::json(nullptr);
  out["id"] = tab.id;
  out["loading"] = tab.loading;
  out["navigation_error"] = tab.navigation_error ? base::json(*tab.navigation_error) : base::json(nullptr);
  out["off_pin"] = off_pin;
  out["opener"] = tab.opener ? base::json(*tab.opener) : base::json(nullptr);
  out["pinned"] = tab.pinned;
  out["private"] = tab.is_private;
  out["score"] = score;
  out["spoof_warn"] = spoof_warn;
  out["title"] = tab.title;
  out["url"] = tab.url;
  out["verdict"] = verdict;
  return out;
}

}  // namespace quorvel::tabs
