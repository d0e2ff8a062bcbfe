// The page tools in the real browser, driven through the chrome's commands: find in a loaded page and a
// late result dropped after a tab switch, copying the page's link to the desktop clipboard, muting, and
// the emulated device's user agent reaching the site, the chrome's find strip and performance panel, and
// the page tools' keys pressed in a page, and full screen.
#include <gtk/gtk.h>

#include <mutex>

#include "shell/e2e/browser_support.h"
#include "test_support/http_server.h"
#include "test_support/window_manager.h"
#include "test_support/x_server.h"
#include "webview/clipboard.h"

namespace quorvel::shell::test {
namespace {

// Reads the desktop clipboard from this process (the browser serves it on the shared X display).
std::string read_clipboard() {
  static bool ready = [] {
    gtk_init();
    return true;
  }();
  (void)ready;
  std::optional<base::Result<std::string>> got;
  webview::read_clipboard_text([&](base::Result<std::string> r) { got = std::move(r); });
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!got && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  if (!got || !*got) return "<unreadable>";
  return **got;
}

struct PageToolsE2e : ::testing::Test {
  qt::TempDir data;
  qt::HttpServer server;
  std::unique_ptr<Browser> b;
  std::mutex agents_mu;
  std::vector<std::string> agents;  // the User-Agent of each request for "/ua"

  void SetUp() override {
    server.route("/fruit", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(
          200, "<title>Fruit [one]</title><p>apple pie</p><p>Apple tart</p><p hidden>apple</p><p>an apple a day</p>"
               "<textarea>apple</textarea><p>banana</p>",
          "text/html");
    });
    server.route("/other", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, "<title>Other</title><p>banana banana</p>", "text/html");
    });
    server.route("/ua", [this](const qt::HttpRequest& r) {
      std::lock_guard lock(agents_mu);
      agents.push_back(r.header("User-Agent").value_or(""));
      return qt::HttpResponse::text(200, "<title>Agent</title>agent", "text/html");
    });
    b = std::make_unique<Browser>(data.path());
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
  }
  void send(const base::json& command) { b->send(command.dump()); }
  std::size_t delivered() { return b->messages().size(); }
  // A message delivered after the first `skip` that matches, within the bound.
  std::optional<base::json> wait_after(std::size_t skip, const std::function<bool(const base::json&)>& match,
                                       std::chrono::milliseconds bound = 15s) {
    return b->find_message_after(skip, match, bound);
  }
  // Opens the address in the current tab (a new one with `new_tab`) and gives that tab's id.
  uint64_t open(const std::string& path, bool new_tab = false) {
    std::size_t skip = delivered();
    send({{"cmd", "navigate"}, {"url", server.url(path)}, {"where", new_tab ? "new_tab" : "current"}});
    auto m = wait_after(skip, [&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == server.url(path); });
    EXPECT_TRUE(m) << b->process().err_so_far();
    return m ? (*m)["tab"].get<uint64_t>() : 0;
  }
  std::optional<base::json> find_result(std::size_t skip, const std::string& query, std::chrono::milliseconds bound = 15s) {
    return wait_after(skip, [&](const base::json& m) { return is_type(m, "find.result") && m.value("query", "") == query; },
                      bound);
  }
  std::optional<std::string> toast_after(std::size_t skip) {
    auto m = wait_after(skip, [](const base::json& m) { return is_type(m, "toast"); });
    return m ? std::optional<std::string>((*m)["text"].get<std::string>()) : std::nullopt;
  }
  // Waits until the latest tab list names `tab` as the active tab.
  bool active_is(uint64_t tab) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    do {
      base::json latest;
      for (const auto& m : b->messages())
        if (is_type(m, "tabs")) latest = m;
      if (latest.is_object() && latest["active"] == tab) return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  std::vector<std::string> seen_agents() {
    std::lock_guard lock(agents_mu);
    return agents;
  }
};

