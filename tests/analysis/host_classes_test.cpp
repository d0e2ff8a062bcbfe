/*
 * Checks how a host or URL is sorted into groups: known AI service, private address, page likely
 * to need sign-in, and host that gives a verdict without the page being read. The tests call free
 * functions on literal strings and share no state. Optional results are asserted before their
 * fields are read, and the table loops print the URL so that a failing row can be found.
 */
#include <gtest/gtest.h>

#include "analysis/fusion/host_classes.h"

namespace quorvel::analysis {
namespace {

// Stands in for the sign-in list. It matches claude.ai, which is known without it, so the two
// claude.ai checks differ only in this predicate.
bool test_sensitive(std::string_view host) { return host == "claude.ai"; }

TEST(HostClasses, KnownAiService) {
  EXPECT_EQ(known_ai_service("chatgpt.com"), "ChatGPT");
  EXPECT_EQ(known_ai_service("Chat.OpenAI.com."), "ChatGPT");
  EXPECT_EQ(known_ai_service("www.midjourney.com"), "Midjourney");  // a subdomain
  EXPECT_EQ(known_ai_service("app.runwayml.com"), "Runway");
  EXPECT_FALSE(known_ai_service("notchatgpt.com"));  // the domain without a dot boundary
  EXPECT_FALSE(known_ai_service("chatgpt.com.evil.example"));
  EXPECT_EQ(known_ai_service("claude.ai"), "Claude");
  EXPECT_FALSE(known_ai_service("claude.ai", test_sensitive));  // on the sign-in list
}

TEST(HostClasses, PrivateUrl) {
  const std::pair<std::string_view, bool> cases[] = {
      {"http://intranet/", true},        {"http://printer.local/", true},    {"http://10.1.2.3/", true},
      {"http://[fe80::1]/", true},       {"http://[::ffff:192.168.0.1]/", true}, {"not a url", true},
      {"http://8.8.8.8/", false},        {"https://example.org/", false},    {"http://x.corp./", true},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_private_url(url), expected) << url;
}

TEST(HostClasses, SignedInPageNote) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://mail.example.com/", true},        // first label "mail"
      {"https://example.com/account/orders", true},
      {"https://example.com/Account", true},      // the segment is lower-cased
      {"https://example.com/accountant/", false}, // the whole segment must match
      {"http://mail/", false},                    // a single label is not the first-label rule
      {"https://mail.google.com/mail/u/0", true}, // a listed host
      {"https://docs.google.com/document/d/x", true},
      {"https://example.com/", false},
      {"not a url", false},
  };
  for (const auto& [url, expected] : cases) {
    auto note = signed_in_page_note(url);
    EXPECT_EQ(note.has_value(), expected) << url;
    if (note) {
      EXPECT_EQ(*note, kSignedInPageNote);
    }
  }
}

TEST(HostClasses, BuilderHostVerdict) {
  auto ai = builder_host_verdict("www.perplexity.ai");
  ASSERT_TRUE(ai);
  EXPECT_EQ(ai->label, "Known AI service");
  EXPECT_EQ(ai->kind, "ai_service");
  EXPECT_EQ(ai->score, 100);
  // Level 0 goes with score 100 here, so the score alone does not give the level.
  EXPECT_EQ(ai->level, 0);
  EXPECT_EQ(ai->basis, VerdictBasis::indirect);
  EXPECT_FALSE(ai->builder);
  EXPECT_FALSE(ai->flag_a || ai->flag_b);

  auto lovable = builder_host_verdict("my-app.lovable.app");  // weight 55
  ASSERT_TRUE(lovable);
  EXPECT_EQ(lovable->score, 75);
  EXPECT_EQ(lovable->label, "Likely AI-built");
  EXPECT_EQ(lovable->builder, "Lovable");
  EXPECT_EQ(lovable->kind, "builder_host");
  EXPECT_EQ(lovable->basis, VerdictBasis::fingerprint);
  auto figma = builder_host_verdict("x.figma.site");  // weight 35
  ASSERT_TRUE(figma);
  // The score is not the row weight itself: 55 gives 75 and 35 gives 58, and the label weakens
  // with it.
  EXPECT_EQ(figma->score, 58);
  EXPECT_EQ(figma->level, 1);
  EXPECT_EQ(figma->label, "Possibly vibe coded");
  EXPECT_FALSE(builder_host_verdict("example.org"));
}

}  // namespace
}  // namespace quorvel::analysis
