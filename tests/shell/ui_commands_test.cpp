// Tours within their limits, and site controls that answer nothing when no page is shown.
#include <gtest/gtest.h>

#include "app/secrets.h"
#include "platform/keychain.h"
#include "shell/assistants/claude_commands.h"
#include "shell/core/chrome_ready.h"
#include "shell/core/context.h"
#include "shell/core/dispatcher.h"
#include "shell/core/routing.h"
#include "shell/ui/ui_commands.h"

namespace quorvel::shell {
namespace {

// An id of 65 characters is refused and one of 64 is kept. Of the statuses tried, "completed" and
// "dismissed" are kept while "started" is refused, even with a valid id.
TEST(UiCommands, ToursAreKeptOnlyWithinTheirLimits) {
  BrowserContext ctx;
  install_ui_commands(ctx);
  // Each command is serialised and sent through the dispatcher, so its parsing is exercised along
  // with the handler.
  auto send = [&](base::json c) { dispatch_ui_message(ctx, c.dump()); };
  send({{"cmd", "tour"}, {"id", std::string(65, 'a')}, {"version", 1}, {"status", "completed"}});
  send({{"cmd", "tour"}, {"id", "intro"}, {"version", 1}, {"status", "started"}});
  EXPECT_TRUE(ctx.inst->app_state.tours.empty());
  // A refused tour must not ask for a save either; the accepted ones below do.
  EXPECT_FALSE(ctx.inst->state_save.pending());
  send({{"cmd", "tour"}, {"id", std::string(64, 'a')}, {"version", 3}, {"status", "completed"}});
  send({{"cmd", "tour"}, {"id", "intro"}, {"version", 2}, {"status", "dismissed"}});
  ASSERT_EQ(ctx.inst->app_state.tours.size(), 2u);
  EXPECT_EQ(ctx.inst->app_state.tours["intro"].status, "dismissed");
  EXPECT_EQ(ctx.inst->app_state.tours[std::string(64, 'a')].version, 3u);
  EXPECT_TRUE(ctx.inst->state_save.pending());

  send({{"cmd", "site_permissions"}, {"tab", 1}, {"origin", "https://a.test"}, {"req", 4}});
  auto lists = ctx.chrome_queue.borrow();
  EXPECT_TRUE(lists->main.empty());
}

// Reads the main list without clearing it, so a later call returns the earlier messages again. The
// sidebar's list is not looked at.
std::vector<base::json> queued_so_far(BrowserContext& ctx) {
  std::vector<base::json> out;
  auto lists = ctx.chrome_queue.borrow();
  for (const auto& text : lists->main) out.push_back(base::json::parse(text));
  return out;
}

// The clock offset is held within 840 minutes, or 14 hours, either way: 900 becomes 840, -1000
// becomes -840, and 840 itself passes unchanged. No install_ui_commands call is made here, so
// clock and viewport have to work without it.
TEST(UiCommands, ClockIsClampedAndTheViewportKeepsAUsableArea) {
  BrowserContext ctx;
  auto send = [&](base::json c) { dispatch_ui_message(ctx, c.dump()); };
  for (auto [given, kept] : std::vector<std::pair<int, int>>{{900, 840}, {-1000, -840}, {840, 840}, {-300, -300}}) {
    send({{"cmd", "clock"}, {"offset_min", given}});
    EXPECT_EQ(ctx.clock_offset_min, kept) << given;
  }
  int changes = 0;
  ctx.handlers.page_area_changed = [&](BrowserContext&) { ++changes; };
  // A width of 0.5 is stored as 1, but the area is marked unusable. The next command gives exactly
  // 1 by 1 and is usable, so usability can't be judged from the stored size alone.
  send({{"cmd", "viewport"}, {"x", 0}, {"y", 48}, {"width", 0.5}, {"height", 900}});
  EXPECT_EQ(ctx.inst->page_area.width, 1);
  EXPECT_EQ(ctx.inst->page_area.height, 900);
  EXPECT_FALSE(ctx.inst->page_area_usable);
  send({{"cmd", "viewport"}, {"x", 0}, {"y", 48}, {"width", 1}, {"height", 1}});
  EXPECT_TRUE(ctx.inst->page_area_usable);
  // The unusable area was announced too, so the handler ran once for each of the two commands.
  EXPECT_EQ(changes, 2);
  // A headless agent browser keeps the page area it sized itself.
  ctx.headless = true;
  // Neither the stored width nor the change count moves, so the command has no effect on the area
  // and the handler isn't called.
  send({{"cmd", "viewport"}, {"x", 0}, {"y", 0}, {"width", 640}, {"height", 480}});
  EXPECT_EQ(ctx.inst->page_area.width, 1);
  EXPECT_EQ(changes, 2);
}

// Removal is all a provider key store still does; nothing here may reach a keyring.
class NoKeyring final : public platform::KeychainAccess {
 public:
  // One counter serves get, set and remove, so a single check for zero covers them all.
  int calls = 0;
  base::Result<std::optional<std::string>> get(std::string_view, std::string_view) override {
    ++calls;
    return std::nullopt;
  }
  // The comma expression counts the call and then reports success, so a stray write shows up in
  // the counter and not as a failure.
  base::Status set(std::string_view, std::string_view, std::string_view) override { return ++calls, base::Status{}; }
  base::Status remove(std::string_view, std::string_view) override { return ++calls, base::Status{}; }
};

TEST(UiCommands, ProviderKeysOnlyWithinTheirLimits) {
  auto keyring = std::make_shared<NoKeyring>();
  // The keychain is shared by the whole process, so it is replaced before any command is sent and
  // reset to null at the end, keeping this double out of later tests.
  app::set_process_keychain(keyring);
  BrowserContext ctx;
  install_ui_commands(ctx);
  auto send = [&](base::json c) { dispatch_ui_message(ctx, c.dump()); };
  // One character over the limit gets no answer at all, whereas the 4096-character key below is
  // answered with an error.
  send({{"cmd", "set_key"}, {"provider", "openai"}, {"key", std::string(4097, 'k')}});
  EXPECT_TRUE(queued_so_far(ctx).empty());
  send({{"cmd", "set_key"}, {"provider", "mistral"}, {"key", ""}});
  send({{"cmd", "set_key"}, {"provider", "openai"}, {"key", std::string(4096, 'k')}});
  auto out = queued_so_far(ctx);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["type"], "keys");
  EXPECT_EQ(out[0]["error"], "Could not save key: unknown provider");
  EXPECT_EQ(out[0]["keys"], provider_kind_names());
  EXPECT_EQ(out[1]["error"], "Could not save key: Provider API keys are no longer supported; use an installed local model");
  EXPECT_FALSE(out[1].contains("saved"));
  // The whole serialised message is searched, so even a four-character piece of the key in any
  // field would be found.
  EXPECT_EQ(out[1].dump().find("kkkk"), std::string::npos) << "the key never reaches the chrome";
  EXPECT_EQ(keyring->calls, 0);
  app::set_process_keychain(nullptr);
}

TEST(InitMessage, CarriesTheFixedFactsWithKeysInByteOrder) {
  BrowserContext ctx;
  ctx.inst->app_state.tours["intro"] = app::TourProgress{2, "completed"};
  ctx.inst->app_state.settings.developer_tools = true;
  post_init_message(ctx, false);
  auto lists = ctx.chrome_queue.borrow();
  ASSERT_FALSE(lists->main.empty());
  const std::string& text = lists->main.front();
  // Order is checked on the raw text, because the parsed object would not show how the keys were
  // written.
  EXPECT_TRUE(text.starts_with("{\"accounts\":{}")) << text.substr(0, 40);
  auto init = base::json::parse(text);
  EXPECT_EQ(init["type"], "init");
  EXPECT_EQ(init["platform"], "linux");
  EXPECT_EQ(init["features"], (base::json{{"app_store", false}, {"chatgpt_plan", false}, {"devtools", true},
                                          {"safari_import", false}}));
  EXPECT_EQ(init["tours"]["intro"], (base::json{{"status", "completed"}, {"version", 2}}));
  // No tab was opened in this context, so the address is an empty string while the active tab is
  // null.
  EXPECT_EQ(init["url"], "");
  EXPECT_TRUE(init["tabs"]["active"].is_null());
  EXPECT_TRUE(init["keys"]["openai"].is_null());
  EXPECT_EQ(init["learning"]["type"], "learning");
}

// Returns one chrome's messages but clears both lists, so anything waiting for the other chrome is
// lost. Look at the other list first when it matters.
std::vector<base::json> take_list(BrowserContext& ctx, bool sidebar) {
  std::vector<base::json> out;
  auto lists = ctx.chrome_queue.borrow();
  for (const auto& text : sidebar ? lists->sidebar : lists->main) out.push_back(base::json::parse(text));
  lists->main.clear();
  lists->sidebar.clear();
  return out;
}

// A message without a type yields an empty string and is not skipped, so positions match the list
// and the comparisons fail on it.
std::vector<std::string> types_of(const std::vector<base::json>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.value("type", ""));
  return out;
}

