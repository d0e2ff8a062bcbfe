#include "library/highlights.h"

#include "base/thread.h"

#include <gtest/gtest.h>

#include <thread>

#include "library/knowledge_fixture.h"
#include "library/save_eligibility.h"
#include "localai/inference_slot.h"
#include "localai/quote_explanation.h"

namespace quorvel::library {
namespace {

using base::json;
using test::KnowledgeWorld;

const std::string kUrl = "https://news.example/story";

json selection(const std::string& text, const std::string& url = kUrl, const std::string& action = "save") {
  return {{"url", url}, {"text", text}, {"action", action}};
}

class HighlightTest : public ::testing::Test {
 protected:
  HighlightTest() { w.host.public_page(1, kUrl); }
  Highlights& highlights() { return w.knowledge->highlights(); }
  // A fresh preview on the active tab; its token.
  std::string preview(const std::string& text = "A quoted sentence.") {
    highlights().highlight_preview(1, selection(text));
    EXPECT_TRUE(highlights().pending());
    return highlights().pending() ? highlights().pending()->token : "";
  }
  json last() { return w.library.sent.empty() ? json() : w.library.sent.back(); }
  void command(const std::string& cmd, const std::string& token, json extra = json::object()) {
    extra["cmd"] = cmd;
    extra["token"] = token;
    extra["req"] = 7;
    w.command(extra);
  }
  KnowledgeWorld w;
};

// The replies are the texts the user reads; the other cases compare against these names.
TEST(HighlightTexts, AreTheStatedSentences) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {kSelectionExpired, "This selection expired or the page changed. Select the text again."},
      {kWaitForAction, "Wait for the current action to finish."},
      {kUnknownHighlightAction, "Unknown highlight action."},
      {kChooseOnDeviceModel, "Choose an installed on-device model in Settings \u2192 AI first. Copy and Save still work."},
      {kLocalModelBusy, "The local model is busy. Try again shortly."},
      {kCouldNotStartExplanation, "Couldn't start the local explanation. Try again."},
      {localai::kExplanationFailed, "The local explanation failed. Check that your model is installed and available."},
      {kCopiedWithSource, "Copied with source."},
      {kCouldNotCopy, "Couldn't copy the selection."},
      {kQuoteNotEligible, "Private, sensitive or unchecked pages cannot be saved. Open a public article and select again."},
      {kNoteTooLong, "Keep the note under 4,000 characters."},
      {kCouldNotCheckPage, "Couldn't check this page. Nothing saved."},
      {kPageChangedNothingSaved, "This page changed or contains sensitive fields. Nothing saved."},
      {kLibraryUnavailable, "The local library is unavailable."},
      {kQuoteSaved, "Quote saved in Library \u2192 Map."},
      {kCouldNotSaveQuote, "Couldn't save the quote."},
      {store::kAlreadySaved, "This page is already saved. Find it in the map to edit its note."},
      {store::kMapFull, "The map holds up to 5,000 pages. Export and remove some before saving more."},
  };
  for (const auto& [text, stated] : rows) EXPECT_EQ(text, stated);
}

TEST_F(HighlightTest, PreviewsOnlyFromTheActiveSettledPage) {
  std::string three_byte_4000, three_byte_4001;
  for (int i = 0; i < 4000; ++i) three_byte_4000 += "\xE2\x82\xAC";
  three_byte_4001 = three_byte_4000 + "\xE2\x82\xAC";
  struct Case {
    const char* name;
    std::function<void(KnowledgeWorld&)> setup;
    json message;
    bool previewed;
  };
  std::vector<Case> cases = {
      {"active", [](KnowledgeWorld&) {}, selection("text"), true},
      {"background tab", [](KnowledgeWorld& w) { w.host.active = 2; }, selection("text"), false},
      {"loading", [](KnowledgeWorld& w) { w.host.pages[1].loading = true; }, selection("text"), false},
      {"another address", [](KnowledgeWorld&) {}, selection("text", kUrl + "#x"), false},
      {"blanks", [](KnowledgeWorld&) {}, selection(" \n\t \u3000"), false},
      {"4,000 three-byte characters", [](KnowledgeWorld&) {}, selection(three_byte_4000), true},
      {"4,001", [](KnowledgeWorld&) {}, selection(three_byte_4001), false},
      {"4,000 and blanks around them", [](KnowledgeWorld&) {}, selection(" " + three_byte_4000 + "\n"), true},
      {"DevTools port", [](KnowledgeWorld& w) { w.host.devtools = true; }, selection("text"), false},
      {"unknown action", [](KnowledgeWorld&) {}, selection("text", kUrl, "share"), false},
  };
  for (auto& c : cases) {
    KnowledgeWorld w;
    w.host.public_page(1, kUrl);
    c.setup(w);
    w.knowledge->highlights().highlight_preview(1, c.message);
    EXPECT_EQ(w.knowledge->highlights().pending().has_value(), c.previewed) << c.name;
    EXPECT_EQ(w.of_type("highlight.preview").size(), c.previewed ? 1u : 0u) << c.name;
  }
}

