/*
 * Turns a tab into the object the chrome shows for it, either as a JSON value or directly as text,
 * and maps icons and group colours to short wire names. Both writers start from tab_facts, which
 * derives the host, the pin mismatch and the verdict, so these values agree whichever form is
 * sent. Nothing here changes the tab or keeps state between calls. The two writers must be edited
 * together: a key added to one belongs in the other as well.
 */
#include "tabs/tab_json.h"

#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "analysis/fusion/fusion.h"
#include "base/json_text.h"
#include "base/siphash.h"
#include "url/predicates.h"
#include "verdict/tab_verdict.h"

namespace quorvel::tabs {
namespace {

// Indexed by the numeric value of GroupColor in both directions, so the order must follow the
// enum: value 1 is written as "blue", and "blue" is read back as value 1.
constexpr std::array<std::string_view, 9> kColourNames = {"grey", "blue", "red", "yellow", "green",
                                                          "pink", "purple", "cyan", "orange"};

// Indexed by the level of the fused verdict, 0 to 2.
constexpr std::array<std::string_view, 3> kLevelNames = {"likely_ai", "possibly_ai", "unlikely_ai"};

}  // namespace

std::string tab_icon_key(std::string_view icon) {
  base::SipHasher13 h;
  // The closing 0xFF byte is part of the hashed input; leaving it out would change the keys.
  h.write(icon).write_u8(0xFF);
  // Padding with zeros keeps the key at 17 characters: a hash of 0x2a gives "i000000000000002a".
  return fmt::format("i{:016x}", h.finish());
}

std::string_view group_color_name(GroupColor colour) {
  // The bounds check is what gives a value outside the table, such as 9, an empty name instead of
  // a read past the end.
  auto i = static_cast<std::size_t>(colour);
  return i < kColourNames.size() ? kColourNames[i] : std::string_view();
}

// Compares the word with each name in turn and casts the matching position back to the enum;
// "Blue" matches none and ends as Unset.
GroupColor parse_group_color(std::string_view word) {
  for (std::size_t i = 0; i < kColourNames.size(); ++i) {
    if (kColourNames[i] == word) return static_cast<GroupColor>(i);
  }
  return GroupColor::Unset;
}

namespace {

// What the chrome shows of a tab beyond its own fields: the pin's host test and the page's verdict.
struct TabFacts {
  std::optional<std::string> host;
  bool off_pin = false;
  // The views in this struct point at string literals or the constant name tables, so they stay
  // valid however long the facts are kept.
  std::optional<std::string_view> verdict;  // null in the message when absent
  std::optional<uint8_t> score;
  bool spoof_warn = false;  // the page impersonates a brand: its badge warns of that first
  // What the chrome's reading of the gravest finding rests on (all absent without a report): the
  // mass-produced level and score, the impersonation score and the person's words on the site.
  std::optional<std::string_view> slop_level;
  std::optional<uint8_t> slop_score, spoof_score;
  std::optional<verdict::HostCorrections> corrections;
};

constexpr std::array<std::string_view, 3> kSlopLevelNames = {"none", "some", "high"};

// Fills the host and pin test for every tab, then takes the first verdict that applies: skipped,
// search results, report. Score, levels and corrections are set only in the report case, so a
// skipped page that still holds a report sends them as null. With none of the three, the verdict
// itself stays absent.
TabFacts tab_facts(const Tab& tab, bool is_search_page, const verdict::HostCorrections& corrections) {
  TabFacts f;
  f.host = url::url_host(tab.url);
  if (tab.pinned && tab.pin_url) {
    auto pin_host = url::url_host(*tab.pin_url);
    // Both hosts must be readable for a mismatch: a tab pinned at a.example and now on b.example
    // is off its pin, while an address without a host leaves the flag false.
    f.off_pin = pin_host && f.host && *pin_host != *f.host;
  }
  if (tab.page.skip_reason != verdict::kNotSkipped) {
    // The search-page flag counts only for a tab that has an address; stored search results are
    // enough by themselves.
    f.verdict = "skipped";
  } else if (tab.page.serp || (!tab.url.empty() && is_search_page)) {
    f.verdict = "serp";
  } else if (tab.page.report) {
    analysis::FusedVerdict fused = verdict::fuse_page_verdict(tab.page);
    // The clamp keeps the index inside the table: level 1 reads "possibly_ai", and 2 or anything
    // above reads "unlikely_ai".
    f.verdict = kLevelNames[std::min<std::size_t>(fused.level, 2)];
    f.score = fused.score;
    const analysis::ProvenanceReport& report = *tab.page.report;
    f.spoof_warn = report.spoof.warn;
    f.slop_level = kSlopLevelNames[std::min<std::size_t>(report.slop.level, 2)];
    f.slop_score = report.slop.score;
    f.spoof_score = report.spoof.score;
    // The caller's corrections are passed on only alongside a report; otherwise the message
    // carries null for them.
    f.corrections = corrections;
  }
  return f;
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) base::append_json_string(out, *text);
  else out += "null";
}

void append_optional_number(std::string& out, const std::optional<uint8_t>& value) {
  // The byte is promoted to int by to_string, so 65 is written as the digits 65 and not as a
  // character.
  out += value ? std::to_string(*value) : std::string("null");
}

void append_optional_view(std::string& out, const std::optional<std::string_view>& text) {
  if (text) base::append_json_string(out, *text);
  else out += "null";
}

base::json optional_number(const std::optional<uint8_t>& value) { return value ? base::json(*value) : base::json(nullptr); }

}  // namespace

