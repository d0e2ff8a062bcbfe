#include "library/history_recorder.h"

#include <algorithm>
#include <iterator>

#include "library/history_url.h"
#include "store/history.h"
#include "store/stored_values.h"

namespace quorvel::library {

std::optional<std::string_view> stored_transition(Transition t) {
  switch (t) {
    case Transition::Typed: return "typed";
    case Transition::Link: return "link";
    case Transition::Bookmark: return "bookmark";
    case Transition::History: return "history";
    case Transition::Restore:
    case Transition::Reload: return std::nullopt;
  }
  return std::nullopt;
}

void HistoryRecorder::post_history_job() {
  const store::ProfileStore* db = host_.store();
  if (db == nullptr) return;
  store::expire_old_visits_once(*db, std::max<int64_t>(host_.now_ms(), 0));
}

void HistoryRecorder::purge(int64_t now) {
  std::erase_if(recent_visits_, [now](const auto& entry) { return now - entry.second.at_ms >= kRepeatWindowMs; });
}

void HistoryRecorder::record_visit(const VisitEvent& event) {
  post_history_job();
  if (!host_.setting_enabled("history_enabled")) return;
  std::optional<TabFacts> tab = host_.tab(event.tab);
  if (!tab && !event.is_private.has_value()) return;  // closed, and nothing says it was an ordinary tab
  if ((tab && tab->is_private) || event.is_private.value_or(false)) return;

  auto form = normalize_history_url(event.address);
  if (!form) return;
  int64_t now = host_.monotonic_ms();
  purge(now);
  auto transition = stored_transition(event.transition);
  if (!transition) return;
  auto found = recent_visits_.find(event.tab);
  if (found != recent_visits_.end() && found->second.url == form->url) return;
  recent_visits_[event.tab] = Recent{form->url, now};

  std::optional<std::string> title = tab ? tab->title : event.title;
  std::string canonical = title ? store::join_words(*title) : std::string();
  const store::ProfileStore* db = host_.store();
  if (db == nullptr) return;
  store::store_visit_job(*db, std::move(form->url), std::move(form->host), std::move(canonical),
                         std::string(*transition), std::max<int64_t>(host_.now_ms(), 0));
}

}  // namespace quorvel::library
