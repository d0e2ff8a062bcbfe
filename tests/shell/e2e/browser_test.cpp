// The real browser under Xvfb: start-up to a drawn chrome that talks to the core, the chrome's core
// runtime, shut-down by signal, the browser lock and the hand-off between two processes, and what a person
// sees (light, dark, a notice) checked on screenshots of a private display.
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "shell/e2e/browser_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {
namespace fs = std::filesystem;

TEST(Browser, StartsDrawsTheChromeAndTheTwoTalk) {
  qt::TempDir data;
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return is_type(m, "init"); }));
  EXPECT_EQ(b.eval("document.getElementById('address').placeholder"), "\"Search or enter address\"");
  // A command from the chrome reaches the dispatcher and its answer reaches the chrome's handlers.
  b.eval("window.__netlog = 0; Quorvel.on('net.log', () => window.__netlog++); Quorvel.post({cmd: 'net.log'}); 1");
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return is_type(m, "net.log"); }));
  EXPECT_EQ(b.eval("window.__netlog"), "1");
  EXPECT_TRUE(fs::exists(data.path() / "quorvel/browser.lock"));
  EXPECT_TRUE(fs::is_directory(data.path() / "quorvel/incoming-links"));
  EXPECT_EQ(fs::status(data.path() / "quorvel/incoming-links").permissions() & fs::perms::all, fs::perms::owner_all);
  b.process().signal(SIGTERM);
  auto done = b.process().wait();
  EXPECT_TRUE(done.exited(0)) << "a SIGTERM quits through shut-down: " << done.err;
}

TEST(Browser, ChromeCoreRuntime) {
  qt::TempDir data;
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  struct Case {
    std::string host, shown;
  } hosts[] = {
      {"xn--mnchen-3ya.de", "münchen.de"},
      {"xn--abc-r73b4fvb9jm026a6htb.jp", "abc漢字ひらがな.jp"},  // Latin, Han and Hiragana may mix
      {"xn--abc-3c4bpes294fgu6b.jp", "xn--abc-3c4bpes294fgu6b.jp"},  // Latin, Hangul and Hiragana may not
      {"XN--PPLE-43D.com", "xn--pple-43d.com"},  // Latin mixed with Cyrillic: encoded, lower case
      {"xn--80ak6aa92e.com", "xn--80ak6aa92e.com"},  // Cyrillic look-alikes only
      {"xn--e1afmkfd.ru", "пример.ru"},
      {"xn--zz!.com", "xn--zz!.com"},  // not Punycode: as it is
  };
  for (const auto& c : hosts)
    EXPECT_EQ(b.eval_json("JSON.stringify(Quorvel.displayHost(" + base::json(c.host).dump() + "))"), c.shown) << c.host;
  EXPECT_EQ(b.eval_json("JSON.stringify(Quorvel.displayUrl('https://user@xn--mnchen-3ya.de/p?q'))"),
            "https://user@münchen.de/p?q");
  auto cut = b.eval_json("JSON.stringify(Quorvel.displayUrl('x'.repeat(5000)))").get<std::string>();
  EXPECT_EQ(cut, std::string(4095, 'x') + "\u2026");
  EXPECT_EQ(b.eval_json("JSON.stringify(Quorvel.displayUrl('x'.repeat(4096)).length)"), 4096);

  // Notices: a fourth pushes out the oldest; the error stays after the others timed out.
  b.eval("['one','boom','two','three'].forEach((t) => Quorvel.toast(t, t === 'boom' ? 'error' : 'info')); 1");
  EXPECT_EQ(b.eval_json("JSON.stringify([...document.querySelectorAll('.toast .toast-text')].map(n => n.textContent))"),
            (base::json{"boom", "two", "three"}));
  // The info notices time out on the chrome's own clock: wait until they are gone, then the error is
  // still there (the bound only guards against notices that never go).
  auto texts = [&] {
    return b.eval_json("JSON.stringify([...document.querySelectorAll('.toast .toast-text')].map(n => n.textContent))");
  };
  auto info_gone = [&] {
    return b.eval_json("JSON.stringify([...document.querySelectorAll('.toast .toast-text')]"
                       ".some(n => n.textContent !== 'boom'))") == false;
  };
  for (auto bound = std::chrono::steady_clock::now() + kPatience; !info_gone() && std::chrono::steady_clock::now() < bound;)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(texts(), (base::json{"boom"}));

  // One dialog at a time; it counts as one overlay and tells the core when the page area is covered.
  b.eval("Quorvel.modal.open({title: 'A', body: 'a', actions: [{label: 'OK', kind: 'primary'}]});"
         "Quorvel.modal.open({title: 'B', body: 'b\\n\\nc', actions: [{label: 'Later'}, {label: 'OK', kind: 'primary'}]}); 1");
  EXPECT_EQ(b.eval("document.querySelectorAll('.modal').length"), "1");
  EXPECT_EQ(b.eval("document.querySelectorAll('.modal p').length"), "2");
  EXPECT_EQ(b.eval("document.activeElement.textContent"), "\"Later\"");
  EXPECT_EQ(b.eval("Quorvel.overlayCount()"), "1");
  b.eval("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); 1");
  EXPECT_EQ(b.eval("document.querySelectorAll('.modal').length"), "0");
  EXPECT_EQ(b.eval("Quorvel.overlayCount()"), "0");
  EXPECT_TRUE(b.process().wait_for_output("chrome-command: {\"cmd\":\"overlay\",\"open\":true}", kPatience));
  EXPECT_TRUE(b.process().wait_for_output("chrome-command: {\"cmd\":\"overlay\",\"open\":false}", kPatience));
  // Delete only; copying falls back to the copy command (this document has no asynchronous clipboard).
  EXPECT_EQ(b.eval("[Quorvel.deleteKey({key: 'Delete'}), Quorvel.deleteKey({key: 'Backspace'})].join()"), "\"true,false\"");
  b.eval("window.__copied = null; Quorvel.copyText('copied').then((ok) => { window.__copied = ok; }); 1");
  for (auto bound = std::chrono::steady_clock::now() + kPatience;
       b.eval("window.__copied") == "null" && std::chrono::steady_clock::now() < bound;)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(b.eval("window.__copied"), "true");
  // A throwing handler does not stop the next one or the next message.
  b.eval("window.__seen = []; Quorvel.on('tabs', () => { throw new Error('x'); }); Quorvel.on('tabs', (m) => __seen.push(m.n));"
         "window.quorvel.receive({type: 'tabs', tabs: [], n: 1}); window.quorvel.receive({type: 'tabs', tabs: [], n: 2}); 1");
  EXPECT_EQ(b.eval("__seen.join()"), "\"1,2\"");
}

