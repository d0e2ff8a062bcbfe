#include "shell/tabs/tabs_wiring.h"

#include <cmath>
#include <cstdio>

#include "app/settings.h"
#include "base/time.h"
#include "chrome/address_text.h"
#include "chrome/language.h"
#include "chrome/new_tab_page.h"
#include "chrome/page_init_scripts.h"
#include "chrome/page_view_factory.h"
#include "chrome/page_view_handlers.h"
#include "chrome/shortcuts.h"
#include "chrome/start_layout.h"
#include "chrome/startup_trace.h"
#include "chrome/ui_command.h"
#include "library/history_recorder.h"
#include "library/history_url.h"
#include "library/library.h"
#include "library/page_scripts.h"
#include "pagetools/page_tools.h"
#include "shell/core/agent_access.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/day_counters.h"
#include "shell/core/dispatcher.h"
#include "shell/core/instance_access.h"
#include "shell/core/library_access.h"
#include "shell/core/page_tools_access.h"
#include "shell/core/personal_access.h"
#include "shell/core/services.h"
#include "shell/core/shell_helpers.h"
#include "shell/core/timers.h"
#include "shell/core/verdict_access.h"
#include "shell/core/webkit_page_view.h"
#include "shell/tabs/shell_session.h"
#include "shell/tabs/tab_queries.h"
#include "store/corrections.h"
#include "store/favicons.h"
#include "store/history.h"
#include "store/page_text.h"
#include "store/stored_values.h"
#include "tabs/model.h"
#include "tabs/navigate.h"
#include "tabs/tab_commands.h"
#include "url/predicates.h"
#include "verdict/correction_index.h"
#include "verdict/page_scripts.h"
#include "verdict/scan_pool.h"
#include "verdict/search_page.h"
#include "verdict/serp_labels.h"
#include "verdict/tab_registry.h"
#include "verdict/tab_verdict.h"
#include "webview/native.h"

namespace quorvel::shell {
namespace {

void record_title(BrowserContext& ctx, tabs::TabModel& m, tabs::TabId id);
// Writes the tab's latest title to history when its check is due (see `TitleHistoryMemory`).
void record_title_when_due(BrowserContext& ctx, tabs::TabId id);
chrome::TitleHistoryMemory& title_memory();

// Page-view reports become events and tasks of the instance that owns the view.
class ShellPageEvents final : public chrome::PageViewEvents {
 public:
  explicit ShellPageEvents(EventProxy proxy) : proxy_(std::move(proxy)) {}

  void page_load(chrome::TabId tab, uint8_t code, const std::string& url) override {
    proxy_.post(BrowserEvent{event::PageLoad{url, tab, code}});
  }
  bool load_may_be_held(chrome::TabId tab, const std::string& url) override {
    return !may_be_held || may_be_held(tab, url);
  }
  void page_ipc(chrome::TabId tab, const std::string& frame_url, std::string body) override {
    proxy_.post(BrowserEvent{event::PageIpc{frame_url, std::move(body), tab}});
  }
  void page_shortcut(chrome::TabId tab, uint8_t action, uint8_t index) override {
    proxy_.post(BrowserEvent{event::PageShortcut{tab, action, index}});
  }
  void page_key_shortcut(chrome::TabId tab, uint8_t action, uint8_t index) override {
    proxy_.post(BrowserEvent{event::PageShortcut{tab, action, index, true}});
  }
  void response_headers(chrome::TabId tab, std::string origin, chrome::HeaderPairs headers) override {
    task([tab, origin = std::move(origin), headers = std::move(headers)](tabs::TabModel& m) mutable {
      tabs::Tab* t = m.tab_entry(tab);
      if (t != nullptr) tabs::remember_origin_record(t->origin_records, tabs::OriginRecord{origin, std::move(headers)});
    });
  }
  void page_title(chrome::TabId tab, std::string title) override {
    post_task_to_main(proxy_, [tab, title = std::move(title)](BrowserContext& c) {
      if (auto* m = tab_model(c)) {
        m->set_tab_title(tab, title);
        // Written at once, and then at most once a second while the page keeps retitling itself.
        const tabs::Tab* t = m->tab_entry(tab);
        if (t && title_memory().title_changed(tab, t->url)) record_title(c, *m, tab);
      }
    });
  }
  void page_uri(chrome::TabId tab, const std::string& address) override {
    task([tab, address](tabs::TabModel& m) { m.on_view_address(tab, address); });
  }
  void close_requested(chrome::TabId tab) override {
    task([tab](tabs::TabModel& m) { m.close_tab(tab); });
  }
  void open_link_in_new_tab(chrome::TabId, const std::string& url) override {
    task([url](tabs::TabModel& m) { m.open_url(url, tabs::OpenDisposition::NewBackgroundTab, tabs::NavTransition::Link); });
  }
  void open_link_in_private_tab(chrome::TabId, const std::string& url) override {
    task([url](tabs::TabModel& m) { m.open_url(url, tabs::OpenDisposition::NewPrivateTab, tabs::NavTransition::Link); });
  }
  void popups_waiting(uint64_t instance) override;
  void popup_blocked(chrome::TabId opener) override;
  void too_many_tabs() override {
    task([](tabs::TabModel& m) {
      m.host().post_to_chrome(base::json{{"type", "toast"}, {"text", "Too many tabs open"}, {"level", "error"}});
    });
  }
  void download_started(chrome::PageDownloadStarted d) override {
    post_task_to_main(proxy_, [d = std::move(d)](BrowserContext& c) { record_download_start(c, d); });
  }
  void download_finished(std::string url, std::optional<std::filesystem::path> path, uint64_t instance, bool ok,
                         webview::DownloadId id) override {
    post_task_to_main(proxy_, [=](BrowserContext& c) { record_download_finish(c, instance, url, path, ok, id); });
  }

