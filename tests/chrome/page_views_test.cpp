// The page views' guard and handlers without a view: message sizes, rates and tokens, the navigation
// filter, titles, kept headers, reserved keys, and the page scripts' order and filling.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <set>

#include "app/once_values.h"
#include "chrome/fake_page_events.h"
#include "chrome/page_init_scripts.h"
#include "chrome/page_view_handlers.h"
#include "chrome/script_namespace.h"
#include "chrome/shortcuts.h"

namespace quorvel::chrome {
namespace {

using namespace std::chrono_literals;
using test::FakePageEvents;
using Instant = RateLimiter::Instant;

struct GuardFixture : ::testing::Test {
  std::shared_ptr<FakePageEvents> events = std::make_shared<FakePageEvents>();
  std::shared_ptr<LargeMessageGate> gate = std::make_shared<LargeMessageGate>();
  std::string token = make_key_token();
  PageMessageGuard guard{events, 7, token, gate};
  Instant t0 = Instant(std::chrono::hours(1));

  // A post of the browser's own page scripts in the main frame.
  void send(std::string body, Instant at) {
    guard.handle({.uri = "https://a.test/", .main_frame = true, .browser_world = true, .body = std::move(body)}, at);
  }
  std::string shortcut(std::string_view tok, std::string_view action = "close_tab", std::string index = "") {
    std::string s = fmt::format(R"({{"kind":"shortcut","token":"{}","action":"{}")", tok, action);
    if (!index.empty()) s += ",\"index\":" + index;
    return s + "}";
  }
};

TEST(KeyToken, ThirtyTwoLowerCaseHexDigitsEachTimeNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string t = make_key_token();
    EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{32}"))) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(GuardFixture, FortyMessagesASecond) {
  for (int i = 0; i < 41; ++i) send("{\"kind\":\"x\"}", t0);
  EXPECT_EQ(events->ipc.size(), 40u);
  send("{}", t0 + 999ms);
  EXPECT_EQ(events->ipc.size(), 40u);
  send("{}", t0 + 1s);
  EXPECT_EQ(events->ipc.size(), 41u);
  EXPECT_EQ(events->ipc.back().tab, 7u);
  EXPECT_EQ(events->ipc.back().frame_url, "https://a.test/");
}

TEST_F(GuardFixture, SizeLimitAtItsEdge) {
  send(std::string(kMaxPageMessageBytes + 1, 'a'), t0);
  EXPECT_TRUE(events->ipc.empty());
  send(std::string(kMaxPageMessageBytes, 'a'), t0);
  EXPECT_EQ(events->ipc.size(), 1u);
}

TEST_F(GuardFixture, LargeMessagesPassTheGateTwiceASecondPlusOneAfterALoadStart) {
  auto handler = page_load_handler(events, gate, 7);
  std::string large(kLargePageMessageBytes, 'x');
  std::string just_below(kLargePageMessageBytes - 1, 'x');
  send(large, t0);
  send(large, t0 + 1ms);
  send(large, t0 + 2ms);  // limiter full, gate already spent
  EXPECT_EQ(events->ipc.size(), 2u);
  send(just_below, t0 + 3ms);  // small messages never meet the gate
  EXPECT_EQ(events->ipc.size(), 3u);
  handler(webview::LoadEvent::Started, "https://a.test/next");
  EXPECT_EQ(events->loads.size(), 1u);
  std::string three_mb(3'000'000, 'y');
  send(three_mb, t0 + 4ms);  // armed: passes although two passed in this second
  EXPECT_EQ(events->ipc.size(), 4u);
  send(three_mb, t0 + 5ms);
  EXPECT_EQ(events->ipc.size(), 4u);
  handler(webview::LoadEvent::Committed, "https://a.test/next");  // only a start arms it
  send(three_mb, t0 + 6ms);
  EXPECT_EQ(events->ipc.size(), 4u);
  send(three_mb, t0 + 1001ms);  // the first stamp is a second old
  EXPECT_EQ(events->ipc.size(), 5u);
}

TEST_F(GuardFixture, ShortcutsNeedThisViewsTokenInFull) {
  std::string other = make_key_token();
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string body;
    bool is_shortcut;
  };
  std::string padded = shortcut(token);
  padded.insert(padded.size() - 1, std::string(kMaxShortcutMessageBytes + 1 - padded.size(), ' '));
  std::string fits = shortcut(token);
  fits.insert(fits.size() - 1, std::string(kMaxShortcutMessageBytes - fits.size(), ' '));
  const Case cases[] = {
      {shortcut(token), true},
      {fits, true},
      {padded, false},  // 257 bytes
      {shortcut(other), false},
      {shortcut(upper), false},
      {shortcut(token.substr(0, 31)), false},
      {shortcut(token + "0"), false},
      {shortcut(token, "select_tab", "3"), true},
      {shortcut(token, "select_tab", "0"), false},
      {shortcut(token, "select_tab", "10"), false},
      {shortcut(token, "select_tab", "\"3\""), false},
      {shortcut(token, "close_tab", "2"), false},
      {shortcut(token, "close_tab", "null"), true},
      {shortcut(token, "no_such_action"), false},
      {fmt::format(R"({{"kind":"shortcut","token":"{}"}})", token), false},
      {fmt::format(R"({{"kind":"other","token":"{}","action":"close_tab"}})", token), false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    events->ipc.clear();
    events->shortcuts.clear();
    send(c.body, t0 += 100ms);
    EXPECT_EQ(events->shortcuts.size(), c.is_shortcut ? 1u : 0u) << c.body;
    EXPECT_EQ(events->ipc.size(), c.is_shortcut ? 0u : 1u) << c.body;
  }
  events->shortcuts.clear();
  send(shortcut(token, "select_tab", "3"), t0 += 100ms);
  ASSERT_EQ(events->shortcuts.size(), 1u);
  EXPECT_EQ(events->shortcuts[0].action, static_cast<int>(ShortcutAction::SelectTab));
  EXPECT_EQ(events->shortcuts[0].index, 3);
  // A script's report is a key press only while its view still has the keyboard: the browser checks that.
  EXPECT_FALSE(events->shortcuts[0].pressed_in_view);
}

TEST_F(GuardFixture, AViewWithoutATokenTakesNoShortcuts) {
  PageMessageGuard no_token(events, 8, "", gate);
  no_token.handle({.uri = "about:blank", .main_frame = true, .browser_world = true,
                   .body = R"({"kind":"shortcut","token":"","action":"close_tab"})"}, t0);
  EXPECT_TRUE(events->shortcuts.empty());
  EXPECT_EQ(events->ipc.size(), 1u);
}

// A page's own scripts, and any script in a sub-frame, cannot speak for the tab: no key press, no
// snapshot, no icon; the page's world keeps only what it may say for itself, on a budget of its own.
TEST_F(GuardFixture, OnlyTheBrowsersWorldInTheMainFrameSpeaksForTheTab) {
  std::string nested_kind = R"({"kind":"close_self","x":{"y":{}}})";
  std::string long_close = "{\"kind\":\"close_self\",\"pad\":\"" + std::string(kMaxPageWorldMessageBytes, ' ') + "\"}";
  struct Case {
    bool main_frame, browser_world;
    std::string body;
    std::size_t ipc, shortcuts;
  };
  const Case cases[] = {
      {true, true, R"({"kind":"favicon","href":"https://a.test/i.png"})", 1, 0},
      {false, true, R"({"kind":"favicon","href":"https://b.test/i.png"})", 0, 0},
      {false, false, R"({"kind":"favicon","href":"https://b.test/i.png"})", 0, 0},
      {true, false, R"({"kind":"favicon","href":"https://a.test/i.png"})", 0, 0},
      {true, false, R"({"kind":"snapshot","url":"https://a.test/","html":"","text":"","sign_in":false})", 0, 0},
      {true, false, R"({"kind":"document_ready","url":"https://a.test/"})", 0, 0},
      {true, false, R"({"kind":"highlight","url":"https://a.test/","text":"t","action":"save"})", 0, 0},
      {true, false, shortcut(token), 1, 0},  // with the very token: a page message, never a key press
      {true, false, R"({"kind":"shortcut","action":"focus_address"})", 1, 0},
      {true, false, R"({"kind":"close_self"})", 1, 0},
      {true, false, nested_kind, 0, 0},
      {true, false, long_close, 0, 0},
      {true, false, "not json", 0, 0},
      {false, true, shortcut(token), 0, 0},
      {true, true, shortcut(token), 0, 1},
  };
  for (const auto& c : cases) {
    events->ipc.clear();
    events->shortcuts.clear();
    guard.handle({.uri = "https://a.test/", .main_frame = c.main_frame, .browser_world = c.browser_world, .body = c.body},
                 t0 += 100ms);
    EXPECT_EQ(events->ipc.size(), c.ipc) << c.main_frame << c.browser_world << " " << c.body.substr(0, 80);
    EXPECT_EQ(events->shortcuts.size(), c.shortcuts) << c.main_frame << c.browser_world << " " << c.body.substr(0, 80);
  }

  // A page posting as fast as it can leaves the browser's scripts their whole budget.
  events->ipc.clear();
  t0 += 10s;
  for (int i = 0; i < 200; ++i)
    guard.handle({.uri = "https://a.test/", .main_frame = true, .body = R"({"kind":"close_self"})"}, t0);
  EXPECT_EQ(events->ipc.size(), kPageWorldMessagesPerSecond);
  for (std::size_t i = 0; i < kPageMessagesPerSecond; ++i) send(R"({"kind":"favicon","href":"https://a.test/i.png"})", t0);
  EXPECT_EQ(events->ipc.size(), kPageWorldMessagesPerSecond + kPageMessagesPerSecond);
}

TEST(PageNavigationFilter, CancelsDataAddressesAndOpaqueBlobsOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"data:text/html,hi", false}, {"DATA:text/html,hi", false}, {"  \tDaTa:,x", false},
      {"blob:null/6f1c2a9e-0c1d-4b7e-9a55-2f0e8c3d1b44", false}, {"BLOB:NULL/x", false},
      {"about:blank", true},        {"https://example.com/", true}, {"dat:x", true},
      {"javascript:data:", true},   {"", true},
      {"blob:https://example.com/6f1c2a9e-0c1d-4b7e-9a55-2f0e8c3d1b44", true}, {"blob:nullx/", true},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(page_navigation_filter(address), allowed) << address;
}

TEST(PageTitle, CollapsedAndCutAt512Characters) {
  EXPECT_EQ(clean_page_title(std::string(600, 'a')), std::string(512, 'a'));
  EXPECT_EQ(clean_page_title(" \n\t "), "");
  EXPECT_EQ(clean_page_title("  A \n\n B  "), "A B");
  std::string accented;
  for (int i = 0; i < 600; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(clean_page_title(accented).size(), 512u * 2);
}

TEST(ResponseHeaders, ReportedForHttpPagesOffTheSignInList) {
  EXPECT_EQ(header_report_origin("https://Example.com:443/a?b"), "https://example.com");
  EXPECT_EQ(header_report_origin("http://example.com:8080/"), "http://example.com:8080");
  EXPECT_EQ(header_report_origin("ftp://example.com/"), std::nullopt);
  EXPECT_EQ(header_report_origin("not a url"), std::nullopt);
  EXPECT_EQ(header_report_origin("https://accounts.google.com/signin"), std::nullopt);
  EXPECT_EQ(header_report_origin("https://acme.okta.com/"), std::nullopt);
}

TEST(TitleHistory, OnePairPerTabEmptiedPast256) {
  TitleHistoryMemory m;
  EXPECT_TRUE(m.should_send(1, "https://a/", "A"));
  EXPECT_FALSE(m.should_send(1, "https://a/", "A"));
  EXPECT_TRUE(m.should_send(1, "https://a/", "B"));
  for (TabId t = 2; t <= 256; ++t) m.should_send(t, "u", "t");
  EXPECT_EQ(m.size(), 256u);
  EXPECT_FALSE(m.should_send(256, "u", "t"));  // a known tab does not empty it
  EXPECT_EQ(m.size(), 256u);
  EXPECT_TRUE(m.should_send(257, "u", "t"));
  EXPECT_EQ(m.size(), 1u);
  EXPECT_TRUE(m.should_send(1, "https://a/", "B"));  // forgotten
}

// A page that retitles itself without pause is written at most once per gap: its first title at once, then
// the latest one each time the armed check finds it changed; one check per tab, and another page's first
// title in the tab at once.
TEST(TitleHistory, ATitleIsWrittenAtMostOncePerGap) {
  TitleHistoryMemory m;
  EXPECT_TRUE(m.title_changed(1, "https://a/"));  // nothing written yet: now
  EXPECT_TRUE(m.title_changed(1, "https://a/"));  // still nothing written (an empty title, say)
  EXPECT_TRUE(m.title_written(1, "https://a/"));  // written: the check is armed
  EXPECT_TRUE(m.title_changed(1, "https://a/"));   // the page's second title (named as it loaded, then after)
  EXPECT_FALSE(m.title_written(1, "https://a/"));
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(m.title_changed(1, "https://a/"));
  EXPECT_TRUE(m.title_changed(2, "https://a/"));  // each tab its own
  EXPECT_TRUE(m.title_due(1));                    // changed since: written by the check
  EXPECT_FALSE(m.title_written(1, "https://a/"));  // already armed
  EXPECT_TRUE(m.title_changed(1, "https://b/"));   // another page's first title: at once
  EXPECT_FALSE(m.title_written(1, "https://b/"));
  EXPECT_FALSE(m.title_due(1));  // held still: nothing to write, nothing armed
  EXPECT_FALSE(m.title_due(1));
  EXPECT_TRUE(m.title_changed(1, "https://b/"));  // a new burst is written at once
}

TEST(ReservedKeys, TabShortcutsOnly) {
  using A = ShortcutAction;
  struct Case {
    webview::KeyStroke key;
    std::optional<std::pair<A, uint8_t>> want;
  };
  const Case cases[] = {
      {{.name = "w", .ctrl = true}, std::pair{A::CloseTab, 0}},
      {{.name = "t", .ctrl = true}, std::pair{A::NewTab, 0}},
      {{.name = "T", .ctrl = true, .shift = true}, std::pair{A::ReopenClosedTab, 0}},
      {{.name = "N", .ctrl = true, .shift = true}, std::pair{A::NewPrivateTab, 0}},
      {{.name = "l", .ctrl = true}, std::pair{A::FocusAddress, 0}},
      {{.name = "k", .ctrl = true}, std::pair{A::FocusAddress, 0}},
      {{.name = "Tab", .ctrl = true}, std::pair{A::NextTab, 0}},
      {{.name = "ISO_Left_Tab", .ctrl = true, .shift = true}, std::pair{A::PrevTab, 0}},
      {{.name = "Page_Down", .ctrl = true}, std::pair{A::NextTab, 0}},
      {{.name = "Page_Up", .ctrl = true}, std::pair{A::PrevTab, 0}},
      {{.name = "1", .ctrl = true}, std::pair{A::SelectTab, 1}},
      {{.name = "9", .ctrl = true}, std::pair{A::SelectTab, 9}},
      {{.name = "w"}, std::nullopt},
      {{.name = "w", .ctrl = true, .shift = true}, std::nullopt},
      {{.name = "w", .ctrl = true, .alt = true}, std::nullopt},
      {{.name = "w", .ctrl = true, .super = true}, std::nullopt},
      {{.name = "f", .ctrl = true}, std::nullopt},  // find: not reserved, left to the page first
      {{.name = "0", .ctrl = true}, std::nullopt},
      {{.name = "r", .ctrl = true}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reserved_shortcut_for_key(c.key), c.want) << c.key.name;
}

TEST(ReservedKeys, HeldKeyIsTakenButActsOnce) {
  auto events = std::make_shared<FakePageEvents>();
  auto handler = page_key_handler(events, 5);
  EXPECT_TRUE(handler({.name = "w", .ctrl = true}));
  EXPECT_TRUE(handler({.name = "w", .ctrl = true, .repeat = true}));
  EXPECT_FALSE(handler({.name = "a"}));
  ASSERT_EQ(events->shortcuts.size(), 1u);
  EXPECT_EQ(events->shortcuts[0].tab, 5u);
  EXPECT_EQ(events->shortcuts[0].action, static_cast<int>(ShortcutAction::CloseTab));
  // A key the view took was pressed while it had the keyboard: it acts even if the keyboard moved on.
  EXPECT_TRUE(events->shortcuts[0].pressed_in_view);
}

TEST(ScriptNamespace, EveryPrefixRenamed) {
  EXPECT_EQ(with_script_namespace("window.__quorvelA = window.__quorvelB || __quorvel", "_x1"), "window._x1A = window._x1B || _x1");
  EXPECT_EQ(with_script_namespace("nothing here", "_x1"), "nothing here");
  std::string ns = app::script_namespace_once();
  EXPECT_EQ(with_script_namespace("__quorvelKeys"), ns + "Keys");
}

PageScriptTexts named_texts() {
  PageScriptTexts t;
  t.page_scan = "/*1*/ /*@SENSITIVE@*/[] window.__quorvelInstalled";
  t.content_filter = "/*2*/ /*@SENSITIVE@*/[] window.__quorvelContentFilter";
  t.search_labels = "/*3*/ window.__quorvelSerp";
  t.tab = "/*4*/ /*@SENSITIVE@*/[] window.__quorvelTab";
  t.highlight_bar = "/*5*/ const record = {}; /*@SEND@*/";
  t.dialog_recorder = "/*6*/ window.__quorvelDialogs";
  t.shortcuts = "/*k*/ /*@KEYMAP@*/[] /*@SENSITIVE@*/[] /*@KEYTOKEN@*/null window.__quorvelKeys";
  t.close_hook = "/*c*/ /*@SENSITIVE@*/[] window.__quorvelCloseHook";
  t.scan_globals = "/*g*/ window.__quorvelGlobalProbe";
  return t;
}

TEST(PageScripts, OrderAndFillingWithAndWithoutAgentMode) {
  std::string ns = app::script_namespace_once();
  for (bool agent : {false, true}) {
    auto p = prepare_page_scripts(named_texts(), agent);
    // The browser's world: the reporting scripts, agent mode or not; the page's world: the close hook, the
    // globals probe and the agent's dialog recorder.
    const std::vector<std::string> browser{"1", "2", "3", "4", "5"};
    const std::vector<std::string> page = agent ? std::vector<std::string>{"c", "g", "6"} : std::vector<std::string>{"c", "g"};
    ASSERT_EQ(p.scripts.size(), browser.size());
    ASSERT_EQ(p.page_world_scripts.size(), page.size());
    for (std::size_t i = 0; i < page.size(); ++i) {
      EXPECT_TRUE(p.page_world_scripts[i].starts_with("/*" + page[i] + "*/")) << p.page_world_scripts[i];
      EXPECT_EQ(p.page_world_scripts[i].find("__quorvel"), std::string::npos);
      EXPECT_EQ(p.page_world_scripts[i].find("/*@SENSITIVE@*/"), std::string::npos) << i;
    }
    for (std::size_t i = 0; i < p.scripts.size(); ++i) {
      EXPECT_TRUE(p.scripts[i].starts_with("/*" + browser[i] + "*/")) << p.scripts[i];
      EXPECT_EQ(p.scripts[i].find("__quorvel"), std::string::npos);
      EXPECT_EQ(p.scripts[i].find("/*@SENSITIVE@*/"), std::string::npos) << i;
      EXPECT_EQ(p.scripts[i].find("/*@SEND@*/"), std::string::npos);
    }
    EXPECT_NE(p.scripts[0].find("{\"hosts\":"), std::string::npos);
    EXPECT_NE(p.scripts[3].find(ns + "Tab"), std::string::npos);
    EXPECT_NE(p.scripts[4].find(kHighlightSend), std::string::npos);
    EXPECT_TRUE(p.shortcut_script.starts_with("/*k*/ [{\"action\":\"new_tab\""));
    EXPECT_NE(p.shortcut_script.find("/*@KEYTOKEN@*/null"), std::string::npos);
    EXPECT_EQ(p.shortcut_script.find("/*@KEYMAP@*/"), std::string::npos);
    EXPECT_EQ(p.shortcut_script.find("/*@SENSITIVE@*/"), std::string::npos);
    EXPECT_EQ(p.shortcut_script.find("__quorvel"), std::string::npos);
    EXPECT_NE(p.shortcut_script.find(ns + "Keys"), std::string::npos);
    // The content filter's rule comes with the filter, its mark in this run's namespace.
    EXPECT_EQ(p.style_sheets, std::vector<std::string>{"[data-" + ns + "-hidden]{display:none!important}"});
  }
}

TEST(PageScripts, BuiltInTextsLeaveNoPlaceholderOrPrefix) {
  auto p = prepare_page_scripts(builtin_page_scripts(), true);
  ASSERT_EQ(p.scripts.size(), 5u);  // agent mode adds none: the agent's cursor is drawn by the window
  EXPECT_FALSE(p.scripts[3].empty());  // the tab script
  ASSERT_EQ(p.page_world_scripts.size(), 3u);
  EXPECT_FALSE(p.page_world_scripts[0].empty());  // the close hook
  EXPECT_FALSE(p.page_world_scripts[1].empty());  // the globals probe
  std::vector<std::string> all = p.scripts;
  all.insert(all.end(), p.page_world_scripts.begin(), p.page_world_scripts.end());
  for (const auto& s : all) {
    for (auto needle : {"__quorvel", "/*@SENSITIVE@*/", "/*@KEYMAP@*/", "/*@SEND@*/", "/*@KEYTOKEN@*/"})
      EXPECT_EQ(s.find(needle), std::string::npos) << needle;
  }
  for (auto needle : {"__quorvel", "/*@SENSITIVE@*/", "/*@KEYMAP@*/"})
    EXPECT_EQ(p.shortcut_script.find(needle), std::string::npos) << needle;
  EXPECT_NE(p.shortcut_script.find("/*@KEYTOKEN@*/null"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::chrome
