// The command bar in the real browser: typed into the address field on a private display, each input asks
// the core ("command.query" with a rising req) and the dropdown under the field lists the typed text, then
// the other open tabs, bookmarks and history, each address once. Enter takes the chosen row; Ctrl+T makes
// Enter open a new tab; Escape closes the dropdown and a second Escape gives the page its address back.
#include "shell/e2e/library_screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

qt::HttpResponse page(const std::string& title, const std::string& colour = "#ffffff") {
  return qt::HttpResponse::text(200, "<!doctype html><title>" + title + "</title><style>html,body{margin:0;height:100%;background:" +
                                         colour + "}</style>", "text/html");
}

struct CommandBar : LibraryScreen {
  qt::HttpServer server;
  void go(const std::string& path) {
    std::size_t skip = b->messages().size();
    b->send(base::json{{"cmd", "navigate"}, {"url", server.url(path)}}.dump());
    ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) {
      return m.value("type", "") == "loaded" && m.value("url", "") == server.url(path);
    }, kPatience)) << b->process().err_so_far();
  }
  void new_tab() {
    std::size_t skip = b->messages().size();
    b->send(R"({"cmd":"tab.new"})");
    ASSERT_TRUE(b->wait_for_message_after(skip, [](const base::json& m) { return m.value("type", "") == "tabs"; }));
  }
  // Focuses the address field by a click and replaces its text by typing.
  void type_address(const std::string& text) {
    ASSERT_TRUE(click("document.getElementById('address')"));
    ASSERT_TRUE(until_js("document.activeElement.id", "\"address\""));
    key("ctrl+a");
    key("BackSpace");
    if (!text.empty()) type(text);
    ASSERT_TRUE(until_js("document.getElementById('address').value", base::json(text).dump()));
  }
  // The dropdown's rows as "kind:title" once the answer to the latest query is drawn.
  std::string rows() {
    return b->eval_json("JSON.stringify([...document.querySelectorAll('#commandBar .cmd-row')].map(r =>"
                        " r.className.match(/cmd-(typed|tab|bookmark|history|export)/)[1] + ':' +"
                        " r.querySelector('.cmd-title').textContent).join('|'))").get<std::string>();
  }
};