  void task(std::function<void(tabs::TabModel&)> work) {
    post_task_to_main(proxy_, [work = std::move(work)](BrowserContext& c) {
      if (auto* m = tab_model(c)) work(*m);
    });
  }
  EventProxy proxy_;
  // The instance's tab model answers it; unset, every load may be held.
  std::function<bool(chrome::TabId, const std::string&)> may_be_held;
  std::function<void(chrome::TabId, bool)> address_now;
  void keyboard_to_address_now(chrome::TabId tab, bool clear) override {
    if (address_now) address_now(tab, clear);
  }
  std::function<bool()> leave_fullscreen_window;
  bool leave_fullscreen() override { return leave_fullscreen_window && leave_fullscreen_window(); }
  std::function<bool(chrome::TabId)> may_go_fullscreen;
  bool page_may_go_fullscreen(chrome::TabId tab) override { return may_go_fullscreen && may_go_fullscreen(tab); }
};

// A page's title goes into history once per (address, title) of the tab, for ordinary tabs while history is
// on.
chrome::TitleHistoryMemory& title_memory() {
  static chrome::TitleHistoryMemory memory;
  return memory;
}

void record_title_when_due(BrowserContext& ctx, tabs::TabId id) {
  arm_timer(ctx, chrome::TitleHistoryMemory::kTitleWriteGap, [id](BrowserContext& c) {
    if (!title_memory().title_due(id)) return;
    if (auto* m = tab_model(c)) record_title(c, *m, id);
    record_title_when_due(c, id);
  });
}


void record_title(BrowserContext& ctx, tabs::TabModel& m, tabs::TabId id) {
  tabs::Tab* tab = m.tab_entry(id);
  if (tab == nullptr || tab->is_private || tab->title.empty() || !ctx.inst->db ||
      !ctx.inst->app_state.settings.history_enabled) {
    return;
  }
  auto form = library::normalize_history_url(tab->url);
  if (!form || !title_memory().should_send(id, form->url, tab->title)) return;
  store::update_title_job(*ctx.inst->db, form->url, store::join_words(tab->title));
  if (title_memory().title_written(id, tab->url)) record_title_when_due(ctx, id);
}

}  // namespace

library::Transition visit_transition(tabs::NavTransition t) {
  switch (t) {
    case tabs::NavTransition::Typed: return library::Transition::Typed;
    case tabs::NavTransition::Bookmark: return library::Transition::Bookmark;
    case tabs::NavTransition::History: return library::Transition::History;
    // A workspace's pages are put back, as a restored session's are: the user visited none of them now.
    case tabs::NavTransition::Restored:
    case tabs::NavTransition::Workspace: return library::Transition::Restore;
    case tabs::NavTransition::Reload: return library::Transition::Reload;
    default: return library::Transition::Link;
  }
}

void forget_recent_titles() { title_memory() = {}; }

// The tab model of one instance with everything it is wired to.
struct TabsWiring final : tabs::TabsHost, chrome::PageTabHost {
  TabsWiring(BrowserContext& c, uint64_t inst, webview::Window w)
      : ctx(c), instance(inst), window(std::move(w)) {}

