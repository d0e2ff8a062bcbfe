// The Library's History tab in the real browser over a seeded profile database: Ctrl+H shows day headings and
// the stored icon, a run of visits in one millisecond longer than a page comes once while scrolling, search
// narrows the list, Delete forgets an address on screen and on disk, and the clear dialog sends what its
// choices say ("downloads.clear" only when all history goes).
#include "shell/e2e/library_screen_support.h"

namespace quorvel::shell::test {
namespace {

// 300 visits over three days ending now, the newest on red.test (its icon solid red), one titled
// "Lighthouse notes"; then 250 addresses visited in one millisecond four days ago.
const char* kHistorySeed = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 550),
now(ms) AS (SELECT CAST(strftime('%s', 'now') AS INTEGER) * 1000)
INSERT INTO urls (id, url, host, title, visit_count, last_visit_ms)
SELECT i,
       CASE WHEN i = 1 THEN 'https://red.test/' ELSE 'https://h' || (i % 30) || '.test/page' || i END,
       CASE WHEN i = 1 THEN 'red.test' ELSE 'h' || (i % 30) || '.test' END,
       CASE WHEN i = 1 THEN 'Red page' WHEN i = 50 THEN 'Lighthouse notes' WHEN i > 300 THEN 'Same moment ' || i
            ELSE 'Visit ' || i END,
       1,
       CASE WHEN i <= 300 THEN (SELECT ms FROM now) - (i - 1) * 864000 ELSE (SELECT ms FROM now) - 4 * 86400000 END
FROM n;
INSERT INTO visits (url_id, visited_ms, transition) SELECT id, last_visit_ms, 'link' FROM urls;
INSERT INTO favicons (host, data_url, fetched_ms) VALUES ('red.test',
  'data:image/svg+xml,<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="%23ff0000"/></svg>', 1);
)sql";

struct History : LibraryScreen {
  void open_with_keys() {
    key("ctrl+h");
    ASSERT_TRUE(until_js("Quorvel.library.selected()", "\"history\"")) << b->process().out_so_far();
    ASSERT_TRUE(until_js("document.querySelectorAll('#historyList .hist-row').length > 10"));
  }
  std::string count(const std::string& sql) {
    auto rows = query_sql(db(), sql);
    return rows.empty() ? "" : rows[0];
  }
};

