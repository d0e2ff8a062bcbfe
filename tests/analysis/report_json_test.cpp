/*
 * Checks the JSON form of a provenance report: which keys appear, how absent values are written,
 * and the names and shapes a reader of the JSON depends on. Reports come from analyzing a tiny
 * page, in some tests with fields then set by hand, so that one field's effect on the output can
 * be seen alone. Key order is checked on the dumped text, parsed back in the order it was written.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/report/report_json.h"
#include "base/json.h"
#include "page_helpers.h"

namespace quorvel::analysis::testing {
namespace {

// Keys come out in the object's own iteration order, so comparing the result with a list checks
// order as well as presence, and an extra key fails too.
std::vector<std::string> keys(const base::json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

// Every object in the text lists its keys in ascending byte order.
void expect_sorted_text(const std::string& text) {
  auto parsed = base::parse_ordered_json(text);
  // ASSERT leaves only this helper, not the test that called it, so the caller's later checks
  // still run.
  ASSERT_TRUE(parsed.has_value());
  // An explicit stack walks the whole tree, nested objects and arrays included. The pointers stay
  // valid because parsed outlives the loop and is not changed in it.
  std::vector<const base::ordered_json*> stack{&*parsed};
  while (!stack.empty()) {
    const base::ordered_json* v = stack.back();
    stack.pop_back();
    if (v->is_object()) {
      std::string prev;
      bool first = true;
      for (auto it = v->begin(); it != v->end(); ++it) {
        // The first key has no predecessor. A flag marks it, since an empty prev could also be a
        // real key.
        if (!first) {
          EXPECT_LT(prev, it.key());
        }
        prev = it.key();
        first = false;
        stack.push_back(&it.value());
      }
    } else if (v->is_array()) {
      for (const auto& e : *v) stack.push_back(&e);
    }
  }
}

TEST(ReportJson, TopLevelKeysAndAbsentValues) {
  ProvenanceReport r = analyze({doc("", "<p>hi</p>")});
  base::json j = serialize_provenance_report(r);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"ai_content", "graph", "language", "platform", "score", "signals",
                                                "slop", "spoof", "url", "verdict", "verdict_label", "word_count"}));
  EXPECT_TRUE(j["platform"].is_null());
  EXPECT_TRUE(j["language"].is_null());
  EXPECT_FALSE(j["slop"].contains("brand"));
  EXPECT_EQ(j["slop"]["level"], "none");
  EXPECT_EQ(j["verdict"], "unlikely_ai");
  expect_sorted_text(base::dump_pretty(j));
  // The report of a frame of another site that covers the page says so.
  r.framed = true;
  EXPECT_EQ(serialize_provenance_report(r)["framed"], true);
}

TEST(ReportJson, EvidenceObjects) {
  // Without a platform the key is left out altogether, unlike the top level of the report, where a
  // missing platform is written as null.
  EvidenceItem counter{"WordPress site", "wp", "wordpress", EvidenceCategory::counter_signal, "Counter-signal",
                       std::nullopt, -15};
  base::json c = evidence_item_json(counter);
  EXPECT_EQ(keys(c), (std::vector<std::string>{"category", "category_label", "evidence", "id", "label", "weight"}));
  EXPECT_EQ(c["weight"], -15);
  EXPECT_EQ(c["category"], "human_made");
  EvidenceItem named{"Hosted on Bolt", "x", "host_builder", EvidenceCategory::hosting, "Hosting", "Bolt", 50};
  base::json n = evidence_item_json(named);
  EXPECT_EQ(keys(n),
            (std::vector<std::string>{"category", "category_label", "evidence", "id", "label", "platform", "weight"}));
  EXPECT_EQ(n["platform"], "Bolt");
}

TEST(ReportJson, CategoryNames) {
  const char* names[] = {"platform", "hosting", "scaffold", "stack", "design", "copy", "placeholder", "human_made", "slop", "spoof"};
  // The cast ties each name to its enumerator's position, so reordering the enum fails here. A new
  // category is checked only when both the array and the bound of 10 grow.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(category_json_name(static_cast<EvidenceCategory>(i)), names[i]);
}

TEST(ReportJson, ModelHeadsAndBrand) {
  ProvenanceReport r = analyze({doc("", "")});
  // Only the first head has an outcome. The two default ones get no key under "local", which
  // leaves just "ai_built" and "model".
  r.model = ModelRecord{"tier1-test", HeadOutcome{"positive", 0.8, 2}, HeadOutcome{}, HeadOutcome{}};
  r.spoof.brand = "PayPal";
  base::json j = serialize_provenance_report(r);
  EXPECT_EQ(keys(j["local"]), (std::vector<std::string>{"ai_built", "model"}));
  EXPECT_EQ(j["local"]["ai_built"]["level"], "high");
  EXPECT_EQ(j["local"]["ai_built"]["set"], "positive");
  EXPECT_EQ(j["spoof"]["brand"], "PayPal");
  // JSON has no way to write NaN as a number, so such a probability has to come out as null.
  r.model->ai_built.p = std::nan("");
  EXPECT_TRUE(serialize_provenance_report(r)["local"]["ai_built"]["probability"].is_null());
}

TEST(ReportJson, GraphShape) {
  base::json g = serialize_provenance_report(analyze({doc("", ""), "https://example.org/", {"https://x/"}}))["graph"];
  EXPECT_EQ(g["version"], 3);
  EXPECT_EQ(g["resources_observed"], true);
  EXPECT_EQ(g["headers_observed"], false);
  EXPECT_EQ(g["nodes"][0]["kind"], "page");
  // Even a page without markup gives a topology of 64 entries.
  EXPECT_EQ(g["construction"]["layout"]["topology"].size(), 64u);
  EXPECT_TRUE(g["source_trail"]["sites"].is_array());
}

}  // namespace
}  // namespace quorvel::analysis::testing