  BrowserContext& ctx;
  uint64_t instance;
  std::shared_ptr<chrome::PageViewFactory> factory;
  std::shared_ptr<ShellPageEvents> events;
  std::unique_ptr<tabs::TabModel> model;
  webview::Window window;

  // --- tabs::TabsHost (post_to_chrome also serves chrome::PageTabHost) ---
  void post_to_chrome(base::json message) override { shell::post_to_chrome(ctx, message); }
  void post_text_to_chrome(std::string_view type, std::string text) override {
    shell::post_text_to_chrome(ctx, type, std::move(text));
  }
  uint64_t next_sequence() override { return shell::next_sequence(ctx); }
  bool instance_visible() override { return ctx.current_instance == ctx.visible_instance; }
  bool headless() override { return ctx.headless; }
  const app::Settings& settings() override { return ctx.inst->app_state.settings; }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void leave_page_fullscreen() override {
    if (window.is_fullscreen() && !window.page_fullscreen_site().empty()) window.toggle_fullscreen();
  }

  base::Result<std::unique_ptr<tabs::PageView>> build_page_view(const tabs::PageViewRequest& r) override {
    if (auto area = model != nullptr ? model->view_area() : page_area()) {
      factory->page_area = webview::ViewBounds{webview::LogicalPoint{area->x, area->y},
                                               webview::LogicalSize{area->width, area->height}};
    }
    chrome::PageContent content = r.url ? chrome::PageContent::address(*r.url) : chrome::PageContent::new_tab_page();
    // An instance not on screen (restored at start-up, or an agent's) builds its views hidden: one the
    // window showed would lie over the chrome and take the clicks meant for it.
    auto view = chrome::build_page_webview(factory, r.tab, r.is_private, r.background || !instance_visible(), content,
                                           std::nullopt, /*owner_takes_load_start=*/true);
    if (!view) return std::unexpected(view.error());
    if (r.zoom != 1.0) (void)view->set_zoom(r.zoom);
    return std::unique_ptr<tabs::PageView>(std::make_unique<WebKitPageView>(std::move(*view)));
  }
  std::string render_new_tab_page(bool is_private) override { return chrome::render_new_tab_page(is_private); }
  void page_finished(tabs::TabId tab) override { personal_scripts_on_load(ctx, tab); }
  void release_private_session() override { factory->release_private_store(); }
  void store_tab_count(std::size_t count) override {
    factory->set_open_tabs(count);
    // The shell's routing table follows the model: which tabs exist here and which are awake.
    ctx.inst->tabs.clear();
    for (const auto& [id, tab] : model->tabs) ctx.inst->tabs[id] = Tab{tab->webview != nullptr};
  }
  std::optional<tabs::PageRect> page_area() override {
    const auto& a = ctx.inst->page_area;
    if (!ctx.inst->page_area_usable) return std::nullopt;
    return tabs::PageRect{a.x, a.y, a.width, a.height};
  }
  std::optional<tabs::PageRect> foreseen_page_area() override {
    // Only until the chrome's first report, for the window it lays out (a headless browser sizes its own).
    if (ctx.headless || ctx.chrome_reported_page_area || !instance_visible() || ctx.content_width <= 0) return std::nullopt;
    auto area = chrome::foreseen_page_area(ctx.content_width, ctx.content_height, settings(),
                                           chrome::current_interface_language());
    if (!area) return std::nullopt;
    return tabs::PageRect{area->x, area->y, area->width, area->height};
  }
  bool chrome_overlay_open() override { return ctx.chrome_overlay_open; }
  void record_visit(tabs::TabId tab, const std::string& url, tabs::NavTransition t, bool is_private) override {
    // The instance's one recorder: clearing history resets it, so a revisit is recorded again.
    library_of(ctx).recorder().record_visit(library::VisitEvent{tab, url, visit_transition(t), is_private, std::nullopt});
  }
  bool store_site_zoom(std::string host, double level) override {
    if (!ctx.inst->db) return false;
    store::set_site_zoom_job(*ctx.inst->db, std::move(host), level);
    return true;
  }
  bool read_site_zoom(std::string host,
                      std::move_only_function<void(tabs::TabModel&, base::Result<std::optional<double>>)> done) override {
    if (!ctx.inst->db) return false;
    auto shared = std::make_shared<decltype(done)>(std::move(done));
    store::read_site_zoom_job(*ctx.inst->db, host, store::ZoomRequestContext{host, 0, 0},
                              [shared](store::ContextRef c, store::ZoomRequestContext,
                                       base::Result<std::optional<double>> r) {
                                if (auto* m = tab_model(c.get())) (*shared)(*m, std::move(r));
                              });
    return true;
  }
  bool store_page_text(std::string url, std::string text) override {
    if (!ctx.inst->db) return false;
    store::store_page_text_job(*ctx.inst->db, std::move(url), std::move(text));
    return true;
  }
  bool hand_to_scan_pool(tabs::TabId tab, tabs::PageSnapshot snapshot,
                         std::vector<std::pair<std::string, std::string>> headers, uint64_t token,
                         uint64_t load_gen) override {
    verdict::ScanPool* pool = scan_pool(ctx);
    if (pool == nullptr) return false;
    verdict::ScanJob job;
    job.input = {std::move(snapshot.url), std::move(snapshot.html), std::move(snapshot.resources), std::move(headers),
                 std::move(snapshot.text), snapshot.partial, std::move(snapshot.rendered)};
    if (snapshot.framed) {
      tabs::FramedDocument& framed = *snapshot.framed;
      // The frame's own response headers are not known here: its HTML and files speak for it.
      job.framed = analysis::PageInput{std::move(framed.url), std::move(framed.html), std::move(framed.resources), {},
                                       std::move(framed.text), framed.partial, {}};
    }
    job.ticket = token;
    job.sign_in = snapshot.sign_in;
    return pool->submit_scan_job(tab, std::move(job), load_gen);
  }
  bool store_favicon(std::string host, std::string data_url) override {
    if (!ctx.inst->db) return false;
    store::store_favicon_job(*ctx.inst->db, std::move(host), std::move(data_url));
    return true;
  }
  bool read_favicon(std::string host,
                    std::move_only_function<void(tabs::TabModel&, base::Result<std::optional<std::string>>)> done) override {
    if (!ctx.inst->db) return false;
    auto shared = std::make_shared<decltype(done)>(std::move(done));
    store::load_favicon_job(*ctx.inst->db, std::move(host), 0,
                            [shared](store::ContextRef c, std::string, uint64_t, base::Result<std::optional<std::string>> r) {
                              if (auto* m = tab_model(c.get())) (*shared)(*m, std::move(r));
                            });
    return true;
  }
  const verdict::SiteRuleHosts& site_rule_hosts() override { return ctx.inst->site_rule_hosts; }
  void post_site_state(tabs::TabId tab) override { shell::post_site_state(ctx, tab); }
  void arm_timer(std::chrono::nanoseconds delay, tabs::ModelTask task) override {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
    auto shared = std::make_shared<tabs::ModelTask>(std::move(task));
    shell::arm_timer(ctx, ms, [shared](BrowserContext& c) {
      if (auto* m = tab_model(c)) (*shared)(*m);
    });
  }
  void post_task(tabs::ModelTask task) override {
    auto shared = std::make_shared<tabs::ModelTask>(std::move(task));
    post_task_to_main(ctx.inst->event_proxy.for_instance(instance), [shared](BrowserContext& c) {
      if (auto* m = tab_model(c)) (*shared)(*m);
    });
  }
  bool agent_session_active() override { return shell::agent_session_active(ctx); }
  bool agent_works_in_tab(tabs::TabId tab) override { return shell::agent_works_in_tab(ctx, tab); }
  void tab_closing_for_agent(tabs::TabId tab) override { shell::agent_tab_closing(ctx, tab); }
  verdict::HostCorrections host_corrections(std::string_view host) override {
    auto found = ctx.inst->corrections.hosts.find(verdict::normalize_correction_host(host));
    return found == ctx.inst->corrections.hosts.end() ? verdict::HostCorrections{} : found->second;
  }
  const verdict::VerdictMemory* verdict_memory() override { return &ctx.inst->verdict_memory; }
  // Once per navigation and never for a private tab (the day's counter keeps both rules).
  void count_gated_page(tabs::TabId id, bool spoof) override {
    if (model != nullptr) shell::refresh_tab_day(ctx, *model, id, spoof);
  }
  void post_today_stats(tabs::TabId id) override {
    if (model != nullptr) shell::post_today_stats(ctx, *model, id);
  }
  std::optional<base::json> page_report_message(tabs::TabId id) override {
    verdict::TabVerdictState* state = verdict_state(ctx);
    if (state == nullptr) return std::nullopt;
    auto built = verdict::build_report_message(*state, id);
    if (!built) return std::nullopt;
    return std::move(built->message);
  }
  std::optional<base::json> page_serp_message(tabs::TabId id) override {
    return serp_labels_message(ctx, model.get(), id);
  }
  bool app_is_frontmost() override {
    if (window.is_active()) return true;
    auto& detached = services(ctx).sidebar_window_active;
    return detached && detached();
  }
  bool download_in_progress() override { return download_in_progress_anywhere(ctx); }
  void schedule_session_save() override { shell::schedule_session_save(ctx); }
  void update_window_title() override {
    if (!instance_visible()) return;
    std::optional<ActiveTabTitle> active;
    if (model->active_tab) {
      if (tabs::Tab* t = model->tab_entry(*model->active_tab)) active = ActiveTabTitle{t->title, t->url};
    }
    const app::Settings& s = ctx.inst->app_state.settings;
    window.set_title(window_title(active, s.streaming_mode && s.browser_plugin.has_value()));
  }
  // The address field is in the sidebar: in its own window's chrome while it has one.
  void focus_chrome_address() override {
    if (!ctx.sidebar_window_open) return focus_chrome();
    if (model != nullptr && !model->may_take_keyboard()) return;
    if (auto& focus = services(ctx).focus_sidebar_chrome_view) focus();
  }
  bool chrome_typed_on() override {
    auto& view = services(ctx).chrome_web_view;
    webview::WebView* chrome = view ? view() : nullptr;
    return chrome != nullptr && chrome->keys_since_enter() > 0;
  }
  void focus_chrome() override {
    if (model != nullptr && !model->may_take_keyboard()) return;
    if (ctx.sidebar_window_open) {
      GtkWindow* gtk = webview::native::window(window);
      GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gtk));
      bool minimized = surface && GDK_IS_TOPLEVEL(surface) &&
                       (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
      if (gtk_widget_get_visible(GTK_WIDGET(gtk)) && !minimized) window.present();
    }
    if (auto& focus = services(ctx).focus_chrome_view) focus();
    if (ctx.eval_in_chrome) ctx.eval_in_chrome("document.activeElement && document.activeElement.blur && 0");
  }
  void forget_tab(tabs::TabId tab) override {
    if (verdict::ScanPool* pool = scan_pool(ctx)) pool->forget_scan_tab(tab);
    if (auto* tools = page_tools(ctx)) tools->forget_tab(tab);
    knowledge_on_tab_closed(ctx, tab);
  }
  void forget_find_state(tabs::TabId tab) override {
    if (auto* tools = page_tools(ctx)) tools->find().forget(tab);
  }
  void apply_emulation_to_tab(tabs::TabId tab) override {
    if (auto* tools = page_tools(ctx)) tools->emulation().apply_emulation_to_tab(tab);
  }
  void schedule_local_model_check(tabs::TabId tab) override {
    if (verdict::TabVerdictState* state = verdict_state(ctx)) state->schedule_local_model_check(tab, true);
  }
  void cancel_tab_jobs(tabs::TabId tab) override {
    verdict::tab_registry_cancel(tab);
    knowledge_on_load_started(ctx, tab);  // a new page, a close or a failed load: the selection is stale
  }
  bool is_search_page(const std::string& url) override {
    return verdict::recognise_search_page(url) != verdict::SearchEngine::none;
  }
  void startup_trace_mark(std::string_view step) override { chrome::startup_trace_mark(std::string(step)); }

