// A sign-in page on free hosting whose heading shows a brand the way a reader sees it, however the markup
// writes it: held behind the impersonation gate with that brand named. Served under public-looking names
// through a loopback server acting as the proxy. The same page with a heading of its own is shown.
#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

struct Writing {
  const char* name;   // the page's path
  const char* style;  // in the head
  const char* heading;
};

// Each a way of writing "PayPal" that the markup's text alone does not read as the name.
const Writing kWritings[] = {
    {"capital-i", "", "<h1>PayPaI</h1>"},
    {"small-capitals", "", "<h1>\u1d18\u1d00\u028f\u1d18\u1d00\u029f</h1>"},
    {"combining-mark", "", "<h1>P\u0323ayPal</h1>"},
    {"generated-content", "<style>.brand::before { content: \"PayPal\"; }</style>", "<h1 class=brand></h1>"},
    {"generated-attribute", "<style>.brand::before { content: attr(data-b); }</style>",
     "<h1 class=brand data-b=\"PayPal\"></h1>"},
    {"svg-text", "", "<div class=logo><svg width=200 height=40><text x=0 y=30>PayPal</text></svg></div>"},
    {"bidi-override", "", "<h1><span style=\"unicode-bidi: bidi-override; direction: rtl\">laPyaP</span></h1>"},
    {"row-reverse", "",
     "<h1 style=\"display: flex; flex-direction: row-reverse; justify-content: flex-end\"><span>Pal</span>"
     "<span>Pay</span></h1>"},
    {"flex-order", "",
     "<h1 style=\"display: flex\"><span style=\"order: 2\">Pal</span><span style=\"order: 1\">Pay</span></h1>"},
};

std::string sign_in_page(const Writing& w) {
  return std::string("<!doctype html><html><head><meta charset=utf-8><title>Sign in</title>") + w.style +
         "</head><body>" + w.heading +
         "<form action=\"/next\" method=post><input type=email name=email><input type=password name=pw>"
         "<button>Log in</button></form></body></html>";
}

const std::string kHost = "http://harbor-notes.netlify.app";

struct BrandWriting : ::testing::Test {
  PrivateDisplay display;
  qt::HttpServer server;
  qt::TempDir data;
  std::unique_ptr<Browser> b;

  void SetUp() override {
    ASSERT_FALSE(display.name().empty());
    for (const Writing& w : kWritings) {
      server.route(kHost + "/" + w.name, [html = sign_in_page(w)](const qt::HttpRequest&) {
        return qt::HttpResponse::text(200, html, "text/html");
      });
    }
    server.route(kHost + "/own", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, sign_in_page({"own", "", "<h1>Harbor notes</h1>"}), "text/html");
    });
    auto env = proxied_env(server.url(""));
    env["DISPLAY"] = display.name();
    b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, env);
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
  }
  void send(const base::json& command) { b->send(command.dump()); }
  std::optional<base::json> report_for(const std::string& url, std::size_t after) {
    return b->find_message_after(after, [&](const base::json& m) {
      return is_type(m, "report") && m["report"].value("url", "") == url;
    }, kPatience);
  }
};

TEST_F(BrandWriting, ABrandWrittenToEscapeTheMarkupIsHeld) {
  for (const Writing& w : kWritings) {
    SCOPED_TRACE(w.name);
    const std::string url = kHost + "/" + w.name;
    std::size_t mark = b->messages().size();
    send({{"cmd", "navigate"}, {"url", url}});
    auto gate = b->find_message_after(mark, [](const base::json& m) {
      return is_type(m, "gate") && m.value("state", "") == "blocked";
    }, kPatience);
    auto report = report_for(url, mark);
    ASSERT_TRUE(report) << b->process().err_so_far();
    const base::json& spoof = (*report)["report"]["spoof"];
    EXPECT_EQ(spoof.value("level", ""), "high") << spoof.dump();
    EXPECT_EQ(spoof.value("brand", ""), "PayPal") << spoof.dump();
    ASSERT_TRUE(gate) << spoof.dump();
    EXPECT_EQ((*gate)["kind"], "spoof");
  }
}

TEST_F(BrandWriting, TheSamePageUnderItsOwnNameIsShown) {
  const std::string url = kHost + "/own";
  std::size_t mark = b->messages().size();
  send({{"cmd", "navigate"}, {"url", url}});
  auto report = report_for(url, mark);
  ASSERT_TRUE(report) << b->process().err_so_far();
  EXPECT_EQ((*report)["report"]["spoof"].value("level", ""), "none") << (*report)["report"]["spoof"].dump();
  ASSERT_TRUE(b->wait_gate_open(url, mark, kPatience));
  for (const auto& m : b->messages())
    EXPECT_FALSE(is_type(m, "gate") && m.value("state", "") == "blocked") << m.dump();
}

}  // namespace
}  // namespace quorvel::shell::test
