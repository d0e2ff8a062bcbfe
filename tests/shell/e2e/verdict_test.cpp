// Every page a person opens is judged: in the real browser a loopback page built like a builder site and
// a plain page each get their verdict on their tab's badge and in the report, checked on screenshots of a
// private display; a search-results page (served through a loopback proxy under its engine's name) is
// never scanned (the scan script leaves it alone, and the tab model calls it a search-results page), and its
// results from builder hosting are hidden and listed in the report, each with a Show button that brings it back.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {
namespace fs = std::filesystem;

constexpr std::array<int, 3> kLikelyAi{0xc6, 0x28, 0x28}, kUnlikelyAi{0x2e, 0x7d, 0x32};

// Pixels of `colour` in a box; the box is widened downwards by the menu bar's height, which the chrome's
// coordinates leave out.
int count_in_box(const Shot& s, const base::json& box, std::array<int, 3> colour) {
  return count_colour(s, box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>() + 40, colour, 8);
}

std::string builder_page() {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/analysis/builder_site.html");
  std::stringstream s;
  s << in.rdbuf();
  std::string html = s.str();
  // Its builder script from this server: the page loads no address outside it.
  const std::string external = "https://cdn.gpteng.co/gptengineer.js";
  if (auto at = html.find(external); at != std::string::npos) html.replace(at, external.size(), "/gptengineer.js");
  return html;
}

const char* kPlainPage =
    "<!doctype html><html><head><title>Harbour notes</title></head><body><article><h1>Notes from the harbour</h1>"
    "<p>We walked along the quay on Sunday and counted the boats. The fishmonger had mackerel again, and the "
    "ferry was late because of the wind.</p><p>Next week the lifeboat crew hold their open day; bring a coat.</p>"
    "</article></body></html>";

// Three results: one on builder hosting the query does not name, one the query names, one plain site.
const char* kGardenResults =
    "<!doctype html><html><head><title>garden tools - Search</title></head><body><ol id='b_results'>"
    "<li class='b_algo'><h2><a href='https://sunny-acres.lovable.app/'>Ten garden tools</a></h2><p>Tools for a garden.</p></li>"
    "<li class='b_algo'><h2><a href='https://garden-tools.lovable.app/'>Garden tools</a></h2><p>A shop of tools.</p></li>"
    "<li class='b_algo'><h2><a href='https://shed.example/'>Our shed</a></h2><p>What hangs in our shed.</p></li>"
    "</ol></body></html>";

struct VerdictE2e : ::testing::Test {
  PrivateDisplay display;
  qt::HttpServer server;
  qt::TempDir data, shots;
  std::unique_ptr<Browser> b;

  void SetUp() override {
    ASSERT_FALSE(display.name().empty());
    server.route("/", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, builder_page(), "text/html"); });
    server.route("/gptengineer.js", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, "window.built = 1;", "text/javascript");
    });
    server.route("/plain", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kPlainPage, "text/html"); });
    // The search engine's address reaches this server as a proxy request.
    server.route("http://www.bing.com/search", [](const qt::HttpRequest& r) {
      if (r.query == "q=garden+tools") return qt::HttpResponse::text(200, kGardenResults, "text/html");
      return qt::HttpResponse::text(200, std::string("<!doctype html><title>harbour - Search</title>") + kPlainPage,
                                    "text/html");
    });
    auto env = proxied_env(server.url(""));
    env["DISPLAY"] = display.name();
    b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, env);
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
  }
  void send(const base::json& command) { b->send(command.dump()); }
  std::optional<base::json> report_for(const std::string& url) {
    std::optional<base::json> out;
    for (const auto& m : b->messages())
      if (is_type(m, "report") && m["report"].value("url", "") == url) out = m;
    return out;
  }
  bool wait_report(const std::string& url) {
    return b->wait_for_message([&](const base::json& m) {
      return is_type(m, "report") && m["report"].value("url", "") == url;
    }, kPatience);
  }
  // The newest record of the tab with this address.
  std::optional<base::json> tab_with_url(const std::string& url) {
    std::optional<base::json> out;
    for (const auto& m : b->messages()) {
      if (is_type(m, "tab") && m["tab"].value("url", "") == url) out = m["tab"];
      if (is_type(m, "tabs"))
        for (const auto& t : m["tabs"])
          if (t.value("url", "") == url) out = t;
    }
    return out;
  }
  base::json rect_of(const std::string& selector) {
    return b->eval_json("(() => { const n = document.querySelector(" + base::json(selector).dump() +
                        "); const r = n ? n.getBoundingClientRect() : null;"
                        "return JSON.stringify(r ? [r.left, r.top, r.right, r.bottom] : null); })()");
  }
  std::string badge_selector(uint64_t tab) { return ".tab-item[data-tab=\"" + std::to_string(tab) + "\"] .tab-badge"; }
};