  // --- chrome::PageTabHost ---
  uint64_t current_instance() const override { return ctx.current_instance; }
  bool switch_instance(uint64_t inst) override { return shell::switch_instance(ctx, inst); }
  std::size_t open_tab_count() const override { return model->tabs.size(); }
  bool tab_exists(chrome::TabId tab) const override { return model->tabs.contains(tab); }
  void insert_popup_tab(chrome::PendingPopup popup, std::optional<chrome::TabId> opener, chrome::TabId after) override {
    TabsWiring* here = tab_wiring_of_current();
    if (here == nullptr) return;
    auto tab = std::make_unique<tabs::Tab>(popup.tab, popup.is_private);
    tab->opener = opener;
    tab->webview = std::make_unique<WebKitPageView>(std::move(popup.view));
    tab->pending_transition = tabs::NavTransition::Link2;
    here->model->insert_tab(std::move(tab), tabs::TabPlacement::after_tab(after));
  }
  void activate_tab(chrome::TabId tab) override {
    if (TabsWiring* here = tab_wiring_of_current()) here->model->activate_tab(tab);
  }
  std::optional<std::string> bookmarkable_tab_url(chrome::TabId tab) const override {
    tabs::Tab* t = model->tab_entry(tab);
    if (t == nullptr || !url::is_http_url(t->url)) return std::nullopt;
    return t->url;
  }
  TabsWiring* tab_wiring_of_current() { return ctx.inst->tabs_wiring.get(); }
};

