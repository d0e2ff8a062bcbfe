// Web research in the real browser: the search opens a private tab of the instance on a loopback results
// page, the results are read out of that tab's page view, and the research answers with its sources. The
// model's actions and the page read are scripted through the test hook; the tabs are the browser's own.
#include "shell/e2e/browser_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

TEST(ResearchTabsE2e, SearchesInAPrivateTabReadsTheResultsAndAnswersWithSources) {
  qt::HttpServer engine;
  engine.route("/", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, R"(<title>Results</title>
<a class="result__a" href="https://accounts.google.com/signin">Sign in</a>
<div><a data-testid="result-title-a" href="/l/?uddg=https%3A%2F%2Fnews.org%2Fa">News article</a></div>
<a class="result__a" href="https://docs.net/b">Docs</a>)",
                                  "text/html");
  });
  qt::TempDir data;
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  base::json spec = {{"root", engine.url("/")},
                     {"question", "What does the story say?"},
                     {"actions", {R"({"tool":"search","query":"story"})", R"({"tool":"open","index":0})",
                                  R"({"tool":"answer","text":"It is told in full."})"}},
                     {"page", {{"title", "News"}, {"text", "The story is told here in full."}}}};
  b.send("research:" + spec.dump());
  ASSERT_TRUE(b.process().wait_for_output("research-result: ", std::chrono::seconds(60))) << b.process().err_so_far();
  std::string out = b.process().out_so_far();
  auto at = out.find("research-result: ");
  auto result = base::json::parse(out.substr(at + 17, out.find('\n', at) - at - 17), nullptr, false);
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result.value("answer", ""), "It is told in full.");
  EXPECT_EQ(result["steps"], (base::json{"Search: story", "Open and read: https://news.org/a"}));
  EXPECT_EQ(result["sources"], (base::json{{{"title", "News"}, {"url", "https://news.org/a"}}}));
  // The search tab is a private one at the engine's root with the query, and it stays open.
  std::string address = engine.url("/") + "?q=story";
  bool private_tab = false;
  for (const auto& m : b.messages()) {
    if (is_type(m, "tabs"))
      for (const auto& t : m["tabs"])
        if (t.value("url", "") == address) private_tab = t.value("private", false);
    if (is_type(m, "tab") && m["tab"].value("url", "") == address) private_tab = m["tab"].value("private", false);
  }
  EXPECT_TRUE(private_tab) << "no private tab at " << address;
  bool searched = false;
  for (const auto& r : engine.requests()) searched = searched || r.target == "/?q=story";
  EXPECT_TRUE(searched);
}

}  // namespace
}  // namespace quorvel::shell::test