TEST_F(VerdictE2e, EachPageShowsItsVerdictOnItsBadgeAndInTheReport) {
  std::string built = server.url("/"), plain = server.url("/plain");
  send({{"cmd", "navigate"}, {"url", built}});
  ASSERT_TRUE(wait_report(built)) << b->process().err_so_far();
  auto first = report_for(built);
  EXPECT_EQ((*first)["fuse"]["verdict"], "likely_ai") << (*first)["fuse"].dump();
  EXPECT_EQ((*first)["fuse"]["platform"], "Lovable");
  uint64_t built_tab = (*first)["tab"].get<uint64_t>();
  ASSERT_TRUE(b->wait_for_message([&](const base::json& m) {
    return is_type(m, "tab") && m["tab"]["id"] == built_tab && m["tab"]["verdict"] == "likely_ai";
  }));
  auto badge = rect_of(badge_selector(built_tab));
  ASSERT_TRUE(badge.is_array()) << "the builder page's tab has a badge";
  auto meter = rect_of("#verdictCard .meter-fill");
  ASSERT_TRUE(meter.is_array());
  Shot one = display.capture_when(shots.path() / "built.ppm", [&](const Shot& s) {
    return count_in_box(s, badge, kLikelyAi) > 100 && count_in_box(s, meter, kLikelyAi) > 200;
  });
  ASSERT_GT(one.width, 0);
  EXPECT_GT(count_in_box(one, badge, kLikelyAi), 100) << "its badge is drawn in the likely-AI colour";
  EXPECT_GT(count_in_box(one, meter, kLikelyAi), 200) << "the report's meter shows the likely-AI verdict";
  EXPECT_EQ(count_in_box(one, meter, kUnlikelyAi), 0);
  EXPECT_EQ(b->eval_json("JSON.stringify(document.querySelector('#verdictCard').dataset.verdict)"), "likely_ai");
  EXPECT_EQ(b->eval_json("JSON.stringify(document.querySelector('#meterBlock .verdict-title').textContent)"),
            (*first)["fuse"]["verdict_label"]);

  // The plain page in a new tab: its own verdict, while the first tab keeps its badge.
  send({{"cmd", "navigate"}, {"url", plain}, {"where", "new_tab"}});
  ASSERT_TRUE(wait_report(plain)) << b->process().err_so_far();
  auto second = report_for(plain);
  EXPECT_EQ((*second)["fuse"]["verdict"], "unlikely_ai") << (*second)["fuse"].dump();
  uint64_t plain_tab = (*second)["tab"].get<uint64_t>();
  ASSERT_NE(plain_tab, built_tab);
  ASSERT_TRUE(b->wait_for_message([&](const base::json& m) {
    return is_type(m, "tab") && m["tab"]["id"] == plain_tab && m["tab"]["verdict"] == "unlikely_ai";
  }));
  auto plain_badge = rect_of(badge_selector(plain_tab)), built_badge = rect_of(badge_selector(built_tab));
  ASSERT_TRUE(plain_badge.is_array() && built_badge.is_array());
  meter = rect_of("#verdictCard .meter-fill");
  ASSERT_TRUE(meter.is_array());
  // Both badges drawn is the frame after the plain page's verdict, and its report came before it.
  Shot two = display.capture_when(shots.path() / "plain.ppm", [&](const Shot& s) {
    return count_in_box(s, plain_badge, kUnlikelyAi) > 100 && count_in_box(s, built_badge, kLikelyAi) > 100;
  });
  ASSERT_GT(two.width, 0);
  EXPECT_GT(count_in_box(two, plain_badge, kUnlikelyAi), 100);
  EXPECT_GT(count_in_box(two, built_badge, kLikelyAi), 100);
  EXPECT_EQ(count_in_box(two, meter, kLikelyAi), 0) << "the report follows the active tab";
  // The plain page's score is low, so its meter holds at most a sliver of the unlikely-AI colour; the card
  // says the verdict.
  EXPECT_LE((*second)["fuse"]["score"].get<int>(), 20);
  EXPECT_EQ(b->eval_json("JSON.stringify(document.querySelector('#verdictCard').dataset.verdict)"), "unlikely_ai");
  EXPECT_EQ(b->eval_json("JSON.stringify(document.querySelector('#meterBlock .verdict-title').textContent)"),
            (*second)["fuse"]["verdict_label"]);

  b->process().signal(SIGTERM);
  EXPECT_TRUE(b->process().wait().exited(0));
}

