// Tabs in the real browser: pages load in real views and drive the tab's state, visits reach the profile
// database, failures and downloads, zoom per site, closing and reopening.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "shell/e2e/browser_support.h"
#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"
#include "test_support/x_server.h"

namespace quorvel::shell::test {
namespace {
namespace fs = std::filesystem;

struct TabsE2e : ::testing::Test {
  qt::TempDir data, home;
  qt::HttpServer server;
  std::unique_ptr<Browser> b;

  void SetUp() override {
    server.route("/one", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>One</title>hi", "text/html"); });
    server.route("/two", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>Two</title>hi", "text/html"); });
    // The title changes after the page has loaded: history gets the later one.
    server.route("/late", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(
          200, "<title>Early</title><script>addEventListener('load', () => setTimeout(() => { document.title = 'Later'; }, 300));</script>",
          "text/html");
    });
    server.route("/file.bin", [](const qt::HttpRequest&) {
      auto r = qt::HttpResponse::text(200, std::string(1000, 'x'), "application/octet-stream");
      r.headers.emplace_back("Content-Disposition", "attachment; filename=file.bin");
      return r;
    });
    // Downloads go under a home of the test's own.
    server.route("/set", [](const qt::HttpRequest&) {
      auto r = qt::HttpResponse::text(200, "<title>Set</title>", "text/html");
      r.headers.emplace_back("Set-Cookie", "private_probe=1; Path=/");
      return r;
    });
    server.route_prefix("/check", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>Check</title>", "text/html"); });
    b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, std::map<std::string, std::string>{{"HOME", home.path().string()}});
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
  }
  void send(const base::json& command) { b->send(command.dump()); }
  // Waits for a message, delivered after the first `skip`, that matches.
  bool wait_after(std::size_t skip, const std::function<bool(const base::json&)>& match) {
    return b->wait_for_message_after(skip, match);
  }
  bool loaded(const std::string& url, bool failed = false) {
    return b->wait_for_message([&](const base::json& m) {
      return is_type(m, "loaded") && m.value("url", "") == url && m.contains("navigation_error") == failed;
    });
  }
  // The latest "tab" or "tabs" record of a tab with this address.
  std::optional<base::json> tab_with_url(const std::string& url) {
    std::optional<base::json> out;
    for (const auto& m : b->messages()) {
      if (is_type(m, "tab") && m["tab"].value("url", "") == url) out = m["tab"];
      if (is_type(m, "tabs"))
        for (const auto& t : m["tabs"])
          if (t.value("url", "") == url) out = t;
    }
    return out;
  }
  base::json last(std::string_view type) {
    base::json out;
    for (const auto& m : b->messages())
      if (is_type(m, type)) out = m;
    return out;
  }
};

TEST_F(TabsE2e, LoadsRecordVisitsAndFailuresShowTheErrorState) {
  send({{"cmd", "navigate"}, {"url", server.url("/one")}});
  ASSERT_TRUE(loaded(server.url("/one"))) << b->process().err_so_far();
  EXPECT_TRUE(b->wait_for_message([&](const base::json& m) {
    return is_type(m, "tab") && m["tab"].value("title", "") == "One" && m["tab"].value("loading", true) == false;
  }));
  // A closed port: the navigation fails.
  std::string dead;
  {
    qt::HttpServer gone;
    dead = gone.url("/gone");
  }
  send({{"cmd", "navigate"}, {"url", dead}});
  ASSERT_TRUE(b->wait_for_message([&](const base::json& m) {
    return is_type(m, "loaded") && m.value("navigation_error", base::json()) == dead;
  }));
  auto failed = tab_with_url(dead);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["title"], "Page couldn\u2019t open");
  EXPECT_EQ(last("nav").value("can_back", false), true);
  // Back restores the page before.
  std::size_t before_back = b->messages().size();
  send({{"cmd", "back"}});
  EXPECT_TRUE(wait_after(before_back, [&](const base::json& m) {
    return is_type(m, "tab") && m["tab"].value("url", "") == server.url("/one") && m["tab"]["navigation_error"].is_null();
  }));
  send({{"cmd", "navigate"}, {"url", server.url("/late")}});
  ASSERT_TRUE(loaded(server.url("/late"))) << b->process().err_so_far();
  ASSERT_TRUE(b->wait_for_message([&](const base::json& m) {
    return is_type(m, "tab") && m["tab"].value("title", "") == "Later";
  }));
  b->process().signal(SIGTERM);
  ASSERT_TRUE(b->process().wait().exited(0));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((data.path() / "quorvel/profile.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT u.url, v.transition, u.title FROM visits v JOIN urls u ON u.id = v.url_id ORDER BY v.id",
                               -1, &st, nullptr),
            SQLITE_OK);
  std::vector<std::array<std::string, 3>> rows;
  while (sqlite3_step(st) == SQLITE_ROW)
    rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 2))});
  sqlite3_finalize(st);
  sqlite3_close(db);
  ASSERT_EQ(rows.size(), 2u) << "the failed address is not a visit";
  EXPECT_EQ(rows[0][0], server.url("/one"));
  EXPECT_EQ(rows[0][1], "typed");
  EXPECT_EQ(rows[0][2], "One");
  EXPECT_EQ(rows[1][0], server.url("/late"));
  EXPECT_EQ(rows[1][2], "Later") << "the title the page took after loading";
}

