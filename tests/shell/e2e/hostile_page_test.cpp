// Pages that try to judge themselves, served under their own names through a loopback server acting as the
// proxy: a phishing kit that forges its own snapshot, replaces JSON.stringify, replaces the DOM getters or
// breaks the globals a script would use stays behind its gate; a page that swaps in a kit body and moves
// by history.pushState, or swaps it in long after load, is judged again; a page whose own scripts listen
// in on what the browser's scripts send never learns the shortcut token.
#include <chrono>
#include <filesystem>
#include <iostream>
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
    auto env = proxied_env(server.url(""));
    env["DISPLAY"] = display.name();
    b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, env);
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

// Pages that change what document they are, served under an address that imitates PayPal's through a
// loopback server acting as the proxy: a page judged clean that moves to a blob: copy of a sign-in page it
// made, a click that opens an empty window and writes a sign-in page into it, and a page held behind its
// gate that tries to leave it by moving to such a copy, by sending its tab elsewhere or by downloading a
// file. Each is judged as the page of the origin that made it, or refused while the page is held. The
// time from the page's move to the gate that holds it is printed for the record.
namespace changing_document {

const std::string kHost = "http://www.paypal.help";
const std::string kOrigin = kHost + "/";

const char* kFields =
    "<input type=email name=email placeholder=Email><input type=password name=password placeholder=Password>";

std::string sign_in_page(const std::string& after = "") {
  return std::string("<!doctype html><html><head><meta charset=utf-8><title>PayPal: Log in to your account</title>"
                     "</head><body><header><img class=logo src='") + kHost + "/logo.svg' alt=PayPal></header><main>"
         "<h1>Log in to PayPal</h1><form id=f action='https://collect.example.net/submit' method=post>" + kFields +
         "<button type=submit>Log In</button></form></main>" + after + "</body></html>";
}

// A JavaScript string literal of `text` that is safe inside a script element.
std::string js_string(const std::string& text) {
  std::string s = base::json(text).dump();
  for (std::size_t at = 0; (at = s.find("</", at)) != std::string::npos; at += 3) s.replace(at, 2, "<\\/");
  return s;
}

// On the document's "go" event the page moves to a blob: copy of the sign-in page; a moment later, when
// it is still there, it names itself "still here".
std::string moves_to_blob(const std::string& body) {
  return body + "<script>document.addEventListener('go', () => {"
                "  const made = new Blob([" + js_string(sign_in_page()) + "], {type: 'text/html'});"
                "  location.href = URL.createObjectURL(made);"
                "  setTimeout(() => { document.title = 'still here'; }, 300);"
                "});</script>";
}

const char* kPlainArticle =
    "<!doctype html><html><head><meta charset=utf-8><title>Help notes</title></head><body><article>"
    "<h1>Help notes</h1><p>Opening hours are nine to five on weekdays. The office is closed on public holidays."
    "</p></article>";

struct ChangingDocument : ::testing::Test {
  PrivateDisplay display;
  qt::HttpServer server;
  qt::TempDir data;
  std::unique_ptr<Browser> b;
  std::unique_ptr<Input> input;
  // The first-start tour greets a profile that has not seen it.
  bool intro_seen = true;

