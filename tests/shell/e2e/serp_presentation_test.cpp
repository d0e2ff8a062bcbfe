// The browser's side of search-result labels in a real WebKitGTK view: a results page written by hand is
// shown at a search engine's own address (no network) in a tab of the tab model, with the page scripts as
// the browser injects them; its "serp" message goes through the page-message handler to the shell's
// presentation host, which labels the results from the instance's verdict memory, filled here by hand.
#include <gtest/gtest.h>

#include "shell/core/context.h"
#include "shell/core/webkit_page_view.h"
#include "shell/verdict/shell_presentation_host.h"
#include "tabs/fake_host.h"
#include "verdict/fake_tabs.h"
#include "verdict/page_messages.h"
#include "verdict/page_report.h"
#include "verdict/page_scripts.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::shell {
namespace {

using webview::test::wait_until;

constexpr const char* kResultsAddress = "https://www.bing.com/search?q=garden+tools";

std::string result(const std::string& host, const std::string& title) {
  return "<li class='b_algo'><h2><a href='https://" + host + "/page'>" + title + "</a></h2><p>A snippet about " +
         title + ".</p></li>";
}

struct SerpPresentation : webview::test::ViewTest {
  tabs::testing::FakeHost tabs_host;
  tabs::TabModel model{tabs_host};
  BrowserContext ctx;
  std::vector<webview::IpcRequest> ipc;
  webview::WebView* view = nullptr;
  tabs::TabId tab = 41;

  void open_results_page() {
    webview::WebViewBuilder b;
    b.add_user_script(verdict::search_results_user_script())
        .set_ipc_handler([this](const webview::IpcRequest& r) { ipc.push_back(r); });
    auto page = std::make_unique<WebKitPageView>(build(b));
    view = &page->web_view();
    auto t = std::make_unique<tabs::Tab>(tab, false);
    t->url = kResultsAddress;
    t->nav_count = 3;
    t->webview = std::move(page);
    model.insert_tab(std::move(t), tabs::TabPlacement::top());
    model.active_tab = tab;
    std::string html = "<!doctype html><html><head><title>garden tools - Search</title></head><body>"
                       "<ol id='b_results'>" +
                       result("sloppy.example", "Ten garden tools") + result("honest.example", "Our shed") +
                       result("sloppy.example", "More tools") + "</ol></body></html>";
    ASSERT_TRUE(view->load_alternate_html(html, kResultsAddress));
  }
  // Hands every page message received so far to the page-message handler, as the browser's loop does.
  void deliver() {
    verdict::test::FakeTabs verdict_state;  // the page-judging side, which these kinds never reach
    auto host = make_page_message_host(ctx, &model);
    for (auto& r : std::exchange(ipc, {}))
      if (auto m = verdict::handle_page_report(r.uri, r.body))
        verdict::handle_page_message(verdict_state, *host, tab, std::move(*m), std::nullopt);
  }
  std::string js(const std::string& script) { return eval(*view, script); }
};

TEST_F(SerpPresentation, RememberedVerdictsHideASitesResultsUntilShown) {
  ctx.inst->app_state.settings.block_ai = true;
  verdict::SiteVerdict likely;
  likely.label = "Likely AI-built";
  likely.kind = "site";
  likely.score = 90;
  likely.level = verdict::VerdictLevel::likely_ai;
  likely.evidence = verdict::EvidenceKind::fingerprint;
  ctx.inst->verdict_memory.host_verdicts["sloppy.example"] = likely;

  open_results_page();
  ASSERT_TRUE(wait_until([&] {
    for (const auto& r : ipc)
      if (r.body.find(R"("kind":"serp")") != std::string::npos) return true;
    return false;
  })) << "the page's search script posts its results";
  deliver();

  // The labels reach the page through the run's namespace: both results of the remembered site are hidden,
  // each behind a placeholder of its own (another site's result stands between them), which stays.
  ASSERT_TRUE(wait_until([&] { return js("document.querySelectorAll('li.quorvel-hidden').length") == "2"; }))
      << js("document.body.innerHTML");
  EXPECT_EQ(js("document.querySelectorAll('[data-quorvel-ph]').length"), "2");
  EXPECT_EQ(js("document.querySelector('a[href=\"https://honest.example/page\"]').closest('li').className"),
            "\"b_algo\"");
  auto* page = model.tab_entry(tab);
  ASSERT_TRUE(page->page.presentation.serp.has_value());
  EXPECT_EQ(page->page.presentation.serp->hosts, (std::vector<std::string>{"sloppy.example", "honest.example"}));
  EXPECT_EQ(ctx.inst->app_state.today.results_hidden, 1u) << "one site hidden";

  // The user asks to see one: the page posts serp_show, the host is revealed and both results come back.
  js("document.querySelector('[data-quorvel-ph] button').click(); 1");
  ASSERT_TRUE(wait_until([&] {
    for (const auto& r : ipc)
      if (r.body.find(R"("kind":"serp_show")") != std::string::npos) return true;
    return false;
  }));
  deliver();
  EXPECT_TRUE(ctx.inst->revealed_serp_hosts.contains("sloppy.example"));
  EXPECT_TRUE(wait_until([&] { return js("document.querySelectorAll('li.quorvel-hidden').length") == "0"; }));
}

}  // namespace
}  // namespace quorvel::shell
