#include "verdict/page_messages.h"

#include <algorithm>

#include "app/plugin_package.h"
#include "chrome/script_namespace.h"
#include "url/predicates.h"
#include "verdict/gate_seam.h"
#include "verdict/page_key.h"
#include "verdict/tab_verdict.h"

namespace quorvel::verdict {
namespace {

constexpr std::string_view kStartScanScript = "window.__quorvelScan && window.__quorvelScan(true)";

// The tab still shows the page whose document (or snapshot) is named `url`: the message's address equals
// the tab's, byte for byte, so a late message of the previous page (or of the same page before a fragment
// change) is not taken for the page now shown.
bool tab_still_at(const TabFacts& facts, std::string_view url) {
  return !facts.navigation_error && facts.url == url;
}

void on_document_ready(TabVerdictState& state, PageMessageHost& host, TabId tab, const DocumentReady& message) {
  auto facts = state.tab_facts(tab);
  if (!facts || !tab_still_at(*facts, message.url)) return;
  auto extra = host.message_tab(tab);
  if (!facts->has_web_view || !extra || !extra->view_url || *extra->view_url != message.url) return;
  host.mark_document_ready(tab, message.snapshot_follows);
  if (message.sign_in) host.mark_sign_in_expected(tab);
  host.post_if_current(tab, base::json{{"type", "document.ready"}, {"tab", tab}, {"url", message.url},
                                       {"loading", facts->loading}});
  host.post_navigation_state(tab);
  state.post_tab_state(tab);
  // Read again: the posts above may not change the tab, but the view could have moved on meanwhile.
  auto now = state.tab_facts(tab);
  auto view = host.message_tab(tab);
  // A page that sends its snapshot itself is not asked for another: the two would be judged one after the
  // other, and the verdict would wait for the second.
  if (now && !message.snapshot_follows && page_scan_wanted(*now, host.agent_session_active()) && view &&
      view->view_url == message.url)
    start_page_scan(state, tab);
}

// Whether a page message about the tab's current page may still act: no navigation waits to commit and
// the page is no error page.
bool page_settled(const TabFacts& facts) { return !facts.pending_navigation && !facts.navigation_error; }

void on_snapshot(TabVerdictState& state, PageMessageHost& host, TabId tab, PageSnapshot snapshot,
                 std::optional<uint64_t> content_key) {
  auto facts = state.tab_facts(tab);
  if (!facts || !page_settled(*facts) || !tab_still_at(*facts, snapshot.url)) return;
  if (PageVerdict* page = state.page_verdict(tab); page && snapshot.sign_in) page->sign_in_seen = true;
  // Full screen lets a page draw over everything: one whose field for a secret is inside, or drawn over,
  // the element in full screen leaves it before that field is judged, and is not let in again. A field
  // elsewhere on the page (a login box beside a video) leaves the video's full screen alone.
  if (GateTabs* gates = state.gate_tabs(); gates && (snapshot.secret_field || snapshot.fullscreen_field)) {
    GatePage* page = gates->gate_page(tab);
    if (page && snapshot.secret_field) page->secret_field = true;
    if (page && snapshot.fullscreen_field) page->fullscreen_over_field = true;
    if (snapshot.fullscreen_field) gates->end_page_fullscreen(tab);
  }
  // A page held behind its gate keeps its verdict until the user chooses: whatever the hidden page turns
  // into, it cannot judge its way out (one that turned clean while hidden would open the gate, then be
  // blocked again once shown, over and over).
  if (facts->gate == GateState::blocked) return;
  auto extra = host.message_tab(tab);
  std::string verdict_url = extra && !extra->verdict_url.empty() ? extra->verdict_url : facts->url;
  // The user's "no_score" rule comes first: such a page is not judged even when it asks for a password.
  if (auto site = url::normalized_host(verdict_url); site && host_in_rule_set(state.site_rules().no_score, *site)) {
    state.set_tab_gate_state(tab, kSkipByYou);
    return;
  }
  if (snapshot.sign_in && !host.app_settings().spoof_warn) {
    state.set_tab_gate_state(tab, kSkipPassword);
    return;
  }
  // A page that draws what the scan cannot read may ask for anything there: held while the rest is judged,
  // which shows it when nothing read asks for a sign-in and holds it as not judged otherwise.
  if (GateTabs* gates = state.gate_tabs()) {
    if (GatePage* page = gates->gate_page(tab)) page->unread_sign_in_words = snapshot.unread && snapshot.sign_in_words;
    hold_unreadable_page(*gates, tab, snapshot.unread);
  }
  uint64_t key = content_key ? *content_key : *deliver_scan_outcome(PageReport{snapshot});
  state.on_page_snapshot(tab, std::move(snapshot), key);
}

void on_snapshot_skipped(TabVerdictState& state, TabId tab) {
  auto facts = state.tab_facts(tab);
  if (!facts || !page_settled(*facts)) return;
  if (PageVerdict* page = state.page_verdict(tab)) page->sign_in_seen = true;
  state.set_tab_gate_state(tab, kSkipPassword);
}

void on_youtube_ai_allow(TabVerdictState& state, PageMessageHost& host, TabId tab, const YoutubeAiAllow& message) {
  auto facts = state.tab_facts(tab);
  if (facts && facts->is_private) return;
  app::Settings& settings = host.app_settings();
  if (!settings.youtube_ai_labels) return;
  auto& channels = settings.youtube_ai_allowed_channels;
  if (std::ranges::find(channels, message.channel) != channels.end()) return;
  app::Settings before = settings;
  if (app::is_valid_channel_ref(message.channel) && channels.size() < kMaxAllowedChannels)
    channels.push_back(message.channel);
  // Committed also when nothing was added, so the chrome's settings record is always the saved one.
  host.commit_settings(before);
}

void on_shortcut(TabVerdictState& state, TabId tab, const PageShortcut& message) {
  auto facts = state.tab_facts(tab);
  // Only a page without a web address (the new-tab page) may ask, and only for the address field.
  if (!facts || message.action != chrome::ShortcutAction::FocusAddress || url::is_http_url(facts->url)) return;
  // What was typed into the new-tab page's own field goes on in the address field.
  std::string_view text = facts->url.empty() ? std::string_view(message.text) : std::string_view();
  state.run_shortcut_if_allowed(tab, message.action, message.index, text);
}

void on_close_self(TabVerdictState& state, PageMessageHost& host, TabId tab) {
  auto extra = host.message_tab(tab);
  // A page may close only a tab that another page opened.
  if (extra && extra->has_opener) state.close_tab(tab);
}

}  // namespace

void handle_page_message(TabVerdictState& state, PageMessageHost& host, TabId tab, PageReport message,
                         std::optional<uint64_t> content_key) {
  std::visit(
      [&](auto&& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Highlight>) host.highlight(tab, std::move(m));
        else if constexpr (std::is_same_v<T, DocumentReady>) on_document_ready(state, host, tab, m);
        else if constexpr (std::is_same_v<T, PageSnapshot>) on_snapshot(state, host, tab, std::move(m), content_key);
        else if constexpr (std::is_same_v<T, SnapshotSkipped>) on_snapshot_skipped(state, tab);
        else if constexpr (std::is_same_v<T, Serp>) host.serp(tab, std::move(m.message));
        else if constexpr (std::is_same_v<T, SerpShow>) host.serp_show(tab, std::move(m.host));
        else if constexpr (std::is_same_v<T, YoutubeAiAllow>) on_youtube_ai_allow(state, host, tab, m);
        else if constexpr (std::is_same_v<T, LocalMedia>) host.local_media(tab, std::move(m));
        else if constexpr (std::is_same_v<T, PageShortcut>) on_shortcut(state, tab, m);
        else if constexpr (std::is_same_v<T, Favicon>) host.favicon(tab, std::move(m.href));
        else if constexpr (std::is_same_v<T, CloseSelf>) on_close_self(state, host, tab);
      },
      std::move(message));
}

bool page_scan_wanted(const TabFacts& tab, bool agent_session_active) {
  if (tab.pending_snapshot_key || tab.skip_reason != kSkipReasonNone) return false;
  return tab.gate == GateState::checking || (agent_session_active && !tab.is_private);
}

std::string start_page_scan_script(std::string_view ns) {
  return chrome::with_script_namespace(kStartScanScript, ns);
}

void start_page_scan(TabVerdictState& state, TabId tab) {
  auto facts = state.tab_facts(tab);
  if (!facts || !facts->has_web_view) return;
  // The page scripts live in the browser's own script world, where the tab's view evaluates.
  state.evaluate_in_tab(tab, chrome::with_script_namespace(kStartScanScript));
}

}  // namespace quorvel::verdict