TEST(Browser, SecondLaunchHandsOverAndOnlyTheUserProfileTakesTheLock) {
  qt::TempDir data;
  Browser first(data.path());
  ASSERT_TRUE(first.wait_ready()) << first.process().err_so_far();
  auto links = data.path() / "quorvel/incoming-links";
  auto o = browser_options(data.path());

  auto refused = qt::run_quorvel({"ftp://example.com/"}, o);
  EXPECT_TRUE(refused.exited(1));
  EXPECT_EQ(refused.err, "error: Expected an HTTP or HTTPS link\n");
  EXPECT_TRUE(fs::is_empty(links)) << "a refused address writes nothing";

  qt::HttpServer server;
  server.route("/handed", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, "<title>Handed</title>", "text/html");
  });
  std::string address = server.url("/handed");
  auto handed = qt::run_quorvel({address}, o);
  EXPECT_TRUE(handed.exited(0)) << handed.err;
  // The running browser takes the file and opens the link in a new tab.
  EXPECT_TRUE(first.wait_for_message([&](const base::json& m) {
    return is_type(m, "loaded") && m.value("url", "") == address;
  }));
  for (const auto& m : first.messages()) EXPECT_FALSE(is_type(m, "toast")) << m.dump();
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!fs::is_empty(links) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::is_empty(links));

  std::size_t toasts_before = 0;
  for (const auto& m : first.messages()) toasts_before += is_type(m, "toast");
  auto raise = qt::run_quorvel({}, o);
  EXPECT_TRUE(raise.exited(0)) << raise.err;
  // Hand-offs are taken in order: once a later link has opened, the empty one has been handled.
  auto later = qt::run_quorvel({address + "?later"}, o);
  EXPECT_TRUE(later.exited(0)) << later.err;
  EXPECT_TRUE(first.wait_for_message([&](const base::json& m) {
    return is_type(m, "loaded") && m.value("url", "") == address + "?later";
  }));
  std::size_t toasts_after = 0;
  for (const auto& m : first.messages()) toasts_after += is_type(m, "toast");
  EXPECT_EQ(toasts_after, toasts_before) << "an empty hand-off only shows the window";
  deadline = std::chrono::steady_clock::now() + kPatience;
  while (!fs::is_empty(links) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::is_empty(links));

  // Named, headless and agent starts take no browser lock and make no links folder (the agent's own
  // profile holds "profile.lock" instead).
  struct Case {
    std::vector<std::string> args;
    fs::path folder;
  } cases[] = {
      {{"--profile", "work"}, data.path() / "quorvel/profiles/work"},
      {{"--agent", "--headless"}, data.path() / "quorvel/agent"},
      {{"--agent"}, data.path() / "quorvel/agent"},
  };
  for (const auto& c : cases) {
    Browser other(data.path(), c.args);
    ASSERT_TRUE(other.wait_ready()) << c.args[0] << other.process().err_so_far();
    EXPECT_FALSE(fs::exists(c.folder / "browser.lock")) << c.args.back();
    EXPECT_FALSE(fs::exists(c.folder / "incoming-links")) << c.args.back();
    EXPECT_TRUE(fs::exists(c.folder / "profile.lock")) << c.args.back();
    other.process().signal(SIGINT);
    EXPECT_TRUE(other.process().wait().exited(0));
  }
}

