// The browser as a person meets it, with real keys and clicks on a private display and pages from a loopback
// server (the impersonating ones under their own names through the server as a proxy): the read pane, the
// address chip and the rail's badges always show the tab on screen; a held page says why, offers the way
// back with the focus on it and "See anyway"; the impersonation gate holds with the AI filter off; typing
// goes to the address field at start and on a new tab, Ctrl+L takes it from a page and Escape gives it back.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/analysis/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fixture page with its outside scripts pointed at this server: the page loads nothing from outside.
std::string local_page(const std::string& name) {
  std::string html = fixture(name);
  for (const std::string external : {"https://cdn.gpteng.co/gptengineer.js", "https://www.google.com/recaptcha/api.js"})
    if (auto at = html.find(external); at != std::string::npos) html.replace(at, external.size(), "/outside.js");
  return html;
}

const char* kPlainPage =
    "<!doctype html><html><head><title>Harbour notes</title></head><body><article><h1>Notes from the harbour</h1>"
    "<p>We walked along the quay on Sunday and counted the boats. The fishmonger had mackerel again, and the "
    "ferry was late because of the wind.</p><p>Next week the lifeboat crew hold their open day; bring a coat.</p>"
    "</article></body></html>";

const std::string kPhishing = "http://paypal-login.netlify.app/signin";
const std::string kOtherPhishing = "http://paypal-verify.netlify.app/signin";

struct ShownTab : ::testing::Test {
  PrivateDisplay display;
  qt::HttpServer server;
  qt::TempDir data;
  std::unique_ptr<Browser> b;
  std::unique_ptr<Input> input;

