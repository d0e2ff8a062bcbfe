// The Library screens from the keyboard alone: no pointer touches the window. Each screen is reached with
// its keys (or Tab), used with the keys it offers, and what it sent the core is checked: History (search,
// Down, Enter), the command bar (Down, Enter), Bookmarks (arrows, F2), Downloads (Delete), Import (the tab
// list's arrow, Tab to a control, Enter), the favourites (Tab, an arrow, Enter) and recent tabs (Down, Enter).
#include "shell/e2e/library_screen_support.h"

namespace quorvel::shell::test {
namespace {

const char* kKeyboardSeed = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40),
now(ms) AS (SELECT CAST(strftime('%s', 'now') AS INTEGER) * 1000)
INSERT INTO urls (id, url, host, title, visit_count, last_visit_ms)
SELECT i, 'https://h' || (i % 5) || '.test/page' || i, 'h' || (i % 5) || '.test',
       CASE WHEN i = 7 THEN 'Lighthouse notes' ELSE 'Harbour visit ' || i END, 1, (SELECT ms FROM now) - i * 600000
FROM n;
INSERT INTO visits (url_id, visited_ms, transition) SELECT id, last_visit_ms, 'link' FROM urls;
INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms) VALUES
  ('kb00000000000f1', 'favorites', 'url', 'Tide tables', 'https://tides.test/', 0, 1, 1),
  ('kb00000000000f2', 'favorites', 'url', 'Ferry times', 'https://ferry.test/', 1, 1, 1),
  ('kb00000000000b1', 'other', 'url', 'Harbour chart', 'https://chart.test/', 0, 1, 1);
INSERT INTO downloads (url, file_name, path, state, started_ms, finished_ms) VALUES
  ('https://files.test/notes.txt', 'notes.txt', '/nonexistent/notes.txt', 'completed', 1700000000000, 1700000001000);
)sql";

struct Keyboard : LibraryScreen {
  std::optional<base::json> sent_after(std::size_t skip, const std::string& cmd,
                                       const std::function<bool(const base::json&)>& also = nullptr) {
    return wait_command(skip, cmd, also);
  }
  // Back to the address field by its own key, the way a keyboard user leaves a screen.
  void home() {
    key("Escape");
    ASSERT_TRUE(until_js("!Quorvel.sidebar.panelOpen()"));
    key("ctrl+l");
    ASSERT_TRUE(until_js("document.activeElement.id", "\"address\""));
  }
  // A page that finishes loading takes the focus: the keys for the next screen wait for it.
  void wait_loaded(std::size_t messages_before) {
    EXPECT_TRUE(b->wait_for_message_after(messages_before, [](const base::json& m) { return m.value("type", "") == "loaded"; }, kPatience));
  }
  std::string focused() {
    return js("(e => e.id || e.className)(document.activeElement)");
  }
};