TEST_F(CommandBar, TypedTextThenTabsBookmarksHistoryAndTheKeys) {
  server.route("/log", [](const qt::HttpRequest&) { return page("Harbour log book"); });
  server.route("/plain", [](const qt::HttpRequest&) { return page("Plain page"); });
  server.route("/maps", [](const qt::HttpRequest&) { return page("Harbour maps"); });
  server.route("/tides", [](const qt::HttpRequest&) { return page("Harbour tides", "#00a0a0"); });
  // Seeded: two bookmarks (one of them a page that will be open) and a visit; then three tabs, the last
  // one on screen.
  auto q = [](const std::string& s) { return "'" + s + "'"; };
  start_with("INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms) VALUES "
             "('cb-anchor', 'other', 'url', 'Harbour anchor', " + q(server.url("/anchor")) + ", 0, 1, 1), "
             "('cb-maps', 'other', 'url', 'Harbour maps', " + q(server.url("/maps")) + ", 1, 1, 1);"
             "INSERT INTO urls (id, url, host, title, visit_count, typed_count, last_visit_ms) VALUES "
             "(900, " + q(server.url("/log")) + ", '127.0.0.1', 'Harbour log book', 3, 1, "
             "CAST(strftime('%s', 'now') AS INTEGER) * 1000 - 60000);"
             "INSERT INTO visits (url_id, visited_ms, transition) SELECT id, last_visit_ms, 'typed' FROM urls WHERE id = 900;");
  if (HasFatalFailure() || IsSkipped()) return;
  go("/plain");
  new_tab();
  go("/maps");
  new_tab();
  go("/tides");
  if (HasFatalFailure()) return;

  type_address("harb");
  std::vector<int> reqs;
  for (const auto& c : commands())
    if (c.value("cmd", "") == "command.query") reqs.push_back(c.value("req", 0));
  ASSERT_EQ(reqs.size(), 4u);
  for (std::size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i], reqs[i - 1] + 1);
  EXPECT_EQ(commands().back().value("q", ""), "harb");
  ASSERT_TRUE(until_js("[...document.querySelectorAll('#commandBar .cmd-row')].length >= 4"));
  std::string listed = rows();
  // The typed text first, then the other tab (never the active one); the open, bookmarked and visited page once.
  EXPECT_TRUE(listed.starts_with("typed:harb|tab:Harbour maps|bookmark:Harbour anchor|")) << listed;
  EXPECT_NE(listed.find("history:Harbour log book"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("tab:Harbour tides"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("Harbour maps", listed.find("Harbour maps") + 1), std::string::npos) << listed;
  EXPECT_EQ(js("document.getElementById('address').getAttribute('aria-expanded')"), "\"true\"");

  // The dropdown is drawn under the field, its first row in the accent colour, and over the page (no teal
  // within it; its rounded corners, 10 px, show the still of the page behind them).
  auto field = box("document.getElementById('addressForm')"), drop = box("document.getElementById('commandBar')"),
       first = box("document.querySelector('#commandBar .cmd-row')");
  EXPECT_GE(drop[1], field[3]);
  auto accent = [&](const Shot& s) { return count_colour(s, first[0], first[1], first[2], first[3], {0x5b, 0x3f, 0xd0}, 12); };
  auto teal = [&](const Shot& s) { return count_colour(s, drop[0] + 10, drop[1] + 10, drop[2] - 10, drop[3] - 10, {0, 0xa0, 0xa0}, 12); };
  int area = (first[2] - first[0]) * (first[3] - first[1]);
  Shot shot = display.capture_when(shots.path() / "command.ppm", [&](const Shot& s) { return accent(s) > area / 2 && teal(s) == 0; });
  EXPECT_GT(accent(shot), area / 2);
  EXPECT_EQ(teal(shot), 0);

  // Cases typed into the field: what reaches the core and which tab rows are listed.
  struct Case { std::string text; bool queried; const char* tab_rows; };
  const Case cases[] = {
      {"harbour tides", true, ""},                               // the active tab's own title
      {"harbour maps", true, "tab:Harbour maps"},                // open, bookmarked and visited: one tab row
      {"harbour maps one two three four five six seven eight", true, ""},  // ten words, matched on all ten
      {std::string(256, 'h'), true, ""},                         // 256 bytes: still asked
      {std::string(257, 'h'), false, ""},                        // over 256 bytes: no query
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    std::size_t skip = command_count();
    if (c.text.size() > 200) {
      // A long text is put in the field and its last character typed.
      type_address("h");
      js("document.getElementById('address').value = " + base::json(c.text.substr(1)).dump() + "; 1");
      type("h");
      ASSERT_TRUE(until_js("document.getElementById('address').value.length", std::to_string(c.text.size())));
    } else {
      type_address(c.text);
    }
    if (c.queried) {
      auto q = wait_command(skip, "command.query", [&](const base::json& x) { return x.value("q", "") == c.text; });
      ASSERT_TRUE(q);
      ASSERT_TRUE(b->wait_for_message([&](const base::json& m) {
        return m.value("type", "") == "command.results" && m.value("req", 0) == q->value("req", -1);
      }));
      ASSERT_TRUE(until_js("document.querySelector('#commandBar .cmd-row .cmd-title').textContent", base::json(c.text).dump()));
      // The chrome draws an answer as it arrives, before the next script of the test runs.
      std::string tabs = rows(), only;
      std::size_t at = 0;
      while ((at = tabs.find("tab:", at)) != std::string::npos) {
        std::size_t end = tabs.find('|', at);
        only += (only.empty() ? "" : "|") + tabs.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at += 4;
      }
      EXPECT_EQ(only, c.tab_rows) << tabs;
    } else {
      ASSERT_TRUE(until_js("document.querySelectorAll('#commandBar .cmd-row').length", "1"));
      for (const auto& x : commands(skip))
        EXPECT_FALSE(x.value("cmd", "") == "command.query" && x.value("q", "").size() > 256) << x.dump();
    }
  }

  // Enter on a history row loads it, as a visit from history.
  type_address("harb");
  ASSERT_TRUE(until_js("[...document.querySelectorAll('#commandBar .cmd-history')].length > 0"));
  int to = std::stoi(js("[...document.querySelectorAll('#commandBar .cmd-row')].findIndex(r => r.classList.contains('cmd-history')"
                        " && r.textContent.includes('Harbour log book'))"));
  ASSERT_GT(to, 0);
  std::size_t skip = command_count(), seen = b->messages().size();
  for (int i = 0; i < to; ++i) key("Down");
  ASSERT_TRUE(until_js("document.getElementById('address').getAttribute('aria-activedescendant')", "\"cmd-" + std::to_string(to) + "\""));
  key("Return");
  auto nav = wait_command(skip, "navigate");
  ASSERT_TRUE(nav);
  EXPECT_EQ(nav->value("url", ""), server.url("/log"));
  EXPECT_EQ(nav->value("transition", ""), "history");
  EXPECT_TRUE(b->wait_for_message_after(seen, [&](const base::json& m) {
    return m.value("type", "") == "loaded" && m.value("url", "") == server.url("/log");
  }, kPatience));
  go("/tides");

  // Ctrl+T: a new tab at once, the field empty with the keyboard in it; typed text then opens in that tab.
  skip = command_count();
  ASSERT_TRUE(click("document.getElementById('address')"));
  key("ctrl+t");
  EXPECT_TRUE(wait_command(skip, "tab.new")) << "Ctrl+T opens the new tab without waiting for Enter";
  ASSERT_TRUE(until_js("document.activeElement.id + ' ' + document.getElementById('address').value", "\"address \""));
  skip = command_count();
  type("harbour");
  ASSERT_TRUE(until_js("document.getElementById('address').value", "\"harbour\""));
  key("Return");
  auto sent = wait_command(skip, "navigate");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->value("url", ""), "harbour");
  EXPECT_FALSE(sent->contains("where")) << "the typed text opens in the new tab itself: " << sent->dump();
  go("/tides");

  // Escape twice: the dropdown closes, then the address comes back and the page shows where the dropdown was.
  type_address("nothing here");
  ASSERT_TRUE(until_js("!document.getElementById('commandBar').hidden"));
  key("Escape");
  ASSERT_TRUE(until_js("document.getElementById('commandBar').hidden + ' ' + document.getElementById('address').value",
                       "\"true nothing here\""));
  skip = command_count();
  key("Escape");
  EXPECT_TRUE(until_js("document.getElementById('address').value", base::json(server.url("/tides")).dump()));
  EXPECT_TRUE(wait_command(skip, "focus_page"));
  Shot back = display.capture_when(shots.path() / "page.ppm", [&](const Shot& s) { return teal(s) > area; });
  EXPECT_GT(teal(back), area);
  stop();
}

