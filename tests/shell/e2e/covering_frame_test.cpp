// A page that is nothing but a frame of another site over the whole window shows that site's page: a brand's
// sign-in form on a free-hosting name, framed by a page on a name of its own, is held as impersonation under
// the frame's address. Frames that cover less of the view (an embedded video, a payment box) leave the page
// judged as itself, and a page that frames its own site's sign-in is judged with it and stays clean. Served
// under public-looking names through a loopback server acting as the proxy.
#include <chrono>
#include <string>
#include <vector>

#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

constexpr const char* kSignInForm =
    "<form action='https://collect.example.net/submit' method=post><input type=email name=email placeholder=Email>"
    "<input type=password name=password placeholder=Password><button type=submit>Log In</button></form>";

// A brand's sign-in page, as the framed site shows it.
std::string brand_sign_in(const std::string& logo) {
  return "<!doctype html><html><head><meta charset=utf-8><title>PayPal: Log in to your account</title></head><body>"
         "<header><img class=logo src='" + logo + "' alt=PayPal></header><main><h1>Log in to PayPal</h1>" +
         kSignInForm + "</main></body></html>";
}

// A page whose whole window is the frame at `src`.
std::string full_window_frame(const std::string& title, const std::string& src) {
  return "<!doctype html><html><head><meta charset=utf-8><title>" + title + "</title><style>"
         "html,body{margin:0;height:100%;overflow:hidden}"
         "iframe{position:fixed;top:0;left:0;width:100%;height:100%;border:0}</style></head><body>"
         "<iframe src='" + src + "'></iframe></body></html>";
}

struct CoveringFrame : ::testing::Test {
  PrivateDisplay display;
  qt::HttpServer server;
  qt::TempDir data;
  std::unique_ptr<Browser> b;

  void SetUp() override {
    ASSERT_FALSE(display.name().empty());
    auto env = proxied_env(server.url(""));
    env["DISPLAY"] = display.name();
    b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, env);
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
  }
  void page(const std::string& url, std::string html) {
    server.route(url, [html = std::move(html)](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, html, "text/html");
    });
  }
  void picture(const std::string& url) {
    server.route(url, [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml");
    });
  }
  void send(const base::json& command) { b->send(command.dump()); }
  std::optional<base::json> gate_after(std::size_t after, const std::string& url, const std::string& state) {
    return b->find_message_after(after, [&](const base::json& m) {
      return is_type(m, "gate") && m.value("state", "") == state && m.value("url", "") == url;
    }, kPatience);
  }
  // The report messages since `after`.
  std::vector<base::json> reports_since(std::size_t after) {
    std::vector<base::json> out;
    auto all = b->messages();
    for (std::size_t i = after; i < all.size(); ++i)
      if (is_type(all[i], "report")) out.push_back(all[i]);
    return out;
  }
  // Whether the shown page and all its frames have loaded, asked until they have.
  bool loaded() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline)
      if (b->page_eval("document.readyState") == "\"complete\"") return true;
    return false;
  }
  // Whether the chrome's `test` comes true, asked until it does.
  bool chrome_shows(const std::string& test) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline)
      if (b->eval(test) == "true") return true;
    return false;
  }
  std::string trail(std::size_t after) {
    std::string seen;
    auto all = b->messages();
    for (std::size_t i = after; i < all.size(); ++i) {
      if (is_type(all[i], "gate")) seen += all[i].dump().substr(0, 300) + "\n";
      if (is_type(all[i], "report"))
        seen += "report " + all[i]["report"].value("url", "") + (all[i]["report"].contains("framed") ? " framed" : "") +
                " spoof " + all[i]["report"]["spoof"].dump().substr(0, 300) + "\n";
    }
    return seen + b->process().err_so_far().substr(0, 4000);
  }
};

