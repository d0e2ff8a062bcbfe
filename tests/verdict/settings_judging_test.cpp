// After any settings change every tab is judged again and the page on screen is treated as a page just
// shown: its automatic local-model check, a fresh report of search results while the AI filter is on, and
// the cloud assistant's automatic note. Through the real tab model.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "chrome/script_namespace.h"
#include "verdict/scenario/scenario.h"
#include "verdict/settings_refresh.h"

namespace quorvel::verdict::scenario {
namespace {

struct Case {
  const char* name;
  std::function<void(app::Settings&)> before;  // the settings the change starts from
  std::function<void(app::Settings&)> change;
  bool private_active = false;
  bool sign_in_active = false;
  bool local_check = false;
  bool cloud_note = false;
  bool resend = false;
};

TEST(SettingsJudging, EveryChangeJudgesTheTabsAndTreatsTheShownPageAsNew) {
  auto none = [](app::Settings&) {};
  auto model_chosen = [](app::Settings& s) { s.local_model = "qwen3:0.6b"; };
  auto auto_on = [](app::Settings& s) {
    s.local_model = "qwen3:0.6b";
    s.local_auto = true;
  };
  const Case cases[] = {
      {"a theme alone", none, [](app::Settings& s) { s.theme = app::Theme::Moss; }},
      {"automatic local checks turned on", model_chosen, [](app::Settings& s) { s.local_auto = true; }, false, false,
       true},
      {"another local model", auto_on, [](app::Settings& s) { s.local_model = "llama3.2:1b"; }, false, false, true},
      {"any change with automatic checks on", auto_on, [](app::Settings& s) { s.theme = app::Theme::Moss; }, false,
       false, true},
      {"automatic checks in a private tab", model_chosen, [](app::Settings& s) { s.local_auto = true; }, true},
      {"automatic checks on a sign-in page", model_chosen, [](app::Settings& s) { s.local_auto = true; }, false,
       true},
      {"automatic checks without a model", none, [](app::Settings& s) { s.local_auto = true; }},
      {"the cloud assistant's automatic checks", none, [](app::Settings& s) { s.claude_auto = true; }, false, false,
       false, true},
      {"the cloud assistant in a private tab", none, [](app::Settings& s) { s.claude_auto = true; }, true},
      {"the AI filter turned on", none, [](app::Settings& s) { s.block_ai = true; }, false, false, false, false, true},
      {"AI images hidden", none, [](app::Settings& s) { s.block_ai_images = true; }, false, false, false, false, true},
  };
  const std::string resend = chrome::with_script_namespace(kSerpResendScript);
  for (const Case& c : cases) {
    Scenario s;
    s.host.prefs.block_ai = false;
    s.host.prefs.local_auto = false;
    s.host.prefs.local_model.reset();
    s.host.prefs.claude_auto = false;
    c.before(s.host.prefs);
    TabId background = s.open_background_page("https://back.test/");
    s.analyse(background, plain_report());
    TabId shown = s.open_page("https://shown.test/", c.private_active);
    s.analyse(shown, plain_report(), c.sign_in_active);
    ASSERT_EQ(s.tabs.active_tab, shown) << c.name;
    s.verdicts.engine_calls.clear();
    s.verdicts.remembered.clear();
    s.view(shown).scripts.clear();

    c.change(s.host.prefs);
    judge_tabs_after_settings(s.verdicts, s.tabs.ordered_tab_ids(), s.host.prefs);

    auto called = [&](const std::string& what) {
      return std::ranges::count(s.verdicts.engine_calls, what + " " + std::to_string(shown));
    };
    auto judged = [&](TabId tab) {
      return std::ranges::count_if(s.verdicts.remembered, [&](const auto& r) { return r.tab == tab; });
    };
    EXPECT_EQ(judged(background), 1) << c.name << ": the tab behind is judged again";
    if (!c.private_active) {
      EXPECT_EQ(judged(shown), 2) << c.name << ": with every tab, then as the page shown";
    }
    EXPECT_EQ(called("local_check"), c.local_check ? 1 : 0) << c.name;
    EXPECT_EQ(called("cloud_note"), c.cloud_note ? 1 : 0) << c.name;
    EXPECT_EQ(std::ranges::count(s.view(shown).scripts, resend), c.resend ? 1 : 0) << c.name;
    EXPECT_TRUE(std::ranges::none_of(s.verdicts.engine_calls, [&](const std::string& call) {
      return call.ends_with(" " + std::to_string(background));
    })) << c.name << ": only the page on screen is asked of the engines";
  }
}

}  // namespace
}  // namespace quorvel::verdict::scenario