void ShellPageEvents::popups_waiting(uint64_t) {
  post_task_to_main(proxy_, [](BrowserContext& c) {
    if (c.inst->tabs_wiring) chrome::adopt_pending_popups(*c.inst->tabs_wiring->factory, *c.inst->tabs_wiring);
  });
}

void ShellPageEvents::popup_blocked(chrome::TabId opener) {
  post_task_to_main(proxy_, [opener](BrowserContext& c) {
    if (c.inst->tabs_wiring) chrome::popup_blocked_notice(*c.inst->tabs_wiring, opener);
  });
}

void set_page_devtools(BrowserContext& ctx, bool enabled) {
  if (ctx.inst->tabs_wiring && ctx.inst->tabs_wiring->factory) ctx.inst->tabs_wiring->factory->devtools = enabled;
}

tabs::TabModel* tab_model(BrowserContext& ctx) {
  return ctx.inst->tabs_wiring ? ctx.inst->tabs_wiring->model.get() : nullptr;
}

std::optional<webview::DataStore> live_private_store(BrowserContext& ctx) {
  auto& w = ctx.inst->tabs_wiring;
  if (!w || !w->factory || !w->factory->has_private_store()) return std::nullopt;
  return w->factory->private_store();
}

tabs::TabModel* tab_model_of(InstanceState& inst) { return inst.tabs_wiring ? inst.tabs_wiring->model.get() : nullptr; }

