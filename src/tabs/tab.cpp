#include "tabs/tab.h"

#include "chrome/sensitive.h"
#include "url/predicates.h"

namespace quorvel::tabs {

void remember_origin_record(std::vector<OriginRecord>& list, OriginRecord record) {
  std::erase_if(list, [&](const OriginRecord& r) { return r.origin == record.origin; });
  list.insert(list.begin(), std::move(record));
  if (list.size() > kMaxOriginRecords) list.resize(kMaxOriginRecords);
}

Tab::Tab(TabId tab_id, bool priv)
    : id(tab_id), is_private(priv), shortcut_limiter(std::chrono::seconds(1), 20) {}

void Tab::reset_for_navigation() {
  no_page_url.reset();
  if (committed && !navigation_pending && !navigation_error) {
    backup = PageBackup{url, title, icon, zoom, std::move(page), std::move(origin_records)};
    page = PageState{};
    origin_records.clear();
  } else {
    origin_records.clear();
  }
  navigation_pending = true;
  document_ready = false;
}

bool Tab::restore_previous_page(uint64_t token) {
  if (!backup) return false;
  PageBackup b = std::move(*backup);
  backup.reset();
  url = std::move(b.url);
  title = std::move(b.title);
  icon = std::move(b.icon);
  zoom = b.zoom;
  page = std::move(b.page);
  origin_records = std::move(b.origin_records);
  if (page.load_gen != 0) {
    // The restored page was counted under its old generation; it keeps that count under the new one.
    if (page.read_counted_load_id == page.load_gen) page.read_counted_load_id = token;
    if (page.counted_page_sequence == page.load_gen) page.counted_page_sequence = token;
    if (page.results_counted_marker == page.load_gen) page.results_counted_marker = token;
  }
  page.load_gen = token;
  page.check_flag = false;
  navigation_error.reset();
  pending_url.reset();
  error_document = false;
  loading = false;
  navigation_pending = false;
  document_ready = true;
  pending_transition = NavTransition::None;
  last_good_url = url;
  ++nav_count;
  return true;
}

base::json page_end_text(PageEnd end) {
  switch (end) {
    case PageEnd::Crashed: return "crashed";
    case PageEnd::OutOfMemory: return "memory";
    case PageEnd::None: break;
  }
  return nullptr;
}

void Tab::clear_page_state() {
  webview.reset();
  origin_records.clear();
  loading = document_ready = committed = navigation_pending = false;
  backup.reset();
  no_page_url.reset();
  navigation_error.reset();
  pending_url.reset();
  error_document = sent_can_back = sent_can_forward = false;
  pending_transition = NavTransition::None;
  page = PageState{};
  page.document_url = url;
  last_sent_text.reset();
  load_started_since_request = true;
}

bool Tab::is_plain_web_page() const {
  return !is_private && !pinned && !loading && url::is_http_url(url) && !chrome::is_sensitive_url(url) &&
         page.skip_reason != verdict::kSkipSensitive && page.skip_reason != verdict::kSkipPassword;
}

bool Tab::shows_new_tab_page() const {
  return new_tab_page == kNewTabPageShown && url.empty() && !is_private && !pinned && !loading &&
         !navigation_pending && !navigation_error && !error_document && !pending_url && !no_page_url;
}

}  // namespace quorvel::tabs