TEST_F(TabsE2e, ADownloadPutsThePreviousPageBack) {
  send({{"cmd", "navigate"}, {"url", server.url("/one")}});
  ASSERT_TRUE(loaded(server.url("/one")));
  std::size_t before = b->messages().size();
  send({{"cmd", "navigate"}, {"url", server.url("/file.bin")}});
  ASSERT_TRUE(server.wait_for_requests(2));
  ASSERT_TRUE(wait_after(before, [&](const base::json& m) {
    return is_type(m, "loading") && m.value("url", "") == server.url("/file.bin");
  }));
  // The tab shows the first page again (its page state re-sent), ready, without an error.
  EXPECT_TRUE(wait_after(before, [&](const base::json& m) {
    return is_type(m, "loaded") && m.value("url", "") == server.url("/one") && m.value("document_ready", false) &&
           m["navigation_error"].is_null();
  })) << b->process().err_so_far();
  auto tab = tab_with_url(server.url("/one"));
  ASSERT_TRUE(tab);
  EXPECT_TRUE((*tab)["navigation_error"].is_null());
}

TEST_F(TabsE2e, ZoomIsKeptPerSiteAndClosingActivatesTheNeighbour) {
  send({{"cmd", "navigate"}, {"url", server.url("/one")}});
  ASSERT_TRUE(loaded(server.url("/one")));
  send({{"cmd", "zoom.step"}, {"op", "in"}});
  ASSERT_TRUE(b->wait_for_message([](const base::json& m) { return is_type(m, "zoom") && m.value("level", 0.0) == 1.1; }));
  send({{"cmd", "navigate"}, {"url", server.url("/two")}, {"where", "new_tab"}});
  ASSERT_TRUE(loaded(server.url("/two")));
  auto tabs = last("tabs");
  ASSERT_EQ(tabs["tabs"].size(), 2u);
  auto active = tabs["active"];
  EXPECT_EQ(last("zoom")["tab"], active);
  EXPECT_EQ(last("zoom")["level"], 1.1) << "the same host opens at its level";
  send({{"cmd", "tab.close"}, {"tab", active}});
  ASSERT_TRUE(b->wait_for_message([&](const base::json& m) {
    return is_type(m, "tabs") && m["tabs"].size() == 1u && m.value("can_reopen", false);
  }));
  send({{"cmd", "tab.reopen_closed"}});
  EXPECT_TRUE(b->wait_for_message([&](const base::json& m) { return is_type(m, "tabs") && m["tabs"].size() == 2u; }));
  b->process().signal(SIGTERM);
  EXPECT_TRUE(b->process().wait().exited(0));
}

// Private tabs share one ephemeral store while one of them is awake; after the last closes, the next
// private tab starts with no cookies.
TEST_F(TabsE2e, PrivateTabsShareCookiesUntilTheLastCloses) {
  auto cookie_of = [&](const std::string& path) -> std::optional<std::string> {
    for (const auto& r : server.requests())
      if (r.path == path) return r.header("Cookie").value_or("");
    return std::nullopt;
  };
  send({{"cmd", "navigate"}, {"url", server.url("/set")}, {"where", "new_private_tab"}});
  ASSERT_TRUE(loaded(server.url("/set")));
  send({{"cmd", "navigate"}, {"url", server.url("/check1")}, {"where", "new_private_tab"}});
  ASSERT_TRUE(loaded(server.url("/check1")));
  EXPECT_EQ(cookie_of("/check1"), "private_probe=1");
  auto close_active = [&] {
    auto tabs = last("tabs");
    std::size_t before = tabs["tabs"].size(), seen = b->messages().size();
    send({{"cmd", "tab.close"}, {"tab", tabs["active"]}});
    return wait_after(seen, [&](const base::json& m) { return is_type(m, "tabs") && m["tabs"].size() == before - 1; });
  };
  // Close both private tabs: the ordinary first tab stays.
  ASSERT_TRUE(close_active());
  ASSERT_TRUE(close_active());
  ASSERT_EQ(last("tabs")["tabs"][0].value("private", true), false);
  send({{"cmd", "navigate"}, {"url", server.url("/check2")}, {"where", "new_private_tab"}});
  ASSERT_TRUE(loaded(server.url("/check2")));
  EXPECT_EQ(cookie_of("/check2"), "") << "a later private tab starts empty";
  // Ordinary tabs never saw the private cookie.
  ASSERT_TRUE(close_active());
  send({{"cmd", "navigate"}, {"url", server.url("/check3")}});
  ASSERT_TRUE(loaded(server.url("/check3")));
  EXPECT_EQ(cookie_of("/check3"), "");
}