// The agent's own profile is one folder for every agent start: a second agent process on it, shown or
// headless, is refused while the first runs, and the first goes on undisturbed.
TEST(Browser, ASecondAgentOnTheAgentProfileIsRefused) {
  qt::TempDir data;
  Browser first(data.path(), {"--agent"});
  ASSERT_TRUE(first.wait_ready()) << first.process().err_so_far();
  EXPECT_TRUE(fs::exists(data.path() / "quorvel/agent/profile.lock"));
  for (std::vector<std::string> args : {std::vector<std::string>{"--agent"}, {"--agent", "--headless"}}) {
    Browser second(data.path(), args);
    EXPECT_FALSE(second.wait_ready()) << args.back() << ": a second browser ran on the agent profile";
    auto ended = second.process().wait();
    EXPECT_TRUE(ended.exited(1)) << args.back();
    EXPECT_EQ(ended.err, "error: This profile is already open in another Quorvel window\n") << args.back();
  }
  EXPECT_EQ(first.eval("1 + 1"), "2") << "the first agent browser keeps running";
  first.process().signal(SIGINT);
  EXPECT_TRUE(first.process().wait().exited(0));

  // Once the first has ended, the profile is free again.
  Browser again(data.path(), {"--agent", "--headless"});
  ASSERT_TRUE(again.wait_ready()) << again.process().err_so_far();
  again.process().signal(SIGINT);
  EXPECT_TRUE(again.process().wait().exited(0));
}

TEST(Browser, ProfileOpenChecksTheLockFirst) {
  qt::TempDir data;
  Browser work(data.path(), {"--profile", "work"});
  ASSERT_TRUE(work.wait_ready()) << work.process().err_so_far();
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  b.send(R"({"cmd":"profile.open","name":"Work"})");
  EXPECT_TRUE(b.wait_for_message([](const base::json& m) {
    return is_type(m, "toast") && m.value("text", "") == "This profile is already open in another window.";
  }));
  b.send(R"({"cmd":"profile.open","name":"has space"})");
  b.send(R"({"cmd":"profile.open","name":")" + std::string(41, 'a') + R"("})");
  // Commands are handled in order: once the notice for a second "Work" is there, the two names before it
  // have been handled too.
  b.send(R"({"cmd":"profile.open","name":"Work"})");
  auto toasts = [&] {
    std::size_t n = 0;
    for (const auto& m : b.messages()) n += is_type(m, "toast");
    return n;
  };
  EXPECT_TRUE(b.wait_for_message([&](const base::json&) { return toasts() >= 2; }));
  std::vector<std::string> texts;
  for (const auto& m : b.messages())
    if (is_type(m, "toast")) texts.push_back(m.value("text", ""));
  EXPECT_EQ(texts, std::vector<std::string>(2, "This profile is already open in another window."))
      << "invalid names are ignored without a notice";
}

}  // namespace
}  // namespace quorvel::shell::test
