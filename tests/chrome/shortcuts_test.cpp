/*
 * Follows a shortcut from its text to its result. Combination strings are parsed and displayed,
 * the whole Linux table is compared with a pinned string, and action names are turned into actions
 * with an optional tab index. An action then becomes an effect that depends on the tab strip, the
 * active tab and whether the browser or a page asked, and a recording host shows which calls that
 * effect causes. The last test covers the full screen notice.
 */
#include "chrome/shortcuts.h"

#include <gtest/gtest.h>

#include <set>

#include "chrome/fullscreen_hint.h"

namespace quorvel::chrome {
namespace {

using base::json;
using base::ordered_json;
using A = ShortcutAction;

TEST(Shortcuts, ParsesCombinations) {
  struct Case {
    std::string_view text;
    std::string key;
    std::optional<std::string> code;
    bool ctrl, alt, meta;
    std::optional<bool> shift;
  };
  // Letters fill both key and code, as "Shift+Ctrl+T" gives "t" and "KeyT", while a digit fills
  // only the code. A symbol leaves shift unset unless the text names Shift, because reaching "+"
  // or "=" may need Shift on some keyboards; "Ctrl+=" has no shift value but "Shift+Ctrl+/" has
  // true. In "Ctrl++" the last plus is the key.
  const Case cases[] = {
      {"Ctrl+1", "", "Digit1", true, false, false, false},
      {"Shift+Ctrl+T", "t", "KeyT", true, false, false, true},
      {"Cmd+T", "t", "KeyT", false, false, true, false},
      {"Ctrl+=", "=", std::nullopt, true, false, false, std::nullopt},
      {"Ctrl++", "+", std::nullopt, true, false, false, std::nullopt},
      {"Shift+Ctrl+/", "/", std::nullopt, true, false, false, true},
      {"Ctrl+Tab", "tab", std::nullopt, true, false, false, false},
      {"Ctrl+Shift+Tab", "tab", std::nullopt, true, false, false, true},
      {"Ctrl+PageDown", "pagedown", std::nullopt, true, false, false, false},
      {"Alt+ArrowLeft", "arrowleft", std::nullopt, false, true, false, false},
      {"F11", "f11", std::nullopt, false, false, false, false},
      {"Alt+Shift+Ctrl+K", "k", "KeyK", true, true, false, true},
  };
  for (const auto& c : cases) {
    auto p = parse_shortcut_combo(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(*p, (ShortcutCombo{c.key, c.code, c.ctrl, c.alt, c.meta, c.shift})) << c.text;
  }
  // Refused are a missing key, a repeated or unknown modifier, a modifier in the wrong case,
  // function keys outside the range such as F0 and F13, and key names the parser does not take.
  for (std::string_view bad : {"", "Ctrl+", "Ctrl+Ctrl+T", "Hyper+T", "Ctrl+Space", "Ctrl+ ", "F13", "F0", "Ctrl+é",
                               "ctrl+T", "Ctrl+Escape"})
    EXPECT_FALSE(parse_shortcut_combo(bad)) << bad;
}

TEST(Shortcuts, DisplaysCombinationsAsText) {
  // Modifiers are shown as Ctrl, Alt, Shift whatever order the text has them in; letters become
  // capitals and Cmd is shown as Super.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Shift+Ctrl+T", "Ctrl+Shift+T"}, {"Ctrl++", "Ctrl++"},          {"Ctrl+=", "Ctrl+="},
      {"Ctrl+Shift+Tab", "Ctrl+Shift+Tab"}, {"Ctrl+PageDown", "Ctrl+PgDn"}, {"Alt+ArrowLeft", "Alt+Left"},
      {"Alt+Shift+Ctrl+K", "Ctrl+Alt+Shift+K"}, {"F11", "F11"},        {"Cmd+k", "Super+K"},
  };
  for (auto [text, shown] : cases) EXPECT_EQ(shortcut_display(text), shown) << text;
}

// The adopted Linux table, pinned: action, index, keys as shown.
TEST(Shortcuts, LinuxTableGolden) {
  // Rows are split by "|", and a tab index follows its action name directly, as in "select_tab3".
  // Row order is pinned too, and the checks by position further down rely on it.
  const char* golden =
      "new_tab Ctrl+T|focus_address Ctrl+L,Ctrl+K|close_tab Ctrl+W|reopen_closed_tab Ctrl+Shift+T|"
      "new_private_tab Ctrl+Shift+N|next_tab Ctrl+Tab,Ctrl+PgDn|prev_tab Ctrl+Shift+Tab,Ctrl+PgUp|"
      "select_tab1 Ctrl+1|select_tab2 Ctrl+2|select_tab3 Ctrl+3|select_tab4 Ctrl+4|select_tab5 Ctrl+5|"
      "select_tab6 Ctrl+6|select_tab7 Ctrl+7|select_tab8 Ctrl+8|select_tab9 Ctrl+9|back Alt+Left|"
      "forward Alt+Right|reload Ctrl+R,F5|find Ctrl+F|find_next Ctrl+G|find_prev Ctrl+Shift+G|"
      "zoom_in Ctrl+=,Ctrl++|zoom_out Ctrl+-|zoom_reset Ctrl+0|print Ctrl+P|copy_markdown Ctrl+Alt+C|"
      "follow_links Ctrl+Shift+F|copy_url Ctrl+Shift+C|bookmark_page Ctrl+D|toggle_sidebar Ctrl+Shift+S|"
      "history_panel Ctrl+H|downloads_panel Ctrl+J|bookmarks_panel Ctrl+Shift+O|explain Ctrl+Shift+E|"
      "devtools Ctrl+Shift+I,F12|responsive_mode Ctrl+Shift+M|reader_mode Ctrl+Alt+R|fullscreen F11|"
      "recent_tabs Ctrl+Shift+A|settings_panel Ctrl+,|chat_panel Ctrl+Shift+K|knowledge_panel Ctrl+Shift+B|"
      "performance_panel Ctrl+Shift+P|integrations_panel Ctrl+Alt+U|continuity_panel Ctrl+Alt+H|"
      "duplicate_tab Ctrl+Shift+D|group_tab Ctrl+Alt+G|ungroup_tab Ctrl+Alt+Y|home Ctrl+Shift+H|"
      "rescan Ctrl+Alt+E|mute_tab Ctrl+Shift+U|clean_page Ctrl+Alt+K|restore_page Ctrl+Alt+Shift+K|"
      "session_pane Ctrl+Shift+Y|focus_page Ctrl+Shift+L|shortcuts_sheet Ctrl+/";
  std::string got;
  ordered_json table = shortcuts_json();
  for (const auto& row : table) {
    if (!got.empty()) got += "|";
    got += row["action"].get<std::string>();
    if (row.contains("index")) got += std::to_string(row["index"].get<int>());
    got += " ";
    std::string keys;
    // The comma goes before every key but the first. The one that ends the settings_panel row is
    // the key itself, not a separator.
    for (const auto& k : row["keys"]) keys += (keys.empty() ? "" : ",") + k.get<std::string>();
    got += keys;
    // Every combination of the table parses.
    EXPECT_EQ(row["combos"].size(), row["keys"].size()) << row.dump();
  }
  EXPECT_EQ(got, golden);
  ASSERT_EQ(table.size(), 57u);

  // No two rows share a combination.
  std::set<std::string> seen;
  // insert reports false in second when the same dump is already in the set, so a combination used
  // by two rows fails here.
  for (const auto& row : table)
    for (const auto& c : row["combos"]) EXPECT_TRUE(seen.insert(c.dump()).second) << c.dump();

  // Comparing the dump also pins the names and order of the fields; a row without a tab index has
  // no "index" field at all.
  EXPECT_EQ(table[0].dump(),
            R"({"action":"new_tab","label":"New tab","keys":["Ctrl+T"],"group":"tabs","reserved":true,"repeat":false,)"
            R"("combos":[{"key":"t","code":"KeyT","ctrl":true,"alt":false,"meta":false,"shift":false}]})");
  // Index 9 means the last tab, not the ninth, which is why its label differs from that of the
  // other select_tab rows.
  EXPECT_EQ(table[15]["label"], "Go to last tab");
  EXPECT_EQ(table[15]["index"], 9);
  EXPECT_EQ(table[8]["label"], "Go to tab 2");
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Rows 0 to 15 run from new_tab to select_tab9, and rows 22 to 24 are the three zoom actions.
    // A row inserted before them shifts these bounds.
    EXPECT_EQ(table[i]["reserved"], i <= 15) << i;
    EXPECT_EQ(table[i]["repeat"], i >= 22 && i <= 24) << i;
  }
}

TEST(Shortcuts, ActionNames) {
  // 3.0 is stored as a JSON float, so it is refused as an index although it equals 3.
  json three = 3, nine = 9, ten = 10, zero = 0, text = "3", fraction = 3.0, null_value;
  EXPECT_EQ(shortcut_action_name("select_tab", &three), std::optional(std::pair{A::SelectTab, uint8_t{3}}));
  EXPECT_EQ(shortcut_action_name("select_tab", &nine)->second, 9);
  for (const json* bad : {&ten, &zero, &text, &fraction, &null_value})
    EXPECT_FALSE(shortcut_action_name("select_tab", bad)) << bad->dump();
  EXPECT_FALSE(shortcut_action_name("select_tab", nullptr));
  EXPECT_EQ(shortcut_action_name("find_next", nullptr)->first, A::FindNext);
  // For an action that takes no index, a JSON null counts as absent, while a real number makes the
  // name fail.
  EXPECT_EQ(shortcut_action_name("find_next", &null_value)->first, A::FindNext);
  EXPECT_FALSE(shortcut_action_name("find_next", &three));
  EXPECT_FALSE(shortcut_action_name("Find_next", nullptr));
  EXPECT_FALSE(shortcut_action_name("launch_missiles", nullptr));
  // Each id must lead back to its own action, which needs the enum values to run from 0 without
  // gaps. SelectTab is left out because it is refused without an index.
  for (std::size_t i = 0; i < kShortcutActionCount; ++i) {
    auto a = static_cast<A>(i);
    if (a == A::SelectTab) continue;
    EXPECT_EQ(shortcut_action_name(shortcut_action_id(a), nullptr)->first, a);
  }
}

TEST(Shortcuts, Effects) {
  // Tabs A (pinned), B, C; C active.
  ShortcutContext ctx{{1, 2, 3}, 3, false};
  // The context is captured by reference, so later changes to ctx apply to the calls that follow
  // them. An effect of kind None is shown as "none".
  auto body = [&](A a, uint8_t index = 0, ShortcutSource source = ShortcutSource::Chrome,
                  std::optional<uint64_t> from = std::nullopt) {
    ShortcutEffect e = shortcut_effect(a, index, source, from, ctx);
    return e.kind == ShortcutEffect::Kind::None ? std::string("none") : e.body.dump();
  };
  // From tab 3, the last in the strip, next wraps round to tab 1 and previous goes to tab 2.
  EXPECT_EQ(body(A::NextTab), R"({"cmd":"tab.activate","tab":1})");
  EXPECT_EQ(body(A::PrevTab), R"({"cmd":"tab.activate","tab":2})");
  // The strip has three tabs, so position 4 selects nothing.
  EXPECT_EQ(body(A::SelectTab, 4), "none");
  EXPECT_EQ(body(A::SelectTab, 1), R"({"cmd":"tab.activate","tab":1})");
  EXPECT_EQ(body(A::SelectTab, 9), "none");  // the last tab is the active one
  ctx.active = 1;
  EXPECT_EQ(body(A::SelectTab, 9), R"({"cmd":"tab.activate","tab":3})");
  EXPECT_EQ(body(A::PrevTab), R"({"cmd":"tab.activate","tab":3})");
  ctx.active = 99;  // not in the strip
  // With an active tab that is not in the strip, next starts at the first tab and previous at the
  // last.
  EXPECT_EQ(body(A::NextTab), R"({"cmd":"tab.activate","tab":1})");
  EXPECT_EQ(body(A::PrevTab), R"({"cmd":"tab.activate","tab":3})");
  ctx.active = 3;

  EXPECT_EQ(body(A::Explain), R"({"cmd":"explain"})");
  // A page may not ask for Explain even from the active tab, but it may ask for a reload of
  // itself.
  EXPECT_EQ(body(A::Explain, 0, ShortcutSource::Page, 3), "none");
  EXPECT_EQ(body(A::Reload, 0, ShortcutSource::Page, 3), R"({"cmd":"reload"})");
  EXPECT_EQ(body(A::Reload, 0, ShortcutSource::Page, 2), "none");  // a background tab's page
  EXPECT_EQ(body(A::Devtools), "none");
  ctx.developer_tools = true;
  EXPECT_EQ(body(A::Devtools), R"({"cmd":"page.devtools"})");
  EXPECT_EQ(body(A::NewPrivateTab), R"({"cmd":"tab.new","private":true})");
  EXPECT_EQ(body(A::ZoomReset), R"({"cmd":"zoom.step","op":"reset"})");
  EXPECT_EQ(body(A::DuplicateTab), R"({"cmd":"tab.duplicate","tab":3})");
  EXPECT_EQ(body(A::RecentTabs), R"({"type":"panel.open","panel":"recent-tabs"})");
  EXPECT_EQ(shortcut_effect(A::NewTab, 0, ShortcutSource::Chrome, {}, ctx).focus, ShortcutFocus::Address);
  EXPECT_EQ(shortcut_effect(A::Find, 0, ShortcutSource::Chrome, {}, ctx).focus, ShortcutFocus::Chrome);
  EXPECT_EQ(shortcut_effect(A::ToggleSidebar, 0, ShortcutSource::Chrome, {}, ctx).focus, ShortcutFocus::None);
  EXPECT_TRUE(shortcut_effect(A::FindPrev, 0, ShortcutSource::Chrome, {}, ctx).backwards);

  // No active tab differs from an unknown one: here NextTab does nothing, whereas with 99 it went
  // to the first tab.
  ctx.active.reset();
  EXPECT_EQ(body(A::DuplicateTab), "none");
  EXPECT_EQ(shortcut_effect(A::CloseTab, 0, ShortcutSource::Chrome, {}, ctx).kind, ShortcutEffect::Kind::None);
  EXPECT_EQ(body(A::NextTab), "none");
}

// Writes down each action call as text, in order, so that one list shows both what ran and what
// did not. Reading the context is not recorded.
struct RecordingHost : ShortcutHost {
  ShortcutContext ctx{{1, 2}, 2, false};
  bool remembered_search = false;
  std::vector<std::string> calls;
  ShortcutContext shortcut_context() const override { return ctx; }
  void post_chrome_command(std::string c) override { calls.push_back("command " + c); }
  void post_chrome_message(ordered_json m, ShortcutFocus f) override {
    // The focus is written as the enum's number, so the expected text changes if the enum is
    // reordered.
    calls.push_back("message " + m.dump() + " focus " + std::to_string(static_cast<int>(f)));
  }
  void close_active_tab() override { calls.push_back("close"); }
  // The result tells the caller whether there was a search to repeat; on false the find bar is
  // opened instead.
  bool repeat_find(bool backwards) override {
    calls.push_back(backwards ? "find back" : "find forward");
    return remembered_search;
  }
  void toggle_current_bookmark() override { calls.push_back("bookmark"); }
};

TEST(Shortcuts, RunCarriesTheEffectOut) {
  RecordingHost host;
  run_shortcut(host, A::FindNext, 0, ShortcutSource::Chrome);  // no search yet: the find bar opens
  run_shortcut(host, A::Back, 0, ShortcutSource::Page, 2);
  run_shortcut(host, A::CloseTab, 0, ShortcutSource::Chrome);
  run_shortcut(host, A::BookmarkPage, 0, ShortcutSource::Page, 1);  // not the active tab: nothing
  run_shortcut(host, A::BookmarkPage, 0, ShortcutSource::Chrome);
  host.remembered_search = true;
  run_shortcut(host, A::FindPrev, 0, ShortcutSource::Chrome);
  // Six runs give six entries: the first FindNext adds two, the bookmark request from background
  // tab 1 adds none, and the other four add one each. FindPrev finds a remembered search, so no
  // find.open follows it.
  std::vector<std::string> expected = {
      "find forward", R"(message {"type":"find.open"} focus 1)", R"(command {"cmd":"back"})", "close", "bookmark",
      "find back"};
  EXPECT_EQ(host.calls, expected);
}

}  // namespace
}  // namespace quorvel::chrome

// The notice of full screen: the keys that leave it, and, for a page's own request, the site first.
TEST(FullscreenHint, NamesThePagesSiteBeforeTheKeys) {
  // Without a site the text is the keys sentence alone; a site adds a line before it and leaves
  // that sentence unchanged.
  EXPECT_EQ(quorvel::chrome::fullscreen_hint_text(), "Press F11 or Esc to leave full screen.");
  EXPECT_EQ(quorvel::chrome::fullscreen_hint_text("www.paypal.help"),
            "www.paypal.help is now full screen.\nPress F11 or Esc to leave full screen.");
}
