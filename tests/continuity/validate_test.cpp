// Hand-off payload validation: the rules in their order and the bounds at their limits.
#include "continuity/validate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixture_account.h"

namespace qc = quorvel::continuity;
using qc::test::sample_payload;

namespace {

std::string verdict(const qc::Handoff& h) {
  auto r = qc::validate_payload(h);
  return r ? std::string() : r.error().message;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(ValidatePayload, RulesInOrder) {
  const std::string pages(qc::kInvalidPages), meta(qc::kInvalidPageMetadata);
  auto base = sample_payload(2);
  EXPECT_EQ(verdict(base), "");

  struct Case {
    const char* what;
    void (*change)(qc::Handoff&);
    std::string message;
  } cases[] = {
      {"64 pages", [](qc::Handoff& h) { h = sample_payload(64); }, ""},
      {"65 pages", [](qc::Handoff& h) { h = sample_payload(65); }, pages},
      {"no pages",
       [](qc::Handoff& h) {
         h.tabs.clear();
         h.selected_tab.reset();
       },
       pages},
      {"version 0", [](qc::Handoff& h) { h.version = 0; }, pages},
      {"version 2", [](qc::Handoff& h) { h.version = 2; }, pages},
      {"upper-case instance id before page count",
       [](qc::Handoff& h) {
         for (auto& c : h.instance_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         h.tabs.clear();
       },
       std::string(qc::kNoncanonicalIdentity)},
      {"instance id text", [](qc::Handoff& h) { h.instance_id = "personal"; }, std::string(qc::kInvalidIdentity)},
      {"blank name", [](qc::Handoff& h) { h.instance_name = "   "; }, pages},
      {"name with spaces around", [](qc::Handoff& h) { h.instance_name = " Work "; }, ""},
      {"60 Japanese characters", [](qc::Handoff& h) { h.instance_name = repeat("日", 60); }, ""},
      {"61 letters", [](qc::Handoff& h) { h.instance_name = std::string(61, 'a'); }, pages},
      {"60 letters and spaces at the ends count",
       [](qc::Handoff& h) { h.instance_name = " " + std::string(59, 'a') + " "; }, pages},
      {"name with U+0085",
       [](qc::Handoff& h) {
         h.instance_name =
             "a\xC2\x85"
             "b";
       },
       pages},
      {"name of U+3000 only", [](qc::Handoff& h) { h.instance_name = "\xE3\x80\x80"; }, pages},
      {"same tab twice", [](qc::Handoff& h) { h.tabs[1].tab_id = h.tabs[0].tab_id; }, meta},
      {"same tab in upper case",
       [](qc::Handoff& h) {
         h.tabs[1].tab_id = h.tabs[0].tab_id;
         for (auto& c : h.tabs[1].tab_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       std::string(qc::kNoncanonicalIdentity)},
      {"title of 200", [](qc::Handoff& h) { h.tabs[0].title = repeat("é", 200); }, ""},
      {"title of 201", [](qc::Handoff& h) { h.tabs[0].title = std::string(201, 't'); }, meta},
      {"empty title", [](qc::Handoff& h) { h.tabs[0].title.clear(); }, ""},
      {"title with line feed", [](qc::Handoff& h) { h.tabs[0].title = "a\nb"; }, meta},
      {"title with U+009F", [](qc::Handoff& h) { h.tabs[0].title = "a\xC2\x9F"; }, meta},
      {"title with U+200B",
       [](qc::Handoff& h) {
         h.tabs[0].title =
             "a\xE2\x80\x8B"
             "b";
       },
       ""},
      {"empty group", [](qc::Handoff& h) { h.tabs[0].group = ""; }, ""},
      {"group of 61", [](qc::Handoff& h) { h.tabs[0].group = std::string(61, 'g'); }, meta},
      {"group with tab", [](qc::Handoff& h) { h.tabs[0].group = "a\tb"; }, meta},
      {"scroll 0", [](qc::Handoff& h) { h.tabs[0].scroll_fraction = 0.0; }, ""},
      {"scroll 1", [](qc::Handoff& h) { h.tabs[0].scroll_fraction = 1.0; }, ""},
      {"scroll -0", [](qc::Handoff& h) { h.tabs[0].scroll_fraction = -0.0; }, ""},
      {"scroll absent", [](qc::Handoff& h) { h.tabs[0].scroll_fraction.reset(); }, ""},
      {"scroll above 1", [](qc::Handoff& h) { h.tabs[0].scroll_fraction = 1.0000000000000002; }, meta},
      {"scroll negative", [](qc::Handoff& h) { h.tabs[0].scroll_fraction = -0.1; }, meta},
      {"scroll infinite", [](qc::Handoff& h) { h.tabs[0].scroll_fraction = std::numeric_limits<double>::infinity(); },
       meta},
      {"scroll NaN", [](qc::Handoff& h) { h.tabs[0].scroll_fraction = std::nan(""); }, meta},
      {"private address", [](qc::Handoff& h) { h.tabs[1].url = "http://192.168.1.1/"; },
       "Local network pages stay on this device."},
      {"metadata of the same page first",
       [](qc::Handoff& h) {
         h.tabs[1].url = "http://192.168.1.1/";
         h.tabs[1].title = "a\nb";
       },
       meta},
      {"an earlier page's address before a later page's metadata",
       [](qc::Handoff& h) {
         h.tabs[0].url = "http://localhost/";
         h.tabs[1].title = "a\nb";
       },
       "Local network pages stay on this device."},
      {"selected tab names no page", [](qc::Handoff& h) { h.selected_tab = "nothing"; },
       std::string(qc::kSelectedPageMissing)},
      {"selected tab in another case",
       [](qc::Handoff& h) {
         for (auto& c : *h.selected_tab) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       std::string(qc::kSelectedPageMissing)},
      {"no selected tab", [](qc::Handoff& h) { h.selected_tab.reset(); }, ""},
  };
  for (const auto& c : cases) {
    auto h = base;
    c.change(h);
    EXPECT_EQ(verdict(h), c.message) << c.what;
  }
}

TEST(ValidatePayload, SizeBoundCountsEscapedBytes) {
  // Titles of '"' characters, each written as the two bytes \", plus one plain letter.
  auto h = sample_payload(64);
  for (auto& p : h.tabs) p.title = std::string(199, '"') + "a";
  std::size_t size = qc::handoff_to_json_text(h).size();
  ASSERT_LT(size, qc::kMaxPayloadBytes);
  // Lengthen the addresses until the compact text is exactly at the bound.
  std::size_t missing = qc::kMaxPayloadBytes - size;
  for (std::size_t i = 0; missing > 0; ++i) {
    std::size_t add = std::min<std::size_t>(missing, 2000);
    h.tabs[i].url += std::string(add, 'a');
    missing -= add;
  }
  ASSERT_EQ(qc::handoff_to_json_text(h).size(), qc::kMaxPayloadBytes);
  EXPECT_EQ(verdict(h), "");
  auto over = h;
  over.tabs[0].url += "a";
  EXPECT_EQ(verdict(over), qc::kTooManyPageDetails);
  // Same character count, one more written byte: the letter becomes a quote.
  over = h;
  over.tabs[5].title.back() = '"';
  EXPECT_EQ(verdict(over), qc::kTooManyPageDetails);
}