  void SetUp() override {
    ASSERT_FALSE(display.name().empty());
    server.route("/", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, local_page("builder_site.html"), "text/html"); });
    server.route("/outside.js", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "window.ok = 1;", "text/javascript"); });
    server.route("/plain", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kPlainPage, "text/html"); });
    server.route("/other", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kPlainPage, "text/html"); });
    for (const std::string& address : {kPhishing, kOtherPhishing})
      server.route(address, [](const qt::HttpRequest&) {
        return qt::HttpResponse::text(200, local_page("phishing_site.html"), "text/html");
      });
    auto env = proxied_env(server.url(""));
    env["DISPLAY"] = display.name();
    b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, env);
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
    input = std::make_unique<Input>(display.name());
  }
  void send(const base::json& command) { b->send(command.dump()); }
  bool wait_report(const std::string& url, std::size_t after = 0) {
    return b->wait_for_message_after(after, [&](const base::json& m) {
      return is_type(m, "report") && m["report"].value("url", "") == url;
    }, kPatience);
  }
  std::optional<base::json> wait_gate(const std::string& state, std::size_t after) {
    return b->find_message_after(after, [&](const base::json& m) { return is_type(m, "gate") && m.value("state", "") == state; }, kPatience);
  }
  // Waits until the chrome page says `script` is true (the chrome draws after the messages it is given).
  bool wait_js(const std::string& script) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    do {
      if (b->eval("(() => { try { return !!(" + script + "); } catch (e) { return false; } })()") == "true") return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  std::string js_text(const std::string& script) {
    auto v = b->eval_json("JSON.stringify(" + script + ")");
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  // The tab that became active with the newest "tabs" message after `after`.
  uint64_t new_active_tab(std::size_t after) {
    auto m = b->find_message_after(after, [](const base::json& x) { return is_type(x, "tabs") && x["active"].is_number(); });
    return m ? (*m)["active"].get<uint64_t>() : 0;
  }
  // What a person sees of the tab on screen: the card's title, the address chip, the address line above the
  // card, and the active rail tab's badge.
  std::string shown() {
    return js_text("[document.querySelector('#meterBlock .verdict-title').textContent,"
                   " document.querySelector('#readChip .chip-text').textContent,"
                   " document.getElementById('readMini').textContent,"
                   " (document.querySelector('.tab-item.active .tab-badge') || {dataset: {}}).dataset.verdict || '-'].join(' | ')");
  }
  bool key(const std::string& keys) { return input->run({"key", "--clearmodifiers", keys}); }
  bool type(const std::string& text) { return input->run({"type", "--delay", "20", text}); }
};

TEST_F(ShownTab, EachTabShowsItsOwnCardChipAndBadge) {
  std::string built = server.url("/"), plain = server.url("/plain");
  send({{"cmd", "navigate"}, {"url", built}});
  ASSERT_TRUE(wait_report(built)) << b->process().err_so_far();
  uint64_t tab_built = 0;
  for (const auto& m : b->messages())
    if (is_type(m, "report") && m["report"].value("url", "") == built) tab_built = m["tab"].get<uint64_t>();
  ASSERT_NE(tab_built, 0u);

  std::size_t mark = b->messages().size();
  send({{"cmd", "tab.new"}});
  uint64_t tab_plain = new_active_tab(mark);
  ASSERT_NE(tab_plain, 0u);
  send({{"cmd", "navigate"}, {"url", plain}});
  ASSERT_TRUE(wait_report(plain));

  mark = b->messages().size();
  send({{"cmd", "tab.new"}});
  uint64_t tab_phish = new_active_tab(mark);
  ASSERT_NE(tab_phish, 0u);
  send({{"cmd", "navigate"}, {"url", kPhishing}});
  ASSERT_TRUE(wait_report(kPhishing));

  // After every switch the card, the chip, the address line and the badge speak of the tab on screen.
  struct Switch {
    uint64_t tab;
    std::string url, chip, badge;
  };
  const Switch switches[] = {
      {tab_built, built, "AI-built 100", "likely_ai"},
      {tab_plain, plain, "AI-built ", "unlikely_ai"},
      {tab_phish, kPhishing, "Impersonation", "spoof"},
      {tab_built, built, "AI-built 100", "likely_ai"},
      {tab_phish, kPhishing, "Impersonation", "spoof"},
      {tab_plain, plain, "AI-built ", "unlikely_ai"},
  };
  for (const auto& s : switches) {
    send({{"cmd", "tab.activate"}, {"tab", s.tab}});
    EXPECT_TRUE(wait_js("Quorvel.state.activeTab === " + std::to_string(s.tab) + " && Quorvel.report.current() && "
                        "Quorvel.report.current().tab === " + std::to_string(s.tab)))
        << "tab " << s.tab;
    std::string now = shown();
    EXPECT_NE(now.find(" | " + s.chip), std::string::npos) << now;
    EXPECT_NE(now.find(" | " + s.url + " | " + s.badge), std::string::npos) << now;
    if (s.tab == tab_built) {
      EXPECT_TRUE(now.starts_with("Likely AI-built | ")) << now;
    }
  }
  // The phishing tab's card names the brand and its level.
  send({{"cmd", "tab.activate"}, {"tab", tab_phish}});
  ASSERT_TRUE(wait_js("Quorvel.report.current() && Quorvel.report.current().tab === " + std::to_string(tab_phish)));
  EXPECT_EQ(js_text("document.querySelector('#judgements [data-judgement=spoof]').dataset.level"), "high");
  EXPECT_NE(js_text("document.querySelector('#judgements [data-judgement=spoof] dd').textContent").find("PayPal"), std::string::npos);
  EXPECT_NE(js_text("document.querySelector('#judgements [data-judgement=slop]').dataset.level"), "none");
  // Its headline leads with the gravest judgement, the impersonation, not the mild AI-built score.
  std::string headline = js_text("document.querySelector('#meterBlock .verdict-title').textContent");
  EXPECT_EQ(headline, "This page may be impersonating PayPal");

  // A fourth, new tab shows the new-tab card, never the page shown before.
  mark = b->messages().size();
  send({{"cmd", "tab.new"}});
  ASSERT_NE(new_active_tab(mark), 0u);
  EXPECT_TRUE(wait_js("document.querySelector('#meterBlock .verdict-title').textContent === 'No page yet'")) << shown();
  EXPECT_EQ(js_text("document.getElementById('readMini').textContent"), "");
  EXPECT_EQ(js_text("document.querySelector('#readChip .chip-text').textContent"), "No score yet");
}

TEST_F(ShownTab, AHeldPageSaysWhyAndEnterGoesBack) {
  std::string plain = server.url("/plain");
  ASSERT_TRUE(input->locate(*b, 100, 700));
  send({{"cmd", "navigate"}, {"url", plain}});
  ASSERT_TRUE(wait_report(plain));
  std::size_t mark = b->messages().size();
  send({{"cmd", "navigate"}, {"url", kPhishing}});
  auto gate = wait_gate("blocked", mark);
  ASSERT_TRUE(gate) << b->process().err_so_far();
  EXPECT_EQ((*gate)["kind"], "spoof");
  // The way back is Back here (the tab has history), and it has the focus.
  ASSERT_TRUE(wait_js("document.activeElement && document.activeElement.textContent === 'Go back'")) << js_text("document.activeElement.outerHTML");
  EXPECT_EQ(js_text("gateBlocked.querySelector('.gate-title').textContent"), "This page may be impersonating PayPal");
  EXPECT_EQ(js_text("gateBlocked.querySelector('.gate-line').textContent"), "Likely impersonation, score 95");
  EXPECT_EQ(js_text("gateBlocked.querySelectorAll('.gate-reasons li').length"), "3");
  EXPECT_EQ(js_text("!!gateBlocked.querySelector('.gate-see')"), "true");

  mark = b->messages().size();
  ASSERT_TRUE(key("Return"));
  EXPECT_TRUE(b->wait_for_message_after(mark, [&](const base::json& m) {
    return is_type(m, "loaded") && m.value("url", "") == plain;
  }, kPatience)) << "Enter on the focused choice went back";

  // "See anyway" by a real click shows the page.
  mark = b->messages().size();
  send({{"cmd", "navigate"}, {"url", kPhishing}});
  ASSERT_TRUE(wait_gate("blocked", mark));
  auto see = input->wait_centre(*b, "gateBlocked.hidden ? null : gateBlocked.querySelector('.gate-see')");
  ASSERT_TRUE(see);
  mark = b->messages().size();
  ASSERT_TRUE(input->click(see->first, see->second));
  EXPECT_TRUE(wait_gate("open", mark)) << "the page is shown";
  EXPECT_TRUE(wait_js("gateBlocked.hidden"));

  // The AI filter switched off by its rail switch: the impersonation gate follows its own setting.
  auto toggle = input->wait_centre(*b, "document.getElementById('blockToggle')");
  ASSERT_TRUE(toggle);
  mark = b->messages().size();
  ASSERT_TRUE(input->click(toggle->first, toggle->second));
  ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "settings") && m["settings"].value("block_ai", true) == false;
  })) << "the switch changed the setting";
  EXPECT_EQ(js_text("blockToggle.getAttribute('aria-checked')"), "false");
  mark = b->messages().size();
  send({{"cmd", "navigate"}, {"url", kOtherPhishing}});
  auto again = wait_gate("blocked", mark);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["kind"], "spoof");
}

