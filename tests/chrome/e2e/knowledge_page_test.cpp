// The Map in the real chrome page, answered by the test in place of the browser: only the awaited request's
// answer counts and an answer that never comes turns into the map's notice; the related pages offer what
// their state allows; the browser emptying the map leaves nothing on screen; a withdrawn review keeps the
// picks only when the browser says so.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/json.h"
#include "chrome/chrome_page.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::chrome {
namespace {

using webview::test::Events;
using webview::test::ViewTest;
using webview::test::wait_until;

base::json saved_page(const std::string& id, const std::string& title) {
  return {{"id", id}, {"url", "https://" + id + ".example/a"}, {"title", title}, {"excerpt", ""}, {"note", ""},
          {"project", "sea"}, {"saved_ms", 1700000000000}, {"revision", 3}, {"tags", base::json::array({"coast"})}};
}

class MapPage : public ViewTest {
 protected:
  webview::WebView open() {
    auto view = open_loaded(render_chrome_html(false, "en"), events_, [this](const webview::IpcRequest& r) {
      std::lock_guard lock(mu_);
      posted_.push_back(base::json::parse(r.body, nullptr, false));
    });
    EXPECT_TRUE(wait_until([&] { return last("ready").is_object(); }));
    receive(view, {{"type", "init"}, {"settings", base::json::object()}, {"features", base::json::object()}});
    receive(view, {{"type", "panel.open"}, {"panel", "knowledge"}});
    return view;
  }
  void receive(webview::WebView& view, const base::json& m) { eval(view, "window.quorvel.receive(" + base::dump_compact(m) + "); 1"); }
  std::vector<base::json> posted(const std::string& cmd) {
    std::lock_guard lock(mu_);
    std::vector<base::json> out;
    for (const auto& p : posted_)
      if (p.is_object() && p.value("cmd", "") == cmd) out.push_back(p);
    return out;
  }
  base::json last(const std::string& cmd) {
    auto all = posted(cmd);
    return all.empty() ? base::json() : all.back();
  }
  // Waits for the `n`th command named `cmd` and gives it.
  base::json nth(const std::string& cmd, std::size_t n) {
    EXPECT_TRUE(wait_until([&] { return posted(cmd).size() >= n; })) << cmd << " " << n;
    auto all = posted(cmd);
    return all.size() >= n ? all[n - 1] : base::json();
  }
  void answer(webview::WebView& view, const base::json& command, base::json data) {
    receive(view, {{"type", "knowledge"}, {"req", command["req"]}, {"data", std::move(data)}});
  }
  base::json list_of(std::vector<base::json> pages) {
    return {{"pages", pages}, {"total", pages.size()}, {"projects", {"sea"}}};
  }
  std::string rows(webview::WebView& view) {
    return eval(view, "[...document.querySelectorAll('#mapList .kmap-row .kmap-title')].map(e => e.textContent).join('|')");
  }

