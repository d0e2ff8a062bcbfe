#include "shell/ui/settings_command.h"

#include <cstdio>

#include "app/net_policy.h"
#include "chrome/language.h"
#include "chrome/locale.h"
#include "chrome/page_view_factory.h"
#include "shell/core/agent_access.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/glue.h"
#include "shell/core/instance_access.h"
#include "shell/core/services.h"
#include "shell/core/tab_access.h"
#include "shell/core/timers.h"
#include "shell/core/verdict_access.h"
#include "shell/core/webkit_page_view.h"
#include "store/db_thread.h"
#include "store/page_text.h"
#include "tabs/model.h"
#include "verdict/tab_verdict.h"

namespace quorvel::shell {
namespace {

bool slot_ok(const std::optional<app::PluginPackage>& p, std::string_view id) {
  return p && p->id == id && app::is_valid_package(*p);
}

webview::WebView* native_view(tabs::Tab& tab) {
  auto* view = dynamic_cast<WebKitPageView*>(tab.webview.get());
  return view == nullptr ? nullptr : &view->native();
}

void for_every_tab(tabs::TabModel& m, const std::function<void(tabs::Tab&)>& fn) {
  for (tabs::TabId id : m.ordered_tab_ids()) {
    if (tabs::Tab* t = m.tab_entry(id)) fn(*t);
  }
}

}  // namespace

void handle_settings_command(BrowserContext& ctx, const base::json& command) {
  if (!command.is_object()) return;
  app::Settings& settings = ctx.inst->app_state.settings;
  const app::Settings previous = settings;
  app::SettingsChecks checks{chrome::supported_languages()};
  settings = app::apply_settings_members(settings, base::ordered_json::parse(command.dump()), checks);
  commit_settings(ctx, previous);
  // A language chosen in the settings panel reloads the chrome in it; the panel asks ("reopen") to be shown
  // again at that choice once the chrome is ready, so the user keeps their place.
  auto reopen = command.find("reopen");
  if (settings.interface_language != previous.interface_language && reopen != command.end() && *reopen == "settings")
    ctx.reopen_language_settings = true;
}

base::Status apply_plugin_package(BrowserContext& ctx, const app::PluginPackage& p) {
  // Only a package that passes its own id's rule is stored: one that failed it would land in a slot the
  // commit then empties, removing whatever package was installed there.
  if (!app::is_valid_package(p)) return base::fail("plugin package " + p.id + " is not valid");
  app::Settings& s = ctx.inst->app_state.settings;
  const app::Settings previous = s;
  if (p.id == app::kQwenChatPluginId) {
    s.qwen_chat_plugin = p;
    s.qwen_chat_enabled = false;
  } else if (p.id == app::kCodingSessionPluginId) {
    s.coding_session_plugin = p;
  } else {
    s.browser_plugin = p;
    s.streaming_mode = false;
    s.streaming_cover = true;
  }
  commit_settings(ctx, previous);
  return {};
}

void commit_settings(BrowserContext& ctx, const app::Settings& previous) {
  app::Settings& s = ctx.inst->app_state.settings;
  // The validity rule of each slot is the settings checker's; a package that fails it is removed whole.
  if (s.browser_plugin && !slot_ok(s.browser_plugin, app::kStreamingPluginId)) s.browser_plugin.reset();
  if (!slot_ok(s.qwen_chat_plugin, app::kQwenChatPluginId)) {
    s.qwen_chat_plugin.reset();
    s.qwen_chat_enabled = false;
  }
  if (s.coding_session_plugin && !slot_ok(s.coding_session_plugin, app::kCodingSessionPluginId)) {
    s.coding_session_plugin.reset();
  }
  if (!previous.streaming_mode && s.streaming_mode) s.streaming_cover = true;
  arm_ui_timer(ctx);
  apply_settings_everywhere(ctx, previous);
  post_to_chrome(ctx, base::json{{"type", "settings"}, {"settings", base::json::parse(app::serialize_settings(s).dump())}});
}

void apply_settings_everywhere(BrowserContext& ctx, const app::Settings& previous) {
  const app::Settings& s = ctx.inst->app_state.settings;
  tabs::TabModel* m = tab_model(ctx);

  if (s.interface_language != previous.interface_language) {
    chrome::system_locale_candidates(s.interface_language);
    if (auto& rebuild = services(ctx).language_changed) rebuild(ctx);
  }
  if (m != nullptr && s.interface_language != previous.interface_language) {
    // New-tab pages are rendered in the interface language: show them again.
    for_every_tab(*m, [&](tabs::Tab& t) {
      if (t.url.empty() && !t.loading && t.webview) t.webview->load_html(m->host().render_new_tab_page(t.is_private));
    });
  }
  if (m != nullptr && (s.performance_mode != previous.performance_mode || s.sleep_tabs != previous.sleep_tabs ||
                       s.sleep_after_minutes != previous.sleep_after_minutes)) {
    for (tabs::TabId id : m->ordered_tab_ids()) {
      if (id != m->active_tab) m->arm_rest_timers(id);
    }
  }
  const bool history_off = previous.history_enabled && !s.history_enabled;
  if (history_off) {
    if (auto store = current_data_store(ctx)) clear_website_data(*store);
  }
  if (ctx.inst->db && (history_off || (previous.content_search && (!s.content_search || !s.history_enabled)))) {
    store::clear_page_text_job(*ctx.inst->db);
    store::spawn_db_truncate_thread(*ctx.inst->db);
  }
  if (s.learn_from_corrections != previous.learn_from_corrections) learning_snapshot(ctx);
  recompute_local_only(ctx);
  if (m != nullptr && (s.ormik_auto != previous.ormik_auto || s.local_only != previous.local_only)) {
    if (verdict::TabVerdictState* state = verdict_state(ctx)) {
      for (tabs::TabId id : m->ordered_tab_ids()) {
        state->prepare_ormik_state(id);
        verdict::refresh_tab_verdict(*state, id);
      }
    }
  }
  if (m != nullptr) {
    set_page_devtools(ctx, s.developer_tools);
    if (s.developer_tools != previous.developer_tools) {
      for_every_tab(*m, [&](tabs::Tab& t) {
        webview::WebView* view = native_view(t);
        if (view == nullptr) return;
        if (!s.developer_tools) (void)view->close_devtools();
        (void)view->set_devtools_enabled(s.developer_tools);
      });
    }
    m->host().update_window_title();
  }
  // The AI filter turned on holds every page it judges again, the sites seen anyway in this run included.
  if (m != nullptr && s.block_ai && !previous.block_ai) m->shown_hosts.clear();
  verdicts_after_settings(ctx, previous);
  canvas_after_settings_change(ctx, previous);
  session_after_settings_change(ctx, previous);
  update_settings_changed(ctx, previous);
  if (s.assistant_access != previous.assistant_access ||
      s.assistant_sensitive_access != previous.assistant_sensitive_access) {
    apply_agent_access(ctx);
  }
  personal_scripts_after_settings(ctx, previous);
}

}  // namespace quorvel::shell