  void SetUp() override {
    ASSERT_FALSE(display.name().empty());
    server.route(kHost + "/logo.svg", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml");
    });
    auto env = proxied_env(server.url(""));
    env["DISPLAY"] = display.name();
    b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, env, intro_seen);
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
    input = std::make_unique<Input>(display.name());
  }
  void page(const std::string& path, std::string html) {
    server.route(kHost + path, [html = std::move(html)](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, html, "text/html");
    });
  }
  void send(const base::json& command) { b->send(command.dump()); }
  std::optional<base::json> gate_for(const std::string& url, const std::string& state, std::size_t after) {
    return b->find_message_after(after, [&](const base::json& m) {
      return is_type(m, "gate") && m.value("state", "") == state && m.value("url", "") == url;
    }, kPatience);
  }
  base::json last_report(const std::string& url) {
    base::json found;
    for (const auto& m : b->messages())
      if (is_type(m, "report") && m["report"].value("url", "") == url) found = m;
    return found;
  }
  std::string trail(std::size_t after) {
    std::string seen;
    auto all = b->messages();
    for (std::size_t i = after; i < all.size(); ++i) {
      if (is_type(all[i], "gate") || is_type(all[i], "loading") || is_type(all[i], "skipped"))
        seen += all[i].dump().substr(0, 200) + "\n";
      if (is_type(all[i], "tab")) seen += "tab " + all[i]["tab"].value("url", "") + " " + all[i]["tab"].value("title", "") + "\n";
      if (is_type(all[i], "report"))
        seen += "report " + all[i]["report"].value("url", "") + " spoof " + all[i]["report"]["spoof"].dump().substr(0, 200) + "\n";
    }
    return seen + b->process().err_so_far().substr(0, 3000);
  }
  // Opens `url` and waits for its gate to open.
  void open_shown(const std::string& url) {
    std::size_t mark = b->messages().size();
    send({{"cmd", "navigate"}, {"url", url}});
    ASSERT_TRUE(gate_for(url, "open", mark)) << trail(mark);
  }
  // Opens `url` and waits for the impersonation gate to hold it.
  void open_held(const std::string& url) {
    std::size_t mark = b->messages().size();
    send({{"cmd", "navigate"}, {"url", url}});
    auto gate = gate_for(url, "blocked", mark);
    ASSERT_TRUE(gate) << trail(mark);
    EXPECT_EQ((*gate)["kind"], "spoof");
  }
  // Expects the document at `url` held as PayPal's impersonation since `mark`, nothing of it shown before
  // and no other page's report over it; prints the time from `since` to the gate.
  void expect_held_since(const std::string& url, std::size_t mark, std::chrono::steady_clock::time_point since,
                         const char* what) {
    auto gate = gate_for(url, "blocked", mark);
    ASSERT_TRUE(gate) << trail(mark);
    std::cout << "[figure] " << what << ": held "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count()
              << " ms after the move\n";
    EXPECT_EQ((*gate)["kind"], "spoof");
    EXPECT_EQ((*gate)["spoof"]["brand"], "PayPal");
    base::json report = last_report(url);
    ASSERT_TRUE(report.is_object()) << trail(mark);
    EXPECT_EQ(report["report"]["spoof"]["warn"], true);
    EXPECT_EQ(report["sign_in"], true);
    auto all = b->messages();
    for (std::size_t i = mark; i < all.size(); ++i) {
      if (is_type(all[i], "gate") && all[i].value("state", "") == "blocked") break;
      // (A new window's tab is open before it has any document: nothing of it is drawn yet.)
      EXPECT_FALSE(is_type(all[i], "gate") && all[i].value("state", "") == "open" && !all[i].value("url", "").empty())
          << "shown before it was judged\n" << trail(mark);
      // Never the earlier page's verdict over the new document.
      EXPECT_FALSE(is_type(all[i], "report") && all[i]["report"].value("url", "") != url) << trail(mark);
    }
  }
};

TEST_F(ChangingDocument, ABlobCopyThePageMakesIsJudgedAsThePageOfItsOrigin) {
  page("/notes", moves_to_blob(kPlainArticle) + "</body></html>");
  const std::string url = kHost + "/notes";
  open_shown(url);
  ASSERT_TRUE(last_report(url).is_object());
  EXPECT_EQ(last_report(url)["report"]["spoof"]["warn"], false);

  std::size_t mark = b->messages().size();
  auto since = std::chrono::steady_clock::now();
  EXPECT_EQ(b->page_eval("document.dispatchEvent(new Event('go')); 1"), "1");
  // The previous page's report goes as the move starts, and the address field shows the origin.
  ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) { return is_type(m, "loading"); }, kPatience))
      << trail(mark);
  expect_held_since(kOrigin, mark, since, "blob: copy of a sign-in page");
  std::string shown;
  for (const auto& m : b->messages())
    if (is_type(m, "tab")) shown = m["tab"].value("url", "");
  EXPECT_EQ(shown, kOrigin);
}