TEST_F(HighlightTest, PreviewMessageAndPrivatePagesSaveError) {
  std::string token = preview();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto msg = last();
  EXPECT_EQ(msg, json({{"type", "highlight.preview"}, {"token", token}, {"tab", 1}, {"url", kUrl},
                       {"title", "An article"}, {"text", "A quoted sentence."}, {"action", "save"},
                       {"save_error", nullptr}}));
  w.host.pages[1].is_private = true;
  preview();
  EXPECT_EQ(last()["save_error"], kPrivateNotSaved);
}

TEST_F(HighlightTest, OnlyTheNewestTokenWorks) {
  std::string first = preview("one");
  std::string second = preview("two");
  ASSERT_NE(first, second);
  command("highlight.copy", first);
  EXPECT_EQ(last()["error"], kSelectionExpired);
  command("highlight.copy", second);
  EXPECT_EQ(last(), json({{"type", "highlight"}, {"req", 7}, {"data", {{"message", kCopiedWithSource}}}}));
  EXPECT_EQ(w.host.copied.back(), "two\n\nAn article\n" + kUrl);
}

TEST_F(HighlightTest, FreshnessEndsAtSixHundredSeconds) {
  std::string token = preview();
  w.library.mono_ms += 599'999;
  command("highlight.copy", token);
  EXPECT_TRUE(last().contains("data"));
  w.library.mono_ms += 1;
  command("highlight.copy", token);
  EXPECT_EQ(last()["error"], kSelectionExpired);

  // A navigation, another active tab or a load in progress expire it as well.
  for (auto change : std::vector<std::function<void()>>{[&] { w.host.pages[1].nav += 1; },
                                                        [&] { w.host.active = 9; },
                                                        [&] { w.host.pages[1].loading = true; }}) {
    w.host.public_page(1, kUrl);
    w.host.active = 1;
    std::string t = preview();
    change();
    command("highlight.copy", t);
    EXPECT_EQ(last()["error"], kSelectionExpired);
  }
}

// A private page's selection is fresh like any other: Explain and Copy run, and only Save is refused, by the
// page's eligibility.
TEST_F(HighlightTest, APrivatePageExplainsAndCopiesButIsNotSaved) {
  w.host.pages[1].is_private = true;
  w.host.model = "qwen3:4b";
  std::string token = preview();
  command("highlight.copy", token);
  EXPECT_EQ(last(), json({{"type", "highlight"}, {"req", 7}, {"data", {{"message", kCopiedWithSource}}}}));
  EXPECT_EQ(w.host.copied.back(), "A quoted sentence.\n\nAn article\n" + kUrl);
  command("highlight.explain", token);
  ASSERT_TRUE(w.pump_until([&] { return w.of_type("highlight").back().contains("data") &&
                                        w.of_type("highlight").back()["data"].contains("answer"); }));
  EXPECT_EQ(last()["data"]["answer"], "About: A quoted sentence.");
  command("highlight.save", token, {{"note", ""}});
  EXPECT_EQ(last()["error"], kQuoteNotEligible);
  EXPECT_TRUE(w.host.page_checks.empty());
}

TEST_F(HighlightTest, CloseNeedsItsTokenAndNeverAnswers) {
  std::string token = preview();
  std::size_t before = w.library.sent.size();
  command("highlight.close", std::string(1, token[0] == '0' ? '1' : '0') + token.substr(1));
  EXPECT_TRUE(highlights().pending());
  command("highlight.close", token);
  EXPECT_FALSE(highlights().pending());
  EXPECT_EQ(w.library.sent.size(), before);
  command("highlight.frobnicate", token);
  EXPECT_EQ(last()["error"], kSelectionExpired);
  token = preview();
  command("highlight.frobnicate", token);
  EXPECT_EQ(last()["error"], kUnknownHighlightAction);
  w.host.clipboard_works = false;
  command("highlight.copy", token);
  EXPECT_EQ(last()["error"], kCouldNotCopy);
}

