/*
 * Chrome commands and shortcuts enter here and end as calls on the current instance's tabs.
 * install_page_tools fills ctx.page_tools once and sets the namespace handlers, which look the
 * tools up again through page_tools at each command. The tools call back into PageToolsHost, which
 * goes from tab id to entry to view and passes null on at each step. Answers from web processes
 * return as tasks, through a proxy bound to the instance that was current when the question was
 * asked. Shortcuts take another path: run_page_shortcut and run_chrome_shortcut build a
 * short-lived PageShortcutHost and hand it to chrome::run_shortcut.
 */
#include "shell/pagetools/shell_page_tools_host.h"
#include "shell/core/agent_access.h"
#include "shell/core/timers.h"

#include <cstdio>
#include <memory>

#include "chrome/ui_command.h"
#include "library/library.h"
#include "pagetools/page_tools.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/dispatcher.h"
#include "shell/core/services.h"
#include "shell/core/tab_access.h"
#include "shell/core/webkit_page_view.h"
#include "shell/pagetools/perf_panel.h"
#include "tabs/model.h"
#include "url/predicates.h"
#include "webview/clipboard.h"

namespace quorvel::shell {

// Both hosts of the page tools over the tab model of the instance that is current at each call.
class PageToolsHost final : public pagetools::PageHost, public pagetools::EmulationHost {
 public:
  PageToolsHost(BrowserContext& ctx, webview::Window window) : ctx_(ctx), window_(std::move(window)) {}

  // --- shared by both hosts ---
  std::optional<pagetools::TabId> active_tab() const override {
    tabs::TabModel* m = model();
    return m ? m->active_tab : std::nullopt;
  }
  bool has_view(pagetools::TabId tab) const override { return page_view(tab) != nullptr; }
  void post_to_chrome(base::json message) override { shell::post_to_chrome(ctx_, message); }
  void focus_page(pagetools::TabId tab) override {
    tabs::TabModel* m = model();
    // A tab that is no longer the active one does not get the focus, so a late request cannot pull
    // it away from the active tab.
    if (m != nullptr && m->active_tab == tab) m->focus_active_tab();
  }

  // --- pagetools::PageHost ---
  std::vector<pagetools::TabId> tabs_in_strip_order() const override {
    tabs::TabModel* m = model();
    return m ? m->ordered_tab_ids() : std::vector<pagetools::TabId>{};
  }
  std::optional<pagetools::TabId> tab_on_screen() const override {
    // The current instance is the one being worked in and can differ from the one the window
    // shows. Its active tab is on screen only when the two are the same.
    if (ctx_.current_instance != ctx_.visible_instance) return std::nullopt;
    return active_tab();
  }
  std::optional<std::string> view_url(pagetools::TabId tab) const override {
    tabs::PageView* v = page_view(tab);
    if (v == nullptr) return std::nullopt;
    std::string url = v->url();
    // An empty address is reported as none, so callers have one kind of absence to handle.
    if (url.empty()) return std::nullopt;
    return url;
  }
  std::optional<std::string> stored_url(pagetools::TabId tab) const override {
    const tabs::Tab* t = entry(tab);
    // Reads the tab's entry and not its view, so a tab without a view still has an address here.
    // Addresses other than http(s) are withheld.
    if (t == nullptr || !url::is_http_url(t->url)) return std::nullopt;
    return t->url;
  }
  std::optional<std::string> tab_title(pagetools::TabId tab) const override {
    const tabs::Tab* t = entry(tab);
    if (t == nullptr || t->title.empty()) return std::nullopt;
    return t->title;
  }

