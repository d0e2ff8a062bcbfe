// Browser instances in the running browser, by mouse and keyboard on a private display: a new instance from
// the instance bar keeps its own cookies for a page on 127.0.0.1, apart from a second one, across a restart;
// deleting the separate instances' data from the bar's menu removes their stores and folders for good; with
// history off an instance closed or left at a quit keeps no page cache.
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <fstream>

#include "base/files.h"
#include "shell/e2e/library_screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

namespace fs = std::filesystem;

struct InstancesScreen : LibraryScreen {
  qt::HttpServer server;
  fs::path profile() const { return data.path() / "quorvel"; }
  InstancesScreen() {
    server.route("/set", [](const qt::HttpRequest&) {
      qt::HttpResponse r = qt::HttpResponse::text(200, "<html><body>set</body></html>", "text/html");
      r.headers.emplace_back("Set-Cookie", "who=one; Path=/; Max-Age=86400");
      return r;
    });
    server.route("/show", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, "<html><head><title>Shown page</title></head><body>show</body></html>", "text/html");
    });
    server.route("/kept", [](const qt::HttpRequest&) {
      qt::HttpResponse r = qt::HttpResponse::text(
          200, "<html><head><title>Kept page</title></head><body>" + std::string(20000, 'k') + "</body></html>", "text/html");
      r.headers.emplace_back("Cache-Control", "public, max-age=86400");
      return r;
    });
  }
  // The folder of the website data store of the instance data folder `n`.
  fs::path store_of(uint64_t n) const {
    std::ifstream in(profile() / "instances" / std::to_string(n) / "webkit-store-id");
    std::string id, hex;
    std::getline(in, id);
    for (char c : id)
      if (c != '-') hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return profile() / "website-stores" / hex;
  }
  // The pages the store's disk cache holds: the files of its records.
  static std::size_t cached_records(const fs::path& store) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(store / "cache", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file(ec) && it->path().string().find("/Records/") != std::string::npos) ++n;
    return n;
  }
  // The Cookie header of the last request for /show after opening it in the shown instance.
  std::optional<std::string> cookie_on_show() {
    server.clear_requests();
    b->send(base::json{{"cmd", "navigate"}, {"url", server.url("/show")}}.dump());
    std::optional<std::string> cookie;
    bool seen = eventually([&] {
      for (const auto& r : server.requests())
        if (r.path == "/show") {
          cookie = r.header("Cookie");
          return true;
        }
      return false;
    });
    EXPECT_TRUE(seen) << "the page was not requested";
    return cookie;
  }
  bool until_state(const std::string& condition) {
    return until_js("(() => { const s = Quorvel.instances.state(); return !!s && !Quorvel.instances.busy() && (" +
                    condition + "); })()");
  }
  std::string state() { return js("JSON.stringify(Quorvel.instances.state())"); }
  // Opens /set in the shown instance and waits until the server has answered it.
  void set_cookie() {
    server.clear_requests();
    b->send(base::json{{"cmd", "navigate"}, {"url", server.url("/set")}}.dump());
    ASSERT_TRUE(eventually([&] {
      for (const auto& r : server.requests())
        if (r.path == "/set") return true;
      return false;
    }));
  }
};

