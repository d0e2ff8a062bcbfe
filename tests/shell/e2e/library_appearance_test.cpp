// Each Library view (History, Bookmarks, Downloads, Import, the command bar, the favourites and recent tabs)
// as a person sees it in Arabic with the dark appearance, and in English at 700 × 600 in a window framed
// by openbox. Each view is opened with its keys and, once drawn, checked in the page: every text readable
// on what is behind it (a colour fixed in a style sheet shows as a light patch or dark text in the dark),
// nothing wider than the view (no sideways scrolling, no control cut off), and the rows mirrored in
// right-to-left (their start on the right). The dark views are also looked at on a screenshot.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/e2e/appearance_support.h"
#include "shell/e2e/library_screen_support.h"
#include "test_support/window_manager.h"

namespace quorvel::shell::test {
namespace {
namespace fs = std::filesystem;

// Visits, bookmarks (three on the favourites bar) and two finished downloads, one of them gone from disk.
const char* kLibrarySeed = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60),
now(ms) AS (SELECT CAST(strftime('%s', 'now') AS INTEGER) * 1000)
INSERT INTO urls (id, url, host, title, visit_count, last_visit_ms)
SELECT i, 'https://h' || (i % 7) || '.test/a-rather-long-path/that-goes/on-and-on/page' || i, 'h' || (i % 7) || '.test',
       CASE WHEN i % 3 = 0 THEN 'مذكرات الميناء ' || i ELSE 'Harbour notes with a long title that will not fit ' || i END,
       1, (SELECT ms FROM now) - i * 3600000
FROM n;
INSERT INTO visits (url_id, visited_ms, transition) SELECT id, last_visit_ms, 'link' FROM urls;
INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms) VALUES
  ('ap00000000000f1', 'favorites', 'url', 'Tide tables', 'https://tides.test/', 0, 1, 1),
  ('ap00000000000f2', 'favorites', 'url', 'Ferry times', 'https://ferry.test/', 1, 1, 1),
  ('ap00000000000f3', 'favorites', 'url', 'Weather', 'https://weather.test/', 2, 1, 1),
  ('ap00000000000d1', 'other', 'folder', 'رحلات', NULL, 0, 1, 1),
  ('ap00000000000b1', 'ap00000000000d1', 'url', 'Lighthouse', 'https://lighthouse.test/', 0, 1, 1),
  ('ap00000000000b2', 'other', 'url', 'A bookmark whose name is long enough to need cutting at any width',
   'https://long.test/a/path/that/is/long/enough/to/need/cutting/too', 1, 1, 1);
INSERT INTO downloads (url, file_name, path, state, started_ms, finished_ms) VALUES
  ('https://files.test/report-with-a-long-name-for-the-quarter.pdf', 'report-with-a-long-name-for-the-quarter.pdf',
   '/nonexistent/report-with-a-long-name-for-the-quarter.pdf', 'completed', 1700000000000, 1700000001000),
  ('https://files.test/tool.sh', 'tool.sh', NULL, 'failed', 1700000002000, 1700000003000);
)sql";

struct View {
  const char* name;
  std::vector<std::string> keys;  // from the address field
  std::string ready;              // the view is drawn
  std::string root;
  std::string pairs;              // [start, end] in reading order
};

