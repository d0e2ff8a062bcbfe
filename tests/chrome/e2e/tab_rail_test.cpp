// The tab rail of the real chrome page: a new strip changes kept rows in place, builds anew only the rows
// whose icon, badge, pin or private mark changed, keeps the listeners of kept rows acting on the tab as it is
// now, follows the strip's order, and keeps its rows at their height once the strip outgrows the rail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"
#include "chrome/chrome_page.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::chrome {
namespace {

using webview::test::Events;
using webview::test::ViewTest;
using webview::test::wait_until;

struct RailTab {
  int id;
  std::string title;
  bool pinned = false;
  int score = -1;  // with a verdict when 0 or more
};

class TabRail : public ViewTest {
 protected:
  webview::WebView open() {
    return open_loaded(render_chrome_html(false, "en"), events_,
                       [this](const webview::IpcRequest& r) { posted_.push_back(r.body); });
  }
  // A "tabs" message; `group` holds the ids of group 7 ("Work", collapsed or not).
  void strip(webview::WebView& view, const std::vector<RailTab>& list, int active, const std::vector<int>& group = {},
             bool collapsed = false) {
    base::json tabs = base::json::array();
    for (const RailTab& t : list)
      tabs.push_back({{"id", t.id}, {"title", t.title}, {"host", "site" + std::to_string(t.id) + ".example"},
                      {"url", "https://site" + std::to_string(t.id) + ".example/"}, {"pinned", t.pinned},
                      {"loading", false},
                      {"verdict", t.score >= 0 ? base::json("likely_ai") : base::json(nullptr)},
                      {"score", t.score >= 0 ? base::json(t.score) : base::json(nullptr)}});
    base::json groups = base::json::array();
    if (!group.empty()) groups.push_back({{"id", 7}, {"name", "Work"}, {"color", "blue"}, {"collapsed", collapsed}, {"tabs", group}});
    base::json m = {{"type", "tabs"}, {"tabs", tabs}, {"active", active}, {"groups", groups}};
    eval(view, "window.quorvel.receive(" + base::dump_compact(m) + "); 1");
  }
  // The rail's children in order: "tab 3", "group 7" or "new", with "*" after each one marked by `mark`.
  std::string rail(webview::WebView& view) {
    auto text = eval(view,
                     "[...document.getElementById('sbTabs').children].map(n => (n.dataset.tab ? 'tab ' + n.dataset.tab :"
                     " n.dataset.group ? 'group ' + n.dataset.group : 'new') + (n.__marked ? '*' : '')).join(', ')");
    return base::json::parse(text).get<std::string>();
  }
  void mark(webview::WebView& view) { eval(view, "[...document.getElementById('sbTabs').children].forEach(n => { n.__marked = true; }); 1"); }
  bool posted(const std::string& body) {
    return wait_until([&] { return std::find(posted_.begin(), posted_.end(), body) != posted_.end(); });
  }
  Events events_;
  std::vector<std::string> posted_;
};

TEST_F(TabRail, ANewStripRedrawsOnlyTheRowsThatChanged) {
  auto view = open();
  strip(view, {{1, "One"}, {2, "Two"}, {3, "Three"}, {4, "Four"}, {5, "Five"}}, 1, {3, 4});
  EXPECT_EQ(rail(view), "tab 1, tab 2, group 7, tab 3, tab 4, tab 5, new");
  mark(view);

  // The same strip again: every node stays.
  strip(view, {{1, "One"}, {2, "Two"}, {3, "Three"}, {4, "Four"}, {5, "Five"}}, 1, {3, 4});
  EXPECT_EQ(rail(view), "tab 1*, tab 2*, group 7*, tab 3*, tab 4*, tab 5*, new*");

  // Tab 2 shown instead of 1, 5 renamed and moved first, 4 closed: the rows change in place; 1 pinned is
  // drawn anew with its pin.
  strip(view, {{5, "Fifth"}, {1, "One", true}, {2, "Two"}, {3, "Three"}}, 2, {3});
  EXPECT_EQ(rail(view), "tab 5*, tab 1, tab 2*, group 7*, tab 3*, new*");
  const std::string pins = "[...document.querySelectorAll('#sbTabs .tab-item')].filter(n => n.querySelector('.tab-pin'))"
                           ".map(n => n.dataset.tab).join()";
  EXPECT_EQ(eval(view, pins), "\"1\"");
  const std::string shown_js =
      "[...document.querySelectorAll('#sbTabs .tab-item')].map(n => n.querySelector('.tab-title').textContent + '/' + n.title +"
      " (n.classList.contains('active') ? '+' : '') + (n.classList.contains('grouped') ? '~' + n.dataset.color : '') +"
      " n.getAttribute('aria-selected') + (n.querySelector('.tab-badge') ? '#' + n.querySelector('.tab-badge').textContent : '')).join(' ')";
  EXPECT_EQ(base::json::parse(eval(view, shown_js)).get<std::string>(),
            "Fifth/Fifthfalse One/Onefalse Two/Two+true Three/Three~bluefalse");

  // A verdict for tab 2 gives its row a badge: that row alone is built anew; tab 3 leaves its group.
  strip(view, {{5, "Fifth"}, {1, "One", true}, {2, "Two", false, 87}, {3, "Three"}}, 2);
  EXPECT_EQ(rail(view), "tab 5*, tab 1, tab 2, tab 3*, new*");
  EXPECT_EQ(base::json::parse(eval(view, shown_js)).get<std::string>(),
            "Fifth/Fifthfalse One/Onefalse Two/Two+true#87 Three/Threefalse");

  // A collapsed group hides the rows of its tabs that are not shown; its label acts on the group as it is now.
  mark(view);
  strip(view, {{5, "Fifth"}, {1, "One", true}, {2, "Two", false, 87}, {3, "Three"}, {6, "Six"}}, 2, {3, 6}, true);
  EXPECT_EQ(rail(view), "tab 5*, tab 1*, tab 2*, group 7, new*");
  eval(view, "document.querySelector('#sbTabs .tab-group-label').click(); 1");
  EXPECT_TRUE(posted(R"({"cmd":"group.collapse","group":7,"collapsed":false})"));

  // Tab 1 unpinned: its row is drawn anew without the pin, and its menu offers to pin it again.
  mark(view);
  strip(view, {{5, "Fifth"}, {1, "One"}, {2, "Two", false, 87}, {3, "Three"}, {6, "Six"}}, 2, {3, 6}, true);
  EXPECT_EQ(rail(view), "tab 5*, tab 1, tab 2*, group 7*, new*");
  EXPECT_EQ(eval(view, pins), "\"\"");
  auto menu = eval(view,
                   "document.querySelector('#sbTabs .tab-item[data-tab=\"1\"]').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true}));"
                   "[...document.querySelectorAll('.tab-menu-item')].map(b => b.textContent).join(' | ')");
  EXPECT_NE(base::json::parse(menu).get<std::string>().find("Pin tab"), std::string::npos) << menu;
  eval(view, "document.querySelector('#sbTabs .tab-item[data-tab=\"1\"] .tab-close').click(); 1");
  EXPECT_TRUE(posted(R"({"cmd":"tab.close","tab":1})"));
}

TEST_F(TabRail, RowsKeepTheirHeightWhenTheStripOutgrowsTheRail) {
  auto view = open();
  std::vector<RailTab> many;
  for (int id = 1; id <= 60; ++id) many.push_back({id, "Tab " + std::to_string(id)});
  strip(view, many, 1, {11, 12});
  auto geometry = eval(view,
                       "(() => { const r = document.getElementById('sbTabs'), rows = [...r.querySelectorAll('.tab-item')];"
                       "const at = (n) => n.getBoundingClientRect().top, label = r.querySelector('.tab-group-label');"
                       "return [rows.length, new Set(rows.map(n => n.getBoundingClientRect().height)).size, rows[0].getBoundingClientRect().height,"
                       " at(rows[1]) - at(rows[0]), at(label) - at(rows[9]), r.scrollHeight > r.clientHeight].join(' '); })()");
  // 32 px rows 4 px apart, a group label 8 px below the row before it (its 20 px and the row's 32), and a
  // rail that scrolls.
  EXPECT_EQ(base::json::parse(geometry).get<std::string>(), "60 1 32 36 40 true");
}

// A strip is answered by writing only what it changed, anywhere in the chrome: the same strip again writes
// nothing, another tab shown changes the two rows' marks and the read pane's address, and a new title the
// one row's title (a value written again, even unchanged, makes the engine style and lay out that node again).
TEST_F(TabRail, AStripWritesOnlyWhatItChanged) {
  auto view = open();
  const std::vector<RailTab> tabs = {{1, "One"}, {2, "Two"}, {3, "Three"}, {4, "Four"}, {5, "Five", false, 40}};
  strip(view, tabs, 1, {3, 4});
  eval(view,
       "window.__writes = []; new MutationObserver((list) => list.forEach((r) => {"
       " const n = r.target.nodeType === 1 ? r.target : r.target.parentElement, row = n.closest('[data-tab]');"
       " window.__writes.push((row ? 'tab ' + row.dataset.tab : n.id ? '#' + n.id : n.className) + ' ' + (r.attributeName || r.type)); }))"
       ".observe(document, {subtree: true, attributes: true, childList: true, characterData: true}); 1");
  auto writes = [&] {
    auto text = eval(view, "(() => { const w = [...new Set(window.__writes)].sort().join(', '); window.__writes = []; return w; })()");
    return base::json::parse(text).get<std::string>();
  };
  struct Step {
    const char* what;
    std::vector<RailTab> tabs;
    int active;
    const char* written;
  } steps[] = {
      {"the same strip", tabs, 1, ""},
      {"tab 2 shown", tabs, 2, "#readMini childList, tab 1 aria-selected, tab 1 class, tab 2 aria-selected, tab 2 class"},
      {"tab 4 renamed", {{1, "One"}, {2, "Two"}, {3, "Three"}, {4, "Vier"}, {5, "Five", false, 40}}, 2, "tab 4 childList, tab 4 title"},
  };
  for (const Step& step : steps) {
    strip(view, step.tabs, step.active, {3, 4});
    EXPECT_EQ(writes(), step.written) << step.what;
  }
}

}  // namespace
}  // namespace quorvel::chrome