TEST_F(History, DaysIconsPagingSearchAndDelete) {
  start_with(kHistorySeed);
  if (HasFatalFailure() || IsSkipped()) return;
  open_with_keys();
  if (HasFatalFailure()) return;
  EXPECT_EQ(js("document.querySelector('#historyList .hist-day').textContent"), "\"Today\"");
  EXPECT_EQ(js("document.querySelector('#historyList .hist-row .hist-title').textContent"), "\"Red page\"");

  // The stored icon is drawn at the red row; a row of another host shows its initial.
  auto icon = box("document.querySelector('#historyList .hist-row img.hist-icon')");
  ASSERT_GT(icon[2] - icon[0], 8);
  auto red = [&](const Shot& s) { return count_colour(s, icon[0], icon[1], icon[2], icon[3], {255, 0, 0}, 30); };
  Shot shot = display.capture_when(shots.path() / "history.ppm", [&](const Shot& s) { return red(s) > 100; });
  EXPECT_GT(red(shot), 100);
  EXPECT_EQ(js("document.querySelectorAll('#historyList .hist-row')[1].querySelector('.hist-initial').textContent"), "\"H\"");

  // Scrolling to the end brings every visit once, the 250 of one millisecond among them, while the document
  // keeps only the rows in sight.
  js("window.__seen = null; (async () => { const s = document.querySelector('.hist-scroller'), seen = [], days = [];"
     " let still = 0, nodes = 0; while (still < 3) { document.querySelectorAll('#historyList .hist-row .hist-title')"
     ".forEach(e => seen.push(e.textContent));"
     " document.querySelectorAll('#historyList .hist-day').forEach(e => { if (!days.includes(e.textContent)) days.push(e.textContent); });"
     " nodes = Math.max(nodes, document.querySelectorAll('#historyList > *').length);"
     " const before = s.scrollTop; s.scrollTop += s.clientHeight / 2;"
     " await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
     " const st = Quorvel.history.state(); still = s.scrollTop === before && st.done ? still + 1 : 0; }"
     " window.__seen = JSON.stringify({unique: new Set(seen).size, nodes, days}); })().catch(e => { window.__seen = JSON.stringify({error: String(e)}); }); 1");
  ASSERT_TRUE(eventually([&] { return js("window.__seen") != "null"; }, 120s))
      << js("JSON.stringify([Quorvel.history.state(), document.querySelector('.hist-scroller').scrollTop, document.querySelector('.hist-scroller').scrollHeight, document.querySelector('.hist-scroller').clientHeight])");
  auto seen = b->eval_json("window.__seen");
  EXPECT_EQ(seen.value("unique", 0), 550) << seen.dump();
  EXPECT_LT(seen.value("nodes", 1000), 120) << seen.dump();
  // Headings for today, yesterday, the days before and the day of the one-millisecond run, in order.
  ASSERT_TRUE(seen["days"].is_array() && seen["days"].size() >= 4) << seen.dump();
  EXPECT_EQ(seen["days"][0], "Today");
  EXPECT_EQ(seen["days"][1], "Yesterday");
  EXPECT_EQ(js("document.querySelectorAll('#historyList .hist-row').length > 0"), "true");

  // Search, typed into the field.
  ASSERT_TRUE(click("document.getElementById('historySearch')"));
  type("lighthouse");
  EXPECT_TRUE(until_js("[...document.querySelectorAll('#historyList .hist-row .hist-title')].map(e => e.textContent).join()",
                       "\"Lighthouse notes\""));
  auto search = wait_command(0, "history.search", [](const base::json& c) { return c.value("q", "") == "lighthouse"; });
  ASSERT_TRUE(search);
  EXPECT_EQ(search->value("limit", 0), 100);

  // Back to everything; Delete on the first row forgets red.test on screen and on disk.
  key("ctrl+a");
  key("BackSpace");
  ASSERT_TRUE(until_js("document.querySelector('#historyList .hist-row .hist-title').textContent", "\"Red page\""));
  key("Down");
  ASSERT_TRUE(until_js("document.activeElement.id", "\"historyList\""));
  key("Delete");
  EXPECT_TRUE(until_js("[...document.querySelectorAll('#historyList .hist-title')].some(e => e.textContent === 'Red page')", "false"));
  auto del = wait_command(0, "history.delete_url");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->value("url", ""), "https://red.test/");
  EXPECT_TRUE(eventually([&] { return count("SELECT count(*) FROM urls WHERE url = 'https://red.test/'") == "0"; }));
  EXPECT_EQ(count("SELECT count(*) FROM visits"), "549");
  stop();
}

// The clear dialog, case after case on one database: what each choice sends and what stays on disk.
TEST_F(History, TheClearDialogSendsWhatItsChoicesSay) {
  start_with(kHistorySeed);
  if (HasFatalFailure() || IsSkipped()) return;
  open_with_keys();
  if (HasFatalFailure()) return;
  struct Case { const char* range; bool history, site; const char* left; bool downloads; };
  // Visits left: of the four newest (within 44 minutes of the seed), and of those 72 minutes old and older.
  const std::string left = "SELECT (SELECT count(*) FROM visits WHERE url_id <= 4) || ',' || "
                           "(SELECT count(*) FROM visits WHERE url_id >= 6)";
  const Case cases[] = {
      {"hour", false, true, "4,545", false},
      {"hour", true, false, "0,545", false},
      {"all", false, true, "0,545", false},
      {"all", true, true, "0,0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range) + (c.history ? " history" : "") + (c.site ? " site data" : ""));
    std::size_t skip = command_count();
    ASSERT_TRUE(click("document.getElementById('historyClear')"));
    ASSERT_TRUE(until_js("!!document.getElementById('histClearRange')"));
    // The wording promises all cookies and site data, whatever the range.
    EXPECT_NE(js("document.querySelector('.hist-clear').textContent").find("All cookies and site data"), std::string::npos);
    js("document.getElementById('histClearRange').value = '" + std::string(c.range) + "'; 1");
    if (js("document.getElementById('histClearHistory').checked") != (c.history ? "true" : "false")) {
      ASSERT_TRUE(click("document.getElementById('histClearHistory')"));
    }
    if (js("document.getElementById('histClearSite').checked") != (c.site ? "true" : "false")) {
      ASSERT_TRUE(click("document.getElementById('histClearSite')"));
    }
    ASSERT_TRUE(click("document.querySelector('.modal .btn.danger')"));
    auto sent = wait_command(skip, "history.clear");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value("range", ""), c.range);
    EXPECT_EQ(sent->value("history", !c.history), c.history);
    EXPECT_EQ(sent->value("site_data", !c.site), c.site);
    ASSERT_TRUE(b->wait_for_message([&](const base::json& m) {
      return m.value("type", "") == "history.cleared" && m.value("range", "") == c.range && m.value("history", !c.history) == c.history;
    }, kPatience));
    EXPECT_TRUE(eventually([&] { return count(left) == c.left; })) << count(left);
    bool downloads = false;
    for (const auto& x : commands(skip)) downloads |= x.value("cmd", "") == "downloads.clear";
    EXPECT_EQ(downloads, c.downloads);
  }
  // Cleared, the list says so in words.
  EXPECT_TRUE(until_js("document.getElementById('historyStatus').textContent", "\"Your browsing history is empty.\""));
  stop();
}