TEST_F(InstancesScreen, SeparateLoginsSurviveARestartAndDeletionRemovesThem) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(until_state("s.items.length === 1 && s.active === 0")) << state();
  // The window's title, as the window manager reads it.
  auto window_title = [&] {
    std::string xid = input->out({"search", "--onlyvisible", "--pid", std::to_string(b->process().pid())});
    xid = xid.substr(0, xid.find('\n'));
    std::string name = input->out({"getwindowname", xid});
    return name.substr(0, name.find('\n'));
  };
  EXPECT_EQ(cookie_on_show(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return window_title().starts_with("Shown page"); })) << window_title();

  // The new-instance button by mouse: instance 1 is shown, with a separate-logins mark, and the window is
  // titled after its new tab.
  ASSERT_TRUE(click("document.getElementById('instanceNew')"));
  ASSERT_TRUE(until_state("s.items.length === 2 && s.active === 1")) << state() << b->process().err_so_far();
  EXPECT_TRUE(eventually([&] { return window_title() != "Shown page"; })) << "the title follows the instance shown";
  EXPECT_EQ(js("document.getElementById('instance-1').getAttribute('aria-pressed')"), "\"true\"");
  EXPECT_EQ(js("!!document.querySelector('#instance-1 .inst-sep')"), "true");
  set_cookie();
  if (HasFatalFailure()) return;
  EXPECT_EQ(cookie_on_show(), "who=one");

  // Back to Personal by mouse; the pressed button keeps the keyboard focus through the new list, and Tab
  // goes on to "+", which Return presses: a second instance.
  ASSERT_TRUE(click("document.getElementById('instance-0')"));
  ASSERT_TRUE(until_state("s.active === 0")) << state();
  ASSERT_TRUE(until_js("document.activeElement === document.getElementById('instance-0')")) << js("document.activeElement.id");
  ASSERT_TRUE(press_until("Tab", "document.activeElement.id === 'instanceNew'", 4)) << js("document.activeElement.id");
  key("Return");
  ASSERT_TRUE(until_state("s.items.length === 3 && s.active === 2")) << state();
  EXPECT_EQ(cookie_on_show(), std::nullopt) << "instance 2 does not see instance 1's cookie";
  display.capture_when(shots.path() / "instances.png", [](const Shot&) { return true; });

  // After a restart both instances come back, instance 2 shown; instance 1 still has its cookie.
  stop();
  ASSERT_TRUE(fs::exists(profile() / "instances.json"));
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until_state("s.items.length === 3 && s.active === 2")) << state();
  ASSERT_TRUE(click("document.getElementById('instance-1')"));
  ASSERT_TRUE(until_state("s.active === 1")) << state();
  EXPECT_EQ(cookie_on_show(), "who=one");
  ASSERT_TRUE(click("document.getElementById('instance-0')"));
  ASSERT_TRUE(until_state("s.active === 0")) << state();
  EXPECT_EQ(cookie_on_show(), std::nullopt) << "Personal does not see instance 1's cookie";

  // Delete every separate instance's data from the menu, confirming the dialog.
  const fs::path store_1 = store_of(1);
  ASSERT_EQ(store_1.filename().string().size(), 32u);
  ASSERT_TRUE(fs::exists(store_1));
  // The dialogs lie over the page area, which the browser puts away for them; the menu's own delete button
  // is red as well, so the confirmation is told apart.
  ASSERT_TRUE(click("document.getElementById('instanceMenu')"));
  ASSERT_TRUE(click("document.getElementById('instanceDeleteAll')"));
  const std::string confirm = "(() => { const d = document.querySelector('.modal'); return d && !d.querySelector('#instanceDeleteAll') ? d.querySelector('.btn.danger') : null; })()";
  ASSERT_TRUE(until_js("!!" + confirm)) << js("document.querySelector('.modal') && document.querySelector('.modal').textContent");
  ASSERT_TRUE(click(confirm));
  ASSERT_TRUE(until_state("s.items.length === 1 && s.active === 0 && s.deleting.length === 0 && s.closed.length === 0"))
      << state() << b->process().err_so_far();
  ASSERT_TRUE(eventually([&] {
    return !fs::exists(profile() / "instances" / "1") && !fs::exists(profile() / "instances" / "2");
  })) << b->process().err_so_far();
  EXPECT_FALSE(fs::exists(store_1)) << "the website data store's folder is removed too";

  // They stay gone: a restart lists Personal alone and makes no folder again.
  stop();
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until_state("s.items.length === 1 && s.closed.length === 0 && s.deleting.length === 0")) << state();
  EXPECT_FALSE(fs::exists(profile() / "instances" / "1"));
  EXPECT_FALSE(fs::exists(profile() / "instances" / "2"));
}

