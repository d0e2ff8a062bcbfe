// Small page-side operations: the snapshot intake before analysis, the page's address, the secret-field
// question, copies of the tab's address and report.
#include "library/history_url.h"
#include "tabs/model.h"
#include "url/predicates.h"
#include "url/url.h"

namespace quorvel::tabs {

void TabModel::on_page_snapshot(TabId id, const PageSnapshot& snapshot, uint64_t page_key) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr || tab->navigation_pending || tab->navigation_error || !tab->webview) return;
  if (std::string now = tab->webview->url(); !now.empty() && host_.is_search_page(now)) return;
  if (tab->page.pending_snapshot_key == page_key && tab->page.skip_reason == verdict::kNotSkipped) return;
  const app::Settings& s = host_.settings();
  auto form = library::normalize_history_url(snapshot.url);
  if (tab->page.pending_snapshot_key != page_key && s.content_search && s.history_enabled && !snapshot.sign_in &&
      !tab->is_private && form) {
    host_.store_page_text(form->url, snapshot.text);
  }
  // An address the page changed by its own script reaches history once, as a link.
  if (snapshot.url != tab->page.document_url && url::is_http_url(tab->page.document_url) && form) {
    auto current = library::normalize_history_url(tab->url);
    if (!url::is_http_url(tab->url) || !current || current->url != form->url) {
      host_.record_visit(id, snapshot.url, NavTransition::Link, tab->is_private);
    }
  }
  uint64_t token = host_.next_sequence();
  tab->page.document_url = snapshot.url;
  tab->url = snapshot.url;
  tab->page.skip_reason = verdict::kNotSkipped;
  tab->page.scan_token = token;
  tab->page.pending_snapshot_key = page_key;
  post_if_current(id, base::json{{"type", "scanning"}, {"tab", id}, {"url", snapshot.url}});
  post_navigation_state(id);
  post_tab_state(id);
  tab = tab_entry(id);
  if (tab == nullptr) return;
  std::vector<std::pair<std::string, std::string>> headers;
  if (auto parsed = url::Url::parse(snapshot.url)) {
    std::string origin = parsed->origin();
    for (const auto& record : tab->origin_records) {
      if (record.origin == origin) {
        headers = record.pairs;
        break;
      }
    }
  }
  if (!host_.hand_to_scan_pool(id, snapshot, std::move(headers), token, tab->page.load_gen)) {
    // Only a ticket waits: the page's next snapshot of the same content must be taken again.
    tab->page.pending_snapshot_key.reset();
  }
}

TabModel::UrlMatch TabModel::tab_url_is(TabId id, const std::string& address) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !tab->webview) return UrlMatch::Unknown;
  std::string now = tab->webview->url();
  if (now.empty()) return UrlMatch::No;
  return now == address ? UrlMatch::Yes : UrlMatch::No;
}

void TabModel::read_page_if_no_secret_fields(TabId id, std::move_only_function<void(bool)> then) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !tab->webview) return;
  static constexpr std::string_view kNoSecretFields =
      "!document.querySelector('input[type=password],input[autocomplete=one-time-code],input[autocomplete^=cc-]')";
  (void)tab->webview->evaluate_for_result(std::string(kNoSecretFields),
                                          [then = std::move(then)](const std::string& json) mutable { then(std::string_view(json) == "true"); });
}

std::optional<std::string> TabModel::bookmarkable_tab_url(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !url::is_http_url(tab->url)) return std::nullopt;
  return tab->url;
}

std::shared_ptr<const analysis::ProvenanceReport> TabModel::tab_report(TabId id) {
  Tab* tab = tab_entry(id);
  return tab == nullptr ? nullptr : tab->page.report;
}

}  // namespace quorvel::tabs
