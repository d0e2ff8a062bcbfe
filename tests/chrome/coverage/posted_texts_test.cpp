// Every notice the browser's e2e runs showed (toasts, "personal.error", "sync.status") is one the chrome page
// translates: `td` in German finds it as a key or fills one of the table's patterns with it. A notice made by
// gluing text to a value has no key and no pattern, so it fails here and names the run that showed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "chrome/chrome_page.h"
#include "chrome/locale.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::chrome {
namespace {

using webview::test::Events;
using webview::test::ViewTest;
using webview::test::wait_until;

struct Notice {
  std::string text;
  std::string where;  // the notice's type and the run that showed it
};

class PostedTexts : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    if (HasFatalFailure()) return;
    view_.emplace(open_loaded(render_chrome_html(false, "de"), events_));
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(eval(*view_, "QuorvelI18n.locale"), "\"de\"");
  }
  void TearDown() override {
    view_.reset();
    ViewTest::TearDown();
  }

  // The texts among `texts` that the chrome page leaves as they are and that are no key of the German table
  // (a key whose German reads as the English does).
  std::vector<std::string> untranslated(const std::vector<std::string>& texts) {
    std::string list = base::json(texts).dump();
    auto same = base::json::parse(
        base::json::parse(eval(*view_, "JSON.stringify(" + list +
                                           ".filter(s => QuorvelI18n.td(s) === s && QuorvelI18n.t(s) === s))"))
            .get<std::string>());
    auto table = locale_cache_get("de");
    std::vector<std::string> out;
    for (const auto& s : same)
      if (!table->contains(s.get<std::string>())) out.push_back(s.get<std::string>());
    return out;
  }

  Events events_;
  std::optional<webview::WebView> view_;
};

TEST_F(PostedTexts, TheCheckTellsKeysAndPatternsFromGluedTexts) {
  const std::pair<std::string, bool> cases[] = {
      {"Saved to your library.", false},                 // no key: a made-up notice
      {"Dismiss", true},                                 // a key
      {"Hosted on tide.example", true},                  // a filled pattern
      {"Exported to /home/a/setup.json", true},          // a filled pattern
      {"Exported setup: /home/a/setup.json", false},     // glued: no pattern has this shape
      {"Terminal: the program could not start", false},  // a prefix glued to a message
      {"Terminal: Terminal is closed", true},            // a pattern filled with a text of the table
  };
  std::vector<std::string> texts;
  for (const auto& [text, passes] : cases) texts.push_back(text);
  auto failed = untranslated(texts);
  for (const auto& [text, passes] : cases)
    EXPECT_EQ(std::find(failed.begin(), failed.end(), text) == failed.end(), passes) << text;
}

TEST_F(PostedTexts, EveryNoticeTheE2eRunsShowedIsTranslated) {
  std::ifstream in(QUORVEL_POSTED_TEXTS_FILE);
  if (!in) GTEST_SKIP() << "no browser e2e run recorded its notices in " << QUORVEL_POSTED_TEXTS_FILE;
  std::vector<Notice> notices;
  std::set<std::string> seen;
  for (std::string line; std::getline(in, line);) {
    auto j = base::json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object() && j.contains("text") && j["text"].is_string()) << line;
    std::string text = j["text"];
    if (seen.insert(text).second) notices.push_back({text, j.value("type", "") + " in " + j.value("test", "")});
  }
  std::vector<std::string> texts;
  for (const auto& n : notices) texts.push_back(n.text);
  auto failed = untranslated(texts);
  for (const auto& n : notices)
    if (std::find(failed.begin(), failed.end(), n.text) != failed.end())
      ADD_FAILURE() << "untranslated " << n.where << ": " << n.text;
  RecordProperty("notices", static_cast<int>(notices.size()));
}

}  // namespace
}  // namespace quorvel::chrome