std::vector<View> views() {
  return {
      {"history", {"ctrl+h"}, "Quorvel.library.selected() === 'history' && !!document.querySelector('#historyList .hist-row')",
       "document.getElementById('panel-library')", "[['.hist-row .hist-icon', '.hist-row .hist-time'], ['#historySearch', '#historyClear']]"},
      {"bookmarks", {"ctrl+shift+o"}, "Quorvel.library.selected() === 'bookmarks' && document.querySelectorAll('#bookmarksTree .bm-row').length >= 4",
       "document.getElementById('panel-library')", "[['.bm-row .bm-twisty', '.bm-row .bm-title']]"},
      {"downloads", {"ctrl+j"}, "Quorvel.library.selected() === 'downloads' && document.querySelectorAll('#downloadsList .dl-row').length === 2",
       "document.getElementById('panel-library')", "[['.dl-row .dl-body', '.dl-row .dl-actions']]"},
      // Import: from the Downloads tab, the tab list and the arrow in reading order.
      {"import", {"ctrl+j"}, "", "document.getElementById('panel-library')", "[['.imp-picks .btn:first-child', '.imp-picks .btn:last-child']]"},
      {"command bar", {"ctrl+l"}, "!document.getElementById('commandBar').hidden && document.querySelectorAll('#commandBar .cmd-row').length >= 3",
       "document.getElementById('commandBar')", "[['.cmd-row .cmd-icon', '.cmd-row .cmd-text']]"},
      {"favourites", {}, "document.querySelectorAll('#sbFavorites .fav-tile').length === 3", "document.getElementById('sbFavorites')",
       "[['.fav-tile:nth-child(1)', '.fav-tile:nth-child(2)']]"},
      {"recent tabs", {"ctrl+shift+a"}, "!!document.querySelector('#recentTabsList .rt-row')", "document.getElementById('panel-recent-tabs')",
       "[['.rt-row .rt-icon', '.rt-row .rt-text'], ['#panel-recent-tabs-title', '#panel-recent-tabs .panel-header > button']]"},
  };
}

struct Appearance : LibraryScreen {
  qt::TempDir config;
  // Opens each view with its keys and gives its problems, one line each; `shot` looks at the dark screen.
  void check_views(bool dark) {
    for (const auto& v : views()) {
      SCOPED_TRACE(v.name);
      ASSERT_TRUE(click("document.getElementById('address')"));
      ASSERT_TRUE(until_js("document.activeElement.id", "\"address\""));
      for (const auto& k : v.keys) key(k);
      if (std::string(v.name) == "import") {
        // Back through the pane's controls to the tab list.
        ASSERT_TRUE(until_js("Quorvel.library.selected()", "\"downloads\""));
        ASSERT_TRUE(press_until("shift+Tab", "document.activeElement.getAttribute('role') === 'tab'", 6));
        ASSERT_EQ(js("document.activeElement.getAttribute('role')"), "\"tab\"");
        ASSERT_TRUE(arrow_to_library_tab("import"));
        ASSERT_TRUE(until_js("!!document.querySelector('#panel-library .imp-heading') && !document.querySelector('#libpane-import').hidden"));
      } else if (std::string(v.name) == "command bar") {
        type("harb");
      }
      if (!v.ready.empty()) {
        ASSERT_TRUE(until_js(v.ready)) << v.ready;
      }
      // The answer to the last key has been drawn before the view is looked at.
      ASSERT_TRUE(eventually([&] {
        std::string a = js(problems_script(v.root, v.pairs));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return a == js(problems_script(v.root, v.pairs));
      }));
      auto found = b->eval_json(problems_script(v.root, v.pairs));
      ASSERT_TRUE(found.is_array()) << found.dump();
      EXPECT_TRUE(found.empty()) << found.dump(1);
      if (dark) {
        // On the screen the view is dark: most of its pixels are near the dark surfaces.
        auto at = box(v.root);
        int area = (at[2] - at[0]) * (at[3] - at[1]);
        ASSERT_GT(area, 0);
        auto darkish = [&](const Shot& s) {
          int n = 0;
          for (int y = at[1]; y < at[3]; y += 2)
            for (int x = at[0]; x < at[2]; x += 2) {
              auto p = s.at(std::clamp(x, 0, s.width - 1), std::clamp(y, 0, s.height - 1));
              n += p[0] + p[1] + p[2] < 3 * 70;
            }
          return n * 4;
        };
        Shot shot = display.capture_when(shots.path() / (std::string(v.name) + ".ppm"),
                                         [&](const Shot& s) { return darkish(s) > area * 6 / 10; });
        EXPECT_GT(darkish(shot), area * 6 / 10);
      }
      key("Escape");
      if (std::string(v.name) == "command bar") key("Escape");
      ASSERT_TRUE(until_js("!Quorvel.sidebar.panelOpen() && document.getElementById('commandBar').hidden"));
      // In a narrow window the panel took the page's place; closed, it gives the page back.
      if (js("innerWidth <= 760") == "true") {
        EXPECT_EQ(js("document.getElementById('app').classList.contains('collapsed')"), "true");
      }
    }
  }
  // A second tab, for the recent-tabs list.
  void second_tab() {
    std::size_t skip = b->messages().size();
    b->send(R"({"cmd":"tab.new"})");
    ASSERT_TRUE(b->wait_for_message_after(skip, [](const base::json& m) {
      return m.value("type", "") == "tabs" && m["tabs"].size() == 2;
    }));
  }
};

