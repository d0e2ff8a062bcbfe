#include "library/command_bar.h"

#include <cstdio>

#include "base/utf8.h"
#include "chrome/helpers.h"
#include "library/history_url.h"
#include "store/stored_values.h"
#include "text/unicode.h"
#include "url/predicates.h"

namespace quorvel::library {

namespace {

using base::json;

std::string cut_title(std::string_view title) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < title.size() && chars < kMaxItemTitleChars; ++chars) {
    pos += base::decode_utf8(title, pos).len;
  }
  return base::replace_invalid_utf8(title.substr(0, pos));
}

bool listable(const std::string& url, const std::vector<std::string>& seen) {
  if (url.size() > kMaxHistoryUrlBytes || !url::is_http_url(url)) return false;
  return std::find(seen.begin(), seen.end(), url) == seen.end();
}

}  // namespace

std::vector<std::string> command_query_words(std::string_view trimmed) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    auto ch = base::decode_utf8(trimmed, pos);
    if (base::is_unicode_white_space(ch.cp)) {
      if (!current.empty()) words.push_back(store::unicode_lower(current));
      current.clear();
    } else {
      current.append(trimmed.substr(pos, ch.len));
    }
    pos += ch.len;
  }
  if (!current.empty()) words.push_back(store::unicode_lower(current));
  return words;
}

std::vector<TabCandidate> match_tabs(const std::vector<TabCandidate>& tabs, const std::vector<std::string>& words) {
  std::vector<TabCandidate> out;
  for (const auto& tab : tabs) {
    if (tab.active || (tab.title.empty() && tab.url.empty())) continue;
    const std::string text = store::unicode_lower(tab.title + " " + tab.url);
    bool all = true;
    for (const auto& w : words) all = all && text.find(w) != std::string::npos;
    if (!all) continue;
    out.push_back(tab);
    if (out.size() == kMaxTabMatches) break;
  }
  return out;
}

json command_bar_items(const std::vector<TabCandidate>& tabs, const store::Suggestions& hits) {
  json items = json::array();
  std::vector<std::string> seen;
  for (const auto& t : tabs) {
    if (!t.url.empty()) seen.push_back(t.url);
    items.push_back({{"kind", "tab"}, {"tab", t.id}, {"title", cut_title(t.title)}, {"url", t.url},
                     {"private", t.is_private}});
  }
  int bookmarks = 0;
  for (const auto& b : hits.bookmarks) {
    if (bookmarks == store::kMaxBookmarkSuggestions) break;
    if (!listable(b.url, seen)) continue;
    seen.push_back(b.url);
    items.push_back({{"kind", "bookmark"}, {"title", cut_title(b.title)}, {"url", b.url}});
    ++bookmarks;
  }
  int history = 0;
  for (const auto& h : hits.history) {
    if (history == store::kMaxHistorySuggestions) break;
    if (!listable(h.url, seen)) continue;
    seen.push_back(h.url);
    items.push_back({{"kind", "history"}, {"title", cut_title(h.title)}, {"url", h.url}, {"visited_ms", h.last_visit_ms}});
    ++history;
  }
  return items;
}

void CommandBar::post_results(uint32_t req, json items) {
  host_.post_to_chrome(json{{"type", "command.results"}, {"items", std::move(items)}, {"req", req}});
}

void CommandBar::handle_command_bar(const json& command) {
  auto bad = [](const char* why) { std::fprintf(stderr, "ignored command bar message: %s\n", why); };
  if (!command.is_object() || command.value("cmd", json()) != "command.query") return bad("unknown cmd");
  auto q = command.find("q");
  auto r = command.find("req");
  if (q == command.end() || !q->is_string()) return bad("\"q\" must be a text");
  if (r == command.end() || !r->is_number_integer() || (!r->is_number_unsigned() && r->get<int64_t>() < 0) ||
      r->get<uint64_t>() > UINT32_MAX) {
    return bad("\"req\" must be an unsigned 32-bit integer");
  }
  const uint32_t req = static_cast<uint32_t>(r->get<uint64_t>());
  std::string trimmed(text::trim_white_space(q->get_ref<const std::string&>()));
  if (trimmed.size() > kMaxCommandQueryBytes) return;
  const uint64_t generation = store::command_bar_generation().fetch_add(1) + 1;
  auto words = command_query_words(trimmed);
  if (words.empty()) return post_results(req, json::array());
  auto tabs = match_tabs(host_.tab_candidates(), words);
  const store::ProfileStore* db = host_.store();
  if (db == nullptr) return post_results(req, command_bar_items(tabs, {}));
  store::suggest_job(*db, std::move(trimmed), generation,
                     [weak = weak_from_this(), tabs = std::move(tabs), req](store::ContextRef,
                                                                            store::SuggestOutcome outcome) mutable {
                       if (auto self = weak.lock()) self->on_command_bar_matches({req, std::move(tabs), std::move(outcome)});
                     });
}

void CommandBar::on_command_bar_matches(CommandBarMatches matches) {
  if (matches.outcome.stale) return;  // overtaken: a newer query is answered instead
  store::Suggestions hits;
  if (!matches.outcome.lists) {
    std::fprintf(stderr, "command bar lookup failed: %s\n", matches.outcome.lists.error().to_string().c_str());
  } else {
    hits = std::move(*matches.outcome.lists);
  }
  post_results(matches.req, command_bar_items(matches.tabs, hits));
}

}  // namespace quorvel::library