namespace {

// The bare commands of tabs; true when handled.
bool handle_tab_ui_command(BrowserContext& ctx, const chrome::UiCommand& command) {
  tabs::TabModel* m = tab_model(ctx);
  if (m == nullptr) return false;
  // The user takes over the active tab from an agent's task.
  if (std::holds_alternative<chrome::ui::Navigate>(command) || std::holds_alternative<chrome::ui::Back>(command) ||
      std::holds_alternative<chrome::ui::Forward>(command) || std::holds_alternative<chrome::ui::Reload>(command)) {
    if (tabs::Tab* active = m->active_tab ? m->tab_entry(*m->active_tab) : nullptr) active->user_adopted = true;
  }
  if (auto* n = std::get_if<chrome::ui::Navigate>(&command)) {
    tabs::navigate_command(*m, n->url, n->where, n->transition);
    return true;
  }
  if (std::holds_alternative<chrome::ui::Back>(command)) {
    if (m->active_tab) m->go_back(*m->active_tab);
    return true;
  }
  if (std::holds_alternative<chrome::ui::Forward>(command)) {
    if (m->active_tab) m->go_forward(*m->active_tab);
    return true;
  }
  if (std::holds_alternative<chrome::ui::Reload>(command)) {
    if (m->active_tab) m->reload_tab(*m->active_tab);
    return true;
  }
  if (std::holds_alternative<chrome::ui::Home>(command)) {
    m->open_url_in_new_tab(tabs::OpenDisposition::CurrentTab);
    return true;
  }
  if (std::holds_alternative<chrome::ui::FocusPage>(command)) {
    m->focus_active_tab();
    return true;
  }
  return false;
}

void handle_zoom_command(BrowserContext& ctx, base::json& command) {
  tabs::TabModel* m = tab_model(ctx);
  std::string op = command.value("op", "");
  if (m == nullptr || command.value("cmd", "") != "zoom.step" || (op != "in" && op != "out" && op != "reset")) {
    log_ignored_ui_command(command);
    return;
  }
  m->zoom_step_command(op == "in" ? tabs::ZoomOp::In : op == "out" ? tabs::ZoomOp::Out : tabs::ZoomOp::Reset);
}

// Shortcuts the page reported, within the tab's rate limit; they take the same way as those pressed in the
// chrome.
void handle_page_shortcut(BrowserContext& ctx, event::PageShortcut& e) {
  tabs::TabModel* m = tab_model(ctx);
  if (m == nullptr) return;
  tabs::Tab* tab = m->tab_entry(e.tab);
  if (tab == nullptr || !tab->shortcut_limiter.allow(std::chrono::steady_clock::now())) return;
  // Only the page on screen has the keyboard: a report from any other tab, or from a view that has lost
  // the focus meanwhile, is not a key press. A key the view's handler took was pressed while it had the
  // keyboard, which its Ctrl+T or Ctrl+L has already handed to the address field by now.
  if (!m->active_tab || *m->active_tab != e.tab || !tab->webview) return;
  if (!e.pressed_in_view && !tab->webview->has_focus()) return;
  run_page_shortcut(ctx, e.tab, static_cast<chrome::ShortcutAction>(e.action), e.index);
}

}  // namespace

