#include "verdict/serp_messages.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "fake_presentation_host.h"
#include "url/url.h"
#include "verdict/serp_labels.h"
#include "verdict/settings_refresh.h"

namespace quorvel::verdict {
namespace {

constexpr TabId kSerpTab = 3;

SerpMessage results_of(const std::vector<std::string>& urls) {
  SerpMessage m{"serp", {}};
  for (const auto& u : urls) m.results.push_back({u, "title", "snippet", true, false});
  return m;
}

TEST(IsImageSearch, EngineRules) {
  struct Case {
    const char* address;
    bool image;
  };
  for (const auto& c : std::vector<Case>{
           {"https://www.google.com/search?q=cat&tbm=isch", true},
           {"https://www.google.co.uk/search?udm=2&q=cat", true},
           {"https://www.google.com/search?q=cat&tbm=nws", false},
           {"https://www.google.com/imghp?q=cat&tbm=isch", false},
           {"https://html.duckduckgo.com/html/?q=cat&iax=images", true},
           {"https://duckduckgo.com/?q=cat&ia=images", true},
           {"https://duckduckgo.com/?q=cat&ia=web", false},
           {"https://www.bing.com/images/search?q=cat", true},
           {"https://bing.com/images/search?q=cat", true},
           {"https://www.bing.com/search?q=cat", false},
           {"https://images.bing.com/images/search?q=cat", false},
           {"https://example.com/search?q=cat&tbm=isch", false},
       }) {
    auto u = url::Url::parse(c.address);
    ASSERT_TRUE(u);
    EXPECT_EQ(is_image_search(*u, base::ascii_lower(u->hostname())), c.image) << c.address;
  }
}

struct SerpMessages : ::testing::Test {
  FakePresentationHost h;
  void SetUp() override { h.add_tab(kSerpTab, "https://www.google.com/search?q=widgets", 1); }
  SerpState& st() { return *h.tabs[kSerpTab].page.serp; }
};

TEST_F(SerpMessages, CollectsHostsRemembersBuilderHostsAndCapsAtForty) {
  h.mem.host_verdicts["known.example"].kind = "visited";
  serp_results_message(h, kSerpTab, results_of({"https://a.example/x", "https://shop.lovable.app/", "https://known.example/",
                                            "https://a.example/y", "https://www.google.com/url?q=x", "http://192.168.0.1/"}));
  EXPECT_EQ(st().hosts, (std::vector<std::string>{"a.example", "shop.lovable.app", "known.example"}));
  EXPECT_EQ(h.mem.host_verdicts.at("shop.lovable.app").kind, "builder_host");
  EXPECT_EQ(h.mem.host_verdicts.at("known.example").kind, "visited");  // not replaced
  EXPECT_EQ(st().exact.size(), 4u);
  EXPECT_EQ(h.tab_posts, std::vector<TabId>{kSerpTab});
  EXPECT_EQ(h.chrome.size(), 1u);  // the labels were applied

  std::vector<std::string> many;
  for (int i = 0; i < 50; ++i) many.push_back("https://h" + std::to_string(i) + ".example/");
  serp_results_message(h, kSerpTab, results_of(many));
  EXPECT_EQ(st().hosts.size(), kMaxSerpHosts);
  EXPECT_EQ(st().hosts.back(), "h36.example");
  serp_results_message(h, kSerpTab, results_of({"https://late.example/"}));
  EXPECT_EQ(st().hosts.size(), kMaxSerpHosts);
  EXPECT_EQ(h.chrome.size(), 3u);  // labels still re-applied

  // A new navigation to another search starts a fresh state with the same engine.
  h.tabs[kSerpTab].facts.nav = 2;
  h.tabs[kSerpTab].facts.view_url = "https://www.google.com/search?q=other";
  serp_results_message(h, kSerpTab, results_of({"https://late.example/"}));
  EXPECT_EQ(st().nav, 2u);
  EXPECT_EQ(st().hosts, std::vector<std::string>{"late.example"});
}

TEST_F(SerpMessages, DroppedWhenOffNotSearchImagesOffOrWrongKind) {
  h.s.block_ai = false;
  serp_results_message(h, kSerpTab, results_of({"https://a.example/"}));
  EXPECT_FALSE(h.tabs[kSerpTab].page.serp);
  h.s.block_ai = true;
  auto wrong = results_of({"https://a.example/"});
  wrong.kind = "serp_show";
  serp_results_message(h, kSerpTab, wrong);
  EXPECT_FALSE(h.tabs[kSerpTab].page.serp);
  h.tabs[kSerpTab].facts.view_url = "https://www.google.com/search?q=cat&tbm=isch";
  serp_results_message(h, kSerpTab, results_of({"https://a.example/"}));
  EXPECT_FALSE(h.tabs[kSerpTab].page.serp);
  h.s.block_ai_images = true;
  serp_results_message(h, kSerpTab, results_of({"https://a.example/"}));
  EXPECT_TRUE(h.tabs[kSerpTab].page.serp);
  h.tabs[kSerpTab].page.serp.reset();
  h.tabs[kSerpTab].facts.view_url = "https://example.com/search?q=x";
  serp_results_message(h, kSerpTab, results_of({"https://a.example/"}));
  h.tabs[kSerpTab].facts.view_url.reset();
  serp_results_message(h, kSerpTab, results_of({"https://a.example/"}));
  EXPECT_FALSE(h.tabs[kSerpTab].page.serp);
  serp_results_message(h, 999, results_of({"https://a.example/"}));
}

TEST_F(SerpMessages, ShowRevealsOnlyListedHostsWhileStillOnTheSearchPage) {
  serp_results_message(h, kSerpTab, results_of({"https://a.example/"}));
  h.chrome.clear();
  serp_show(h, kSerpTab, "never.example");
  EXPECT_TRUE(h.revealed.empty());
  EXPECT_TRUE(h.chrome.empty());
  serp_show(h, kSerpTab, "A.example");  // byte-exact
  EXPECT_TRUE(h.revealed.empty());
  serp_show(h, kSerpTab, "a.example");
  EXPECT_TRUE(h.revealed.contains("a.example"));
  EXPECT_EQ(h.chrome.size(), 1u);

  h.revealed.clear();
  h.tabs[kSerpTab].facts.view_url = "https://a.example/";
  serp_show(h, kSerpTab, "a.example");
  EXPECT_TRUE(h.revealed.empty());
}

TEST_F(SerpMessages, ChromeCommandTrimsLowerCasesAndBounds) {
  serp_results_message(h, kSerpTab, results_of({"https://a.example/"}));
  h.scripts.clear();
  handle_serp_show_command(h, "  Other.EXAMPLE \n");
  EXPECT_TRUE(h.revealed.contains("other.example"));  // an unlisted host is still revealed
  ASSERT_EQ(h.scripts.size(), 2u);
  EXPECT_EQ(h.scripts[0].second, "window.__quorvelSerp && window.__quorvelSerp.reveal(\"other.example\")");
  EXPECT_TRUE(h.scripts[1].second.starts_with("window.__quorvelSerp && window.__quorvelSerp.apply("));
  h.revealed.clear();
  handle_serp_show_command(h, "   ");
  handle_serp_show_command(h, std::string(254, 'a'));
  EXPECT_TRUE(h.revealed.empty());
  handle_serp_show_command(h, std::string(253, 'a'));
  EXPECT_EQ(h.revealed.size(), 1u);
  h.active.reset();
  handle_serp_show_command(h, "b.example");
  EXPECT_EQ(h.revealed.size(), 1u);
}


}  // namespace
}  // namespace quorvel::verdict

namespace quorvel::verdict {
namespace {

TEST(SettingsRefresh, ReconfiguresEveryTabAndRelabelsOrResendsSearchTabs) {
  FakePresentationHost h;
  h.add_tab(1, "https://plain.example/");
  h.add_tab(2, "https://www.bing.com/search?q=x");
  h.tabs[2].page.serp = SerpState::make(2, 1, SearchEngine::bing);
  app::Settings old = h.s;
  refresh_tabs_after_settings(h, {1, 2}, old);
  ASSERT_EQ(h.scripts.size(), 3u);
  EXPECT_NE(h.scripts[0].second.find("configure("), std::string::npos);
  EXPECT_NE(h.scripts[1].second.find("configure("), std::string::npos);
  EXPECT_NE(h.scripts[2].second.find("__quorvelSerp.apply("), std::string::npos);
  h.scripts.clear();
  h.s.serp_snippet_filter = !old.serp_snippet_filter;
  refresh_tabs_after_settings(h, {1, 2}, old);
  ASSERT_EQ(h.scripts.size(), 3u);
  EXPECT_EQ(h.scripts[2].second, "window.__quorvelSerp && window.__quorvelSerp.resend()");
}

}  // namespace
}  // namespace quorvel::verdict
