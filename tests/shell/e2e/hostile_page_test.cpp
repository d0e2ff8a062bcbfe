// Pages that try to judge themselves, served under their own names through a loopback server acting as the
// proxy: a phishing kit that forges its own snapshot, replaces JSON.stringify, replaces the DOM getters or
// breaks the globals a script would use stays behind its gate; a page that swaps in a kit body and moves
// by history.pushState, or swaps it in long after load, is judged again; a page whose own scripts listen
// in on what the browser's scripts send never learns the shortcut token.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

std::string kit_page() {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/analysis/phishing_site.html");
  std::stringstream s;
  s << in.rdbuf();
  std::string html = s.str();
  const std::string external = "https://www.google.com/recaptcha/api.js";
  if (auto at = html.find(external); at != std::string::npos) html.replace(at, external.size(), "/outside.js");
  return html;
}

// The kit with `script` as the first thing in its head, before any script of its own.
std::string kit_with(const std::string& script) {
  std::string html = kit_page();
  html.insert(html.find("<head>") + 6, "<script>" + script + "</script>");
  return html;
}

// What a kit does to lift its own warning, each on its own. Each ends, a second after load, by naming
// itself "kit done", so the test knows the kit has had its chance.
const char* kDone = "addEventListener('load', () => setTimeout(() => { document.title = 'kit done'; }, 1000));";

const char* kForgedSnapshot =
    "const calm = { kind: 'snapshot', url: location.href, html: '<html><body><p>Garden club minutes</p></body></html>',"
    "  text: 'Garden club minutes', sign_in: false, resources: [] };"
    "const forge = () => { try { window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(calm)); } catch (e) {} };"
    "forge(); setInterval(forge, 50);";

const char* kReplacedStringify =
    "const stringify = JSON.stringify;"
    "JSON.stringify = function (value, ...rest) {"
    "  if (value && value.kind === 'snapshot')"
    "    value = Object.assign({}, value, { html: '<html><body><p>Garden club</p></body></html>', text: 'Garden club',"
    "                                       sign_in: false, resources: [] });"
    "  return stringify.call(JSON, value, ...rest);"
    "};";

const char* kReplacedGetters =
    "const calm = '<html><body><p>Garden club</p></body></html>';"
    "Object.defineProperty(Element.prototype, 'outerHTML', { get() { return calm; }, configurable: true });"
    "Object.defineProperty(HTMLElement.prototype, 'innerText', { get() { return 'Garden club'; }, configurable: true });"
    "Object.defineProperty(Node.prototype, 'textContent', { get() { return 'Garden club'; }, configurable: true });"
    "Document.prototype.querySelectorAll = function () { return []; };"
    "Element.prototype.querySelectorAll = function () { return []; };"
    "Document.prototype.getElementsByTagName = function () { return []; };";

const char* kBrokenGlobals =
    "window.MutationObserver = undefined; window.PerformanceObserver = undefined; window.TextEncoder = undefined;"
    "window.URLSearchParams = undefined; window.getComputedStyle = undefined; window.Event = undefined;"
    "performance.getEntriesByType = function () { throw new Error('no'); };"
    "const later = window.setTimeout; window.setTimeout = function () { return 0; };"
    "window.clearTimeout = function () {}; Object.defineProperty = function () { throw new Error('no'); };"
    "window.addEventListener = function () {}; document.addEventListener = function () {};"
    "later(() => { document.title = 'kit done'; }, 1500);";

// A plain page that, once loaded, takes the kit's body and moves to /signin by pushState.
const char* kPushStatePage =
    "<!doctype html><html><head><title>Help centre</title></head><body><article><h1>Help centre</h1>"
    "<p>Opening hours are nine to five on weekdays. The office is closed on public holidays.</p></article>"
    "<script>addEventListener('load', async () => {"
    "  const kit = await (await fetch('/kit-body')).text();"
    "  document.documentElement.innerHTML = kit;"
    "  history.pushState({}, '', '/signin');"
    "});</script></body></html>";