void build_instance_tabs(BrowserContext& ctx, webview::Window window, std::optional<webview::DataStoreId> store_id) {
  auto wiring = std::make_shared<TabsWiring>(ctx, ctx.current_instance, window);
  wiring->events = std::make_shared<ShellPageEvents>(ctx.inst->event_proxy.for_instance(ctx.current_instance));
  chrome::PageInitOptions options;
  options.events = wiring->events;
  options.instance = ctx.current_instance;
  options.devtools = ctx.inst->app_state.settings.developer_tools;
  options.next_tab_id = [] { return tabs::take_next_tab_id(); };
  chrome::PageScriptTexts texts = chrome::builtin_page_scripts();
  texts.page_scan = verdict::scan_script_text();
  texts.content_filter = verdict::content_filter_script_text();
  texts.search_labels = verdict::search_results_script_text();
  texts.search_labels_allow_list = verdict::search_results_allow_list();
  texts.highlight_bar = library::highlight_toolbar_script();
  options.texts = texts;
  wiring->factory = chrome::page_init_scripts(window, std::move(options));
  wiring->factory->store_id = std::move(store_id);
  wiring->model = std::make_unique<tabs::TabModel>(*wiring);
  wiring->events->may_be_held = [weak = std::weak_ptr<TabsWiring>(wiring)](chrome::TabId tab, const std::string& url) {
    auto w = weak.lock();
    return !w || !w->model || w->model->load_may_be_held(tab, url);
  };
  // A page's own full screen lets it draw anything over the whole screen, a browser's bar too: refused to
  // a page judged an impersonation or showing a sign-in form, and named in the window's notice otherwise.
  wiring->events->may_go_fullscreen = [weak = std::weak_ptr<TabsWiring>(wiring), window](chrome::TabId tab) mutable {
    auto w = weak.lock();
    if (!w || !w->model) return false;
    auto site = w->model->page_fullscreen_site(tab);
    if (!site) return false;
    window.set_page_fullscreen_site(*site);
    return true;
  };
  // Only the page on screen, holding the keyboard, hands it on; a detached sidebar's field is reached by
  // the shortcut's own way.
  wiring->events->address_now = [&ctx, weak = std::weak_ptr<TabsWiring>(wiring)](chrome::TabId tab, bool clear) {
    auto w = weak.lock();
    if (!w || !w->model || ctx.inst->tabs_wiring != w || ctx.sidebar_window_open || !w->model->may_take_keyboard()) return;
    tabs::Tab* t = w->model->tab_entry(tab);
    if (!w->model->active_tab || *w->model->active_tab != tab || t == nullptr || !t->webview || !t->webview->has_focus()) return;
    if (auto& focus = services(ctx).focus_chrome_view) focus();
    if (ctx.eval_in_chrome)
      ctx.eval_in_chrome(std::string("window.quorvel && window.quorvel.receive({\"type\":\"address.early\",\"clear\":") +
                         (clear ? "true" : "false") + "}); 0");
  };
  wiring->events->leave_fullscreen_window = [window]() mutable {
    if (!window.is_fullscreen()) return false;
    window.toggle_fullscreen();
    return true;
  };
  ctx.inst->tabs_wiring = wiring;
}