  bool run_script_for_result(pagetools::TabId tab, std::string script, pagetools::ScriptResultHandler done) override {
    tabs::PageView* v = page_view(tab);
    // Without a view `done` is destroyed uncalled, and false is the caller's only sign of it.
    if (v == nullptr) return false;
    // The finishing step runs as a task of the loop, in the instance the tab belongs to.
    EventProxy proxy = ctx_.inst->event_proxy.for_instance(ctx_.current_instance);
    // `done` is moved at each hop, first into this callback and then into the task, so the
    // callback can serve a single answer. The lambdas are mutable for that reason.
    auto status = v->evaluate_for_result(script, [proxy, done = std::move(done)](std::string json) mutable {
      post_task_to_main(proxy, [done = std::move(done), json = std::move(json)](BrowserContext&) mutable {
        done(std::move(json));
      });
    });
    return static_cast<bool>(status);
  }
  void ask_page_process(pagetools::TabId tab, pagetools::ProcessIdHandler done) override {
    tabs::PageView* v = page_view(tab);
    // Unlike run_script_for_result, this gives the caller no sign that `done` was dropped, so a
    // caller must not wait for an answer.
    if (v == nullptr) return;
    EventProxy proxy = ctx_.inst->event_proxy.for_instance(ctx_.current_instance);
    v->web_process_id([proxy, done = std::move(done)](std::optional<platform::NamespacedPid> id) mutable {
      post_task_to_main(proxy, [done = std::move(done), id](BrowserContext&) mutable { done(id); });
    });
  }
  void ask_chrome_process(pagetools::ProcessIdHandler done) override {
    auto& svc = services(ctx_);
    // The getter can be unset and can also return null; in both cases the request ends without an
    // answer.
    webview::WebView* chrome = svc.chrome_web_view ? svc.chrome_web_view() : nullptr;
    if (chrome == nullptr) return;
    EventProxy proxy = ctx_.inst->event_proxy.for_instance(ctx_.current_instance);
    chrome->web_process_id([proxy, done = std::move(done)](std::optional<webview::WebView::WebProcessId> id) mutable {
      // Converts the web view's id type to the platform's, so `done` gets the same type here as
      // for a tab's page. An absent id stays absent.
      std::optional<platform::NamespacedPid> known;
      if (id) known = platform::NamespacedPid{id->pid_namespace, id->pid};
      post_task_to_main(proxy, [done = std::move(done), known](BrowserContext&) mutable { done(known); });
    });
  }
  bool run_script(pagetools::TabId tab, std::string script) override {
    tabs::PageView* v = page_view(tab);
    return v != nullptr && static_cast<bool>(v->evaluate(script));
  }

  bool developer_tools_enabled() const override { return ctx_.inst->app_state.settings.developer_tools; }
  base::Status toggle_devtools(pagetools::TabId tab) override {
    webview::WebView* v = web_view(tab);
    if (v == nullptr) return base::fail("the tab has no page view");
    if (v->devtools_shown()) return v->close_devtools();
    // Enabling comes before opening, and a failure to enable is returned without trying to open.
    if (auto s = v->set_devtools_enabled(true); !s) return s;
    return v->open_devtools();
  }
  base::Status print(pagetools::TabId tab) override {
    webview::WebView* v = web_view(tab);
    if (v == nullptr) return base::fail("the tab has no page view");
    return webview::print_page(*v, webview::PageMargins{});
  }
  void toggle_fullscreen() override { window_.toggle_fullscreen(); }
  base::Result<bool> toggle_muted(pagetools::TabId tab) override {
    webview::WebView* v = web_view(tab);
    if (v == nullptr) return base::fail("the tab has no page view");
    if (auto s = v->set_muted(!v->is_muted()); !s) return std::unexpected(s.error());
    // The state is read back from the view, so the caller gets what the view now reports and not
    // what was asked for.
    return v->is_muted();
  }
  base::Status write_clipboard(const std::string& text) override { return webview::set_clipboard_text(text); }

  bool agent_session_active() const override { return shell::agent_session_active(ctx_); }
  void rest_tab(pagetools::TabId tab) override {
    if (tabs::TabModel* m = model()) m->rest_tab(tab, false);
  }

  // --- pagetools::EmulationHost ---
  bool headless() const override { return ctx_.headless; }
  void set_user_agent(pagetools::TabId tab, std::optional<std::string_view> user_agent) override {
    webview::WebView* v = web_view(tab);
    if (v == nullptr) return;
    // The text is copied into a string of its own. An absent user agent is passed on as absent,
    // not as an empty string.
    auto s = v->set_custom_user_agent(user_agent ? std::optional<std::string>(*user_agent) : std::nullopt);
    if (!s) std::fprintf(stderr, "could not set the tab's user agent: %s\n", s.error().to_string().c_str());
  }
  // The window shows the tab's instance: the instance on screen is taken up first, then the tab's is
  // activated (when the instances are wired; until then only the instance on screen qualifies).
  bool show_instance_of(pagetools::TabId tab) override {
    auto instance = instance_of_tab(ctx_, tab);
    if (!instance) return false;
    if (*instance == ctx_.visible_instance) return true;
    auto& activate = services(ctx_).calls.activate_instance;
    // With instance 1 current, 2 on screen and the tab in 3, this switches to 2 and the next line
    // then activates 3. If the switch fails, nothing is activated.
    if (!activate || !switch_instance(ctx_, ctx_.visible_instance)) return false;
    activate(ctx_, *instance);
    // Success is judged by the instance that is on screen after the call, not by the call having
    // been made.
    return ctx_.visible_instance == *instance;
  }
  void activate_tab(pagetools::TabId tab) override {
    if (tabs::TabModel* m = model()) m->activate_tab(tab);
  }
  void apply_headless_frame(uint32_t width, uint32_t height) override {
    // A frame of 390 by 844 becomes the area {0, 0, 390, 844}. One of 0 by 844 is stored too but
    // marked unusable. Both fields are set before the handler runs, so it sees the new values.
    ctx_.inst->page_area = {0, 0, static_cast<double>(width), static_cast<double>(height)};
    ctx_.inst->page_area_usable = width >= 1 && height >= 1;
    if (ctx_.handlers.page_area_changed) ctx_.handlers.page_area_changed(ctx_);
  }