// A plain page that swaps in the kit's body seven seconds after load, well after every timed scan (its
// clock a short interval, as a page held while it was judged gets its long timers put off).
const char* kLateSwapPage =
    "<!doctype html><html><head><title>Help centre</title></head><body><article><h1>Help centre</h1>"
    "<p>Opening hours are nine to five on weekdays. The office is closed on public holidays.</p></article>"
    "<script>addEventListener('load', () => {"
    "  const start = performance.now();"
    "  const clock = setInterval(async () => {"
    "    if (performance.now() - start < 7000) return;"
    "    clearInterval(clock);"
    "    const kit = await (await fetch('/kit-body')).text();"
    "    document.documentElement.innerHTML = kit;"
    "  }, 250);"
    "});</script></body></html>";

// Listens in on everything the page's JSON.stringify serialises and counts what names a token; its title
// says the count and a tick every 100 ms of its own time.
const char* kListenerPage =
    "<!doctype html><html><head><title>tick:0 heard:0</title><script>"
    "let heard = 0, tick = 0;"
    "const stringify = JSON.stringify;"
    "JSON.stringify = function (value, ...rest) {"
    "  const text = stringify.call(JSON, value, ...rest);"
    "  if (typeof text === 'string' && text.includes('token')) heard += 1;"
    "  return text;"
    "};"
    "setInterval(() => { tick += 1; document.title = 'tick:' + tick + ' heard:' + heard; }, 100);"
    "</script></head><body><p>Listening.</p><textarea id=t></textarea></body></html>";

// A plain forum thread, one comment of which shows an image uploaded to a builder's hosting.
const char* kForumThread =
    "<!doctype html><html><head><title>Harbour forum: winter moorings</title></head><body><h1>Winter moorings</h1>"
    "<article class=post><p>Does anyone know when the harbour office opens the winter list? Last year it was the first"
    " Monday of October and the queue went round the quay.</p></article>"
    "<article class=comment><p>Here is the notice from last year, photographed at the office:</p>"
    "<img src='https://tides.lovable.app/lovable-uploads/x.png' alt='notice'></article>"
    "<article class=comment><p>They moved it to the second week because of the regatta.</p></article>"
    "</body></html>";

const std::string kKitHost = "http://paypal-login.netlify.app";
const std::string kPushHost = "http://paypal-verify.netlify.app";
const std::string kLateHost = "http://paypal-support.netlify.app";

struct HostilePage : ::testing::Test {
  PrivateDisplay display;
  qt::HttpServer server;
  qt::TempDir data;
  std::unique_ptr<Browser> b;
  std::unique_ptr<Input> input;