TEST_F(Appearance, EachViewInArabicAndDark) {
  fs::create_directories(config.path() / "gtk-4.0");
  std::ofstream(config.path() / "gtk-4.0/settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
  std::map<std::string, std::string> env{{"LANGUAGE", "ar"}, {"XDG_CONFIG_HOME", config.path().string()}};
  start(env);
  if (HasFatalFailure() || IsSkipped()) return;
  stop();
  run_sql(db(), kLibrarySeed);
  start(env);
  if (HasFatalFailure()) return;
  ASSERT_EQ(js("document.documentElement.dir"), "\"rtl\"");
  ASSERT_EQ(js("matchMedia('(prefers-color-scheme: dark)').matches"), "true");
  second_tab();
  if (HasFatalFailure()) return;
  check_views(true);
  // The look sees what it looks for: a text colour fixed in a style sheet, dark on the dark surface, and a
  // control that sticks out of the view.
  ASSERT_TRUE(click("document.getElementById('address')"));
  key("ctrl+h");
  ASSERT_TRUE(until_js(views()[0].ready));
  js("const s = document.createElement('style'); s.id = 'planted';"
     " s.textContent = '#historyClear { color: #1d1a22 } #historySearch { min-width: 2000px }'; document.head.append(s); 1");
  std::string planted = js(problems_script(views()[0].root, views()[0].pairs));
  EXPECT_NE(planted.find("unreadable button#historyClear"), std::string::npos) << planted;
  EXPECT_NE(planted.find("outside input#historySearch"), std::string::npos) << planted;
  stop();
}

// The same views in a 700 × 600 window under openbox: a framed window resized as a person would. Made narrow
// with the read open, the window puts the read aside.
TEST_F(Appearance, EachViewAtSevenHundredBySixHundredUnderOpenbox) {
  auto openbox = qt::find_openbox();
  if (!openbox) GTEST_SKIP() << qt::kNoOpenbox;
  auto managed = qt::ManagedDisplay::start(*openbox);
  ASSERT_TRUE(managed) << managed.error().to_string();
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  std::map<std::string, std::string> env{{"DISPLAY", (*managed)->display()}};
  {
    Browser first(data.path(), {}, env);
    ASSERT_TRUE(first.wait_ready()) << first.process().err_so_far();
    first.process().signal(SIGTERM);
    ASSERT_TRUE(first.process().wait().exited(0));
  }
  run_sql(db(), kLibrarySeed);
  b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, env);
  ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
  input = std::make_unique<Input>((*managed)->display());
  std::string xid;
  ASSERT_TRUE(eventually([&] {
    xid = input->out({"search", "--onlyvisible", "--pid", std::to_string(b->process().pid())});
    xid = xid.substr(0, xid.find('\n'));
    return !xid.empty();
  }));
  input->run({"windowactivate", "--sync", xid});
  input->run({"windowsize", "--sync", xid, "700", "600"});
  ASSERT_TRUE(until_js("innerWidth <= 700 && innerHeight <= 600 && innerWidth > 600"))
      << js("[innerWidth, innerHeight]");
  auto at = input->window_position();
  ASSERT_TRUE(at);
  ASSERT_TRUE(input->locate(*b, at->first + 30, at->second + 500));
  second_tab();
  if (HasFatalFailure()) return;
  check_views(false);

  // Widened, the read opened by its button, then narrow again: the read steps aside and the page shows.
  input->run({"windowsize", "--sync", xid, "900", "600"});
  ASSERT_TRUE(until_js("innerWidth > 760"));
  ASSERT_TRUE(click("document.getElementById('collapse')"));
  ASSERT_TRUE(until_js("document.getElementById('app').classList.contains('collapsed')", "false"));
  input->run({"windowsize", "--sync", xid, "700", "600"});
  ASSERT_TRUE(until_js("innerWidth <= 700"));
  EXPECT_TRUE(until_js("document.getElementById('app').classList.contains('collapsed')"));
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