// With history off, nothing of an instance's browsing stays in its website store once the instance is left:
// not after it is closed, and not after a quit while another instance is shown.
TEST_F(InstancesScreen, AnInstanceWithHistoryOffLeavesNoPageCacheWhenClosedOrAtQuit) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  b->send(R"({"cmd":"instance.new"})");
  ASSERT_TRUE(until_state("s.items.length === 2 && s.active === 1")) << state();
  const std::size_t mark = b->messages().size();
  b->send(R"({"cmd":"settings","history_enabled":false})");
  ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "settings") && m["settings"].value("history_enabled", true) == false;
  })) << b->process().err_so_far();
  const fs::path store = store_of(1);
  // The instance shown opens the cacheable page, and the engine keeps it in the store's disk cache.
  auto browse = [&] {
    server.clear_requests();
    b->send(base::json{{"cmd", "navigate"}, {"url", server.url("/kept")}}.dump());
    ASSERT_TRUE(wait_for_path(server, "/kept")) << b->process().err_so_far();
    ASSERT_TRUE(eventually([&] { return cached_records(store) > 0; })) << "the page was not cached in " << store;
  };
  browse();
  if (HasFatalFailure()) return;

  b->send(R"({"cmd":"instance.close","id":1})");
  ASSERT_TRUE(until_state("s.items.length === 1 && s.active === 0 && s.closed.length === 1")) << state();
  EXPECT_TRUE(eventually([&] { return cached_records(store) == 0; })) << "the closed instance's page cache stayed";

  // Reopened (as instance 2 on the same folder), browsed again and left behind Personal at the quit.
  b->send(R"({"cmd":"instance.reopen","id":1})");
  ASSERT_TRUE(until_state("s.items.length === 2 && s.active === 2")) << state();
  browse();
  if (HasFatalFailure()) return;
  b->send(R"({"cmd":"instance.select","id":0})");
  ASSERT_TRUE(until_state("s.active === 0")) << state();
  stop();
  if (HasFatalFailure()) return;
  EXPECT_EQ(cached_records(store), 0u) << "the page cache of an instance not shown at the quit stayed";
}

// A saved instance behind the shown one gets its tabs back once the chrome is ready, without being shown;
// a quit before that leaves its session file as it was.
TEST_F(InstancesScreen, AnInstanceBehindTheShownOneGetsItsTabsBackAfterTheStart) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  b->send(R"({"cmd":"instance.new"})");
  ASSERT_TRUE(until_state("s.items.length === 2 && s.active === 1")) << state();
  (void)cookie_on_show();
  b->send(R"({"cmd":"instance.select","id":0})");
  ASSERT_TRUE(until_state("s.active === 0")) << state();
  stop();
  const fs::path saved = profile() / "instances" / "1" / "session.json";
  auto holds_show = [&] { return base::read_file_limited(saved, 1 << 20).value_or("").find("/show") != std::string::npos; };
  ASSERT_TRUE(holds_show());

  // A quit while instance 1 still waits for its tabs leaves its file as it was.
  {
    Browser quick(data.path(), {}, {{"DISPLAY", display.name()}, {"QUORVEL_TEST_DEFERRED_SESSION_MS", "600000"}},
                  intro_seen);
    ASSERT_TRUE(quick.wait_ready()) << quick.process().err_so_far();
    quick.process().signal(SIGTERM);
    EXPECT_TRUE(quick.process().wait().exited(0));
    EXPECT_TRUE(holds_show());
  }

  // Started again with Personal shown, instance 1's page is asked for behind it.
  server.clear_requests();
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until_state("s.items.length === 2 && s.active === 0")) << state();
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : server.requests())
      if (r.path == "/show") return true;
    return false;
  })) << "the instance behind the shown one restored its page";
  stop();
  EXPECT_TRUE(holds_show());
}

