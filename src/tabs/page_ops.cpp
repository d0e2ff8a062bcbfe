// Small page-side operations: the snapshot intake before analysis, the page's address, the secret-field
// question, copies of the tab's address and report.
#include "base/json.h"
#include "chrome/script_namespace.h"
#include "library/history_url.h"
#include "tabs/model.h"
#include "url/predicates.h"
#include "url/url.h"

namespace quorvel::tabs {

void TabModel::on_page_snapshot(TabId id, PageSnapshot snapshot, uint64_t page_key) {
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
  tab->page.snapshot_expected = false;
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
  if (!host_.hand_to_scan_pool(id, std::move(snapshot), std::move(headers), token, tab->page.load_gen)) {
    // Only a ticket waits: the page's next snapshot of the same content must be taken again.
    tab->page.pending_snapshot_key.reset();
  }
}

void TabModel::on_view_address(TabId id, const std::string& address) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !tab->webview || !tab->committed || tab->navigation_pending || address == tab->url ||
      !url::is_http_url(address)) {
    return;
  }
  TabsHost* host = &host_;
  uint64_t load_gen = tab->page.load_gen;
  static const std::string kAsk =
      chrome::with_script_namespace("window.__quorvelAddressChanged ? window.__quorvelAddressChanged() : null");
  (void)tab->webview->evaluate_for_result(kAsk, [host, id, address, load_gen](std::string json_text) {
    auto parsed = base::parse_json(json_text);
    if (!parsed || !parsed->is_string() || parsed->get_ref<const std::string&>() != address) return;
    host->post_task([id, address, load_gen](TabModel& m) { m.follow_page_address(id, address, load_gen); });
  });
}

void TabModel::follow_page_address(TabId id, const std::string& address, uint64_t load_gen) {
  Tab* tab = tab_entry(id);
  // Still the same document, and no navigation has begun since it was asked.
  if (tab == nullptr || !tab->webview || tab->page.load_gen != load_gen || tab->navigation_pending ||
      tab->url == address || tab->webview->url() != address) {
    return;
  }
  auto before = url::Url::parse(tab->url);
  auto after = url::Url::parse(address);
  if (!before || !after || before->origin() != after->origin()) return;  // a document changes only its path
  tab->url = address;
  ++tab->navigation_count;
  host_.record_visit(id, address, NavTransition::Link, tab->is_private);
  post_navigation_state(id);
  post_tab_state(id);
  host_.update_window_title();
  host_.schedule_session_save();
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