// Ctrl+click, a middle click and Ctrl+Enter open a visit in a background tab: the core is asked for one
// with the visit's address, a tab opens on it, the shown tab stays shown and History stays open.
TEST_F(History, CtrlOrMiddleClickAndCtrlEnterOpenInABackgroundTab) {
  start_with(kHistorySeed);
  if (HasFatalFailure() || IsSkipped()) return;
  open_with_keys();
  if (HasFatalFailure()) return;
  auto tabs_now = [&] {
    base::json last;
    for (const auto& m : b->messages())
      if (m.value("type", "") == "tabs") last = m;
    return last;
  };
  base::json before = tabs_now();
  ASSERT_TRUE(before["active"].is_number());
  std::size_t open_tabs = before["tabs"].size();
  // The three newest visits, in the list's order.
  struct Case { const char* how; int row; const char* url; };
  const Case cases[] = {{"ctrl+click", 0, "https://red.test/"},
                        {"middle click", 1, "https://h2.test/page2"},
                        {"ctrl+Return", 2, "https://h3.test/page3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // The list keeps the rows it has drawn and adds new ones at its end: on screen they go by their index.
    std::string row = "[...document.querySelectorAll('#historyList .hist-row')].sort((a, b) => a.dataset.index - b.dataset.index)[" +
                      std::to_string(c.row) + "]";
    std::size_t skip = command_count(), seen = b->messages().size();
    if (std::string(c.how) == "ctrl+click") {
      auto at = input->wait_centre(*b, row);
      ASSERT_TRUE(at);
      input->run({"mousemove", "--sync", std::to_string(at->first), std::to_string(at->second)});
      input->run({"keydown", "ctrl"});
      input->run({"click", "1"});
      input->run({"keyup", "ctrl"});
    } else if (std::string(c.how) == "middle click") {
      ASSERT_TRUE(click(row, 2));
    } else {
      ASSERT_TRUE(click("document.getElementById('historySearch')"));
      ASSERT_TRUE(until_js("document.activeElement.id", "\"historySearch\""));
      key("Down");
      ASSERT_TRUE(until_js("document.activeElement.id", "\"historyList\""));
      for (int i = 0; i < c.row; ++i) key("Down");
      ASSERT_TRUE(until_js(row + ".getAttribute('aria-selected')", "\"true\""));
      key("ctrl+Return");
    }
    auto nav = wait_command(skip, "navigate");
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->value("where", ""), "new_background_tab");
    EXPECT_EQ(nav->value("transition", ""), "history");
    EXPECT_EQ(nav->value("url", ""), c.url);
    ++open_tabs;
    auto grown = b->find_message_after(seen, [&](const base::json& m) {
      return m.value("type", "") == "tabs" && m["tabs"].size() == open_tabs;
    });
    ASSERT_TRUE(grown);
    EXPECT_EQ((*grown)["active"], before["active"]);
    EXPECT_EQ(js("Quorvel.library.selected()"), "\"history\"");
  }
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