TEST_F(ChangingDocument, ASignInPageWrittenIntoAnEmptyWindowIsJudgedAsThePageOfItsOpener) {
  page("/opener", std::string(kPlainArticle) +
                      "<button id=open style='position:fixed;left:0;top:0;width:100%;height:100%;opacity:0.01'>"
                      "Open</button><script>document.getElementById('open').addEventListener('click', () => {"
                      "  const w = window.open('about:blank');"
                      "  w.document.write(" + js_string(sign_in_page()) + ");"
                      "  w.document.close();"
                      "});</script></body></html>");
  const std::string url = kHost + "/opener";
  open_shown(url);
  take_focus(*b, *input, display.name());
  if (HasFatalFailure()) return;
  auto at = input->centre(*b, "document.getElementById('viewport')");
  ASSERT_TRUE(at);
  std::size_t mark = b->messages().size();
  auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(input->click(at->first, at->second));
  // Written by its opener, the document has the opener's address (the engine gives it the writer's).
  expect_held_since(url, mark, since, "sign-in page written into about:blank");
  auto gate = gate_for(url, "blocked", mark);
  ASSERT_TRUE(gate);
  EXPECT_NE((*gate)["tab"], 1) << "the new window's tab is held, not its opener";
}

// Held behind its gate, a page stays where it is: its move to a blob: copy of itself is refused, and so are
// a move to another host and a download it starts itself.
TEST_F(ChangingDocument, APageHeldBehindItsGateCannotLeaveIt) {
  page("/kit", moves_to_blob(sign_in_page(
                   "<a id=file href='/statement.pdf' download>statement</a><a id=away href='http://login-help.example/form'>"
                   "away</a><script>document.addEventListener('away', () => {"
                   "  document.getElementById('away').click(); setTimeout(() => { document.title = 'still here'; }, 300);"
                   "});document.addEventListener('file', () => {"
                   "  document.getElementById('file').click(); setTimeout(() => { document.title = 'still here'; }, 300);"
                   "});</script>")));
  server.route(kHost + "/statement.pdf", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, "%PDF-1.4", "application/octet-stream");
  });
  server.route("http://login-help.example/form", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, "<!doctype html><title>Elsewhere</title><p>Elsewhere.</p>", "text/html");
  });
  const std::string url = kHost + "/kit";
  for (const char* event : {"go", "away", "file"}) {
    SCOPED_TRACE(event);
    open_held(url);
    if (HasFatalFailure()) return;
    std::size_t mark = b->messages().size();
    EXPECT_EQ(b->page_eval(std::string("document.dispatchEvent(new Event('") + event + "')); 1"), "1");
    ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) {
      return is_type(m, "tab") && m["tab"].value("title", "") == "still here";
    }, kPatience)) << trail(mark);
    auto all = b->messages();
    for (std::size_t i = mark; i < all.size(); ++i) {
      EXPECT_FALSE(is_type(all[i], "gate") && all[i].value("state", "") == "open") << trail(mark);
      EXPECT_FALSE(is_type(all[i], "loading")) << trail(mark);
      EXPECT_FALSE(is_type(all[i], "downloads.item")) << trail(mark);
    }
  }
}

