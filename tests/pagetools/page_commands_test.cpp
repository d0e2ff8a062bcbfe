// The "page." commands over a fake tab strip: preconditions, notices, and results dropped once the user
// moved on.
#include <gtest/gtest.h>

#include "pagetools/page_commands.h"
#include "pagetools/page_tools.h"
#include "fake_host.h"

namespace quorvel::pagetools {
namespace {

using test::FakeHost;

base::json cmd(const char* name) { return {{"cmd", name}}; }

std::string toast_text(const FakeHost& h) {
  auto t = h.toasts();
  return t.empty() ? "" : t.back().value("text", "") + "|" + t.back().value("level", "");
}

TEST(PageCommands, DecodesEveryNameAndNothingElse) {
  for (const char* n : {"page.ruler", "page.mute", "page.reader", "page.fullscreen", "page.print", "page.devtools",
                        "page.copy_url", "page.copy_markdown", "page.follow_links", "page.clean", "page.restore"})
    EXPECT_TRUE(decode_page_command(cmd(n))) << n;
  FakeHost h;
  for (const base::json& bad : {cmd("page.zoom"), base::json({{"cmd", 3}}), base::json::array(), base::json("page.mute")})
    EXPECT_FALSE(handle_page_command(h, bad)) << bad.dump();
}

TEST(PageCommands, PreconditionsWithoutATab) {
  FakeHost h;
  for (const char* n : {"page.ruler", "page.mute", "page.reader", "page.print", "page.copy_url", "page.clean"})
    EXPECT_TRUE(handle_page_command(h, cmd(n)));
  EXPECT_TRUE(h.messages.empty());
  EXPECT_TRUE(h.runs.empty());
  // Full screen needs no tab; the developer-tools refusal comes before the tab test.
  handle_page_command(h, cmd("page.fullscreen"));
  EXPECT_EQ(h.fullscreen_toggles, 1);
  handle_page_command(h, cmd("page.devtools"));
  EXPECT_EQ(toast_text(h), "Turn on Developer tools in Settings first.|info");
  h.devtools_setting = true;
  h.add(1, "https://a.test/");
  h.active = 1;
  handle_page_command(h, cmd("page.devtools"));
  EXPECT_EQ(h.devtools_toggled, 1);
}

TEST(PageCommands, RefusalsBeforeAnyScript) {
  struct Case {
    const char* command;
    const char* url;
    const char* toast;  // nullptr: silent
  } cases[] = {
      {"page.ruler", "about:blank", "Open a web page outside sign-in to use Page ruler.|info"},
      {"page.ruler", "https://accounts.google.com/signin", "Open a web page outside sign-in to use Page ruler.|info"},
      {"page.reader", "about:blank", nullptr},
      {"page.reader", "https://corp.okta.com/", "Reader mode isn't available on sign-in pages.|info"},
      {"page.clean", "file:///tmp/a.html", "Open a page to clean it up.|info"},
      {"page.restore", "https://login.live.com/", "Page cleanup isn't available on sign-in pages.|info"},
      {"page.print", "about:blank", "Open a page to print it.|info"},
      {"page.copy_markdown", "about:blank", nullptr},
  };
  for (const auto& c : cases) {
    FakeHost h;
    h.add(1, c.url);
    h.active = 1;
    handle_page_command(h, cmd(c.command));
    EXPECT_TRUE(h.runs.empty()) << c.command << " " << c.url;
    EXPECT_EQ(toast_text(h), c.toast ? c.toast : "") << c.command << " " << c.url;
  }
  // A resting tab has no view: tools that run in the page do nothing.
  FakeHost h;
  h.add(1, "https://a.test/").view = false;
  h.active = 1;
  for (const char* n : {"page.ruler", "page.reader", "page.clean", "page.copy_url", "page.follow_links"})
    handle_page_command(h, cmd(n));
  EXPECT_TRUE(h.runs.empty());
  EXPECT_TRUE(h.messages.empty());
}

TEST(PageCommands, ResultsFinishOnlyForTheSameTabAndAddress) {
  FakeHost h;
  h.add(1, "https://a.test/", "A");
  h.add(2, "https://b.test/", "B");
  h.active = 1;
  handle_page_command(h, cmd("page.clean"));
  ASSERT_EQ(h.runs.size(), 1u);
  h.answer(R"({"hidden":3,"active":true,"capped":false})");
  EXPECT_EQ(toast_text(h), "Cleanup is on: 3 clutter items hidden. Use Restore page to undo.|info");

  const char* commands[] = {"page.ruler", "page.reader", "page.clean", "page.copy_markdown"};
  const char* results[] = {R"({"open":false})", R"({"unavailable":true})", "{}", R"({"selection":"x"})"};
  for (int i = 0; i < 4; ++i) {
    // Another tab became active before the answer.
    h.messages.clear();
    h.active = 1;
    handle_page_command(h, cmd(commands[i]));
    h.active = 2;
    h.answer(results[i]);
    EXPECT_TRUE(h.messages.empty()) << commands[i];
    // The same tab navigated elsewhere.
    h.active = 1;
    handle_page_command(h, cmd(commands[i]));
    h.tabs[1].view_url = h.tabs[1].stored_url = "https://a.test/next";
    h.answer(results[i]);
    EXPECT_TRUE(h.messages.empty()) << commands[i];
    h.tabs[1].view_url = h.tabs[1].stored_url = "https://a.test/";
  }
  EXPECT_TRUE(h.clipboard.empty());
  EXPECT_TRUE(h.focused_pages.empty());
}

// The ruler reads its keys in the page: once open it has the keyboard; refused, the keyboard stays.
TEST(PageCommands, AnOpenedRulerTakesTheKeyboard) {
  FakeHost h;
  h.add(1, "https://a.test/");
  h.active = 1;
  handle_page_command(h, cmd("page.ruler"));
  h.answer(R"({"unavailable":true})");
  EXPECT_EQ(toast_text(h), "Page ruler is unavailable on this page or sign-in form.|info");
  EXPECT_TRUE(h.focused_pages.empty());
  h.messages.clear();
  handle_page_command(h, cmd("page.ruler"));
  h.answer(R"({"open":true})");
  EXPECT_TRUE(h.messages.empty());
  EXPECT_EQ(h.focused_pages, std::vector<TabId>{1});
}

TEST(PageCommands, CopyWritesTheClipboardOrSaysItCouldNot) {
  FakeHost h;
  h.add(1, "https://a.test/x>y", "");
  h.active = 1;
  handle_page_command(h, cmd("page.copy_markdown"));
  h.answer(R"({"selection":""})");
  ASSERT_EQ(h.clipboard.size(), 1u);
  EXPECT_EQ(h.clipboard[0], "[https://a.test/x>y](<https://a.test/x%3Ey>)") << "an empty title is the address";
  EXPECT_EQ(toast_text(h), "Copied with source link.|info");
  handle_page_command(h, cmd("page.copy_url"));
  h.answer("");  // the script produced nothing: the address alone
  EXPECT_EQ(h.clipboard.back(), "https://a.test/x>y");
  h.clipboard_fails = true;
  handle_page_command(h, cmd("page.copy_url"));
  h.answer(R"({"selection":"s"})");
  EXPECT_EQ(toast_text(h), "Couldn't copy this page.|error");
}

TEST(PageCommands, MutePrintAndLinkHints) {
  FakeHost h;
  h.add(1, "https://a.test/");
  h.active = 1;
  handle_page_command(h, cmd("page.mute"));
  EXPECT_TRUE(h.tabs[1].muted);
  EXPECT_EQ(toast_text(h), "Tab muted.|info");
  handle_page_command(h, cmd("page.mute"));
  EXPECT_FALSE(h.tabs[1].muted);
  EXPECT_EQ(toast_text(h), "Tab sound on.|info");
  handle_page_command(h, cmd("page.print"));
  EXPECT_EQ(h.printed, 1);
  h.print_fails = true;
  handle_page_command(h, cmd("page.print"));
  EXPECT_EQ(toast_text(h), "Couldn't open the print dialog.|error");
  handle_page_command(h, cmd("page.follow_links"));
  ASSERT_FALSE(h.runs.empty());
  EXPECT_FALSE(h.runs.back().done) << "link hints run without a result";
  // The hints read the letters in the page, so the page gets the keyboard, wherever it was.
  EXPECT_EQ(h.focused_pages, std::vector<TabId>{1});
}

TEST(PageTools, RoutesEachNamespaceAndForgetsClosedTabs) {
  FakeHost h;
  h.add(1, "https://a.test/");
  h.active = 1;
  struct NoEmulation : EmulationHost {
    bool headless() const override { return true; }
    std::optional<TabId> active_tab() const override { return 1; }
    bool has_view(TabId) const override { return true; }
    void set_user_agent(TabId, std::optional<std::string_view>) override {}
    bool show_instance_of(TabId) override { return true; }
    void activate_tab(TabId) override {}
    void post_to_chrome(base::json) override {}
    void apply_headless_frame(uint32_t, uint32_t) override {}
  } emulation_host;
  app::PerfSampler sampler([](app::PerfSample) { return true; });
  PageTools tools(h, emulation_host, sampler);
  EXPECT_TRUE(tools.handle_command("page", cmd("page.print")));
  EXPECT_TRUE(tools.handle_command("find", {{"cmd", "find.query"}, {"text", "x"}}));
  EXPECT_TRUE(tools.handle_command("responsive", {{"cmd", "responsive.emulate"}, {"agent", "ipad"}}));
  EXPECT_FALSE(tools.handle_command("perf", cmd("perf.nothing")));
  EXPECT_FALSE(tools.handle_command("zoom", cmd("zoom.step")));
  EXPECT_NE(tools.find().state(1), nullptr);
  EXPECT_EQ(tools.emulation().tabs_with_custom_agent().size(), 1u);
  tools.forget_tab(1);
  EXPECT_EQ(tools.find().state(1), nullptr);
  EXPECT_TRUE(tools.emulation().tabs_with_custom_agent().empty());
  tools.post_perf_report(app::PerfSample{});
  EXPECT_EQ(h.messages.back()["type"], "perf");
}

}  // namespace
}  // namespace quorvel::pagetools