// Absent values become explicit nulls, so the object has the same keys for every tab. A tab
// without a page view is reported as discarded, and the icon is sent as its hash key, not as its
// text.
base::json tab_json(const Tab& tab, bool is_search_page, const verdict::HostCorrections& corrections) {
  TabFacts f = tab_facts(tab, is_search_page, corrections);
  base::json out = base::json::object();
  out["corrections"] = f.corrections ? verdict::corrections_json(*f.corrections) : base::json(nullptr);
  out["discarded"] = tab.webview == nullptr;
  out["document_ready"] = tab.document_ready;
  out["error_document"] = tab.error_document;
  out["host"] = f.host ? base::json(*f.host) : base::json(nullptr);
  out["icon"] = tab.icon ? base::json(tab_icon_key(*tab.icon)) : base::json(nullptr);
  out["id"] = tab.id;
  out["loading"] = tab.loading;
  out["navigation_error"] = tab.navigation_error ? base::json(*tab.navigation_error) : base::json(nullptr);
  out["off_pin"] = f.off_pin;
  out["opener"] = tab.opener ? base::json(*tab.opener) : base::json(nullptr);
  out["pinned"] = tab.pinned;
  out["private"] = tab.is_private;
  out["score"] = f.score ? base::json(*f.score) : base::json(nullptr);
  out["slop_level"] = f.slop_level ? base::json(*f.slop_level) : base::json(nullptr);
  out["slop_score"] = optional_number(f.slop_score);
  out["spoof_score"] = optional_number(f.spoof_score);
  out["spoof_warn"] = f.spoof_warn;
  out["title"] = tab.title;
  out["url"] = tab.url;
  out["verdict"] = f.verdict ? base::json(*f.verdict) : base::json(nullptr);
  return out;
}

// Each fragment after the first brings its own leading comma and quoted key, so a new key has to
// be inserted whole at its alphabetical place. Free text such as the title and address must go
// through append_json_string, since a raw quote in it would break the object.
void append_tab_json_text(std::string& out, const Tab& tab, bool is_search_page,
                          const verdict::HostCorrections& corrections) {
  TabFacts f = tab_facts(tab, is_search_page, corrections);
  // Keys in the order the JSON value's dump writes them (sorted).
  out += "{\"corrections\":";
  // The corrections are the one nested value, so they are still built as JSON and dumped compactly
  // into place.
  out += f.corrections ? base::dump_compact(verdict::corrections_json(*f.corrections)) : std::string("null");
  out += ",\"discarded\":";
  append_bool(out, tab.webview == nullptr);
  out += ",\"document_ready\":";
  append_bool(out, tab.document_ready);
  out += ",\"error_document\":";
  append_bool(out, tab.error_document);
  out += ",\"host\":";
  append_optional_string(out, f.host);
  out += ",\"icon\":";
  if (tab.icon) base::append_json_string(out, tab_icon_key(*tab.icon));
  else out += "null";
  out += ",\"id\":";
  out += std::to_string(tab.id);
  out += ",\"loading\":";
  append_bool(out, tab.loading);
  out += ",\"navigation_error\":";
  append_optional_string(out, tab.navigation_error);
  out += ",\"off_pin\":";
  append_bool(out, f.off_pin);
  out += ",\"opener\":";
  out += tab.opener ? std::to_string(*tab.opener) : std::string("null");
  out += ",\"pinned\":";
  append_bool(out, tab.pinned);
  out += ",\"private\":";
  append_bool(out, tab.is_private);
  out += ",\"score\":";
  out += f.score ? std::to_string(*f.score) : std::string("null");
  out += ",\"slop_level\":";
  append_optional_view(out, f.slop_level);
  out += ",\"slop_score\":";
  append_optional_number(out, f.slop_score);
  out += ",\"spoof_score\":";
  append_optional_number(out, f.spoof_score);
  out += ",\"spoof_warn\":";
  append_bool(out, f.spoof_warn);
  out += ",\"title\":";
  base::append_json_string(out, tab.title);
  out += ",\"url\":";
  base::append_json_string(out, tab.url);
  out += ",\"verdict\":";
  if (f.verdict) base::append_json_string(out, *f.verdict);
  else out += "null";
  out += '}';
}

}  // namespace quorvel::tabs
