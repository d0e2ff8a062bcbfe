/*
 * Checks that a report turns into a feature vector with a fixed length, order and set of names.
 * position() and value() tie the two halves together: they find a name in feature_names() and read
 * the slot with the same index in feature_vector(). The names are compared with a golden file
 * first, then hand-filled reports give numbers that can be worked out, and last come whole pages
 * passed through analyze().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "analysis/model/features.h"
#include "analysis/report/provenance_report.h"
#include "page_helpers.h"

namespace quorvel::analysis::testing {
namespace {

using C = EvidenceCategory;

std::size_t position(std::string_view name) {  // 1-based, 0 when absent
  const std::vector<std::string> names = feature_names();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i + 1;
  return 0;
}

// An absent name has position 0, and 0 - 1 wraps to the largest size_t, so at() throws instead of
// reading a wrong slot.
float value(const std::vector<float>& v, std::string_view name) { return v.at(position(name) - 1); }

// The 327 names, one a line, in tests/fixtures/analysis/feature_names.txt. A bundle trained on them
// resolves its inputs by these texts, so any change here must be deliberate: QUORVEL_UPDATE_GOLDEN=1
// rewrites the file.
TEST(FeatureNames, MatchTheGoldenList) {
  const std::vector<std::string> names = feature_names();
  // Ends the test on a wrong count, because the anchors below index up to names[326].
  ASSERT_EQ(names.size(), kFeatureCount);
  EXPECT_EQ(names, feature_names());
  std::string text;
  for (const std::string& n : names) text += n + "\n";
  const std::string path = std::string(QUORVEL_FIXTURES) + "/analysis/feature_names.txt";
  // The file is written before it is read back, so an update run compares the text with itself.
  // The temporary stream closes at the end of this statement, which puts the bytes on disk before
  // the next line opens the file. Being set is enough: an empty value also triggers the rewrite.
  if (std::getenv("QUORVEL_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
  std::ifstream in(path, std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str());

  // The block boundaries.
  const std::pair<std::size_t, std::string_view> anchors[] = {
      {1, "fp.data-lov-id"},        {33, "fp.aistudiocdn.com"},   {34, "fp.host_builder"},
      {35, "ai.host_generic"},      {39, "ai.wordpress"},         {68, "fp.agent_provenance"},
      {69, "ai.construction_pattern"}, {70, "slop.chatbot_leftovers"}, {76, "spoof.credential_fields"},
      {86, "spoof.clickfix"},       {87, "page.words_log2"},      {111, "spoof.clickfix_any"},
      {121, "fp.graph_builder_evidence"}, {128, "graph.dom_truncated"}, {129, "dom.div_fraction"},
      {145, "dom.aria_fraction"},   {146, "layout.div_fraction"}, {171, "layout.classes_max"},
      {172, "layout_head.div_fraction"}, {197, "layout_head.classes_max"}, {198, "graph.dom_scan_truncated"},
      {199, "graph.dom_children_truncated"}, {200, "layout.topology_00"}, {263, "layout.topology_63"},
      {264, "layout_head.topology_00"}, {327, "layout_head.topology_63"},
  };
  for (const auto& [pos, name] : anchors) EXPECT_EQ(names[pos - 1], name) << pos;
}

TEST(FeatureVector, EvidenceWeightsLandOnTheirNames) {
  ProvenanceReport r;
  push_evidence(r.signals, "wordpress", C::counter_signal, "WordPress", "", -15);
  // This entry and the next share a category, yet their names sit under different prefixes, fp and
  // ai, so the category does not decide the slot.
  push_evidence(r.signals, "host_builder", C::hosting, "Hosted", "", 50, "Lovable");
  push_evidence(r.signals, "host_generic", C::hosting, "Generic host", "", 0);
  push_evidence(r.signals, "lovable_cloud_broker", C::builder_fingerprint, "Broker", "", 40, "Lovable");
  push_evidence(r.signals, "data-lov-id", C::builder_fingerprint, "Tagger", "", 60, "Lovable");
  push_evidence(r.slop.signals, "no_author", C::mass_produced, "No author", "", 7);
  push_evidence(r.spoof.signals, "exfil", C::impersonation, "Exfil", "", 30);
  push_evidence(r.spoof.signals, "unknown_spoof_id", C::impersonation, "?", "", 30);
  const std::vector<float> v = feature_vector(r);
  ASSERT_EQ(v.size(), kFeatureCount);
  // Reads by raw index, without value(): position 39 in the anchors is index 38.
  EXPECT_EQ(v[38], -15.0f);  // ai.wordpress, sign kept
  EXPECT_EQ(value(v, "fp.host_builder"), 50.0f);
  EXPECT_EQ(value(v, "fp.data-lov-id"), 60.0f);
  EXPECT_EQ(value(v, "slop.no_author"), 7.0f);
  EXPECT_EQ(value(v, "spoof.exfil"), 30.0f);
  // The first 86 slots end with spoof.clickfix and hold the evidence weights. The sum is 132; with
  // the dropped 40 and 30 it would be 202.
  float sum = 0;
  for (std::size_t i = 0; i < 86; ++i) sum += v[i];
  EXPECT_EQ(sum, -15.0f + 50 + 60 + 7 + 30);  // the broker and the unknown id are dropped
}

TEST(FeatureVector, EmptyReportAndRatios) {
  ProvenanceReport empty;
  const std::vector<float> z = feature_vector(empty);
  ASSERT_EQ(z.size(), kFeatureCount);
  for (float x : z) EXPECT_EQ(x, 0.0f);  // words 0 gives log2(1) = 0; every ratio divides by 1

  ProvenanceReport r;
  // log2(1023 + 1) is exactly 10.
  r.word_count = 1023;
  r.ai_phrases_per_k = 0.1;
  // A reference into r, so what is set here is what feature_vector(r) sees. The ratios are 1 div /
  // 4 elements = 0.25 and 30 characters / 6 tokens = 5.
  DomStats& d = r.graph.construction;
  d.elements = 4;
  d.divs = 1;
  d.styled_elements = 0;
  d.class_tokens = 6;
  d.class_characters = 30;
  d.scan_truncated = true;
  d.layout.sampled = 8;
  // Topology counts are divided by the sampled elements, 2 / 8 = 0.25, while depth_p90 passes
  // through undivided.
  d.layout.topology[5] = 2;
  d.layout.depth_p90 = 7;
  d.layout_header.topology[63] = 3;  // sampled 0: divided by 1
  r.graph.nodes.resize(3);
  r.graph.headers_observed = true;
  const std::vector<float> v = feature_vector(r);
  EXPECT_EQ(value(v, "page.words_log2"), 10.0f);
  EXPECT_EQ(value(v, "copy.ai_phrases_per_k"), 0.1f);
  EXPECT_EQ(value(v, "dom.div_fraction"), 0.25f);
  EXPECT_EQ(value(v, "dom.classes_per_styled"), 6.0f);  // styled 0 counts as 1
  EXPECT_EQ(value(v, "dom.characters_per_class"), 5.0f);
  EXPECT_EQ(value(v, "graph.dom_scan_truncated"), 1.0f);
  EXPECT_EQ(value(v, "graph.dom_children_truncated"), 0.0f);
  EXPECT_EQ(value(v, "layout.topology_05"), 0.25f);
  EXPECT_EQ(value(v, "layout.depth_p90"), 7.0f);
  EXPECT_EQ(value(v, "layout_head.topology_63"), 3.0f);
  EXPECT_EQ(value(v, "graph.nodes"), 3.0f);
  EXPECT_EQ(value(v, "graph.headers_observed"), 1.0f);
}

TEST(FeatureVector, RealPagesAlwaysGive327Values) {
  // No content, a small page and 5000 stray opening brackets: the length must not depend on the
  // markup.
  for (const std::string& html : {std::string(), doc("<title>Vite App</title>", "<div id=root></div>"),
                                  doc("", std::string(5000, '<') + "div>")}) {
    EXPECT_EQ(feature_vector(analyze(Page{html})).size(), kFeatureCount);
  }
}

TEST(FeatureVector, CountersOfTheChecks) {
  const std::string pages = std::string(QUORVEL_FIXTURES) + "/gold/pages/";
  // A file that cannot be opened gives an empty string here without raising an error.
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  Page farm{read(pages + "farm-sleep.html"), "https://best-sleep-tips.example.com/posts/1"};
  const std::vector<float> f = feature_vector(analyze(farm));
  // The _n name carries a count, while the same name without it carries the weight of the finding.
  EXPECT_GT(value(f, "slop.chatbot_leftovers_n"), 0.0f);
  EXPECT_GT(value(f, "slop.template_slots_n"), 0.0f);
  EXPECT_GT(value(f, "slop.ad_slots"), 0.0f);
  EXPECT_GT(value(f, "slop.chatbot_leftovers"), 0.0f);  // the finding's weight
  // The host has the digit 1 where the imitated name has the letter l.
  Page login{read(pages + "spoof-lookalike.html"), "https://www.paypa1.com/signin"};
  const std::vector<float> s = feature_vector(analyze(login));
  EXPECT_EQ(value(s, "spoof.password_fields"), 1.0f);
  EXPECT_GT(value(s, "spoof.lookalike_rank"), 0.0f);
  EXPECT_GT(value(s, "spoof.lookalike_domain"), 0.0f);
  EXPECT_EQ(value(s, "spoof.brand_mismatch_any"), 1.0f);
}

}  // namespace
}  // namespace quorvel::analysis::testing
