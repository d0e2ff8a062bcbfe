/*
 * Turns one JSON message from the chrome into a call. dispatch_ui_message picks the route by the
 * command's name: a name with a dot goes by its namespace, "settings" has its own handler, and
 * other names are decoded for handle_ui_command. That carries out ready, clock, viewport and
 * overlay itself and passes the rest to the ui_command slot, which chain_ui_command extends. A
 * command with no handler is logged and dropped.
 */
#include "shell/core/dispatcher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/connection_log.h"
#include "chrome/startup_trace.h"
#include "chrome/ui_command.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/chrome_ready.h"
#include "shell/core/day_counters.h"
#include "shell/core/instance_access.h"
#include "shell/core/page_still.h"
#include "shell/core/profile_windows.h"
#include "shell/core/shell_helpers.h"

namespace quorvel::shell {
namespace {

constexpr int32_t kMaxClockOffsetMin = 840;

bool known_namespace(std::string_view ns) {
  return std::ranges::find(kCommandNamespaces, ns) != kCommandNamespaces.end();
}

void line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// Gives an empty string when there is no text `cmd`, so a command of any shape can be logged.
std::string cmd_text(const base::json& command) {
  if (!command.is_object()) return {};
  auto it = command.find("cmd");
  return it != command.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void not_available(const base::json& command) { log_ignored_ui_command(command); }

// The bare commands the shell carries out itself; the rest go to the chrome-command handler.
void handle_ui_command(BrowserContext& ctx, const chrome::UiCommand& command, base::json& raw) {
  if (std::holds_alternative<chrome::ui::Ready>(command)) {
    chrome::startup_trace_mark("chrome-ready");
    // Posted first, because the panel request and the chrome_ready handler have to come after the
    // init message.
    post_init_message(ctx, false);
    if (ctx.reopen_language_settings) {
      ctx.reopen_language_settings = false;
      post_to_chrome(ctx, base::json{{"type", "panel.open"}, {"panel", "settings"}, {"section", "language"}});
    }
    if (ctx.handlers.chrome_ready) ctx.handlers.chrome_ready(ctx);
    refresh_today_all_tabs(ctx);
    post_provider_key_state(ctx);
    return;
  }
  if (auto* clock = std::get_if<chrome::ui::Clock>(&command)) {
    // Held within 14 hours either way, so 900 becomes 840. The panels are refreshed because a new
    // offset can change the local day.
    ctx.clock_offset_min = std::clamp(clock->offset_min, -kMaxClockOffsetMin, kMaxClockOffsetMin);
    refresh_today_all_tabs(ctx);
    return;
  }
  if (auto* v = std::get_if<chrome::ui::Viewport>(&command)) {
    // A headless agent browser sizes its page area itself; a non-finite rectangle is no layout.
    if (ctx.headless) return;
    if (!std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->width) || !std::isfinite(v->height)) return;
    // The stored area is at least 1 by 1, but usability goes by the reported size: 0 by 600 is
    // stored as 1 by 600 and marked not usable.
    ctx.inst->page_area = {v->x, v->y, std::max(v->width, 1.0), std::max(v->height, 1.0)};
    ctx.inst->page_area_usable = v->width >= 1 && v->height >= 1;
    ctx.chrome_reported_page_area = true;
    chrome::startup_trace_mark("page-area");
    if (ctx.handlers.page_area_changed) ctx.handlers.page_area_changed(ctx);
    return;
  }
  if (auto* overlay = std::get_if<chrome::ui::Overlay>(&command)) {
    // Nobody sees a headless chrome: its pop-overs (the first-run tour among them) must not hide the page
    // that an agent reads, sizes and captures.
    if (ctx.headless) return;
    // Pictured before it is hidden: the chrome shows the picture around its overlay.
    if (overlay->open && !ctx.chrome_overlay_open) capture_page_still(ctx);
    // Set after the test above, which needs the old value so that a repeated open takes no second
    // picture, and before the handler below, which then sees the new one.
    ctx.chrome_overlay_open = overlay->open;
    if (ctx.handlers.page_area_changed) ctx.handlers.page_area_changed(ctx);
    return;
  }
  if (ctx.handlers.ui_command) {
    ctx.handlers.ui_command(ctx, raw);
    return;
  }
  not_available(raw);
}

}  // namespace

void log_ignored_ui_command(const base::json& command) {
  line("ignored UI command " + loggable_command_name(cmd_text(command)) + ": not available");
}

// Puts `handle` in front of the handlers already chained: the last one added is asked first, and
// true from it ends the search.
void chain_ui_command(BrowserContext& ctx, std::function<bool(BrowserContext&, const chrome::UiCommand&)> handle) {
  ctx.handlers.ui_command = [previous = std::move(ctx.handlers.ui_command), handle = std::move(handle)](
                                BrowserContext& c, base::json& raw) {
    // Decodes a copy, so the earlier handler still gets the whole command. One that does not
    // decode skips `handle` and goes straight there.
    auto decoded = chrome::decode_ui_command(base::json(raw));
    if (decoded && handle(c, *decoded)) return;
    if (previous) previous(c, raw);
    else log_ignored_ui_command(raw);
  };
}

void dispatch_ui_message(BrowserContext& ctx, std::string_view body) {
  base::json command = base::parse_json_or_discarded(body);
  if (command.is_discarded() || !command.is_object()) return line("ignored UI message: not a JSON object");
  auto it = command.find("cmd");
  if (it == command.end() || !it->is_string()) return line("ignored UI message: no command");
  std::string cmd = it->get<std::string>();
  auto dot = cmd.find('.');
  if (dot != std::string::npos) {
    // Only the first dot counts: "net.log.x" has the namespace "net" and is then refused, as it is
    // not "net.log". The view points into `cmd`, which must stay unchanged while it is used.
    std::string_view ns = std::string_view(cmd).substr(0, dot);
    if (!known_namespace(ns) || ns == "account") return not_available(command);
    if (ns == "net") {
      if (cmd != "net.log") return not_available(command);
      post_to_chrome(ctx, app::build_net_log_message());
      return;
    }
    if (ns == "profile") {
      if (cmd != "profile.open") return not_available(command);
      handle_profile_command(ctx, command);
      return;
    }
    // The raw handler gets the text itself, since the parsed object no longer shows a field given
    // twice. An empty slot here falls through to the ordinary handlers.
    if (auto raw = ctx.handlers.raw_namespaces.find(ns); raw != ctx.handlers.raw_namespaces.end() && raw->second) {
      raw->second(ctx, body);
      return;
    }
    auto handler = ctx.handlers.namespaces.find(ns);
    if (handler == ctx.handlers.namespaces.end() || !handler->second) return not_available(command);
    handler->second(ctx, command);
    return;
  }
  if (cmd == "settings") {
    if (!ctx.handlers.settings) return not_available(command);
    ctx.handlers.settings(ctx, command);
    return;
  }
  auto decoded = chrome::decode_ui_command(base::json(command));
  if (!decoded) return line("ignored UI command " + loggable_command_name(cmd) + ": " + decoded.error().to_string());
  // Moving the shown page is the user taking this instance over from an agent's task; what the chrome sends
  // on its own (page area, find, performance samples) is not.
  if (std::holds_alternative<chrome::ui::Navigate>(*decoded) || std::holds_alternative<chrome::ui::Back>(*decoded) ||
      std::holds_alternative<chrome::ui::Forward>(*decoded) || std::holds_alternative<chrome::ui::Reload>(*decoded)) {
    // Reached only once the command has decoded, so a malformed one leaves the ownership as it
    // was.
    clear_task_ownership(ctx);
  }
  handle_ui_command(ctx, *decoded, command);
}

}  // namespace quorvel::shell