TEST_F(ShownTab, TypingGoesToTheAddressFieldAndEscapeGivesItBack) {
  std::string plain = server.url("/plain"), other = server.url("/other");
  // Right after start, without a click: the address field has the focus and the typing lands there.
  ASSERT_TRUE(wait_js("document.hasFocus() && document.activeElement === document.getElementById('address')"));
  std::size_t mark = b->messages().size();
  ASSERT_TRUE(type(plain));
  ASSERT_TRUE(key("Return"));
  auto first = b->find_message_after(mark, [&](const base::json& m) {
    return is_type(m, "loaded") && m.value("url", "") == plain;
  }, kPatience);
  ASSERT_TRUE(first) << b->process().err_so_far();

  // Ctrl+T from the page, then typing: a new tab opens at once, as from the chrome, with the address field
  // empty and the keyboard in it, and the typed page opens in that tab once Enter is pressed.
  ASSERT_TRUE(wait_js("!document.hasFocus()")) << "the page has the focus after its load";
  mark = b->messages().size();
  ASSERT_TRUE(key("ctrl+t"));
  uint64_t fresh = new_active_tab(mark);
  ASSERT_NE(fresh, 0u);
  ASSERT_TRUE(wait_js("document.hasFocus() && document.activeElement === document.getElementById('address')"
                      " && document.getElementById('address').value === ''"));
  std::size_t typed = b->messages().size();
  ASSERT_TRUE(type(other));
  ASSERT_TRUE(key("Return"));
  EXPECT_NE(base::json(fresh), (*first)["tab"]);
  ASSERT_TRUE(b->wait_for_message_after(typed, [&](const base::json& m) {
    return is_type(m, "loaded") && m["tab"] == fresh && m.value("url", "") == other;
  }, kPatience));

  // From the page, Ctrl+L selects the whole address; typed text replaces it.
  ASSERT_TRUE(wait_js("!document.hasFocus()")) << "the page has the focus after its load";
  ASSERT_TRUE(key("ctrl+l"));
  ASSERT_TRUE(wait_js("(() => { const a = document.getElementById('address'); return document.hasFocus() && document.activeElement === a && "
                      "a.selectionStart === 0 && a.selectionEnd === a.value.length && a.value.length > 0; })()"))
      << js_text("(() => { const a = document.getElementById('address'); return [document.hasFocus(), "
                 "document.activeElement.id, a.selectionStart, a.selectionEnd, a.value]; })()");
  ASSERT_TRUE(type("harbour"));
  ASSERT_TRUE(wait_js("document.getElementById('address').value === 'harbour'"));
  // Escape closes the command bar's dropdown; a second one restores the page's address and hands the focus
  // back to the page.
  ASSERT_TRUE(wait_js("document.getElementById('address').getAttribute('aria-expanded') === 'true'"))
      << js_text("document.getElementById('address').outerHTML");
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(wait_js("document.getElementById('address').getAttribute('aria-expanded') !== 'true'"));
  mark = b->messages().size();
  ASSERT_TRUE(key("Escape"));
  EXPECT_TRUE(wait_js("document.getElementById('address').value === " + base::json(other).dump()));
  EXPECT_TRUE(b->process().wait_for_output("chrome-command: {\"cmd\":\"focus_page\"}", kPatience));
  EXPECT_TRUE(wait_js("!document.hasFocus()")) << "the page has the focus again";
}

}  // namespace
}  // namespace quorvel::shell::test