TEST_F(HighlightTest, ExplainNeedsALocalModelAndAFreeSlot) {
  std::string token = preview();
  for (auto model : std::vector<std::optional<std::string>>{std::nullopt, "gpt-oss:120b-cloud", "bad tag"}) {
    w.host.model = model;
    command("highlight.explain", token);
    EXPECT_EQ(last()["error"], kChooseOnDeviceModel);
  }
  command("highlight.copy", token);  // copy still works
  EXPECT_TRUE(last().contains("data"));

  w.host.model = "qwen3:4b";
  {
    auto canvas = localai::try_acquire_local_inference();  // a canvas generation holds the slot
    ASSERT_TRUE(canvas);
    command("highlight.explain", token);
    EXPECT_EQ(last()["error"], kLocalModelBusy);
    EXPECT_FALSE(highlights().pending()->busy);
  }
  command("highlight.explain", token);
  EXPECT_TRUE(highlights().pending()->busy);
  command("highlight.copy", token);
  EXPECT_EQ(last()["error"], kWaitForAction);
  ASSERT_TRUE(w.pump_until([&] { return w.of_type("highlight").back().contains("data"); }));
  EXPECT_EQ(last(), json({{"type", "highlight"}, {"req", 7}, {"data", {{"answer", "About: A quoted sentence."}}}}));
  EXPECT_FALSE(highlights().pending()->busy);
  EXPECT_TRUE(localai::try_acquire_local_inference());  // the worker freed the slot
}

