#include "shell/localai/shell_canvas_host.h"

#include <gtk/gtk.h>

#include "app/state_file.h"
#include "localai/canvas_commands.h"
#include "localai/qwen_plugin.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/dispatch_entry.h"
#include "shell/core/services.h"
#include "shell/core/tab_access.h"
#include "tabs/model.h"

namespace quorvel::shell {

const app::Settings& ShellCanvasHost::settings() const { return ctx_.inst->app_state.settings; }

void ShellCanvasHost::post_to_chrome(base::ordered_json message) { shell::post_to_chrome(ctx_, message); }

base::Status ShellCanvasHost::store_canvas_layout(const std::optional<base::ordered_json>& layout) {
  if (layout)
    if (auto checked = app::parse_canvas_layout(*layout); !checked) return checked;
  auto& settings = ctx_.inst->app_state.settings;
  auto old = settings.canvas_layout;
  settings.canvas_layout = layout;
  // Saved now rather than later: the canvas tells the user the default was saved.
  if (auto saved = app::save_state_file(ctx_.inst->app_state); !saved) {
    settings.canvas_layout = std::move(old);
    return saved;
  }
  base::ordered_json message = {{"type", "settings"}, {"settings", app::serialize_settings(settings)}};
  shell::post_to_chrome(ctx_, message);
  return {};
}

void ShellCanvasHost::post_canvas_open(const base::ordered_json& req) {
  // The canvas pane is in the sidebar: in its own window's chrome while it has one.
  const bool detached = ctx_.sidebar_window_open;
  base::json message = {{"req", base::json::parse(base::dump_compact(req))}, {"type", "canvas.open"}};
  shell::post_to_chrome_or_sidebar(ctx_, detached, message);
  auto& svc = services(ctx_);
  GtkWindow* window = svc.main_window ? svc.main_window() : nullptr;
  bool visible = window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window)) &&
                 ctx_.current_instance == ctx_.visible_instance;
  // The keyboard goes to the chrome where the canvas pane is: the page's view holding it would leave the
  // pane's prompt out of reach of the keys.
  auto& focus = detached ? svc.focus_sidebar_chrome_view : svc.focus_chrome_view;
  if (visible && focus) focus();
}

std::optional<bool> ShellCanvasHost::active_tab_private() const {
  tabs::TabModel* model = tab_model(ctx_);
  if (model == nullptr || !model->active_tab) return std::nullopt;
  return model->tab_is_private(*model->active_tab);
}

localai::CanvasPoster ShellCanvasHost::instance_task_poster() {
  // Bound to this instance: the result runs with it current, even when the user has moved to another.
  EventProxy proxy = ctx_.inst->event_proxy;
  uint64_t instance = instance_;
  return [proxy, instance](localai::CanvasTask task) {
    return post_task_to_main(proxy, [instance, task = std::move(task)](BrowserContext& c) {
      run_in_instance(c, instance, [&] {
        if (ShellCanvasHost* host = canvas_host_of(c)) task(*host);
      });
    });
  };
}

ShellCanvasHost* canvas_host_of(BrowserContext& ctx, bool make) {
  if (!ctx.inst->services) {
    if (!make) return nullptr;
    ctx.inst->services = std::make_shared<InstanceServices>();
  }
  auto& slot = ctx.inst->services->canvas_host;
  if (!slot && make) slot = std::make_unique<ShellCanvasHost>(ctx, ctx.current_instance);
  return slot.get();
}

void install_canvas_commands(BrowserContext& ctx) {
  ctx.handlers.namespaces["canvas"] = [](BrowserContext& c, base::json& command) {
    localai::handle_canvas_message(*canvas_host_of(c), command);
  };
  // An instance being left stops its canvas generation and model listing.
  services(ctx).calls.stop_instance_work = [](BrowserContext& c) {
    if (ShellCanvasHost* host = canvas_host_of(c, false)) localai::cancel_canvas_work(host->canvas_state());
  };
}

void canvas_after_settings_change(BrowserContext& ctx, const app::Settings& before) {
  ShellCanvasHost* host = canvas_host_of(ctx, false);
  if (host == nullptr) return;  // no canvas has run in this instance
  const auto& now = ctx.inst->app_state.settings;
  if (localai::qwen_chat_plugin_ready(before) && !localai::qwen_chat_plugin_ready(now))
    localai::cancel_canvas_work(host->canvas_state());
  if (before.theme != now.theme)
    if (auto message = localai::release_canvas_appearance_field(host->canvas_state(), "theme", now.canvas_layout))
      host->post_to_chrome(std::move(*message));
}

}  // namespace quorvel::shell