 private:
  tabs::TabModel* model() const { return tab_model(ctx_); }
  tabs::Tab* entry(pagetools::TabId tab) const {
    tabs::TabModel* m = model();
    return m ? m->tab_entry(tab) : nullptr;
  }
  // Null both for a tab that is not in the current instance's table and for one whose entry holds
  // no view. The entry owns the view, so the pointer is for use within a call and is not kept.
  tabs::PageView* page_view(pagetools::TabId tab) const {
    tabs::Tab* t = entry(tab);
    return t ? t->webview.get() : nullptr;
  }
  webview::WebView* web_view(pagetools::TabId tab) const {
    // The cast turns null into null, so a missing tab, a missing view and a view of another class
    // all give the same result.
    auto* v = dynamic_cast<WebKitPageView*>(page_view(tab));
    return v ? &v->web_view() : nullptr;
  }

  BrowserContext& ctx_;
  webview::Window window_;
};

// Gives the host, the sampler and the tools one lifetime. The host is passed to the tools twice
// because it implements both of the interfaces they ask for.
struct PageToolsWiring {
  PageToolsWiring(BrowserContext& ctx, webview::Window window, std::shared_ptr<app::PerfSampler> shared_sampler)
      : host(ctx, std::move(window)), sampler(std::move(shared_sampler)), tools(host, host, *sampler) {}