TEST_F(PageToolsE2e, FindCountsVisibleMatchesStepsAndDropsALateResultAfterATabSwitch) {
  uint64_t fruit = open("/fruit");
  std::size_t skip = delivered();
  send({{"cmd", "find.query"}, {"text", "apple"}});
  auto first = find_result(skip, "apple");
  ASSERT_TRUE(first) << b->process().err_so_far();
  // The hidden paragraph and the text area are not searched; case is ignored.
  EXPECT_EQ((*first)["total"], 3);
  EXPECT_EQ((*first)["current"], 1);
  EXPECT_EQ((*first)["tab"], fruit);
  EXPECT_EQ((*first)["fallback"], false);
  skip = delivered();
  send({{"cmd", "find.query"}, {"text", "apple"}, {"forward", true}});
  auto step = find_result(skip, "apple");
  ASSERT_TRUE(step);
  EXPECT_EQ((*step)["current"], 2);

  // A query started in the first tab whose answer comes back once another tab is active is dropped.
  uint64_t other = open("/other", true);
  ASSERT_NE(other, fruit);
  send({{"cmd", "tab.activate"}, {"tab", fruit}});
  ASSERT_TRUE(active_is(fruit));
  skip = delivered();
  b->send(base::json{{"cmd", "find.query"}, {"text", "banana"}}.dump() + "\n" +
          base::json{{"cmd", "tab.activate"}, {"tab", other}}.dump());
  EXPECT_FALSE(find_result(skip, "banana", 2s)) << "the first tab's late result reached the chrome";
  // The same query in the tab now active is answered: the drop above was the tab switch.
  skip = delivered();
  send({{"cmd", "find.query"}, {"text", "banana"}});
  auto answered = find_result(skip, "banana");
  ASSERT_TRUE(answered);
  EXPECT_EQ((*answered)["tab"], other);
  EXPECT_EQ((*answered)["total"], 2);
}

TEST_F(PageToolsE2e, CopyingThePageLinkReachesTheClipboard) {
  open("/fruit");
  ASSERT_TRUE(wait_after(0, [](const base::json& m) { return is_type(m, "tab") && m["tab"].value("title", "") == "Fruit [one]"; }));
  std::size_t skip = delivered();
  send({{"cmd", "page.copy_url"}});
  EXPECT_EQ(toast_after(skip), "Copied with source link.");
  EXPECT_EQ(read_clipboard(), server.url("/fruit"));
  skip = delivered();
  send({{"cmd", "page.copy_markdown"}});
  EXPECT_EQ(toast_after(skip), "Copied with source link.");
  EXPECT_EQ(read_clipboard(), "[Fruit \\[one\\]](<" + server.url("/fruit") + ">)");
}

TEST_F(PageToolsE2e, MuteTogglesTheTabsSound) {
  open("/fruit");
  std::size_t skip = delivered();
  send({{"cmd", "page.mute"}});
  EXPECT_EQ(toast_after(skip), "Tab muted.");
  skip = delivered();
  send({{"cmd", "page.mute"}});
  EXPECT_EQ(toast_after(skip), "Tab sound on.");
}

TEST_F(PageToolsE2e, EmulatedAgentReachesTheSiteOnTheNextLoadAndFollowsActivation) {
  uint64_t first = open("/ua");
  uint64_t second = open("/ua", true);
  // Reloads the active tab once it is `tab` and gives the agent of the request the reload made.
  auto reload_and_agent = [&](uint64_t tab) {
    EXPECT_TRUE(active_is(tab));
    std::size_t before = seen_agents().size();
    send({{"cmd", "reload"}});
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (seen_agents().size() == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    auto all = seen_agents();
    return all.size() > before ? all.back() : std::string("<no request>");
  };
  std::string desktop = seen_agents().front();
  EXPECT_EQ(desktop.find("iPhone"), std::string::npos);

  send({{"cmd", "responsive.emulate"}, {"agent", "iphone"}});
  EXPECT_NE(reload_and_agent(second).find("iPhone"), std::string::npos);
  // The other tab takes the agent when it is activated.
  send({{"cmd", "tab.activate"}, {"tab", first}});
  EXPECT_NE(reload_and_agent(first).find("iPhone"), std::string::npos);
  // Turning emulation off gives every emulated tab the desktop agent back.
  send({{"cmd", "responsive.emulate"}, {"agent", nullptr}});
  EXPECT_EQ(reload_and_agent(first), desktop);
  send({{"cmd", "tab.activate"}, {"tab", second}});
  EXPECT_EQ(reload_and_agent(second), desktop);
}

// The chrome's find strip and performance panel against the messages the browser really sends: the strip
// shows the active tab's count and asks again when another tab becomes active; the panel lists the tabs
// of a real sample, and a click on a row activates that tab.
TEST_F(PageToolsE2e, FindStripAndPerformancePanelFollowTheBrowsersMessages) {
  uint64_t fruit = open("/fruit");
  uint64_t other = open("/other", true);
  auto count_text = [&](const std::string& want) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
      got = b->eval_json("JSON.stringify(document.getElementById('findCount').textContent)").get<std::string>();
      if (got == want) return got;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  };
  b->eval("Quorvel.findbar.open(); const i = document.getElementById('findInput'); i.value = 'banana';"
          "i.dispatchEvent(new Event('input')); 1");
  EXPECT_EQ(count_text("1 of 2"), "1 of 2");
  send({{"cmd", "tab.activate"}, {"tab", fruit}});
  EXPECT_EQ(count_text("1 of 1"), "1 of 1") << "the strip searched the newly active tab";

  std::size_t skip = delivered();
  b->eval("Quorvel.panels.toggle('performance'); 1");
  auto perf = wait_after(skip, [](const base::json& m) { return is_type(m, "perf"); });
  ASSERT_TRUE(perf) << b->process().err_so_far();
  EXPECT_EQ((*perf)["coverage"], "full_tree");
  // The pages' web processes are children of the browser, so the sample sees them.
  int web_processes = 0;
  for (const auto& p : (*perf)["processes"]) web_processes += p.value("name", "").starts_with("WebKitWebProc");
  EXPECT_GE(web_processes, 2) << (*perf)["processes"].dump();
  ASSERT_EQ((*perf)["tabs"].size(), 2u);
  EXPECT_EQ((*perf)["tabs"][0]["status"], "measured");
  // A later sample carries the pages' element counts.
  auto measured = wait_after(skip, [](const base::json& m) {
    return is_type(m, "perf") && m["tabs"].size() == 2 && m["tabs"][0]["nodes"].is_number();
  });
  EXPECT_TRUE(measured);

  auto clicked = b->eval_json(
      "document.getElementById('perfView-tabs').click();"
      "const row = [...document.querySelectorAll('.perf-row')].find(r => r.textContent.startsWith('Other'));"
      "JSON.stringify(row ? (row.click(), 'clicked') : document.querySelector('[role=tabpanel]:not([hidden])').textContent)");
  EXPECT_EQ(clicked, "clicked");
  EXPECT_TRUE(wait_after(skip, [&](const base::json& m) { return is_type(m, "tabs") && m["active"] == other; }));
}