// The main chrome's "init" is followed by where the sidebar is; the sidebar window's "ready" gets its own
// "init" and no layout; a start-up notice is shown once.
TEST(InitMessage, EachChromeGetsItsOwnInitAndTheMainOneItsLayout) {
  BrowserContext ctx;
  ctx.inst->startup_notice = "The profile database was damaged.";
  post_init_message(ctx, false);
  auto main = take_list(ctx, false);
  EXPECT_EQ(types_of(main), (std::vector<std::string>{"init", "layout", "toast"}));
  EXPECT_EQ(main[1], (base::json{{"type", "layout"}, {"role", "full"}}));
  EXPECT_EQ(main[2]["level"], "error");
  post_init_message(ctx, false);
  EXPECT_EQ(types_of(take_list(ctx, false)), (std::vector<std::string>{"init", "layout"})) << "the notice is shown once";

  // With the sidebar in its own window, the main chrome's layout role changes from "full" to
  // "frame".
  ctx.sidebar_window_open = true;
  post_init_message(ctx, false);
  EXPECT_EQ(take_list(ctx, false)[1], (base::json{{"type", "layout"}, {"role", "frame"}}));
  // This goes through event routing instead of calling post_init_message, so the path from the
  // sidebar's own command to its reply is covered.
  route_user_event(ctx, BrowserEvent{event::SidebarIpc{R"({"cmd":"ready"})"}});
  {
    // The main list is checked before take_list empties it, and the inner scope ends this borrow
    // before take_list borrows again.
    auto lists = ctx.chrome_queue.borrow();
    EXPECT_TRUE(lists->main.empty()) << "the main chrome gets nothing";
  }
  EXPECT_EQ(types_of(take_list(ctx, true)), (std::vector<std::string>{"init"}));
}

}  // namespace
}  // namespace quorvel::shell