TEST_F(Keyboard, EachScreenIsReachedAndUsedFromTheKeys) {
  start({}, false);
  if (HasFatalFailure() || IsSkipped()) return;
  stop();
  run_sql(db(), kKeyboardSeed);
  start({}, false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until_js("document.activeElement.id", "\"address\""));
  std::size_t skip = b->messages().size();
  b->send(R"({"cmd":"tab.new"})");
  ASSERT_TRUE(b->wait_for_message_after(skip, [](const base::json& m) { return m.value("type", "") == "tabs" && m["tabs"].size() == 2; }));
  key("ctrl+l");
  ASSERT_TRUE(until_js("document.activeElement.id", "\"address\""));

  // History: Ctrl+H, the search field has the focus; typed words, Down into the list, Enter opens.
  skip = command_count();
  key("ctrl+h");
  ASSERT_TRUE(until_js("Quorvel.library.selected() === 'history' && document.activeElement.id === 'historySearch'"));
  type("lighthouse");
  ASSERT_TRUE(until_js("[...document.querySelectorAll('#historyList .hist-row .hist-title')].map(e => e.textContent).join()",
                       "\"Lighthouse notes\""));
  key("Down");
  ASSERT_TRUE(until_js("document.activeElement.id === 'historyList' && document.querySelector("
                       "'#historyList .hist-row[aria-selected=true] .hist-title')?.textContent === 'Lighthouse notes'"));
  std::size_t seen = b->messages().size();
  key("Return");
  auto nav = sent_after(skip, "navigate");
  ASSERT_TRUE(nav);
  EXPECT_EQ(nav->value("url", ""), "https://h2.test/page7");
  EXPECT_EQ(nav->value("transition", ""), "history");
  ASSERT_TRUE(until_js("!Quorvel.sidebar.panelOpen()"));
  wait_loaded(seen);
  key("ctrl+l");
  ASSERT_TRUE(until_js("document.activeElement.id", "\"address\""));

  // The command bar: typed text, Down to the first place found, Enter goes there.
  skip = command_count();
  type("harbour chart");
  ASSERT_TRUE(until_js("!!document.querySelector('#commandBar .cmd-bookmark')"));
  key("Down");
  ASSERT_TRUE(until_js("document.getElementById('address').getAttribute('aria-activedescendant')", "\"cmd-1\""));
  seen = b->messages().size();
  key("Return");
  nav = sent_after(skip, "navigate");
  ASSERT_TRUE(nav);
  EXPECT_EQ(nav->value("url", ""), "https://chart.test/");
  EXPECT_EQ(nav->value("transition", ""), "bookmark");
  wait_loaded(seen);
  key("ctrl+l");
  ASSERT_TRUE(until_js("document.activeElement.id", "\"address\""));

  // Bookmarks: Shift+Ctrl+O, the tree has the focus; End to the last row, F2, a new name, Enter.
  skip = command_count();
  key("ctrl+shift+o");
  ASSERT_TRUE(until_js("Quorvel.library.selected() === 'bookmarks' && document.activeElement.id === 'bookmarksTree'"));
  key("End");
  ASSERT_TRUE(until_js("document.querySelector('#bookmarksTree .bm-row[aria-selected=\"true\"] .bm-title').textContent",
                       "\"Harbour chart\""));
  key("F2");
  ASSERT_TRUE(until_js("document.activeElement.classList.contains('bm-rename')"));
  key("ctrl+a");
  type("Chart of the bay");
  key("Return");
  auto renamed = sent_after(skip, "bookmarks.rename");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->value("title", ""), "Chart of the bay");
  EXPECT_EQ(renamed->value("id", ""), "kb00000000000b1");
  ASSERT_TRUE(until_js("document.activeElement.id", "\"bookmarksTree\""));
  home();
  if (HasFatalFailure()) return;

  // Downloads: Ctrl+J, the list has the focus; Delete removes the row.
  skip = command_count();
  key("ctrl+j");
  ASSERT_TRUE(until_js("Quorvel.library.selected() === 'downloads' && document.activeElement.id === 'downloadsList'"));
  ASSERT_TRUE(until_js("document.querySelectorAll('#downloadsList .dl-row').length", "1"));
  key("Delete");
  EXPECT_TRUE(sent_after(skip, "downloads.remove"));
  EXPECT_TRUE(until_js("document.querySelectorAll('#downloadsList .dl-row').length", "0"));

  // Import: Shift+Tab back to the tab list, the arrows on to Import (past any tab between), Tab to its first
  // choice, Enter.
  ASSERT_TRUE(press_until("shift+Tab", "document.activeElement.getAttribute('role') === 'tab'", 6)) << focused();
  ASSERT_EQ(js("document.activeElement.getAttribute('role')"), "\"tab\"") << focused();
  skip = command_count();
  ASSERT_TRUE(arrow_to_library_tab("import"));
  EXPECT_TRUE(sent_after(skip, "import.scan"));
  ASSERT_TRUE(press_until("Tab", "document.activeElement.id === 'importPickHtml'", 8)) << focused();
  ASSERT_EQ(focused(), "\"importPickHtml\"");
  auto windows = [&] { return input->out({"search", "--onlyvisible", "--pid", std::to_string(b->process().pid())}); };
  std::string main = windows();
  main = main.substr(0, main.find('\n'));
  key("Return");
  EXPECT_TRUE(sent_after(skip, "import.pick_html"));
  // The chooser is a window of its own: without a window manager nobody gives it the keys, so the test does.
  std::string chooser;
  ASSERT_TRUE(eventually([&] {
    std::string all = windows();
    for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
      if (all.substr(at, end - at) != main) chooser = all.substr(at, end - at);
    return !chooser.empty();
  }));
  input->run({"windowfocus", "--sync", chooser});
  key("Escape");
  ASSERT_TRUE(eventually([&] { return windows() == main + "\n"; })) << windows();
  input->run({"windowfocus", "--sync", main});
  home();
  if (HasFatalFailure()) return;

  // The favourites: Tab from the address field reaches the first tile; the arrow moves on, Enter opens.
  ASSERT_TRUE(press_until("Tab", "document.activeElement.classList.contains('fav-tile')", 30)) << focused();
  ASSERT_EQ(js("document.activeElement.classList.contains('fav-tile')"), "true") << focused();
  EXPECT_EQ(js("document.activeElement.title"), "\"Tide tables\"");
  key("Right");
  ASSERT_TRUE(until_js("document.activeElement.title", "\"Ferry times\""));
  skip = command_count();
  seen = b->messages().size();
  key("Return");
  nav = sent_after(skip, "navigate");
  ASSERT_TRUE(nav);
  EXPECT_EQ(nav->value("url", ""), "https://ferry.test/");
  EXPECT_EQ(nav->value("transition", ""), "bookmark");
  wait_loaded(seen);
  key("ctrl+l");
  ASSERT_TRUE(until_js("document.activeElement.id", "\"address\""));

  // Recent tabs: Shift+Ctrl+A, the previous tab chosen, Enter switches to it.
  base::json strip;
  for (const auto& m : b->messages())
    if (m.value("type", "") == "tabs") strip = m;
  skip = command_count();
  key("ctrl+shift+a");
  ASSERT_TRUE(until_js("!!document.querySelector('#recentTabsList .rt-row')"));
  key("Down");
  key("Return");
  auto switched = sent_after(skip, "tab.activate");
  ASSERT_TRUE(switched);
  EXPECT_NE(base::json(switched->value("tab", uint64_t{0})), strip["active"]);
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
