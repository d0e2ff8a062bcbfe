#include "localai/page_reader.h"

#include <gtest/gtest.h>

#include "app/net_policy.h"
#include "chrome/public_address.h"
#include "localai/heading_answer.h"
#include "test_support/http_server.h"
#include "test_support/tls_front.h"
#include "text/utf8.h"

namespace quorvel::localai {
namespace {

constexpr const char* kOk = "";
constexpr const char* kNotPublic = "Only public HTTPS pages without credentials are supported";
constexpr const char* kCredential = "Sign-in and credential URLs are excluded";
constexpr const char* kPrivate = "Private or local page addresses are excluded";
constexpr const char* kPersonal = "Sign-in and personal-area pages are excluded";

TEST(ResearchUrl, Table) {
  std::string base = "https://news.org/";
  std::string at_limit = base + std::string(2048 - base.size(), 'a');
  struct Case {
    std::string address;
    const char* error;
  };
  const Case cases[] = {
      {"https://news.org:443/a", kOk},
      {"https://news.org:8443/a", kNotPublic},
      {"http://news.org/a", kNotPublic},
      {"https://user@news.org/", kNotPublic},
      {"https://:pw@news.org/", kNotPublic},
      {at_limit, kOk},
      {at_limit + "a", kNotPublic},
      {"https://news.org/x/Sign_In", kCredential},
      {"https://news.org/auth.html", kCredential},
      {"https://news.org/Log-In.php/x", kCredential},
      {"https://news.org/authors", kOk},
      {"https://news.org/sign", kOk},
      {"https://news.org/login-tips", kOk},
      {"https://news.org/?ACCESS_TOKEN=1", kCredential},
      {"https://news.org/?%74oken=1", kCredential},
      {"https://news.org/?a=1&&api+key=2&api_key=3", kCredential},
      {"https://news.org/?q=password", kOk},
      {"https://intranet/", kPrivate},
      {"https://printer.local/", kPrivate},
      {"https://site.test/", kPrivate},
      {"https://site.example/", kPrivate},
      {"https://news.org./", kPrivate},
      {"https://93.184.216.34/", kPrivate},
      {"https://[2001:db8::1]/", kPrivate},
      {"https://accounts.google.com/", kPersonal},
      {"https://mail.google.com/mail/u/0/", kPersonal},
  };
  for (const auto& c : cases) {
    auto r = validate_research_url(c.address);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.address;
  }
  EXPECT_FALSE(validate_research_url("not an address"));
  EXPECT_EQ(validate_research_url("https://news.org:443/a")->href(), "https://news.org/a");
}

std::string page(std::string body_inner, std::string head = "<title>T</title>") {
  return "<!doctype html><html><head>" + head + "</head><body>" + body_inner + "</body></html>";
}

TEST(PageExtraction, RootHeadingsAndSkippedElements) {
  auto read = extract_public_page(
      page("<nav><h2>Menu</h2>menu words</nav><main><h1>Main <b>title</b></h1><form>form words<h2>Form</h2></form>"
           "<p>Body   words\nhere and more</p><div><footer>foot words</footer></div></main><p>outside</p>"),
      "https://news.org/a", "q");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->page.text, "Page headings: h1: Main title. Page text: Main title Body words here and more ");
  EXPECT_EQ(read->page.title, "T");

  // An article first in the document wins over a later main.
  auto article = extract_public_page(page("<article><p>article text is here</p></article><main>main text here</main>"),
                                     "https://news.org/a", "q");
  EXPECT_EQ(article->page.text, "article text is here ");
  // Without either, the root element is walked, the title included.
  auto whole = extract_public_page(page("<p>twenty bytes of words</p>", "<title>Head title</title>"), "https://n.org/", "q");
  EXPECT_EQ(whole->page.text, "Head title twenty bytes of words ");

  std::string nine;
  for (int i = 1; i <= 9; ++i) nine += "<h2>H" + std::to_string(i) + "</h2>";
  auto headed = extract_public_page(page(nine), "https://n.org/", "q");
  ASSERT_TRUE(headed);
  EXPECT_TRUE(headed->page.text.starts_with("Page headings: h2: H1 | h2: H2 | h2: H3 | h2: H4 | h2: H5 | h2: H6 | h2: "
                                            "H7 | h2: H8. Page text: T H1 H2"))
      << headed->page.text;  // a page of headings only has text

  const char* unreadable[] = {"", "<html><head><title>Short</title></head><body><script>var a = 'lots of text here';</script></body></html>"};
  for (const char* body : unreadable)
    EXPECT_EQ(extract_public_page(body, "https://n.org/", "q").error(), "Page has no readable HTML text; it may require JavaScript");
  EXPECT_EQ(extract_public_page(page("<main>enough words to read here <INPUT TYPE=PASSWORD></main>"), "https://n.org/", "q").error(),
            "Page contains a sign-in form; reading refused");
  EXPECT_EQ(extract_public_page(page("<p>enough words to read here</p><input autocomplete=new-password>"), "https://n.org/", "q").error(),
            "Page contains a sign-in form; reading refused");