// Keys pressed in the page reach the page tools: Ctrl+G steps to the next match of the tab's search, and
// Shift+Ctrl+U mutes the tab.
TEST(PageToolsKeys, FindNextAndMuteFromThePage) {
  // The display outlives the test; CTest stops one that hangs.
  auto xvfb = qt::start_x_server("1400x1000x24", 600s);
  ASSERT_TRUE(xvfb) << xvfb.error().to_string();
  std::string display = xvfb->display;
  qt::HttpServer server;
  server.route("/words", [](const qt::HttpRequest&) {
    // The page tells the test when a click has reached it.
    return qt::HttpResponse::text(200,
                                  "<title>Words</title><p>kiwi</p><p>kiwi</p><p>kiwi</p>"
                                  "<script>addEventListener('pointerdown', () => fetch('/clicked'))</script>",
                                  "text/html");
  });
  qt::TempDir data;
  Browser b(data.path(), {}, {{"DISPLAY", display}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  b.send(base::json{{"cmd", "navigate"}, {"url", server.url("/words")}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == server.url("/words"); }));
  auto after = [&](std::size_t skip, const std::function<bool(const base::json&)>& match) {
    return b.wait_for_message_after(skip, match, kPatience);
  };
  std::size_t skip = b.messages().size();
  b.send(base::json{{"cmd", "find.query"}, {"text", "kiwi"}}.dump());
  ASSERT_TRUE(after(skip, [](const base::json& m) { return is_type(m, "find.result") && m.value("current", 0) == 1; }));
  // Past the gate's first look the page is shown, so a click reaches it.
  ASSERT_TRUE(b.wait_gate_open(server.url("/words"))) << b.process().err_so_far();
  auto area = b.eval_json("const r = document.getElementById('viewport').getBoundingClientRect();"
                          "JSON.stringify([r.left + r.width / 2, r.top + r.height / 2])");
  ASSERT_TRUE(area.is_array());
  qt::ProcessOptions o;
  o.env["DISPLAY"] = display;
  int x = static_cast<int>(area[0].get<double>()), y = static_cast<int>(area[1].get<double>()) + 30;
  ASSERT_TRUE(qt::run_process("/usr/bin/xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}, o)
                  .exited(0));
  ASSERT_TRUE(wait_for_path(server, "/clicked")) << "the click reached the page";

  skip = b.messages().size();
  ASSERT_TRUE(qt::run_process("/usr/bin/xdotool", {"key", "ctrl+g"}, o).exited(0));
  EXPECT_TRUE(after(skip, [](const base::json& m) {
    return is_type(m, "find.result") && m.value("query", "") == "kiwi" && m.value("current", 0) == 2;
  })) << b.process().err_so_far();
  skip = b.messages().size();
  ASSERT_TRUE(qt::run_process("/usr/bin/xdotool", {"key", "shift+ctrl+u"}, o).exited(0));
  EXPECT_TRUE(after(skip, [](const base::json& m) { return is_type(m, "toast") && m.value("text", "") == "Tab muted."; }));
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// With the developer-tools setting on, the ruler button beside the address opens the page ruler: a click
// by real input puts the ruler's overlay into the page, which tells the test when a node of its own
// making appears.
TEST(PageToolsRuler, TheRulerButtonOpensTheRulerInThePage) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display";
  qt::HttpServer server;
  server.route("/plain", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200,
                                  "<title>Plain</title><p>one paragraph</p><script>new MutationObserver((list) => {"
                                  " if (list.some((r) => r.addedNodes.length)) fetch('/added'); })"
                                  ".observe(document.documentElement, {childList: true, subtree: true});</script>",
                                  "text/html");
  });
  qt::TempDir data;
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  b.send(base::json{{"cmd", "settings"}, {"developer_tools", true}}.dump());
  b.send(base::json{{"cmd", "navigate"}, {"url", server.url("/plain")}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == server.url("/plain"); }));
  ASSERT_TRUE(b.wait_gate_open(server.url("/plain"))) << b.process().err_so_far();
  base::json at;
  ASSERT_TRUE(eventually([&] {
    at = b.eval_json("(() => { const r = document.getElementById('rulerButton');"
                     " if (!r || r.hidden) return 'hidden'; const box = r.getBoundingClientRect();"
                     " return JSON.stringify([box.left + box.width / 2, box.top + box.height / 2, r.getAttribute('aria-label')]); })()");
    return at.is_array();
  })) << at.dump();
  EXPECT_EQ(at[2], "Page ruler");
  qt::ProcessOptions o;
  o.env["DISPLAY"] = display;
  // The chrome's document starts below the window's title bar: the window is taller than the document.
  auto geometry = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "Quorvel$", "getwindowgeometry", "--shell", "%@"}, o);
  ASSERT_TRUE(geometry.exited(0)) << geometry.out;
  std::size_t h = geometry.out.find("HEIGHT=");
  ASSERT_NE(h, std::string::npos) << geometry.out;
  const int below = std::stoi(geometry.out.substr(h + 7)) - static_cast<int>(b.eval_json("innerHeight").get<double>());
  ASSERT_TRUE(qt::run_process("/usr/bin/xdotool", {"mousemove", "--sync", std::to_string(static_cast<int>(at[0].get<double>())),
                                                   std::to_string(static_cast<int>(at[1].get<double>()) + below), "click", "1"}, o)
                  .exited(0));
  EXPECT_TRUE(wait_for_path(server, "/added")) << "the ruler's overlay reached the page" << b.process().err_so_far();
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// "page.fullscreen" puts the browser window in full screen and takes it out again, as the window manager
// reports it (one runs on the display: a bare X server ignores the request).
TEST(PageToolsWindow, FullScreenTogglesTheWindow) {
  auto openbox = qt::find_openbox();
  if (!openbox) GTEST_SKIP() << qt::kNoOpenbox;
  auto managed = qt::ManagedDisplay::start(*openbox, 120s, "1400x1000x24");
  ASSERT_TRUE(managed) << managed.error().to_string();
  const std::string display = (*managed)->display();
  qt::HttpServer server;
  server.route("/page", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>Page</title>hi", "text/html"); });
  qt::TempDir data;
  Browser b(data.path(), {}, {{"DISPLAY", display}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  b.send(base::json{{"cmd", "navigate"}, {"url", server.url("/page")}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == server.url("/page"); }));
  // The window manager's state of the active window, which is the browser's.
  auto full_screen_becomes = [&](bool want) {
    qt::ProcessOptions o;
    o.env["DISPLAY"] = display;
    std::string state;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      state = qt::run_process("/bin/sh", {"-c", "xprop -id \"$(xprop -root _NET_ACTIVE_WINDOW | awk '{print $5}')\" _NET_WM_STATE"}, o).out;
      if ((state.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos) == want) return true;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << state;
    return false;
  };
  ASSERT_TRUE(full_screen_becomes(false));
  b.send(base::json{{"cmd", "page.fullscreen"}}.dump());
  EXPECT_TRUE(full_screen_becomes(true));
  b.send(base::json{{"cmd", "page.fullscreen"}}.dump());
  EXPECT_TRUE(full_screen_becomes(false)) << "full screen ends again";
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
