#include "verdict/search_page.h"

#include <gtest/gtest.h>

namespace quorvel::verdict {
namespace {

TEST(SearchPage, RecognisedByHostPathAndQuery) {
  const std::pair<const char*, SearchEngine> cases[] = {
      {"https://www.google.com/search?q=cats", SearchEngine::google},
      {"https://google.co.uk/search?q=cats", SearchEngine::google},
      {"https://WWW.Google.DE./search?q=a+b", SearchEngine::google},
      {"https://www.google.co.uk/search?q=a", SearchEngine::google},
      {"https://www.google.com/?q=a", SearchEngine::none},
      {"https://www.google.com/search?q=+", SearchEngine::none},
      {"https://www.google.example.com/search?q=a", SearchEngine::none},
      {"https://www.google.com/search?q=%20%20", SearchEngine::none},  // blank after decoding and trimming
      {"https://www.google.com/search?hl=en", SearchEngine::none},
      {"https://www.google.com/maps?q=cats", SearchEngine::none},
      {"https://google.community/search?q=cats", SearchEngine::none},  // suffix over 6 characters
      {"https://www.bing.com/search?q=x", SearchEngine::bing},
      {"https://bing.com/images/search?q=x", SearchEngine::bing},
      {"https://cn.bing.com/search?q=x", SearchEngine::none},
      {"https://www.bing.com/chat?q=a", SearchEngine::none},
      {"https://duckduckgo.com/?q=x", SearchEngine::duckduckgo},
      {"https://html.duckduckgo.com/html/?q=x", SearchEngine::duckduckgo},
      {"https://lite.duckduckgo.com/lite?q=x", SearchEngine::duckduckgo},
      {"https://noai.duckduckgo.com/?q=x", SearchEngine::duckduckgo},
      {"https://other.duckduckgo.com/?q=x", SearchEngine::none},
      {"ftp://www.google.com/search?q=x", SearchEngine::none},
      {"not a url", SearchEngine::none},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(recognise_search_page(url), want) << url;
}

TEST(SearchPage, GoogleHostShape) {
  for (const char* yes : {"google.com", "www.google.com", "google.co.uk", "google.abcdef", "google.a.b.c"})
    EXPECT_TRUE(is_google_host(yes)) << yes;
  for (const char* no : {"google", "google.", "google.abcdefg", "google.co..uk", "google.co.", "google.c0m",
                         "notgoogle.com", "www.www.google.com", "google.COM", "mail.google.com"})
    EXPECT_FALSE(is_google_host(no)) << no;
}

TEST(SearchPage, QueryParamIsDecodedAndExact) {
  EXPECT_TRUE(search_query_param("https://www.google.com/search?q=x&tbm=isch", "tbm", "isch"));
  EXPECT_TRUE(search_query_param("https://duckduckgo.com/?q=x&i%61=images", "ia", "images"));
  EXPECT_FALSE(search_query_param("https://www.google.com/search?q=x&tbm=ischx", "tbm", "isch"));
  EXPECT_FALSE(search_query_param("https://www.google.com/search?q=x", "tbm", "isch"));
}

TEST(SearchPage, CleanPublicUrl) {
  EXPECT_EQ(clean_public_url("https://Example.com/a?b=1#frag"), "https://example.com/a?b=1");
  EXPECT_EQ(clean_public_url("http://example.com"), "http://example.com/");
  for (const char* refused : {"https://user:pw@example.com/", "https://user@example.com/", "ftp://example.com/",
                              "/relative", "http://127.0.0.1/", "http://192.168.1.2/x", "http://printer/",
                              "https://router.local/"})
    EXPECT_FALSE(clean_public_url(refused)) << refused;
  std::string at_limit = "https://example.com/" + std::string(2048 - 20, 'a');
  ASSERT_EQ(at_limit.size(), 2048u);
  EXPECT_TRUE(clean_public_url(at_limit));
  EXPECT_FALSE(clean_public_url(at_limit + "a"));
}

std::vector<SerpResult> results_of(const std::vector<std::string>& urls, bool exact = true) {
  std::vector<SerpResult> out;
  for (const auto& u : urls) out.push_back({.url = u, .exact = exact});
  return out;
}

TEST(SearchPage, CollectTakesDistinctPublicHostsUpToTheLimit) {
  std::vector<std::string> urls;
  for (int i = 0; i < 30; ++i) urls.push_back("https://site" + std::to_string(i % 12) + ".example/p" + std::to_string(i));
  auto got = collect_serp_results(results_of(urls), {}, 10);
  ASSERT_EQ(got.size(), 10u);
  std::set<std::string> hosts;
  for (const auto& [h, a] : got) hosts.insert(h);
  EXPECT_EQ(hosts.size(), 10u);
  EXPECT_EQ(got[0], (std::pair<std::string, std::string>{"site0.example", "https://site0.example/p0"}));

  auto engines = collect_serp_results(
      results_of({"https://www.google.de/search?q=1", "https://maps.google.com/x", "https://www.bing.com/ck/a",
                  "https://duckduckgo.com/y", "http://10.0.0.1/", "https://Kept.Example./a", "https://left.example/",
                  "mailto:a@b.c"}),
      {"left.example"}, 10);
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(engines[0].first, "kept.example");
  EXPECT_EQ(engines[0].second, "https://Kept.Example./a");  // the address as written
}

TEST(SearchPage, CollectLooksAtTheFirst400Only) {
  std::vector<std::string> urls(400, "http://127.0.0.1/");
  urls.push_back("https://late.example/");
  EXPECT_TRUE(collect_serp_results(results_of(urls), {}, 10).empty());
  urls.erase(urls.begin());
  EXPECT_EQ(collect_serp_results(results_of(urls), {}, 10).size(), 1u);
}

TEST(SearchPage, NormaliseKeepsExactResultsOfKeptHostsUpTo200) {
  SerpState state = SerpState::make(7, 3, SearchEngine::google);
  normalise_serp_results(state, results_of({"https://a.example/1"}));
  EXPECT_TRUE(state.exact.empty());  // no kept hosts: nothing
  state.seen.insert("a.example");
  std::vector<SerpResult> rs = results_of({"https://A.example/1#x", "https://a.example/1", "https://b.example/1"});
  rs.push_back({.url = "https://a.example/cite", .exact = false});
  normalise_serp_results(state, rs);
  ASSERT_EQ(state.exact.size(), 1u);
  EXPECT_EQ(state.exact[0], (std::pair<std::string, std::string>{"a.example", "https://a.example/1"}));

  SerpState full = SerpState::make(1, 1, SearchEngine::bing);
  full.seen.insert("a.example");
  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i) many.push_back("https://a.example/" + std::to_string(i));
  normalise_serp_results(full, results_of(many));
  EXPECT_EQ(full.exact.size(), 200u);
}

TEST(SearchPage, SnippetScoreCountsEachPhraseOnceAndCapsAt100) {
  EXPECT_EQ(serp_snippet_score("Look No Further", "we integrate seamlessly"), 36u);
  EXPECT_EQ(serp_snippet_score("", "seamlessly seamlessly seamlessly"), 12u);
  EXPECT_EQ(serp_snippet_score("Elevate your", "comprehensive guide; whether you're new; unlock the power; look no further"),
            100u);  // five strong phrases: 120 capped
  EXPECT_EQ(serp_snippet_score("elevate your comprehensive guide", "whether you're new"), 72u);
  EXPECT_EQ(serp_snippet_score("plain", "text"), 0u);

  std::map<std::string, uint32_t> scores;
  serp_snippet_ai_phrases({{.url = "https://a.example/1", .title = "seamlessly"},
                           {.url = "https://a.example/2", .title = "look no further"},
                           {.url = "https://b.example/", .title = "plain"},
                           {.url = "http://127.0.0.1/", .title = "look no further"}},
                          scores);
  EXPECT_EQ(scores, (std::map<std::string, uint32_t>{{"a.example", 12}}));
}

}  // namespace
}  // namespace quorvel::verdict