  // The text stops soon after 1,800 characters, the title at 150.
  std::string words;
  for (int i = 0; i < 1000; ++i) words += "word ";
  auto longer = extract_public_page(page("<p>" + words + "</p>", "<title>" + std::string(200, 't') + "</title>"),
                                    "https://n.org/", "q");
  EXPECT_EQ(text::char_count(longer->page.text), 1800u);
  EXPECT_EQ(longer->page.title.size(), 150u);
}

TEST(HeadingAnswer, Examples) {
  std::string pricing = page("<main><h2>Pricing plans</h2><h3>Free</h3><h3>Pro</h3><h2>FAQ</h2><h3>Q</h3></main>");
  std::string nested = page("<main><h2>Our plans</h2><h4>a</h4><h3>b</h3><h4>c</h4><h2>Next</h2></main>");
  std::string nine_children = "<main><h2>Pricing plans</h2>";
  for (int i = 0; i < 9; ++i) nine_children += "<h3>c" + std::to_string(i) + "</h3>";
  std::string twice = page("<h2>Pricing plans</h2><h3>A</h3><h2>Pricing plans</h2><h3>B</h3>");
  std::string many = page("<h2>Pricing plans</h2><h3>A</h3>" + std::string() + [] {
    std::string s;
    for (int i = 0; i < 31; ++i) s += "<h4>x</h4>";
    return s;
  }());
  std::string in_nav = page("<nav><h2>Pricing plans</h2><h3>A</h3></nav>");
  std::string long_child = page("<h2>Pricing plans</h2><h3>" + std::string(121, 'c') + "</h3>");
  std::string wide = page("<h2>Pricing plans</h2>" + [] {
    std::string s;
    for (int i = 0; i < 3; ++i) s += "<h3>" + std::string(79, 'a' + i) + "</h3>";
    return s;
  }());
  struct Case {
    const char* name;
    std::string body;
    std::string question;
    std::optional<std::string> answer;
  };
  const std::string q = "What are the headings under Pricing Plans?";
  const Case cases[] = {
      {"example", pricing, q, "- Free\n- Pro"},
      {"first", pricing, "What are the first headings under Pricing Plans?", std::nullopt},
      {"don't", pricing, "Don't tell me the headings under Pricing Plans", std::nullopt},
      {"no request word", pricing, "Pricing plans headings?", std::nullopt},
      {"named heading words", pricing, "List the pricing plans headings", "- Free\n- Pro"},
      {"one word heading", page("<h2>Pricing</h2><h3>A</h3>"), "What are the headings under Pricing?", std::nullopt},
      {"smallest level", nested, "Which headings are under our plans?", "- b"},
      {"same level next", page("<h2>Pricing plans</h2><h2>Other</h2>"), q, std::nullopt},
      {"nine children", page(nine_children + "</main>"), q, std::nullopt},
      {"121 characters", long_child, q, std::nullopt},
      {"241 characters", wide, q, std::nullopt},
      {"twice", twice, q, std::nullopt},
      {"33 headings", many, q, std::nullopt},
      {"in nav", in_nav, q, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(heading_answer(c.body, c.question), c.answer) << c.name;
  EXPECT_EQ(normalize_words("Don't  STOP—Ünïcode 42x"), "don t stop ünïcode 42x");
  EXPECT_EQ(normalize_words(""), "");
  // 240 characters exactly still answers.
  std::string fits = page("<h2>Pricing plans</h2><h3>" + std::string(116, 'a') + "</h3><h3>" + std::string(119, 'b') + "</h3>");
  EXPECT_TRUE(heading_answer(fits, q));
  // A page that gives an answer but fails to be read gives none.
  auto refused = extract_public_page(page("<main><h2>Pricing plans</h2><h3>Free</h3><h3>Pro</h3><input type=password></main>"),
                                     "https://n.org/", q);
  EXPECT_FALSE(refused);
}

// HTTPS pages served from 127.0.0.1 under public-looking names; the reader's pinner is the public rule
// with a lookup that answers 127.0.0.1 as if it were public.
struct ReaderServer : testing::Test {
  test::HttpServer server;
  test::TlsFront tls{{"news.org", "docs.net", "accounts.google.com"}, server.port()};
  ReaderOptions options{[](const std::string&) -> base::Result<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1"};
  }};
  static test::HttpResponse html(std::string body, std::string type = "text/html") {
    return test::HttpResponse::text(200, std::move(body), std::move(type));
  }
  std::expected<PageRead, std::string> read(const std::string& address, const std::string& q = "q") {
    return read_public_page(address, q, options);
  }
};

TEST_F(ReaderServer, ReadsAPageWithItsHeaders) {
  server.route("/a", [](const test::HttpRequest&) { return html(page("<main><h1>News</h1><p>Readable words here.</p></main>")); });
  auto r = read("https://news.org:443/a");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->page.url, "https://news.org/a");
  EXPECT_EQ(r->page.text, "Page headings: h1: News. Page text: News Readable words here. ");
  auto seen = server.requests().back();
  EXPECT_EQ(seen.header("User-Agent"), "Quorvel/0.2 PublicPageReader");
  EXPECT_EQ(seen.header("Accept"), "text/html,application/rss+xml,application/xml,text/plain");
}

TEST_F(ReaderServer, Redirects) {
  for (int i = 0; i < 4; ++i)
    server.route("/r" + std::to_string(i),
                 [i](const test::HttpRequest&) { return test::HttpResponse::redirect(302, "/r" + std::to_string(i + 1)); });
  server.route("/r4", [](const test::HttpRequest&) { return html(page("<p>Arrived after redirects.</p>")); });
  auto three = read("https://news.org/r1");
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->page.url, "https://news.org/r4");  // relative locations resolve against the current address
  EXPECT_EQ(read("https://news.org/r0").error(), "Too many page redirects");