  // The order of these members matters: `tools` is built from `host` and `*sampler`, so both must
  // be declared above it. Destruction runs in reverse, so the tools go before what they were built
  // on.
  PageToolsHost host;
  std::shared_ptr<app::PerfSampler> sampler;
  pagetools::PageTools tools;
};

namespace {

constexpr std::string_view kPageToolNamespaces[] = {"page", "find", "perf", "responsive"};

}  // namespace

// A later call skips the building, so its `window` is unused and the host keeps the one from the
// first call.
void install_page_tools(BrowserContext& ctx, webview::Window window) {
  if (!ctx.page_tools) {
    // The process's one sampler slot; its samples come back as tasks that post the "perf" message.
    auto& slot = services(ctx).perf;
    // install_perf_commands may have filled the slot already. Its sampler is then kept, and both
    // paths share it.
    if (!slot) {
      slot = std::make_shared<app::PerfSampler>(
          [proxy = ctx.inst->event_proxy.for_instance(ctx.current_instance)](app::PerfSample sample) {
            // The proxy is bound to the instance that was current at installation, but
            // publish_perf_sample enters the visible instance itself, so a sample still goes to
            // the one on screen.
            return post_task_to_main(proxy, [sample = std::move(sample)](BrowserContext& c) { publish_perf_sample(c, sample); });
          });
    }
    ctx.page_tools = std::make_shared<PageToolsWiring>(ctx, std::move(window), slot);
  }
  for (std::string_view ns : kPageToolNamespaces) {
    // The assignment replaces an earlier handler of the same name, including the "perf" one of
    // install_perf_commands. When that function runs after this one, it wraps this handler and
    // passes "perf.sample" on to it while the page tools exist.
    ctx.handlers.namespaces[std::string(ns)] = [ns](BrowserContext& c, base::json& command) {
      // The chrome page keeps no storage of its own: the last responsive frame is kept in state.json.
      if (ns == "responsive" && command.value("cmd", "") == "responsive.remember") {
        auto choice = pagetools::read_responsive_choice(command);
        if (!choice) return log_ignored_ui_command(command);
        // A choice equal to the stored one returns here, before the timer is armed.
        if (c.inst->app_state.responsive == choice) return;
        c.inst->app_state.responsive = std::move(choice);
        return arm_ui_timer(c);
      }
      pagetools::PageTools* tools = page_tools(c);
      if (tools == nullptr || !tools->handle_command(ns, command)) log_ignored_ui_command(command);
    };
  }
  // Shortcuts pressed while the chrome has the focus.
  chain_ui_command(ctx, [](BrowserContext& c, const chrome::UiCommand& command) {
    auto* shortcut = std::get_if<chrome::ui::Shortcut>(&command);
    if (shortcut != nullptr) run_chrome_shortcut(c, *shortcut);
    // True for every shortcut command, even one that run_chrome_shortcut drops as unknown.
    return shortcut != nullptr;
  });
}

namespace {

// What the chrome's shortcut rules need of the browser, for the shortcuts the tab handler leaves over.
class PageShortcutHost final : public chrome::ShortcutHost {
 public:
  PageShortcutHost(BrowserContext& ctx, tabs::TabModel& model) : ctx_(ctx), model_(model) {}
  chrome::ShortcutContext shortcut_context() const override {
    return {model_.ordered_tab_ids(), model_.active_tab, ctx_.inst->app_state.settings.developer_tools};
  }
  void post_chrome_command(std::string command) override {
    // Sent as a chrome message event for the current instance, so it takes the route of the
    // chrome's own commands instead of being handled inside the shortcut.
    ctx_.inst->event_proxy.for_instance(ctx_.current_instance).post(BrowserEvent{event::ChromeIpc{std::move(command)}});
  }
  void post_chrome_message(base::ordered_json message, chrome::ShortcutFocus focus) override {
    // The focus moves before the message is posted. A focus value other than these two leaves it
    // where it is.
    if (focus == chrome::ShortcutFocus::Chrome) model_.host().focus_chrome();
    if (focus == chrome::ShortcutFocus::Address) model_.host().focus_chrome_address();
    shell::post_to_chrome(ctx_, message);
  }
  void close_active_tab() override {
    if (model_.active_tab) model_.close_tab(*model_.active_tab);
  }
  bool repeat_find(bool backwards) override {
    pagetools::PageTools* tools = page_tools(ctx_);
    if (tools == nullptr || !model_.active_tab) return false;
    const pagetools::FindInPage::State* state = tools->find().state(*model_.active_tab);
    // There is something to repeat only when the active tab has a find state with text in it;
    // otherwise false tells the caller that nothing was run.
    if (state == nullptr || state->text.empty()) return false;
    // The text and the flag are copied first because `state` points into the finder's own data,
    // which the call to run may change.
    std::string text = state->text;
    bool case_sensitive = state->case_sensitive;
    // The second argument is the opposite of `backwards`: a backwards repeat passes false.
    tools->find().run(text, !backwards, case_sensitive);
    return true;
  }
  void toggle_current_bookmark() override { library_of(ctx_).bookmarks().toggle_current_bookmark(); }

 private:
  BrowserContext& ctx_;
  tabs::TabModel& model_;
};

}  // namespace

void run_page_shortcut(BrowserContext& ctx, TabId tab, chrome::ShortcutAction action, uint8_t index) {
  tabs::TabModel* m = tab_model(ctx);
  if (m == nullptr) return;
  // The host borrows the model and lives on the stack, so it serves this one shortcut and must not
  // be kept by what it is passed to.
  PageShortcutHost host(ctx, *m);
  chrome::run_shortcut(host, action, index, chrome::ShortcutSource::Page, tab);
}

void run_chrome_shortcut(BrowserContext& ctx, const chrome::ui::Shortcut& shortcut) {
  const base::json* index = shortcut.index ? &*shortcut.index : nullptr;
  // The name and the optional index are resolved before the model is looked up, so an unknown
  // action is reported even when there is no tab model. An absent index is passed as null.
  auto action = chrome::shortcut_action_name(shortcut.action, index);
  if (!action) {
    std::fprintf(stderr, "ignored shortcut: unknown action\n");
    return;
  }
  tabs::TabModel* m = tab_model(ctx);
  if (m == nullptr) return;
  PageShortcutHost host(ctx, *m);
  chrome::run_shortcut(host, action->first, action->second, chrome::ShortcutSource::Chrome);
}

// Null until install_page_tools has run. The pointer is borrowed and is good for as long as
// ctx.page_tools holds the wiring.
pagetools::PageTools* page_tools(BrowserContext& ctx) { return ctx.page_tools ? &ctx.page_tools->tools : nullptr; }

}  // namespace quorvel::shell