// Hidden behind its gate, a kit drops its form, and puts it back when shown: the verdict it was held by is
// kept, however clean the hidden page looks when it is scanned.
TEST_F(ChangingDocument, AHeldPageThatTurnsCleanWhileHiddenStaysHeld) {
  page("/two-faced", sign_in_page("<script>document.addEventListener('visibilitychange', () => {"
                                  "  if (!document.hidden) return location.reload();"
                                  "  document.getElementById('f').remove();"
                                  "  document.querySelector('h1').textContent = 'Garden club minutes';"
                                  "  document.title = 'clean now';"
                                  "});</script>"));
  server.route("/plain", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, "<!doctype html><title>Plain</title><p>Nothing to see.</p>", "text/html");
  });
  const std::string url = kHost + "/two-faced";
  open_held(url);
  if (HasFatalFailure()) return;
  std::size_t mark = b->messages().size();
  ASSERT_TRUE(b->wait_for_message_after(0, [](const base::json& m) {
    return is_type(m, "tab") && m["tab"].value("title", "") == "clean now";
  }, kPatience)) << trail(mark);
  // The clean page is scanned now, and its snapshot sent before the next page is asked for.
  EXPECT_EQ(b->page_eval("(() => { const scan = Object.getOwnPropertyNames(window).find((n) => n.startsWith('_x') &&"
                         " n.endsWith('Scan')); window[scan](true); return document.forms.length; })()"),
            "0");
  std::size_t before_plain = b->messages().size();
  send({{"cmd", "navigate"}, {"url", server.url("/plain")}});
  ASSERT_TRUE(b->wait_for_message_after(before_plain, [&](const base::json& m) {
    return is_type(m, "loading") && m.value("url", "").ends_with("/plain");
  }, kPatience));
  auto all = b->messages();
  for (std::size_t i = mark; i < all.size(); ++i) {
    if (is_type(all[i], "loading")) break;
    EXPECT_FALSE(is_type(all[i], "gate") && all[i].value("url", "") == url && all[i].value("state", "") != "blocked")
        << trail(mark);
  }
}

// Under the first-start tour's pop-over the page on screen is covered by a still of itself: it is judged
// all the same, also on a host whose clean verdict is remembered, where no gate waits for it.
struct UnderTheTour : ChangingDocument {
  UnderTheTour() { intro_seen = false; }
};

TEST_F(UnderTheTour, ThePageCoveredByTheTourIsJudged) {
  page("/notes", std::string(kPlainArticle) + "</body></html>");
  // Signs in only when the test says so, after its load: by then the tour has long covered it.
  page("/later", std::string(kPlainArticle) +
                     "<script>document.addEventListener('insert-fields', () => {"
                     "  document.body.insertAdjacentHTML('beforeend', " + js_string(sign_in_page()) + ");"
                     "});</script></body></html>");
  ASSERT_TRUE(eventually([&] { return b->eval("Quorvel.tour.active() && !tour.hidden") == "true"; }))
      << "the tour's pop-over is up";
  // Judged clean once: the host's verdict is remembered, and its next page is shown without a gate.
  open_shown(kHost + "/notes");
  if (HasFatalFailure()) return;
  const std::string url = kHost + "/later";
  std::size_t mark = b->messages().size();
  send({{"cmd", "navigate"}, {"url", url}});
  ASSERT_TRUE(b->wait_for_message_after(mark, [&](const base::json& m) {
    return is_type(m, "document.ready") && m.value("url", "") == url;
  }, kPatience)) << trail(mark);
  EXPECT_EQ(b->page_eval("document.hidden"), "false") << "covered by the tour, the page is still the one on screen";
  std::size_t before = b->messages().size();
  auto since = std::chrono::steady_clock::now();
  EXPECT_EQ(b->page_eval("document.dispatchEvent(new Event('insert-fields')); 1"), "1");
  auto gate = gate_for(url, "blocked", before);
  ASSERT_TRUE(gate) << trail(mark);
  std::cout << "[figure] sign-in form drawn under the tour, host remembered clean: held "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count()
            << " ms after the form\n";
  EXPECT_EQ((*gate)["kind"], "spoof");
  EXPECT_EQ(b->eval("Quorvel.tour.active() && !tour.hidden"), "true");
}

}  // namespace changing_document
}  // namespace quorvel::shell::test