// Clearing all browsing data in a separate instance empties that instance's own store; Personal's logins stay.
TEST_F(InstancesScreen, ClearingSiteDataInAnInstanceLeavesPersonalsCookies) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(until_state("s.items.length === 1 && s.active === 0")) << state();
  set_cookie();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click("document.getElementById('instanceNew')"));
  ASSERT_TRUE(until_state("s.items.length === 2 && s.active === 1")) << state();
  set_cookie();
  if (HasFatalFailure()) return;
  ASSERT_EQ(cookie_on_show(), "who=one");

  const std::size_t seen = b->messages().size();
  b->send(R"({"cmd":"history.clear","range":"all","site_data":true,"history":true})");
  ASSERT_TRUE(b->wait_for_message_after(seen, [](const base::json& m) {
    return m.is_object() && m.value("type", "") == "history.cleared" && m.value("site_data", false);
  })) << b->process().err_so_far();
  EXPECT_EQ(cookie_on_show(), std::nullopt) << "instance 1's own store was cleared";

  ASSERT_TRUE(click("document.getElementById('instance-0')"));
  ASSERT_TRUE(until_state("s.active === 0")) << state();
  EXPECT_EQ(cookie_on_show(), "who=one") << "Personal's store was not touched";
}

// A separate instance's damaged tabs file is set aside and said when the instance is shown; one that merely
// cannot be opened is refused with its reason and left as it was, never written over.
TEST_F(InstancesScreen, AnInstancesDamagedOrUnopenableTabsFileIsSaidWhenShown) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  b->send(R"({"cmd":"instance.new"})");
  ASSERT_TRUE(until_state("s.items.length === 2 && s.active === 1")) << state();
  b->send(R"({"cmd":"instance.select","id":0})");
  ASSERT_TRUE(until_state("s.active === 0")) << state();
  stop();
  const fs::path saved = profile() / "instances" / "1" / "session.json";
  ASSERT_TRUE(fs::exists(saved));
  const std::string toasts =
      "[...document.querySelectorAll('#toastRoot .toast.error .toast-text')].map(n => n.textContent).join('|')";
  auto shown_says = [&](const std::string& text) {
    return until_js(toasts + ".includes(" + base::json(text).dump() + ")");
  };

  { std::ofstream(saved, std::ios::trunc) << "{ torn"; }
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until_state("s.items.length === 2 && s.active === 0")) << state();
  ASSERT_TRUE(click("document.getElementById('instance-1')"));
  ASSERT_TRUE(until_state("s.active === 1")) << state();
  EXPECT_TRUE(shown_says("The saved tabs were damaged, so they were set aside and a new tab was opened instead."))
      << js(toasts);
  EXPECT_EQ(base::read_file_limited(fs::path(saved.string() + ".bad"), 1 << 20).value_or(""), "{ torn");
  b->send(R"({"cmd":"instance.select","id":0})");
  ASSERT_TRUE(until_state("s.active === 0")) << state();
  stop();

  const std::string before = base::read_file_limited(saved, 1 << 20).value_or("");
  ASSERT_FALSE(before.empty());
  fs::permissions(saved, fs::perms::none);
  struct Restore {
    fs::path p;
    ~Restore() { fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write); }
  } restore{saved};
  // As root the browser would read the file all the same: it runs without the permission override.
  if (geteuid() == 0)
    launcher = {"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search,-fowner",
                "--bounding-set=-dac_override,-dac_read_search,-fowner"};
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until_state("s.items.length === 2 && s.active === 0")) << state();
  ASSERT_TRUE(click("document.getElementById('instance-1')"));
  ASSERT_TRUE(until_state("s.active === 1")) << state();
  EXPECT_TRUE(shown_says("The saved tabs could not be opened (Permission denied). The file was left as it is, and "
                         "tabs are not saved until it can be read."))
      << js(toasts);
  stop();
  fs::permissions(saved, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(base::read_file_limited(saved, 1 << 20).value_or(""), before) << "never written over";
  std::size_t aside = 0;
  for (const auto& e : fs::directory_iterator(saved.parent_path()))
    if (e.path().filename().string().starts_with("session.json.bad")) ++aside;
  EXPECT_EQ(aside, 1u) << "an unopenable file is not set aside";
}

}  // namespace
}  // namespace quorvel::shell::test
