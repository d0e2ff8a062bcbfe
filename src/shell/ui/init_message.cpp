#include "shell/core/agent_access.h"
#include "shell/core/chrome_ready.h"

#include "app/settings.h"
#include "chrome/helpers.h"
#include "chrome/shortcuts.h"
#include "pagetools/responsive.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/services.h"
#include "shell/core/tab_access.h"
#include "shell/core/verdict_access.h"
#include "shell/ui/sidebar_window.h"
#include "tabs/model.h"
#include "tabs/tab_json.h"
#include "url/predicates.h"

namespace quorvel::shell {

namespace {

// The strip as the chrome draws it: active and recent ids, the tabs in strip order, groups, reopen flag.
base::json init_tabs(BrowserContext& ctx) {
  tabs::TabModel* m = tab_model(ctx);
  if (m == nullptr) {
    return {{"active", nullptr}, {"can_reopen", false}, {"groups", base::json::array()},
            {"recent", base::json::array()}, {"tabs", base::json::array()}};
  }
  base::json list = base::json::array();
  for (tabs::TabId id : m->ordered_tab_ids()) {
    if (tabs::Tab* t = m->tab_entry(id)) list.push_back(tabs::tab_json(*t, m->host().is_search_page(t->url), m->site_corrections(*t)));
  }
  return {{"active", m->active_tab ? base::json(*m->active_tab) : base::json(nullptr)},
          {"can_reopen", !m->closed_tabs.empty()},
          {"groups", m->groups_json()},
          {"recent", m->recent_tab_ids()},
          {"tabs", std::move(list)}};
}

std::string init_url(BrowserContext& ctx) {
  tabs::TabModel* m = tab_model(ctx);
  if (m == nullptr || !m->active_tab) return "";
  tabs::Tab* t = m->tab_entry(*m->active_tab);
  return t != nullptr && url::is_http_url(t->url) ? t->url : "";
}

}  // namespace

void post_init_message(BrowserContext& ctx, bool to_sidebar) {
  if (tabs::TabModel* m = tab_model(ctx)) {
    m->icons_sent.clear();
    m->post_tab_icons(m->ordered_tab_ids());
  }
  const app::Settings& s = ctx.inst->app_state.settings;
  base::json settings = base::json::parse(base::dump_compact(app::serialize_settings(s)));
  base::json shortcuts = base::json::parse(base::dump_compact(chrome::shortcuts_json()));
  base::json tours = base::json::object();
  for (const auto& [id, t] : ctx.inst->app_state.tours) tours[id] = {{"status", t.status}, {"version", t.version}};
  base::json init = {
      {"type", "init"},
      {"tours", std::move(tours)},
      {"url", init_url(ctx)},
      {"keys", {{"anthropic", nullptr}, {"openai", nullptr}, {"openrouter", nullptr}, {"vararero", nullptr}}},
      {"platform", kChromePlatform},
      {"features", {{"app_store", false}, {"chatgpt_plan", false}, {"devtools", s.developer_tools},
                    {"safari_import", false}}},
      {"settings", std::move(settings)},
      {"shortcuts", std::move(shortcuts)},
      {"tabs", init_tabs(ctx)},
      {"instances", instances_summary_json(ctx)},
      {"accounts", base::json::object()},
      {"learning", learning_message(ctx)},
      {"agent", agent_status_for_chrome(ctx)},
      {"responsive", pagetools::responsive_init_json(ctx.inst->app_state.responsive)},
  };
  bool start_page = init.at("url").get_ref<const std::string&>().empty();
  post_to_chrome_or_sidebar(ctx, to_sidebar, init);
  // On the new-tab page the chrome puts the caret in the address field: the window's keys go there too.
  if (start_page && !to_sidebar) {
    if (auto& focus = services(ctx).focus_chrome_view) focus();
  }
  // A reloaded main chrome starts in the docked layout: it learns at once when the sidebar has a window.
  if (!to_sidebar) post_layout_state(ctx);
  if (tabs::TabModel* m = tab_model(ctx); m != nullptr && m->active_tab) m->post_page_state(*m->active_tab);
  if (ctx.inst->startup_notice) {
    std::string notice = std::move(*ctx.inst->startup_notice);
    ctx.inst->startup_notice.reset();
    post_toast(ctx, notice, chrome::kToastError);
  }
}

}  // namespace quorvel::shell
