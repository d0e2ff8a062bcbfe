/*
 * Checks how JSON messages from the chrome's page become typed commands, and two small helpers
 * beside that. The "cmd" string picks one alternative of the UiCommand variant, and the other keys
 * fill its fields; a failure comes back as a Result whose exact wording is compared here. The
 * later tests cover the gate that wants the same key twice within five seconds, and the helpers
 * that attach request ids and build toasts. Times are passed in as values, so nothing waits on a
 * real clock.
 */
#include "chrome/ui_command.h"

#include <gtest/gtest.h>

#include "chrome/helpers.h"

namespace quorvel::chrome {
namespace {

using base::json;
using namespace std::chrono_literals;

// The text must be well-formed JSON, since a syntax error would throw in the parse before the
// decoder under test is reached.
base::Result<UiCommand> decode(std::string_view text) { return decode_ui_command(json::parse(text)); }

// A text that decodes gives "<decoded>", so an unexpected success shows up as a plain mismatch and
// error() is not called on a good result.
std::string error_of(std::string_view text) {
  auto r = decode(text);
  return r ? std::string("<decoded>") : r.error().to_string();
}

TEST(UiCommand, DecodesEveryCommandByItsWireName) {
  // A command added to the name list but not to the variant, or the other way round, fails here.
  ASSERT_EQ(kUiCommandNames.size(), std::variant_size_v<UiCommand>);
  // The number is the alternative's position in the variant, counted from 0, so inserting a
  // command ahead of one listed here shifts its number.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {R"({"cmd":"reload","req":7})", 7},
      {R"({"cmd":"clock","offset_min":-300})", 1},
      {R"({"cmd":"viewport","x":0,"y":48,"width":1280,"height":752})", 3},
      {R"({"cmd":"site_permission","tab":3,"origin":"https://a.b","kind":"camera","state":"allow","req":4294967295})", 15},
      {R"({"cmd":"tour","id":"t","version":2,"status":"complete"})", 18},
      {R"({"cmd":"open_external","target":"quorvel_privacy"})", 24},
  };
  for (auto [text, index] : cases) {
    auto r = decode(text);
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    EXPECT_EQ(r->index(), index) << text;
  }
  auto clock = decode(R"({"cmd":"clock","offset_min":-300})");
  EXPECT_EQ(std::get<ui::Clock>(*clock).offset_min, -300);
  EXPECT_EQ(std::get<ui::Clock>(*decode(R"({"cmd":"clock","offset_min":-2147483648})")).offset_min, INT32_MIN);
  EXPECT_EQ(std::get<ui::Clock>(*decode(R"({"cmd":"clock","offset_min":2147483647})")).offset_min, INT32_MAX);
  // The tab is the largest unsigned 64-bit value, which would not survive a pass through a signed
  // integer or a double.
  auto cleared = decode(R"({"cmd":"site_clear_data","tab":18446744073709551615,"origin":"o","req":1})");
  ASSERT_TRUE(cleared) << cleared.error().to_string();
  auto viewport = std::get<ui::Viewport>(*decode(R"({"cmd":"viewport","x":0.5,"y":48,"width":1280,"height":752})"));
  EXPECT_EQ(viewport.x, 0.5);
  EXPECT_EQ(viewport.height, 752.0);
}

TEST(UiCommand, FailuresSayWhatWasWrong) {
  std::string names;
  // Builds the list in table order: the first name adds only a backtick, each later one a comma
  // first, giving `a`, `b`.
  for (auto n : kUiCommandNames) names += (names.empty() ? "`" : ", `") + std::string(n) + "`";
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"cmd":"Reload"})", "unknown variant `Reload`, expected one of " + names},
      {R"({"url":"x"})", "missing field `cmd`"},
      {R"({"cmd":"navigate"})", "missing field `url`"},
      {R"({"cmd":"navigate","url":5})", "invalid type: integer `5`, expected a string"},
      {R"({"cmd":"navigate","url":null})", "invalid type: null, expected a string"},
      {R"({"cmd":"clock","offset_min":60.0})", "invalid type: floating point `60.0`, expected i32"},
      {R"({"cmd":"clock","offset_min":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"cmd":"clock","offset_min":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"cmd":"clock","offset_min":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"cmd":"site_clear_data","tab":-1,"origin":"o","req":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"cmd":"site_clear_data","tab":1,"origin":"o","req":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"cmd":"correct","label":true})", "missing field `head`"},
      // The first missing field in declared order.
      {R"({"cmd":"site_permission","req":1})", "missing field `tab`"},
      // The first bad value in key order ("kind" before "tab").
      {R"({"cmd":"site_permission","tab":"x","kind":3})", "invalid type: integer `3`, expected a string"},
      {R"({"cmd":"overlay","open":1})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;
  EXPECT_FALSE(decode_ui_command(json::array()));
  EXPECT_EQ(decode_ui_command(json{{"cmd", 3}}).error().to_string(),
            "invalid type: integer `3`, expected variant identifier");
}

TEST(UiCommand, OptionalFieldsAndUnknownKeys) {
  // A null in an optional field counts as absent, whereas a null in the required url is an error
  // in the test above.
  auto nav = std::get<ui::Navigate>(*decode(R"({"cmd":"navigate","url":"x","where":null})"));
  EXPECT_EQ(nav.url, "x");
  EXPECT_FALSE(nav.where);
  // The unknown key open_in is skipped, and where is still read from its own key.
  nav = std::get<ui::Navigate>(*decode(R"({"cmd":"navigate","url":"x","open_in":"new_tab","where":"new_tab"})"));
  EXPECT_EQ(nav.where, "new_tab");
  EXPECT_FALSE(nav.transition);
  auto correct = std::get<ui::Correct>(*decode(R"({"cmd":"correct","head":"slop","label":null})"));
  EXPECT_FALSE(correct.label);
  auto shortcut = std::get<ui::Shortcut>(*decode(R"({"cmd":"shortcut","action":"select_tab","index":"3"})"));
  ASSERT_TRUE(shortcut.index);
  // The index stays raw JSON: the string "3" is not turned into the number 3.
  EXPECT_EQ(*shortcut.index, json("3"));
  EXPECT_FALSE(std::get<ui::Shortcut>(*decode(R"({"cmd":"shortcut","action":"find","index":null})")).index);
  auto tour = std::get<ui::Tour>(*decode(R"({"cmd":"tour","id":"a","version":4294967295,"status":"dismissed"})"));
  EXPECT_EQ(tour.version, 4294967295u);
}

TEST(RepeatGate, ConfirmsTheSameKeyWithinFiveSeconds) {
  const auto t = std::chrono::steady_clock::time_point(100s);
  {
    RepeatGate g;
    EXPECT_FALSE(g.confirm(7, t));
    EXPECT_TRUE(g.confirm(7, t + 5s));  // 5.000 s counts as within
    // Only one second after the confirming call, yet false: a success clears the gate instead of
    // arming it for another.
    EXPECT_FALSE(g.confirm(7, t + 6s));  // re-armed
  }
  {
    RepeatGate g;
    EXPECT_FALSE(g.confirm(7, t));
    // A different key takes the place of the armed one, so 7 fails at two seconds although its
    // first call is still recent.
    EXPECT_FALSE(g.confirm(8, t + 1s));
    EXPECT_FALSE(g.confirm(7, t + 2s));
  }
  {
    RepeatGate g;
    EXPECT_FALSE(g.confirm(7, t));
    EXPECT_FALSE(g.confirm(7, t + 5001ms));
  }
  {
    RepeatGate g;  // a clock reading before the armed time still confirms
    EXPECT_FALSE(g.confirm(7, t));
    EXPECT_TRUE(g.confirm(7, t - 1s));
  }
  // No gate is passed in, so the armed key is kept between calls, and other users of this function
  // may share it.
  EXPECT_FALSE(confirm_by_repeat(9, t));
  EXPECT_TRUE(confirm_by_repeat(9, t + 1s));
}

TEST(ChromeHelpers, RequestIdsAndToasts) {
  EXPECT_EQ(with_request_id(false, 0, json{{"type", "site.permissions"}}),
            json({{"type", "site.permissions"}, {"req", nullptr}}));
  // The given id replaces a "req" already in the message, 1 becoming 12; a message that is not an
  // object, as in the next check, comes back unchanged.
  EXPECT_EQ(with_request_id(true, 12, json{{"type", "x"}, {"req", 1}})["req"], 12);
  EXPECT_EQ(with_request_id(true, 12, json::array({1})), json::array({1}));
  EXPECT_EQ(base::dump_compact(post_toast("Saved.", kToastInfo)), R"({"level":"info","text":"Saved.","type":"toast"})");
}

}  // namespace
}  // namespace quorvel::chrome