TEST_F(HighlightTest, AnExplanationAfterAModelChangeIsDropped) {
  std::string token = preview();
  command("highlight.explain", token);
  w.host.model = "llama3:8b";
  std::size_t before = w.library.sent.size();
  // The worker's result arrives and is dropped: nothing posted, the selection stays busy.
  while (!localai::try_acquire_local_inference()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(w.profile.loop->run_one());  // the worker's result, posted after it freed the slot
  EXPECT_EQ(w.library.sent.size(), before);
  EXPECT_TRUE(highlights().pending()->busy);

  // The worker runs on "highlight-explain", cut to the 15 bytes a thread name keeps.
  KnowledgeWorld named([](const std::string&, const std::string&) {
    return std::expected<std::string, std::string>(base::current_thread_name());
  });
  named.host.public_page(1, kUrl);
  named.knowledge->highlights().highlight_preview(1, selection("x"));
  named.command({{"cmd", "highlight.explain"}, {"token", named.knowledge->highlights().pending()->token}});
  ASSERT_TRUE(named.pump_until([&] { return !named.of_type("highlight").empty(); }));
  EXPECT_EQ(named.of_type("highlight").back()["data"]["answer"], "highlight-expla");

  // An explanation failure reaches the chrome as its one text.
  KnowledgeWorld failing([](const std::string&, const std::string&) {
    return std::expected<std::string, std::string>(std::unexpected(std::string(localai::kExplanationFailed)));
  });
  failing.host.public_page(1, kUrl);
  failing.knowledge->highlights().highlight_preview(1, selection("x"));
  json cmd = {{"cmd", "highlight.explain"}, {"token", failing.knowledge->highlights().pending()->token}};
  failing.command(cmd);
  ASSERT_TRUE(failing.pump_until([&] { return !failing.of_type("highlight").empty(); }));
  EXPECT_EQ(failing.of_type("highlight").back()["error"], localai::kExplanationFailed);
  EXPECT_EQ(failing.of_type("highlight").back()["req"], nullptr);
}

TEST_F(HighlightTest, SaveChecksThenStoresTheQuote) {
  w.host.pages[1].title = "   ";
  std::string token = preview("Quoted words.");
  command("highlight.save", token);
  EXPECT_EQ(last()["error"], kNoteTooLong);
  command("highlight.save", token, {{"note", std::string(4001, 'n')}});
  EXPECT_EQ(last()["error"], kNoteTooLong);
  command("highlight.save", token, {{"note", ""}});
  ASSERT_EQ(w.host.page_checks.size(), 1u);
  command("highlight.save", token, {{"note", ""}});
  EXPECT_EQ(last()["error"], kWaitForAction);
  std::size_t replies = w.of_type("highlight").size();
  w.host.page_checks[0].second("true");
  ASSERT_TRUE(w.pump_until([&] { return w.of_type("highlight").size() > replies; }));
  ASSERT_TRUE(last().contains("data")) << last().dump();
  EXPECT_EQ(last()["data"]["message"], kQuoteSaved);
  EXPECT_FALSE(highlights().pending()->busy);
  std::string id = last()["data"]["id"];
  // A blank title saves the address as the title; the quotation is the excerpt, the note kept empty.
  EXPECT_EQ(w.profile.text("SELECT title||'|'||excerpt||'|'||note||'|'||project FROM knowledge_pages WHERE id='" + id + "'"),
            kUrl + "|Quoted words.||");

  // The same page again: the store's own refusal text.
  command("highlight.save", token, {{"note", "again"}});
  w.host.page_checks[1].second("\"true\"");
  ASSERT_TRUE(w.pump_until([&] { return last().contains("error"); }));
  EXPECT_EQ(last()["error"], store::kAlreadySaved);
}

TEST_F(HighlightTest, ThePageCheckPassesOnlyForTrue) {
  struct Case {
    std::optional<std::string> answer;
    bool passes;
  };
  for (const auto& c : std::vector<Case>{{"true", true}, {"\"true\"", true}, {"false", false}, {"True", false},
                                         {"1", false}, {" true", false}, {"\"true\" ", false}, {std::nullopt, false}}) {
    KnowledgeWorld w;
    w.host.public_page(1, kUrl);
    w.knowledge->highlights().highlight_preview(1, selection("q"));
    w.command({{"cmd", "highlight.save"}, {"token", w.knowledge->highlights().pending()->token}, {"note", ""}});
    ASSERT_EQ(w.host.page_checks.size(), 1u);
    w.host.page_checks[0].second(c.answer);
    if (c.passes) {
      ASSERT_TRUE(w.pump_until([&] { return w.of_type("highlight").size() == 1; }));
      EXPECT_TRUE(w.of_type("highlight")[0].contains("data")) << c.answer.value_or("none");
    } else {
      ASSERT_EQ(w.of_type("highlight").size(), 1u);
      EXPECT_EQ(w.of_type("highlight")[0]["error"], kPageChangedNothingSaved) << c.answer.value_or("none");
      EXPECT_FALSE(w.knowledge->highlights().pending()->busy);
    }
  }
}

TEST_F(HighlightTest, SaveFailures) {
  std::string token = preview();
  w.host.live_pages = false;
  command("highlight.save", token, {{"note", ""}});
  EXPECT_EQ(last()["error"], kCouldNotCheckPage);
  EXPECT_FALSE(highlights().pending()->busy);
  w.host.live_pages = true;

  // The page navigated while it was being checked.
  command("highlight.save", token, {{"note", ""}});
  w.host.pages[1].nav += 1;
  w.host.page_checks.back().second("true");
  EXPECT_EQ(last()["error"], kPageChangedNothingSaved);

  // A database failure is told as the quote not saved.
  token = preview();
  (void)w.profile.count("SELECT 1");
  w.profile.query([](store::Connection& c) { return c.exec("DROP TABLE knowledge_pages").has_value(); });
  command("highlight.save", token, {{"note", ""}});
  w.host.page_checks.back().second("true");
  ASSERT_TRUE(w.pump_until([&] { return last().contains("error"); }));
  EXPECT_EQ(last()["error"], kCouldNotSaveQuote);

  // Without a database nothing is queued.
  token = preview();
  w.library.db = nullptr;
  command("highlight.save", token, {{"note", ""}});
  w.host.page_checks.back().second("true");
  EXPECT_EQ(last()["error"], kLibraryUnavailable);
  EXPECT_FALSE(highlights().pending()->busy);

  // A page that is not eligible any more (its check skipped) refuses before asking the page.
  w.host.pages[1].scan_skipped = true;
  std::size_t checks = w.host.page_checks.size();
  command("highlight.save", token, {{"note", ""}});
  EXPECT_EQ(last()["error"], kQuoteNotEligible);
  EXPECT_EQ(w.host.page_checks.size(), checks);
}

TEST_F(HighlightTest, TabEventsDropThePendingSelection) {
  preview();
  highlights().on_tab_closed(2);
  EXPECT_TRUE(highlights().pending());
  highlights().on_load_started(1);
  EXPECT_FALSE(highlights().pending());
  preview();
  highlights().on_tab_closed(1);
  EXPECT_FALSE(highlights().pending());
}

}  // namespace
}  // namespace quorvel::library