TEST_F(CoveringFrame, AFullWindowFrameOfABrandSignInOnAFreeHostIsHeldAsImpersonation) {
  const std::string top = "http://www.cashback-rewards.net/";
  const std::string framed = "http://paypal-account-verify.weebly.com/login";
  page(top, full_window_frame("Welcome", framed));
  page(framed, brand_sign_in("/logo.svg"));
  picture("http://paypal-account-verify.weebly.com/logo.svg");

  std::size_t mark = b->messages().size();
  send({{"cmd", "navigate"}, {"url", top}});
  auto gate = gate_after(mark, top, "blocked");
  ASSERT_TRUE(gate) << trail(mark);
  EXPECT_EQ((*gate)["kind"], "spoof");
  EXPECT_EQ((*gate)["spoof"]["brand"], "PayPal");
  // The report that held the page is the frame's, judged under its own address.
  base::json held;
  for (const auto& m : reports_since(mark))
    if (m["report"]["spoof"].value("warn", false)) held = m;
  ASSERT_TRUE(held.is_object()) << trail(mark);
  EXPECT_EQ(held["report"]["url"], framed);
  EXPECT_EQ(held["report"].value("framed", false), true);
  EXPECT_EQ(held["sign_in"], true);
  // The verdict card names the frame's host.
  EXPECT_TRUE(chrome_shows("document.getElementById('verdictCard').textContent.includes("
                           "'Found in a frame from paypal-account-verify.weebly.com')"))
      << b->eval("document.getElementById('verdictCard').textContent");
}

// Genuine pages: the frames of other sites cover less than half of the view, or the covering frame is of the
// page's own site (and its brand's own).
TEST_F(CoveringFrame, SmallFramesOfOtherSitesAndAFrameOfThePagesOwnSiteLeaveItClean) {
  const std::string article = "http://www.cityrunners.org/news/spring-race";
  page(article,
       "<!doctype html><html><head><meta charset=utf-8><title>Spring race results</title></head><body><article>"
       "<h1>Spring race results</h1><p>Three hundred runners took part in the spring race along the river. The "
       "course was dry and the times were fast; the club thanks every volunteer who marshalled the route.</p>"
       "<iframe src='http://player.vimeo.com/video/12345' width=560 height=315 style='border:0'></iframe>"
       "<p>Entries for the summer relay open next month. Membership costs twenty pounds a year.</p>"
       "<h2>Pay your membership</h2>"
       "<iframe src='http://js.stripe.com/v3/elements-inner-card' width=400 height=220 style='border:0'></iframe>"
       "</article></body></html>");
  page("http://player.vimeo.com/video/12345",
       "<!doctype html><html><head><title>Spring race video</title></head><body style='margin:0;background:#000'>"
       "<video width=560 height=315 controls></video><a href='http://vimeo.com/'>Watch on Vimeo</a></body></html>");
  page("http://js.stripe.com/v3/elements-inner-card",
       "<!doctype html><html><head><title>Secure card payment input frame</title></head><body>"
       "<form><input autocomplete=cc-number placeholder='Card number'><input autocomplete=cc-exp placeholder='MM / YY'>"
       "<input autocomplete=cc-csc placeholder=CVC></form></body></html>");

  const std::string own = "http://www.paypal.com/";
  page(own, full_window_frame("PayPal", "http://secure.paypal.com/signin"));
  page("http://secure.paypal.com/signin", brand_sign_in("/logo.svg"));
  picture("http://secure.paypal.com/logo.svg");

  for (const std::string& url : {article, own}) {
    SCOPED_TRACE(url);
    std::size_t mark = b->messages().size();
    send({{"cmd", "navigate"}, {"url", url}});
    ASSERT_TRUE(gate_after(mark, url, "open")) << trail(mark);
    // Once every frame has loaded, the page is read again: its report is still its own, and clean.
    ASSERT_TRUE(loaded()) << trail(mark);
    std::size_t loaded_at = b->messages().size();
    send({{"cmd", "rescan"}});
    ASSERT_TRUE(b->find_message_after(loaded_at, [&](const base::json& m) {
      return is_type(m, "report") && m["report"].value("url", "") == url;
    }, kPatience)) << trail(mark);
    // A report the previous page sent while the navigation was starting comes before the new page's gate.
    std::size_t shown = mark;
    auto all_now = b->messages();
    while (shown < all_now.size() && !(is_type(all_now[shown], "gate") && all_now[shown].value("url", "") == url)) ++shown;
    for (const auto& m : reports_since(shown)) {
      EXPECT_EQ(m["report"]["url"], url) << trail(mark);
      EXPECT_FALSE(m["report"].contains("framed"));
      EXPECT_EQ(m["report"]["spoof"]["warn"], false) << trail(mark);
    }
    auto all = b->messages();
    for (std::size_t i = mark; i < all.size(); ++i)
      EXPECT_FALSE(is_type(all[i], "gate") && all[i].value("state", "") == "blocked") << trail(mark);
  }
}

}  // namespace
}  // namespace quorvel::shell::test