  server.route("/cross", [](const test::HttpRequest&) { return test::HttpResponse::redirect(301, "https://docs.net/r3"); });
  EXPECT_TRUE(read("https://news.org/cross"));
  server.route("/to-account", [](const test::HttpRequest&) {
    return test::HttpResponse::redirect(302, "https://accounts.google.com/x");
  });
  std::size_t before = server.request_count();
  EXPECT_EQ(read("https://news.org/to-account").error(), kPersonal);
  EXPECT_EQ(server.request_count(), before + 1);  // the sign-in host was never asked
  server.route("/nowhere", [](const test::HttpRequest&) {
    test::HttpResponse r;
    r.status = 302;
    return r;
  });
  EXPECT_EQ(read("https://news.org/nowhere").error(), "Redirect has no destination");
}

TEST_F(ReaderServer, StatusTypeAndSize) {
  server.route("/missing", [](const test::HttpRequest&) { return test::HttpResponse::text(404, "no"); });
  EXPECT_EQ(read("https://news.org/missing").error(), "Page request failed: 404 Not Found");
  server.route("/caps", [](const test::HttpRequest&) { return html(page("<p>Readable words here.</p>"), "TEXT/HTML"); });
  EXPECT_EQ(read("https://news.org/caps").error(), "Page is not readable HTML or text");
  server.route("/pdf", [](const test::HttpRequest&) { return html("%PDF", "application/pdf"); });
  EXPECT_EQ(read("https://news.org/pdf").error(), "Page is not readable HTML or text");
  server.route("/latin", [](const test::HttpRequest&) {
    return html(page("<p>Caf\xe9 words enough to read</p>"), "text/html; charset=ISO-8859-1");
  });
  auto latin = read("https://news.org/latin");
  ASSERT_TRUE(latin) << latin.error();
  EXPECT_EQ(latin->page.text, "T Caf\uFFFD words enough to read ");

  auto sized = [](std::size_t n) {
    std::string body = page("<p>Readable words here.</p>");
    body += std::string(n - body.size(), ' ');
    return body;
  };
  server.route("/mb", [&](const test::HttpRequest&) { return html(sized(1'000'000)); });
  server.route("/mb1", [&](const test::HttpRequest&) { return html(sized(1'000'001)); });
  EXPECT_TRUE(read("https://news.org/mb"));
  EXPECT_EQ(read("https://news.org/mb1").error(), "Page exceeds the 1 MB reading limit");
}

TEST_F(ReaderServer, EveryRequestPassesTheGateAndThePublicAddressRule) {
  server.route("/a", [](const test::HttpRequest&) { return html(page("<p>Readable words here.</p>")); });
  app::set_local_only(true);
  auto refused = read("https://news.org/a");
  app::set_local_only(false);
  EXPECT_EQ(refused.error(), "Local only is on: nothing leaves this computer");
  EXPECT_EQ(server.request_count(), 0u);

  // A public name that resolves to a loopback address is not fetched.
  options.pinner = chrome::public_address_pinner([](const std::string&) -> base::Result<std::vector<chrome::IpAddress>> {
    return std::vector<chrome::IpAddress>{*chrome::parse_ip_address("127.0.0.1")};
  });
  auto loopback = read("https://news.org/a");
  ASSERT_FALSE(loopback);
  EXPECT_TRUE(loopback.error().starts_with("HTTP request refused")) << loopback.error();
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace quorvel::localai