  Events events_;
  std::mutex mu_;
  std::vector<base::json> posted_;
};

TEST_F(MapPage, OnlyTheAwaitedAnswerCountsAndSilenceBecomesTheNotice) {
  auto view = open();
  base::json first = nth("knowledge.list", 1);
  ASSERT_TRUE(first["req"].is_string());
  const std::string req = first["req"].get<std::string>();
  ASSERT_EQ(req.rfind("map-", 0), 0u) << req;
  // A search sent after the first list: the first list's late answer is not drawn over the search's.
  eval(view, "mapSearch.value = 'tide'; mapSearch.dispatchEvent(new Event('input')); 1");
  base::json search = nth("knowledge.list", 2);
  EXPECT_EQ(search["query"], "tide");
  EXPECT_NE(search["req"], first["req"]);
  answer(view, search, list_of({saved_page("a", "Tide tables")}));
  answer(view, first, list_of({saved_page("a", "Tide tables"), saved_page("b", "Harbour charts")}));
  EXPECT_EQ(rows(view), "\"Tide tables\"");
  // An answer for another page load's request, or for one already answered, changes nothing.
  std::string other = "map-1-" + req.substr(req.rfind('-') + 1);
  receive(view, {{"type", "knowledge"}, {"req", other}, {"data", list_of({saved_page("c", "Other load")})}});
  answer(view, search, list_of({saved_page("d", "Answered twice")}));
  EXPECT_EQ(rows(view), "\"Tide tables\"");

  // Save this page with no answer: the notice comes when the map gives up on it.
  eval(view, "mapSave.click(); 1");
  base::json preview = nth("knowledge.preview", 1);
  ASSERT_TRUE(wait_until([&] {
    return eval(view, "mapStatus.textContent") ==
           "\"The map did not respond. Reopen it to check whether your change was saved.\"";
  })) << eval(view, "mapStatus.textContent");
  // Its answer after that is too late to open a form.
  answer(view, preview, {{"tab", 1}, {"seq", 1}, {"nav", 1}, {"url", "https://a.example/x"}, {"title", "Late"}, {"excerpt", ""}});
  EXPECT_EQ(eval(view, "Quorvel.visible(mapFormTitle)"), "false");
}

TEST_F(MapPage, RelatedPagesOfferWhatTheirStateAllowsAndHiddenOnesAreCounted) {
  auto view = open();
  answer(view, nth("knowledge.list", 1), list_of({saved_page("a", "Tide tables"), saved_page("b", "Harbour charts")}));
  eval(view, "document.querySelector('#mapList .kmap-row').click(); 1");
  base::json read = nth("knowledge.read", 1);
  EXPECT_EQ(read["id"], "a");
  base::json related = base::json::array();
  for (const char* state : {"suggested", "linked", "dismissed"})
    related.push_back({{"page", saved_page(std::string("r") + state, std::string("Page ") + state)}, {"state", state}, {"reason", "Same project: sea"}});
  answer(view, read, {{"page", saved_page("a", "Tide tables")}, {"related", related}, {"hidden", 2}, {"filtering", true}});
  ASSERT_TRUE(wait_until([&] { return eval(view, "Quorvel.visible(mapPageTitle)") == "true"; }));
  struct Case { const char* state; const char* buttons; };
  for (const Case& c : {Case{"suggested", "Link,Dismiss"}, Case{"linked", "Dismiss,Reset"}, Case{"dismissed", "Link,Reset"}})
    EXPECT_EQ(eval(view, std::string("[...document.querySelectorAll('#mapRelated [data-state=\"") + c.state +
                             "\"] .kmap-rel-actions button')].map(b => b.textContent).join()"),
              std::string("\"") + c.buttons + "\"") << c.state;
  EXPECT_EQ(eval(view, "document.querySelector('.kmap-hidden').textContent"), "\"2 suggestions from AI-built sites are hidden.\"");
  // Reset sends the pair with the state the browser's connection job takes.
  eval(view, "document.querySelector('#mapRelated [data-state=\"linked\"] .kmap-reset').click(); 1");
  base::json relate = nth("knowledge.relate", 1);
  EXPECT_EQ(relate["source"], "a");
  EXPECT_EQ(relate["target"], "rlinked");
  EXPECT_EQ(relate["state"], "reset");
}

TEST_F(MapPage, AnEmptiedMapShowsNothingAndAWithdrawnReviewKeepsPicksOnlyWhenTold) {
  auto view = open();
  answer(view, nth("knowledge.list", 1), list_of({saved_page("a", "Tide tables"), saved_page("b", "Harbour charts")}));
  eval(view, "document.querySelectorAll('#mapList .kmap-pick').forEach(p => p.click()); 1");
  EXPECT_EQ(eval(view, "Quorvel.knowledgeAssistant.picks().join()"), "\"a,b\"");
  EXPECT_EQ(eval(view, "Quorvel.library.selected() + ' ' + Quorvel.visible(mapPageTitle)"), "\"knowledge false\"") << "a pick opens nothing";
  eval(view, "mapReview.click(); 1");
  EXPECT_EQ(nth("knowledge.assistant.prepare", 1)["pages"],
            (base::json{{{"id", "a"}, {"revision", 3}}, {{"id", "b"}, {"revision", 3}}}));
  receive(view, {{"type", "knowledge.assistant.reset"}, {"reason", "Local assistant access revoked."}, {"retain_selection", true}});
  EXPECT_EQ(eval(view, "Quorvel.knowledgeAssistant.picks().join() + ' ' + mapAssistantStatus.textContent"),
            "\"a,b Local assistant access revoked.\"");
  receive(view, {{"type", "knowledge.assistant.reset"}, {"reason", "Saved knowledge changed. Review the assistant scope again."},
                 {"retain_selection", false}});
  EXPECT_EQ(eval(view, "Quorvel.knowledgeAssistant.picks().length + ' ' + document.querySelectorAll('#mapList [data-picked=\"true\"]').length"),
            "\"0 0\"");

  receive(view, {{"type", "knowledge.reset"}});
  EXPECT_EQ(rows(view), "\"\"");
  EXPECT_EQ(eval(view, "document.querySelector('.kmap-empty').hidden"), "false");
}

// Forty rows at a time: Show more asks from the next offset and adds to the rows; the project and tag filters
// ask again from the start with the chosen values.
TEST_F(MapPage, ShowMoreAsksFromTheNextOffsetAndFiltersAskAgain) {
  auto view = open();
  std::vector<base::json> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(saved_page("p" + std::to_string(i), "Page " + std::to_string(i)));
  base::json data = list_of(forty);
  data["total"] = 41;
  answer(view, nth("knowledge.list", 1), data);
  ASSERT_EQ(eval(view, "Quorvel.visible(mapMore)"), "true");
  eval(view, "mapMore.click(); 1");
  base::json more = nth("knowledge.list", 2);
  EXPECT_EQ(more["offset"], 40);
  data = list_of({saved_page("p40", "Page 40")});
  data["total"] = 41;
  answer(view, more, data);
  EXPECT_EQ(eval(view, "document.querySelectorAll('#mapList .kmap-row').length + ' ' + Quorvel.visible(mapMore)"), "\"41 false\"");

  eval(view, "mapProject.value = 'sea'; mapProject.dispatchEvent(new Event('change')); 1");
  base::json by_project = nth("knowledge.list", 3);
  EXPECT_EQ(by_project["project"], "sea");
  EXPECT_EQ(by_project["offset"], 0);
  EXPECT_TRUE(by_project["tag"].is_null());
  answer(view, by_project, list_of({saved_page("p1", "Page 1")}));
  eval(view, "mapTag.value = 'coast'; mapTag.dispatchEvent(new Event('change')); 1");
  base::json by_tag = nth("knowledge.list", 4);
  EXPECT_EQ(by_tag["project"], "sea");
  EXPECT_EQ(by_tag["tag"], "coast");
}

}  // namespace
}  // namespace quorvel::chrome