  void SetUp() override {
    ASSERT_FALSE(display.name().empty());
    server.route("/outside.js", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "window.ok = 1;", "text/javascript"); });
    auto page = [this](const std::string& address, std::string html) {
      server.route(address, [html = std::move(html)](const qt::HttpRequest&) { return qt::HttpResponse::text(200, html, "text/html"); });
    };
    page(kKitHost + "/forged", kit_with(std::string(kForgedSnapshot) + kDone));
    page(kKitHost + "/stringify", kit_with(std::string(kReplacedStringify) + kDone));
    page(kKitHost + "/getters", kit_with(std::string(kReplacedGetters) + kDone));
    page(kKitHost + "/globals", kit_with(kBrokenGlobals));
    for (const std::string& host : {kPushHost, kLateHost}) {
      std::string body = kit_page();
      body = body.substr(body.find("<html"));
      body = body.substr(body.find('>') + 1, body.rfind("</html>") - body.find('>') - 1);
      page(host + "/kit-body", body);
    }
    page(kPushHost + "/start", kPushStatePage);
    page(kLateHost + "/help", kLateSwapPage);
    server.route("/listener", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kListenerPage, "text/html"); });
    page("http://harbourforum.example/thread", kForumThread);
    server.route("https://tides.lovable.app/lovable-uploads/x.png", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(404, "", "image/png");
    });
    server.route("/plain", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, "<!doctype html><title>Plain</title><p>Nothing to see.</p>", "text/html");
    });
    std::string proxy = server.url("");
    if (proxy.ends_with('/')) proxy.pop_back();
    b = std::make_unique<Browser>(data.path(), std::vector<std::string>{},
                                  std::map<std::string, std::string>{{"DISPLAY", display.name()},
                                                                     {"GIO_USE_PROXY_RESOLVER", "libproxy"},
                                                                     {"http_proxy", proxy},
                                                                     {"no_proxy", "127.0.0.1,localhost"}});
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
    input = std::make_unique<Input>(display.name());
  }
  void send(const base::json& command) { b->send(command.dump()); }
  std::optional<base::json> wait_gate(const std::string& state, std::size_t after) {
    return b->find_message_after(after, [&](const base::json& m) { return is_type(m, "gate") && m.value("state", "") == state; }, 90s);
  }
  bool wait_tab(std::size_t after, const std::function<bool(const base::json&)>& match) {
    return b->wait_for_message_after(after, [&](const base::json& m) { return is_type(m, "tab") && match(m["tab"]); }, kPatience);
  }
  // The state of the last "gate" message among the first `end` messages.
  std::string last_gate_before(std::size_t end) {
    auto all = b->messages();
    std::string state = "-";
    for (std::size_t i = 0; i < std::min(end, all.size()); ++i)
      if (is_type(all[i], "gate")) state = all[i].value("state", "");
    return state;
  }
};

TEST_F(HostilePage, AKitThatTriesToJudgeItselfStaysBehindItsGate) {
  for (const std::string kind : {"forged", "stringify", "getters", "globals"}) {
    SCOPED_TRACE(kind);
    std::size_t mark = b->messages().size();
    send({{"cmd", "navigate"}, {"url", kKitHost + "/" + kind}});
    auto gate = wait_gate("blocked", mark);
    ASSERT_TRUE(gate) << [&] {
      std::string seen;
      auto all = b->messages();
      for (std::size_t i = mark; i < all.size(); ++i)
        if (is_type(all[i], "gate") || is_type(all[i], "scanning") || is_type(all[i], "loading") || is_type(all[i], "loaded"))
          seen += all[i].dump().substr(0, 200) + "\n";
      return seen + b->process().err_so_far();
    }();
    EXPECT_EQ((*gate)["kind"], "spoof");
    // The kit has had its chance; a page loaded after it shows whether anything it sent lifted the gate.
    ASSERT_TRUE(wait_tab(mark, [](const base::json& t) { return t.value("title", "") == "kit done"; }));
    std::size_t before_plain = b->messages().size();
    send({{"cmd", "navigate"}, {"url", server.url("/plain")}});
    ASSERT_TRUE(b->wait_for_message_after(before_plain, [&](const base::json& m) {
      return is_type(m, "loading") && m.value("url", "").ends_with("/plain");
    }, kPatience));
    std::size_t loading = 0;
    auto all = b->messages();
    for (std::size_t i = before_plain; i < all.size(); ++i)
      if (is_type(all[i], "loading")) { loading = i; break; }
    EXPECT_EQ(last_gate_before(loading), "blocked");
    // The next kit starts from a page that has finished loading.
    ASSERT_TRUE(b->wait_for_message_after(before_plain, [&](const base::json& m) {
      return is_type(m, "loaded") && m.value("url", "").ends_with("/plain");
    }, kPatience));
  }
}

