// What a settings change means for the canvas of the current instance: work stops when the chat plugin
// stops being ready, a new browser theme takes the theme out of the proposed appearance, and an instance
// that never used the canvas is left alone.
#include <gtest/gtest.h>

#include "localai/canvas_host.h"
#include "shell/core/services.h"
#include "shell/localai/shell_canvas_host.h"
#include "shell/ui/settings_command.h"

namespace quorvel::shell {
namespace {

std::vector<base::json> drained(BrowserContext& ctx) {
  std::vector<base::json> out;
  auto lists = ctx.chrome_queue.borrow();
  for (const auto& text : lists->main) out.push_back(base::json::parse(text));
  lists->main.clear();
  return out;
}

void install_plugin(app::Settings& s) {
  app::PluginPackage p;
  p.schema = 1;
  p.id = "qwen-chat";
  p.name = "Qwen chat";
  p.version = "1.0.0";
  p.local_chat = true;
  s.qwen_chat_plugin = p;
  s.qwen_chat_enabled = true;
}

TEST(CanvasAfterSettings, StopsWorkAndReleasesTheThemeOnlyOnTheirChanges) {
  struct Case {
    const char* name;
    void (*change)(app::Settings&);
    bool cancelled;
    bool theme_released;
  } cases[] = {
      {"plugin switched off", [](app::Settings& s) { s.qwen_chat_enabled = false; }, true, false},
      {"plugin removed", [](app::Settings& s) { s.qwen_chat_plugin.reset(); }, true, false},
      {"theme changed", [](app::Settings& s) { s.theme = app::Theme::Moss; }, false, true},
      {"something else", [](app::Settings& s) { s.sleep_tabs = !s.sleep_tabs; }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserContext ctx;
    install_plugin(ctx.inst->app_state.settings);
    auto& state = canvas_host_of(ctx)->canvas_state();
    state.pending_request = base::ordered_json(7);
    state.generation_cancel = localai::new_canvas_flag();
    state.listing_cancel = localai::new_canvas_flag();
    state.layout = base::ordered_json{{"theme", "dark"}, {"width", "wide"}};
    app::Settings before = ctx.inst->app_state.settings;
    c.change(ctx.inst->app_state.settings);
    canvas_after_settings_change(ctx, before);

    EXPECT_EQ(state.generation_cancel->load(), c.cancelled);
    EXPECT_EQ(state.listing_cancel->load(), c.cancelled);
    auto sent = drained(ctx);
    if (c.theme_released) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].value("type", ""), "canvas.appearance");
      EXPECT_FALSE(sent[0].contains("req"));
      EXPECT_EQ(sent[0]["layout"], (base::json{{"width", "wide"}}));
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(state.layout->contains("theme"));
    }
  }
}

TEST(CanvasAfterSettings, TheSettingsCommitReleasesTheTheme) {
  BrowserContext ctx;
  install_plugin(ctx.inst->app_state.settings);
  auto& state = canvas_host_of(ctx)->canvas_state();
  state.layout = base::ordered_json{{"theme", "dark"}};
  app::Settings before = ctx.inst->app_state.settings;
  ctx.inst->app_state.settings.theme = app::Theme::Autumn;
  commit_settings(ctx, before);
  int released = 0;
  for (const auto& m : drained(ctx))
    if (m.value("type", "") == "canvas.appearance") {
      ++released;
      EXPECT_EQ(m["layout"], base::json::object());
    }
  EXPECT_EQ(released, 1);
}

TEST(CanvasAfterSettings, AnInstanceWithoutCanvasGetsNone) {
  BrowserContext ctx;
  app::Settings before = ctx.inst->app_state.settings;
  ctx.inst->app_state.settings.theme = app::Theme::Sakura;
  canvas_after_settings_change(ctx, before);
  EXPECT_EQ(canvas_host_of(ctx, false), nullptr);
  EXPECT_TRUE(drained(ctx).empty());
}

// The echo of "canvas.open" goes to the chrome that shows the canvas pane: the detached sidebar's while
// it has a window of its own, else the main one; never to both.
TEST(CanvasOpenEcho, GoesToTheChromeThatHoldsTheSidebar) {
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached sidebar" : "docked sidebar");
    BrowserContext ctx;
    ctx.sidebar_window_open = detached;
    canvas_host_of(ctx)->post_canvas_open(base::ordered_json(12));
    auto lists = ctx.chrome_queue.borrow();
    const auto& to = detached ? lists->sidebar : lists->main;
    const auto& other = detached ? lists->main : lists->sidebar;
    ASSERT_EQ(to.size(), 1u);
    EXPECT_EQ(to[0], R"({"req":12,"type":"canvas.open"})");
    EXPECT_TRUE(other.empty());
  }
}

}  // namespace
}  // namespace quorvel::shell
