#include "verdict/serp_labels.h"

#include <gtest/gtest.h>

#include "fake_presentation_host.h"
#include "verdict/serp_messages.h"

namespace quorvel::verdict {
namespace {

using base::json;
using app::AiFilterLevel;

constexpr TabId kLabelsTab = 7;

SiteVerdict verdict(VerdictLevel level, EvidenceKind evidence, uint8_t score, std::string kind = "visited") {
  SiteVerdict v;
  v.level = level;
  v.evidence = evidence;
  v.score = score;
  v.kind = std::move(kind);
  v.label = level == VerdictLevel::likely_ai ? "Likely AI-built" : "Possibly vibe coded";
  return v;
}

struct SerpFixture : ::testing::Test {
  FakePresentationHost h;
  SerpState& state(std::string query, std::vector<std::string> hosts) {
    auto& t = h.add_tab(kLabelsTab, "https://www.google.com/search?q=" + query, 3);
    t.page.serp = SerpState::make(kLabelsTab, 3, SearchEngine::google);
    for (auto& host : hosts) {
      t.page.serp->seen.insert(host);
      t.page.serp->hosts.push_back(host);
    }
    return *t.page.serp;
  }
  SerpLabels labels() {
    auto r = label_serp_results(h, kLabelsTab);
    EXPECT_TRUE(r);
    return r ? *r : SerpLabels{};
  }
  static std::vector<std::string> hosts_of(const json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["host"].get<std::string>() + (e.contains("reason") ? "/" + e["reason"].get<std::string>() : ""));
    return out;
  }
};

TEST_F(SerpFixture, FingerprintVerdictHiddenUnlessTheQueryNamesTheSite) {
  state("best+widgets", {"acme.example.com"});
  h.mem.host_verdicts["acme.example.com"] = verdict(VerdictLevel::likely_ai, EvidenceKind::fingerprint, 88);
  auto r = labels();
  EXPECT_EQ(r.labels["acme.example.com"],
            (json{{"hide", true}, {"flag", false}, {"score", 88}, {"verdict_label", "Likely AI-built"}, {"platform", nullptr}}));
  EXPECT_EQ(hosts_of(r.message["hidden"]), std::vector<std::string>{"acme.example.com"});
  EXPECT_EQ(r.message["hidden"][0]["source"], "visited");
  EXPECT_EQ(r.message["query"], "best widgets");
  EXPECT_EQ(r.message["total"], 1);
  EXPECT_EQ(r.message["checked"], 1);

  h.tabs[kLabelsTab].facts.view_url = "https://www.google.com/search?q=Acme%20widgets";
  r = labels();
  EXPECT_EQ(r.labels["acme.example.com"]["hide"], false);
  EXPECT_EQ(r.labels["acme.example.com"]["flag"], true);
  EXPECT_EQ(hosts_of(r.message["labeled"]), std::vector<std::string>{"acme.example.com/searched_for"});
  EXPECT_TRUE(r.message["hidden"].empty());

  // A two-letter query names nothing, even the site "ab.com".
  state("ab", {"ab.com"});
  h.mem.host_verdicts["ab.com"] = verdict(VerdictLevel::likely_ai, EvidenceKind::fingerprint, 90);
  EXPECT_EQ(labels().labels["ab.com"]["hide"], true);
}

TEST_F(SerpFixture, ClassificationByLevelEvidenceAndScore) {
  struct Case {
    const char* name;
    SiteVerdict v;
    AiFilterLevel level;
    const char* expected;  // "hidden", "indirect" or "alone"
  };
  SiteVerdict content = verdict(VerdictLevel::likely_ai, EvidenceKind::indirect, 85, "content");
  content.has_content = true;
  SiteVerdict content84 = content;
  content84.score = 84;
  SiteVerdict declared = content;
  declared.score = 10;
  declared.declared_content = true;
  SiteVerdict service = verdict(VerdictLevel::likely_ai, EvidenceKind::indirect, 100, "ai_service");
  const std::vector<Case> cases = {
      {"indirect likely at evidence", verdict(VerdictLevel::likely_ai, EvidenceKind::indirect, 75), AiFilterLevel::Evidence, "indirect"},
      {"indirect likely at likely", verdict(VerdictLevel::likely_ai, EvidenceKind::indirect, 75), AiFilterLevel::Likely, "hidden"},
      {"indirect likely at possible", verdict(VerdictLevel::likely_ai, EvidenceKind::indirect, 75), AiFilterLevel::Possible, "hidden"},
      {"declared likely at evidence", verdict(VerdictLevel::likely_ai, EvidenceKind::declared, 75), AiFilterLevel::Evidence, "hidden"},
      {"ai service at evidence", service, AiFilterLevel::Evidence, "hidden"},
      {"possibly 55 at evidence", verdict(VerdictLevel::possibly_ai, EvidenceKind::indirect, 55), AiFilterLevel::Evidence, "alone"},
      {"possibly 55 at likely", verdict(VerdictLevel::possibly_ai, EvidenceKind::indirect, 55), AiFilterLevel::Likely, "alone"},
      {"possibly 55 at possible", verdict(VerdictLevel::possibly_ai, EvidenceKind::indirect, 55), AiFilterLevel::Possible, "hidden"},
      {"possibly 40 at possible", verdict(VerdictLevel::possibly_ai, EvidenceKind::indirect, 40), AiFilterLevel::Possible, "hidden"},
      {"possibly 39 at possible", verdict(VerdictLevel::possibly_ai, EvidenceKind::indirect, 39), AiFilterLevel::Possible, "alone"},
      {"unlikely at likely", verdict(VerdictLevel::unlikely_ai, EvidenceKind::indirect, 20), AiFilterLevel::Likely, "alone"},
      {"unlikely 45 at possible", verdict(VerdictLevel::unlikely_ai, EvidenceKind::indirect, 45), AiFilterLevel::Possible, "alone"},
      {"unlikely at evidence", verdict(VerdictLevel::unlikely_ai, EvidenceKind::fingerprint, 30), AiFilterLevel::Evidence, "alone"},
      {"content 85 at likely", content, AiFilterLevel::Likely, "hidden"},
      {"content 84 at likely", content84, AiFilterLevel::Likely, "indirect"},
      {"content 85 at evidence", content, AiFilterLevel::Evidence, "indirect"},
      {"content 60 at possible", [&] { auto c = content; c.score = 60; return c; }(), AiFilterLevel::Possible, "hidden"},
      {"content 59 at possible", [&] { auto c = content; c.score = 59; return c; }(), AiFilterLevel::Possible, "indirect"},
      {"declared content 10 at evidence", declared, AiFilterLevel::Evidence, "hidden"},
  };
  for (const auto& c : cases) {
    state("plain+query", {"site.example.org"});
    h.mem.host_verdicts.clear();
    h.mem.host_verdicts["site.example.org"] = c.v;
    h.s.ai_filter_level = c.level;
    auto r = labels();
    std::string got = !r.message["hidden"].empty() ? "hidden" : !r.message["labeled"].empty() ? "indirect" : "alone";
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(r.message["checked"], 1) << c.name;
    EXPECT_EQ(r.labels["site.example.org"]["hide"], got == "hidden") << c.name;
    EXPECT_EQ(r.labels["site.example.org"]["flag"], false) << c.name;
    if (got == "indirect") {
      EXPECT_EQ(r.message["labeled"][0]["reason"], "indirect") << c.name;
    }
  }
  // Content verdicts are left alone while AI-written content is not filtered.
  h.s.block_ai_content = false;
  state("plain+query", {"site.example.org"});
  h.mem.host_verdicts["site.example.org"] = declared;
  auto r = labels();
  EXPECT_TRUE(r.message["hidden"].empty() && r.message["labeled"].empty());
}

TEST_F(SerpFixture, UserMarkingShownHostsRulesAndBlockAiOff) {
  state("news", {"marked.example", "notai.example", "always.example", "shown.example", "weak.example"});
  for (auto host : {"notai.example", "always.example", "shown.example"})
    h.mem.host_verdicts[host] = verdict(VerdictLevel::likely_ai, EvidenceKind::fingerprint, 95);
  h.mem.host_verdicts["marked.example"] = verdict(VerdictLevel::unlikely_ai, EvidenceKind::indirect, 12);
  h.corrections["marked.example"].ai_built = true;
  h.corrections["notai.example"].ai_built = false;
  h.rules.always_show.insert("always.example");
  h.revealed.insert("shown.example");
  auto r = labels();
  EXPECT_EQ(r.message["checked"], 4);  // weak.example has no verdict at all
  ASSERT_EQ(r.message["hidden"].size(), 1u);
  const json& marked = r.message["hidden"][0];
  EXPECT_EQ(marked["host"], "marked.example");
  EXPECT_EQ(marked["score"], nullptr);
  EXPECT_EQ(marked["source"], "correction");
  EXPECT_EQ(marked["verdict"], "likely_ai");
  EXPECT_EQ(marked["verdict_label"], kMarkedAiBuiltLabel);
  EXPECT_EQ(r.labels["marked.example"]["score"], nullptr);
  EXPECT_TRUE(r.message["labeled"].empty());
  for (auto host : {"notai.example", "always.example", "shown.example"}) {
    EXPECT_EQ(r.labels[host]["hide"], false) << host;
    EXPECT_EQ(r.labels[host]["flag"], false) << host;
  }
  EXPECT_FALSE(r.labels.contains("weak.example"));

  h.s.block_ai = false;
  r = labels();
  EXPECT_EQ(r.message["checked"], 4);
  EXPECT_TRUE(r.message["hidden"].empty() && r.message["labeled"].empty());
  EXPECT_EQ(r.labels["marked.example"]["hide"], false);
}

TEST_F(SerpFixture, HostEntryShadowsExactAddressAndSnippetMarks) {
  auto& st = state("query", {"a.example", "b.example", "c.example"});
  st.exact = {{"a.example", "https://a.example/page"}, {"b.example", "https://b.example/post"}};
  h.mem.host_verdicts["a.example"] = verdict(VerdictLevel::possibly_ai, EvidenceKind::indirect, 50);
  h.mem.url_verdicts["https://a.example/page"] = verdict(VerdictLevel::likely_ai, EvidenceKind::fingerprint, 90);
  h.mem.url_verdicts["https://b.example/post"] = verdict(VerdictLevel::likely_ai, EvidenceKind::fingerprint, 91);
  h.s.serp_snippet_filter = true;
  st.snippet_scores = {{"c.example", 48}, {"a.example", 47}};
  auto r = labels();
  EXPECT_FALSE(r.labels.contains("https://a.example/page"));
  EXPECT_EQ(r.labels["a.example"]["hide"], false);
  ASSERT_EQ(r.message["hidden"].size(), 1u);
  EXPECT_EQ(r.message["hidden"][0]["url"], "https://b.example/post");
  EXPECT_EQ(r.message["hidden"][0]["host"], "b.example");
  EXPECT_EQ(r.labels["c.example"], (json{{"hide", false}, {"flag", true}, {"slop", true}, {"slop_score", 48}}));
  EXPECT_FALSE(r.labels["a.example"].contains("slop"));
  EXPECT_EQ(r.message["checked"], 2);
}

TEST_F(SerpFixture, TodaysCountAddsEachPagesHiddenResultsOnce) {
  state("q", {"h1.example", "h2.example", "h3.example"});
  for (auto host : {"h1.example", "h2.example", "h3.example"})
    h.mem.host_verdicts[host] = verdict(VerdictLevel::likely_ai, EvidenceKind::fingerprint, 90);
  h.offset = 0;
  h.now = 86'400'000LL * 20000 + 1000;
  h.day_counts = {.day = 19999, .read = 4, .hidden = 5, .warned = 6, .results_hidden = 7};
  apply_serp_labels(h, kLabelsTab);
  EXPECT_EQ(h.day_counts.day, 20000);
  EXPECT_EQ(h.day_counts.results_hidden, 3u);
  EXPECT_EQ(h.day_counts.hidden, 0u);
  EXPECT_EQ(h.day_counts.warned, 0u);
  h.revealed.insert("h3.example");
  apply_serp_labels(h, kLabelsTab);
  h.revealed.clear();
  apply_serp_labels(h, kLabelsTab);
  EXPECT_EQ(h.day_counts.results_hidden, 3u);
  EXPECT_EQ(h.ui_timer, 1);
  ASSERT_EQ(h.scripts.size(), 3u);
  EXPECT_TRUE(h.scripts[0].second.starts_with("window.__quorvelSerp && window.__quorvelSerp.apply({"));
  EXPECT_TRUE(h.scripts[0].second.ends_with(", true)"));
  EXPECT_EQ(h.chrome.size(), 3u);

  // A new navigation counts again; a private tab never does.
  h.tabs[kLabelsTab].facts.nav = 4;
  h.tabs[kLabelsTab].page.serp->nav = 4;
  apply_serp_labels(h, kLabelsTab);
  EXPECT_EQ(h.day_counts.results_hidden, 6u);
  h.tabs[kLabelsTab].facts.nav = 5;
  h.tabs[kLabelsTab].facts.is_private = true;
  apply_serp_labels(h, kLabelsTab);
  EXPECT_EQ(h.day_counts.results_hidden, 6u);

  // The local day follows the chrome's offset: one minute before midnight UTC is tomorrow at UTC+1.
  EXPECT_EQ(local_day(86'400'000LL * 5 - 60'000, 60), 5);
  EXPECT_EQ(local_day(86'400'000LL * 5 - 60'000, 0), 4);
  EXPECT_EQ(local_day(-1, 0), -1);
}

TEST_F(SerpFixture, MessageOnlyForTheShownActiveTabAndNoScriptWhileResting) {
  state("q", {"h1.example"});
  h.active = 99;
  h.tabs[kLabelsTab].facts.has_web_view = false;
  apply_serp_labels(h, kLabelsTab);
  EXPECT_TRUE(h.chrome.empty());
  EXPECT_TRUE(h.scripts.empty());
  h.active = kLabelsTab;
  h.shown = false;
  apply_serp_labels(h, kLabelsTab);
  EXPECT_TRUE(h.chrome.empty());
  h.tabs[kLabelsTab].page.serp.reset();
  EXPECT_FALSE(label_serp_results(h, kLabelsTab));
}

TEST(QueryNamesSite, FoldsAndMatchesNameLabels) {
  struct Case {
    const char* query;
    const char* host;
    bool names;
  };
  for (const auto& c : std::vector<Case>{
           {"acme widgets", "shop.acme.co.uk", true},
           {"acme widgets", "acme-tools.lovable.app", false},
           {"acme tools", "acme-tools.lovable.app", true},
           {"ACME", "www.acme.com.", true},
           {"ac", "ac.com", false},
           {"www", "www.example.com", false},
           {"my app", "app.example.com", false},
           {"foo", "localhost", false},
           {"Café ÉCLAIR", "eclair.fr", false},
           {"Café ÉCLAIR", "éclair.fr", true},
           {"ÉCOLE", "xn--cole-9oa.fr", false},
           {"co uk", "shop.co.uk", false},
           {"example org", "news.example.org", true},
       })
    EXPECT_EQ(query_names_site(c.query, c.host), c.names) << c.query << " / " << c.host;
  EXPECT_EQ(fold_for_site_match("A-b_c 1²"), "abc1²");
}

}  // namespace
}  // namespace quorvel::verdict