TEST_F(VerdictE2e, ASearchResultsPageIsNotScanned) {
  std::string search = "http://www.bing.com/search?q=harbour", plain = server.url("/plain");
  send({{"cmd", "navigate"}, {"url", search}});
  ASSERT_TRUE(b->wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == search; }))
      << b->process().err_so_far();
  bool proxied = false;
  for (const auto& r : server.requests()) proxied |= r.path == "http://www.bing.com/search";
  ASSERT_TRUE(proxied) << "the search page came through the loopback proxy";
  // A plain page takes about a second from load to report; the search page stays on screen for three.
  std::this_thread::sleep_for(3s);
  auto seen = b->messages();
  for (const auto& m : seen) {
    if (is_type(m, "scanning")) {
      EXPECT_NE(m.value("url", ""), search);
    }
    if (is_type(m, "report")) {
      EXPECT_NE(m["report"].value("url", ""), search);
    }
  }
  auto tab = tab_with_url(search);
  ASSERT_TRUE(tab);
  EXPECT_EQ((*tab)["verdict"], "serp") << tab->dump();
  EXPECT_TRUE((*tab)["score"].is_null());
  auto search_tab = (*tab)["id"].get<uint64_t>();
  EXPECT_TRUE(rect_of(badge_selector(search_tab)).is_null()) << "no badge without a verdict";
  // The same tab on a plain page is judged: scanning works here.
  send({{"cmd", "navigate"}, {"url", plain}});
  EXPECT_TRUE(wait_report(plain)) << b->process().err_so_far();
  b->process().signal(SIGTERM);
  EXPECT_TRUE(b->process().wait().exited(0));
}

