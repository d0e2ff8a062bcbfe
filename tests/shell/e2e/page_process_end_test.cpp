// A page whose web process is killed under it: the tab says so on a card in the page area, keeps its
// address and title, and the card's Reload, clicked for real, brings the page back in a new process. A tab
// closed for real takes its web processes with it.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "shell/e2e/browser_support.h"
#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"
#include "test_support/process_table.h"

namespace quorvel::shell::test {
namespace {

// The engine's web processes by the name the kernel keeps.
constexpr std::string_view kWebProcess = "WebKitWebProces";

// The browser's web processes, the newest last.
std::vector<qt::ProcessEntry> web_processes(pid_t browser) {
  std::vector<qt::ProcessEntry> out;
  for (const auto& p : qt::process_tree(qt::running_processes(), browser))
    if (p.name == kWebProcess) out.push_back(p);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.started < b.started || (a.started == b.started && a.pid < b.pid); });
  return out;
}

TEST(PageProcessEnd, AKilledPageShowsTheCardAndReloadBringsItBack) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  qt::TempDir data, home;
  qt::HttpServer server;
  server.route("/kept", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, "<title>Kept page</title><p>still here</p>", "text/html");
  });
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  Browser b(data.path(), {}, {{"HOME", home.path().string()}, {"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  const std::string url = server.url("/kept");
  b.send(base::json{{"cmd", "navigate"}, {"url", url}}.dump());
  ASSERT_TRUE(b.wait_gate_open(url)) << b.process().err_so_far();
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return is_type(m, "loaded") && m.value("url", "") == url && m["navigation_error"].is_null();
  }));
  // The page's process is the one started last, after the chrome's.
  std::vector<qt::ProcessEntry> processes;
  ASSERT_TRUE(eventually([&] {
    processes = web_processes(b.process().pid());
    return processes.size() >= 2;
  })) << processes.size();
  const pid_t page_process = processes.back().pid;

  std::size_t seen = b.messages().size();
  ASSERT_EQ(::kill(page_process, SIGKILL), 0);
  auto ended = b.find_message_after(seen, [&](const base::json& m) {
    return is_type(m, "loaded") && m.value("navigation_error", base::json()) == url;
  });
  ASSERT_TRUE(ended) << b.process().err_so_far();
  EXPECT_EQ((*ended)["page_ended"], "crashed") << *ended;
  EXPECT_TRUE(b.wait_for_message_after(seen, [&](const base::json& m) {
    return is_type(m, "tab") && m["tab"].value("url", "") == url && m["tab"].value("title", "") == "Kept page";
  })) << "the tab keeps its page's title";

  ASSERT_TRUE(eventually([&] { return b.eval("!document.getElementById('loadError').hidden") == "true"; }));
  EXPECT_EQ(b.eval("document.querySelector('#loadError .load-error-title').textContent"), "\"This page stopped working\"");
  EXPECT_EQ(b.eval("document.querySelector('#loadError .load-error-why').hidden"), "false");
  EXPECT_EQ(b.eval("document.querySelector('#loadError .load-error-url').textContent"), base::json(url).dump());

  Input input(display.name());
  take_focus(b, input, display.name());
  const std::size_t page_requests = server.requests().size();
  seen = b.messages().size();
  click_in_view(b, input, "#loadError .load-error-reload");
  ASSERT_TRUE(b.wait_for_message_after(seen, [&](const base::json& m) {
    return is_type(m, "loaded") && m.value("url", "") == url && m["navigation_error"].is_null();
  })) << b.process().err_so_far();
  EXPECT_GT(server.requests().size(), page_requests) << "the page was asked for again";
  EXPECT_TRUE(eventually([&] { return b.eval("document.getElementById('loadError').hidden") == "true"; }));
  EXPECT_TRUE(eventually([&] { return b.page_eval("document.body.textContent") == "\"still here\""; }))
      << "the page runs again in a new process";
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// A tab that showed the new-tab page, a page of the same process and then a page of another site (a
// process of its own, the first kept for going back) is closed by a real click on its close button: the
// process kept for going back ends with it, as the one that showed its last page does, while the other
// tab's and the chrome's go on.
TEST(PageProcessEnd, AClosedTabsWebProcessesEnd) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  qt::TempDir data, home;
  qt::HttpServer server;
  server.set_fallback([](const qt::HttpRequest& r) {
    return qt::HttpResponse::text(200, "<title>Page " + r.path + "</title><p>a page</p>", "text/html");
  });
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  Browser b(data.path(), {}, {{"HOME", home.path().string()}, {"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  auto open = [&](const std::string& url) {
    std::size_t seen = b.messages().size();
    b.send(base::json{{"cmd", "navigate"}, {"url", url}}.dump());
    return b.find_message_after(seen, [&](const base::json& m) {
      return is_type(m, "loaded") && m.value("url", "") == url && m["navigation_error"].is_null();
    }, kPatience).has_value();
  };
  auto running = [&] {
    std::set<pid_t> out;
    for (const auto& p : web_processes(b.process().pid())) out.insert(p.pid);
    return out;
  };
  auto minus = [](const std::set<pid_t>& a, const std::set<pid_t>& b) {
    std::set<pid_t> out;
    for (pid_t p : a)
      if (!b.contains(p)) out.insert(p);
    return out;
  };
  ASSERT_TRUE(open(server.url("/kept"))) << b.process().err_so_far();
  std::set<pid_t> before;
  ASSERT_TRUE(eventually([&] {
    before = running();
    return before.size() >= 2;
  })) << "the chrome's and the first tab's";

  std::size_t seen = b.messages().size();
  b.send(R"({"cmd":"tab.new"})");
  auto tabs = b.find_message_after(seen, [&](const base::json& m) {
    return is_type(m, "tabs") && m["active"].is_number() && m["tabs"].size() == 2;
  }, kPatience);
  ASSERT_TRUE(tabs);
  const uint64_t closing = (*tabs)["active"].get<uint64_t>();
  ASSERT_TRUE(open(server.url("/first"))) << b.process().err_so_far();
  std::set<pid_t> kept;
  ASSERT_TRUE(eventually([&] {
    kept = minus(running(), before);
    return kept.size() == 1;
  })) << kept.size() << " processes for the new tab's first pages";
  // Another site: another process, the first kept for going back.
  std::string other = server.url("/second");
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  ASSERT_TRUE(open(other)) << b.process().err_so_far();
  const std::set<pid_t> shown = minus(minus(running(), before), kept);
  ASSERT_FALSE(shown.empty());
  ASSERT_TRUE(running().contains(*kept.begin())) << "the engine keeps the first site's process";

  Input input(display.name());
  take_focus(b, input, display.name());
  seen = b.messages().size();
  click_in_view(b, input, "#sbTabs .tab-item[data-tab=\"" + std::to_string(closing) + "\"] .tab-close");
  ASSERT_TRUE(b.find_message_after(seen, [&](const base::json& m) {
    return is_type(m, "tabs") && m["tabs"].size() == 1;
  }, kPatience)) << "the tab closes";
  EXPECT_TRUE(eventually([&] { return !running().contains(*kept.begin()); }))
      << "the process kept for going back lives on after its tab";
  EXPECT_TRUE(eventually([&] { return minus(shown, running()).size() >= 1; }))
      << "the process of the tab's last page lives on";
  const std::set<pid_t> now = running();
  EXPECT_TRUE(std::includes(now.begin(), now.end(), before.begin(), before.end()))
      << "the chrome's and the other tab's processes go on";
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