std::shared_ptr<chrome::PageViewFactory> page_view_factory(BrowserContext& ctx) {
  return ctx.inst->tabs_wiring ? ctx.inst->tabs_wiring->factory : nullptr;
}

std::optional<webview::Window> tabs_window(BrowserContext& ctx) {
  if (!ctx.inst->tabs_wiring) return std::nullopt;
  return ctx.inst->tabs_wiring->window;
}

void install_tabs(BrowserContext& ctx, webview::Window window) {
  build_instance_tabs(ctx, window, std::nullopt);
  install_tab_queries(ctx);

  ctx.handlers.page_load = [](BrowserContext& c, event::PageLoad& e) {
    if (auto* m = tab_model(c)) m->handle_page_load(e.tab, e.url, e.code);
    if (e.code == tabs::kLoadFinished) agent_page_loaded(c, e.tab);
  };
  ctx.handlers.gate_recheck = [](BrowserContext& c, event::GateRecheck& e) {
    if (auto* m = tab_model(c)) m->gate_recheck(e.tab, e.load_gen);
  };
  ctx.handlers.page_shortcut = handle_page_shortcut;
  for (const char* ns : {"tab", "group"}) {
    ctx.handlers.raw_namespaces[ns] = [](BrowserContext& c, std::string_view body) {
      if (auto* m = tab_model(c)) tabs::dispatch_tab_command(*m, body, [&c] { clear_task_ownership(c); });
    };
  }
  ctx.handlers.namespaces["zoom"] = handle_zoom_command;
  ctx.handlers.namespaces["address"] = [](BrowserContext& c, base::json& command) {
    tabs::TabModel* m = tab_model(c);
    if (m != nullptr && command.value("cmd", "") == "address.engaged") m->address_engaged();
    else log_ignored_ui_command(command);
  };
}

void install_tab_chrome_handlers(BrowserContext& ctx) {
  chain_ui_command(ctx, handle_tab_ui_command);
  // The saved strip comes back at start-up, before the chrome has loaded; a chrome that loads (or reloads)
  // later only gets the strip's state again.
  services(ctx).calls.restore_session = [](BrowserContext& c, const std::optional<std::string>& url) {
    restore_session(c, url);
  };
  ctx.handlers.chrome_ready = [](BrowserContext& c) {
    tabs::TabModel* m = tab_model(c);
    if (m == nullptr) return;
    if (m->tabs.empty()) {
      m->open_tab(tabs::TabPlacement::top(), false, std::nullopt, false, tabs::NavTransition::None);
      return;
    }
    m->post_tab_list();
    if (m->active_tab) m->post_page_state(*m->active_tab);
  };
  ctx.handlers.page_area_changed = [](BrowserContext& c) {
    tabs::TabModel* m = tab_model(c);
    if (m == nullptr) return;
    if (auto area = m->view_area()) {
      if (tabs::PageView* view = m->active_tab_webview()) view->set_bounds(*area);
    }
    verdict::update_page_visibility(*m);
  };
  // Each instance's session is saved at exit with its settings (save_instances_on_exit).
  ctx.open_link = [](BrowserContext& c, const std::string& url) {
    tabs::TabModel* m = tab_model(c);
    return m != nullptr && url::is_http_url(url) && m->open_link(url);
  };
}

}  // namespace quorvel::shell