TEST_F(VerdictE2e, TheReportListsHiddenSearchResultsAndShowsOneAgain) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  Input input(display.name());
  take_focus(*b, input, display.name());
  const std::string search = "http://www.bing.com/search?q=garden+tools";
  const std::string hidden_host = "sunny-acres.lovable.app", kept_host = "garden-tools.lovable.app";
  std::size_t before = b->messages().size();
  send({{"cmd", "navigate"}, {"url", search}});
  auto serp = b->find_message_after(before, [&](const base::json& m) {
    return is_type(m, "serp") && m.value("total", 0) == 3;
  }, kPatience);
  ASSERT_TRUE(serp) << b->process().err_so_far();
  EXPECT_EQ((*serp)["engine"], "bing");
  EXPECT_EQ((*serp)["query"], "garden tools");
  EXPECT_EQ((*serp)["checked"], 2) << serp->dump();
  ASSERT_EQ((*serp)["hidden"].size(), 1u) << serp->dump();
  EXPECT_EQ((*serp)["hidden"][0]["host"], hidden_host);
  EXPECT_EQ((*serp)["hidden"][0]["source"], "builder_host");
  ASSERT_EQ((*serp)["labeled"].size(), 1u) << serp->dump();
  EXPECT_EQ((*serp)["labeled"][0]["reason"], "searched_for");

  // The report's search block: the hidden site with its verdict and its way back, the kept one in the fine
  // print with why, and the count of hidden results.
  const std::string row = ".serp-site[data-host=\"" + hidden_host + "\"]";
  ASSERT_TRUE(eventually([&] { return b->eval("!!document.querySelector('#serpBlock:not([hidden]) " + row + "')") == "true"; }));
  EXPECT_EQ(b->eval_json("JSON.stringify(document.querySelectorAll('#serpBlock .serp-site').length)"), 1);
  EXPECT_EQ(b->eval_json("JSON.stringify(document.querySelector('" + row + " .serp-verdict').textContent)"),
            (*serp)["hidden"][0]["verdict_label"].get<std::string>() + " \u00b7 Lovable");
  EXPECT_EQ(b->eval_json("JSON.stringify(document.querySelector('#serpBlock .serp-checked').textContent)"),
            "2 of 3 sites on this page have a verdict");
  EXPECT_EQ(b->eval_json("JSON.stringify(document.getElementById('serpFine').textContent)"), "1 search result hidden");
  EXPECT_EQ(b->eval_json("JSON.stringify(document.getElementById('serpLabeled').textContent)"),
            kept_host + ": kept visible because you searched for it");

  // Another tab on screen empties the block; back on the search tab its labels come along again.
  uint64_t search_tab = (*serp)["tab"].get<uint64_t>();
  std::string plain = server.url("/plain");
  send({{"cmd", "navigate"}, {"url", plain}, {"where", "new_tab"}});
  ASSERT_TRUE(wait_report(plain)) << b->process().err_so_far();
  EXPECT_TRUE(eventually([&] { return b->eval("document.getElementById('serpBlock').hidden") == "true"; }));
  send({{"cmd", "tab.activate"}, {"tab", search_tab}});
  ASSERT_TRUE(eventually([&] { return b->eval("!!document.querySelector('#serpBlock:not([hidden]) " + row + "')") == "true"; }))
      << "the search tab's hidden site is listed again when the tab is shown";

  // A real click on Show: the browser reveals the site, and its labels leave both the page and the list.
  before = b->messages().size();
  click_in_view(*b, input, "#serpBlock " + row + " .serp-show");
  // A "serp" of the shown tab may still be on its way from the switch back: the one after the click comes next.
  auto again = b->find_message_after(
      before, [&](const base::json& m) { return is_type(m, "serp") && m.contains("hidden") && m["hidden"].empty(); }, kPatience);
  ASSERT_TRUE(again) << b->process().err_so_far();
  EXPECT_EQ((*again)["checked"], 2);
  EXPECT_TRUE(eventually([&] { return b->eval("document.querySelectorAll('#serpBlock .serp-site').length") == "0"; }));
  EXPECT_EQ(b->eval("document.getElementById('serpFine').hidden"), "true");
  EXPECT_EQ(b->eval("document.getElementById('serpBlock').hidden"), "false") << "the totals stay";

  // Another page: the block goes with the search page.
  send({{"cmd", "navigate"}, {"url", plain}});
  ASSERT_TRUE(wait_report(plain)) << b->process().err_so_far();
  EXPECT_TRUE(eventually([&] { return b->eval("document.getElementById('serpBlock').hidden") == "true"; }));
  b->process().signal(SIGTERM);
  EXPECT_TRUE(b->process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