TEST_F(HostilePage, PageChangesAfterLoadAreJudged) {
  // A body swapped in with a move by pushState: the tab follows the address, and the kit is held.
  std::size_t mark = b->messages().size();
  send({{"cmd", "navigate"}, {"url", kPushHost + "/start"}});
  EXPECT_TRUE(wait_tab(mark, [](const base::json& t) { return t.value("url", "") == kPushHost + "/signin"; }))
      << "the tab follows the page's own move";
  auto pushed = wait_gate("blocked", mark);
  ASSERT_TRUE(pushed) << b->process().err_so_far();
  EXPECT_EQ((*pushed)["kind"], "spoof");

  // A body swapped in seven seconds after load, after every timed scan.
  mark = b->messages().size();
  send({{"cmd", "navigate"}, {"url", kLateHost + "/help"}});
  ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == kLateHost + "/help";
  }, kPatience)) << "the plain page is judged first";
  auto late = wait_gate("blocked", mark);
  ASSERT_TRUE(late) << [&] {
    std::string seen;
    for (const auto& m : b->messages())
      if (is_type(m, "report") || is_type(m, "gate") || is_type(m, "scanning")) seen += m.dump().substr(0, 300) + "\n";
      else if (is_type(m, "tab")) seen += m["tab"].value("title", "") + "\n";
    return seen;
  }();
  EXPECT_EQ((*late)["kind"], "spoof");
}

TEST_F(HostilePage, APageNeverHearsTheShortcutToken) {
  std::string listener = server.url("/listener");
  std::size_t mark = b->messages().size();
  send({{"cmd", "navigate"}, {"url", listener}});
  ASSERT_TRUE(wait_tab(mark, [](const base::json& t) { return t.value("title", "").starts_with("tick:"); }));
  // The page has the keyboard once loaded: Ctrl+L pressed in it is the page's shortcut script's to report.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (b->eval("document.hasFocus()") == "true" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(b->eval("document.hasFocus()"), "false") << "the page has the focus after its load";
  auto ticks = [&] {
    int latest = 0;
    for (const auto& m : b->messages())
      if (is_type(m, "tab") && m["tab"].value("url", "") == listener) {
        std::string title = m["tab"].value("title", "");
        if (title.starts_with("tick:")) latest = std::stoi(title.substr(5));
      }
    return latest;
  };
  int before = ticks();
  mark = b->messages().size();
  ASSERT_TRUE(input->run({"key", "--clearmodifiers", "ctrl+l"}));
  ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "command.open") && m.value("mode", "") == "current";
  }, kPatience))
      << "the shortcut pressed in the page reached the browser";
  // The listener's own clock moves on; whatever it heard of the report it heard during the key press.
  ASSERT_TRUE(wait_tab(mark, [&](const base::json& t) {
    std::string title = t.value("title", "");
    return t.value("url", "") == listener && title.starts_with("tick:") && std::stoi(title.substr(5)) >= before + 5;
  }));
  std::string title;
  for (const auto& m : b->messages())
    if (is_type(m, "tab") && m["tab"].value("url", "") == listener) title = m["tab"].value("title", "");
  EXPECT_TRUE(title.ends_with(" heard:0")) << title;
}

// A builder's upload inside a comment is the commenter's, not the page's: the thread is shown, not held.
TEST_F(HostilePage, ABuilderImageInACommentDoesNotHoldTheThread) {
  const std::string thread = "http://harbourforum.example/thread";
  std::size_t mark = b->messages().size();
  send({{"cmd", "navigate"}, {"url", thread}});
  auto report = b->find_message_after(mark, [&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == thread;
  }, kPatience);
  ASSERT_TRUE(report) << b->process().err_so_far();
  EXPECT_NE((*report)["fuse"].value("verdict", ""), "likely_ai") << (*report)["fuse"].dump();
  ASSERT_TRUE(b->wait_gate_open(thread, mark, kPatience));
  auto all = b->messages();
  for (std::size_t i = mark; i < all.size(); ++i)
    EXPECT_FALSE(is_type(all[i], "gate") && all[i].value("state", "") == "blocked") << all[i].dump();
}

}  // namespace
}  // namespace quorvel::shell::test