// A reserved shortcut reaches the browser before the page, also when the keyboard focus is inside a
// frame of another origin: Ctrl+W typed there closes the tab.
TEST(TabsKeys, CtrlWInACrossOriginFrameClosesTheTab) {
  // The display outlives the test; CTest stops one that hangs.
  auto xvfb = qt::start_x_server("1400x1000x24", 600s);
  ASSERT_TRUE(xvfb) << xvfb.error().to_string();
  std::string display = xvfb->display;
  qt::HttpServer inner, outer;
  inner.route("/frame", [](const qt::HttpRequest&) {
    // The text area tells the test when it has the keyboard focus, and the frame when it has been drawn on
    // screen (visible, two frames painted): a click before then can find no view to land on.
    return qt::HttpResponse::text(200,
                                  "<body style='margin:0'><textarea style='width:100%;height:100%' "
                                  "onfocus=\"fetch('/focused')\"></textarea><script>"
                                  "function drawn() { if (document.visibilityState !== 'visible') return;"
                                  " requestAnimationFrame(() => requestAnimationFrame(() => fetch('/drawn'))); }"
                                  "document.addEventListener('visibilitychange', drawn); drawn();</script></body>",
                                  "text/html");
  });
  std::string frame = inner.url("/frame");
  outer.route("/page", [frame](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200,
                                  "<title>Outer</title><body style='margin:0'><iframe src='" + frame +
                                      "' style='border:0;width:100vw;height:100vh'></iframe></body>",
                                  "text/html");
  });
  qt::TempDir data;
  Browser b(data.path(), {}, {{"DISPLAY", display}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  b.send(base::json{{"cmd", "navigate"}, {"url", outer.url("/page")}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == outer.url("/page"); }));
  std::size_t skip = b.messages().size();
  const std::size_t inner_seen = inner.requests().size();
  b.send(base::json{{"cmd", "tab.new"}}.dump());
  b.send(base::json{{"cmd", "navigate"}, {"url", outer.url("/page")}}.dump());
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return is_type(m, "tabs") && m["tabs"].size() == 2u; }));
  // Past the gate's first look the page is shown, so a click reaches it.
  ASSERT_TRUE(b.wait_gate_open(outer.url("/page"), skip)) << b.process().err_so_far();
  ASSERT_TRUE(eventually([&] {
    auto all = inner.requests();
    for (std::size_t i = inner_seen; i < all.size(); ++i)
      if (all[i].path == "/drawn") return true;
    return false;
  })) << "the new tab's frame is drawn on screen";
  auto area = b.eval_json("const r = document.getElementById('viewport').getBoundingClientRect();"
                          "JSON.stringify([r.left + r.width / 2, r.top + r.height / 2])");
  ASSERT_TRUE(area.is_array());
  int x = static_cast<int>(area[0].get<double>()), y = static_cast<int>(area[1].get<double>()) + 30;
  qt::ProcessOptions o;
  o.env["DISPLAY"] = display;
  // A click that a loaded machine's page took before it could give the focus is given again.
  bool focused = false;
  for (int attempt = 0; attempt < 5 && !focused; ++attempt) {
    auto click = qt::run_process("/usr/bin/xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}, o);
    ASSERT_TRUE(click.exited(0)) << click.err;
    focused = wait_for_path(inner, "/focused", kPatience / 5);
  }
  ASSERT_TRUE(focused) << "the frame's text area has the focus";
  std::size_t seen = b.messages().size();
  auto key = qt::run_process("/usr/bin/xdotool", {"key", "ctrl+w"}, o);
  ASSERT_TRUE(key.exited(0)) << key.err;
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    auto all = b.messages();
    for (std::size_t i = seen; i < all.size(); ++i) closed |= is_type(all[i], "tabs") && all[i]["tabs"].size() == 1u;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(closed) << b.process().err_so_far();
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// A start address given with a saved session opens after the restored tabs and is the one shown; the
// restored tabs stay asleep.
TEST(TabsRestore, AStartAddressOpensAfterTheRestoredTabs) {
  qt::HttpServer server;
  for (const char* name : {"one", "two", "start"}) {
    server.route(std::string("/") + name, [name](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, std::string("<title>Page ") + name + "</title><p>" + name, "text/html");
    });
  }
  qt::TempDir data;
  {
    Browser b(data.path());
    ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
    b.send(base::json{{"cmd", "navigate"}, {"url", server.url("/one")}}.dump());
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == server.url("/one"); }));
    b.send(base::json{{"cmd", "navigate"}, {"url", server.url("/two")}, {"where", "new_tab"}}.dump());
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == server.url("/two"); }));
    b.process().signal(SIGTERM);
    ASSERT_TRUE(b.process().wait().exited(0)) << b.process().err_so_far();
  }
  const std::string start = server.url("/start");
  Browser b(data.path(), {start});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == start; }))
      << b.process().err_so_far();
  base::json list;
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    if (!is_type(m, "tabs") || m["tabs"].size() != 3u) return false;
    list = m;
    return m["tabs"].back().value("url", "") == start && m["active"] == m["tabs"].back()["id"];
  })) << list.dump();
  std::vector<std::string> urls;
  for (const auto& t : list["tabs"]) urls.push_back(t.value("url", ""));
  EXPECT_EQ(urls, (std::vector<std::string>{server.url("/two"), server.url("/one"), start})) << list.dump();
  for (const auto& m : b.messages()) {
    EXPECT_FALSE(is_type(m, "loaded") && m.value("url", "") != start) << "a restored tab was woken: " << m.dump();
  }
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// After a restart only the shown tab is awake: Ctrl+W closes it and opens a new Start page; the restored
// tabs stay asleep (closing never wakes a tab).
TEST(TabsKeys, CtrlWAfterARestartOpensANewTabAndTheRestoredOnesStayAsleep) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  for (const char* name : {"one", "two", "three"}) {
    server.route(std::string("/") + name, [name](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, std::string("<title>Page ") + name + "</title><p>" + name, "text/html");
    });
  }
  qt::TempDir data;
  std::vector<std::string> urls{server.url("/one"), server.url("/two"), server.url("/three")};
  base::json order;
  {
    Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
    ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
    for (std::size_t i = 0; i < urls.size(); ++i) {
      base::json nav{{"cmd", "navigate"}, {"url", urls[i]}};
      if (i > 0) nav["where"] = "new_tab";
      b.send(nav.dump());
      ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == urls[i]; }));
    }
    // The first tab of the strip is the one shown when the browser quits. The rail names each tab by its
    // page's title once that has come (a page's load can end before its title reaches the rail).
    ASSERT_TRUE(eventually([&] {
      order = b.eval_json("JSON.stringify([...document.querySelectorAll('#sbTabs .tab-item')].map(t => t.title))");
      return order.is_array() && order.size() == 3 && std::ranges::all_of(order, [](const base::json& t) {
        return t.is_string() && t.get<std::string>().starts_with("Page ");
      });
    })) << order.dump();
    auto first = b.eval_json("JSON.stringify(Number(document.querySelector('#sbTabs .tab-item').dataset.tab))");
    ASSERT_TRUE(first.is_number());
    b.send(base::json{{"cmd", "tab.activate"}, {"tab", first}}.dump());
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "tabs") && m["active"] == first; }));
    b.process().signal(SIGTERM);
    ASSERT_TRUE(b.process().wait().exited(0)) << b.process().err_so_far();
  }
  auto url_of = [&](const base::json& title) { return server.url("/" + title.get<std::string>().substr(5)); };
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == url_of(order[0]); }))
      << b.process().err_so_far();
  Input input(display.name());
  take_focus(b, input, display.name());
  if (::testing::Test::HasFatalFailure()) return;
  std::size_t seen = b.messages().size();
  ASSERT_TRUE(input.run({"key", "--clearmodifiers", "ctrl+w"}));
  // The rail shows a new, selected tab first and the two restored tabs after it, unselected.
  std::string rest = "|" + order[1].get<std::string>() + "|" + order[2].get<std::string>() + "\"";
  std::string rail;
  ASSERT_TRUE(eventually([&] {
    rail = b.eval("[...document.querySelectorAll('#sbTabs .tab-item')].map(t => t.getAttribute('aria-selected') === 'true' ? '*' + t.title : t.title).join('|')");
    return rail.starts_with("\"*") && !rail.starts_with("\"*Page ") && rail.ends_with(rest) &&
           std::ranges::count(rail, '|') == 2;
  })) << rail << " " << b.process().err_so_far();
  auto all = b.messages();
  for (std::size_t i = seen; i < all.size(); ++i) {
    const base::json& m = all[i];
    EXPECT_FALSE(is_type(m, "loaded") && m.value("url", "").starts_with(server.url("/")))
        << "a restored tab was woken: " << m.dump();
  }
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