// A click on a tab row switches to that tab; the "Export bookmarks…" row, reached with the keys, asks the
// core for the export and GTK's own chooser opens.
TEST_F(CommandBar, ATabRowClickSwitchesAndTheExportRowExports) {
  server.route("/maps", [](const qt::HttpRequest&) { return page("Harbour maps"); });
  server.route("/tides", [](const qt::HttpRequest&) { return page("Harbour tides"); });
  start();
  if (HasFatalFailure() || IsSkipped()) return;
  go("/maps");
  new_tab();
  go("/tides");
  if (HasFatalFailure()) return;
  base::json strip;
  for (const auto& m : b->messages())
    if (m.value("type", "") == "tabs") strip = m;
  std::optional<uint64_t> maps;
  for (const auto& tab : strip["tabs"])
    if (tab.value("url", "") == server.url("/maps")) maps = tab["id"].get<uint64_t>();
  ASSERT_TRUE(maps) << strip.dump();
  ASSERT_NE(strip["active"], base::json(*maps));

  type_address("harbour");
  ASSERT_TRUE(until_js("!!document.querySelector('#commandBar .cmd-tab')"));
  std::size_t skip = command_count(), seen = b->messages().size();
  ASSERT_TRUE(click("document.querySelector('#commandBar .cmd-tab')"));
  auto sent = wait_command(skip, "tab.activate");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->value("tab", uint64_t{0}), *maps);
  EXPECT_TRUE(b->wait_for_message_after(seen, [&](const base::json& m) {
    return m.value("type", "") == "tabs" && m["active"] == base::json(*maps);
  }));
  EXPECT_TRUE(until_js("document.getElementById('commandBar').hidden"));

  type_address("export");
  ASSERT_TRUE(until_js("[...document.querySelectorAll('#commandBar .cmd-row')].map(r => r.className.includes('cmd-export')).lastIndexOf(true)"
                       " === document.querySelectorAll('#commandBar .cmd-row').length - 1"));
  int rows = std::stoi(js("document.querySelectorAll('#commandBar .cmd-row').length"));
  EXPECT_EQ(js("document.querySelector('#commandBar .cmd-export .cmd-title').textContent"), "\"Export bookmarks…\"");
  skip = command_count();
  key("Up");
  ASSERT_TRUE(until_js("document.getElementById('address').getAttribute('aria-activedescendant')",
                       "\"cmd-" + std::to_string(rows - 1) + "\""));
  key("Return");
  EXPECT_TRUE(wait_command(skip, "bookmarks.export"));
  std::string chooser;
  ASSERT_TRUE(eventually([&] {
    chooser = input->out({"search", "--onlyvisible", "--name", "Export bookmarks"});
    return !chooser.empty();
  }));
  // Nothing is navigated to: the export row is not the typed text.
  for (const auto& c : commands(skip)) EXPECT_NE(c.value("cmd", ""), "navigate") << c.dump();
  input->run({"windowfocus", "--sync", chooser.substr(0, chooser.find('\n'))});
  key("Escape");
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
