/*
 * Joins the agent control service to the browser shell. ShellAgentHost answers the agent code's
 * questions and carries out its page operations using the browser context, the tab model and the
 * WebKit views, while the free functions let the shell query, start, stop and forget agent
 * control. install_agent builds the shared parts once and publishes them through g_agent, which
 * most of the free functions test first because they may be called earlier. Much of the agent code
 * works on a current instance, so calls into it are wrapped in a CurrentInstanceScope. Other
 * threads reach the main loop by posting tasks through an event proxy, and the exit path at the
 * end does the same before it forces the process to end.
 */
#include "shell/agent/agent_host.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "agent/agent_state.h"
#include "agent/commands.h"
#include "agent/dispatch.h"
#include "agent/instances_op.h"
#include "agent/mcp_leases.h"
#include "agent/requests.h"
#include "agent/service.h"
#include "agent/tab_records.h"
#include "app/agent_options.h"
#include "app/folders.h"
#include "app/signals.h"
#include "base/base64.h"
#include "base/instance.h"
#include "base/thread.h"
#include "image/png.h"
#include "pagetools/page_tools.h"
#include "pagetools/scripts.h"
#include "shell/agent/native_click.h"
#include "shell/agent/native_keys.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/dispatcher.h"
#include "shell/core/glue.h"
#include "shell/core/instance_access.h"
#include "shell/core/page_tools_access.h"
#include "shell/core/services.h"
#include "shell/core/shutdown.h"
#include "shell/core/tab_access.h"
#include "shell/core/verdict_access.h"
#include "shell/core/webkit_page_view.h"
#include "tabs/model.h"
#include "url/predicates.h"
#include "verdict/search_page.h"
#include "verdict/serp_labels.h"
#include "verdict/tab_verdict.h"

// After everything else: Xlib's macros (None, Status, Bool) clash with other headers.
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "0.0.0"
#endif

namespace quorvel::shell {
namespace {

// The service, its executor and dispatcher live as long as the process: connection threads may still run
// while the main loop ends.
struct AgentParts {
  // The host refers back to the executor only through a pointer it must lock, so the executor's
  // hold on the host does not close a cycle.
  std::shared_ptr<ShellAgentHost> host;
  std::shared_ptr<agent::ControlService> service;
  std::shared_ptr<agent::AgentExecutor> executor;
  std::shared_ptr<agent::Dispatcher> dispatcher;
};

// Null until install_agent has built all the parts; never deleted afterwards.
AgentParts* g_agent = nullptr;

// How long a headless "viewport" answer waits for the page to see its new size.
constexpr int kViewportResizeWaitMs = 2000;


// A trusted click needs an X11 display with the XTest extension; Wayland has no such way in.
// Asked of the X server once: the display stays for the life of the process, and a round trip to it for
// every "status" would cost more than the rest of the answer.
bool xtest_available() {
  // The first answer is kept, a false one too, so the first call has to come after GDK has opened
  // its default display.
  static const bool available = [] {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XTestQueryExtension(gdk_x11_display_get_xdisplay(display), &event_base, &error_base, &major, &minor) != 0;
  }();
  return available;
}

// Null when the instance has no state, for example because it is closed.
const app::Settings* settings_of(BrowserContext& ctx, uint64_t instance) {
  InstanceState* state = instance_state(ctx, instance);
  return state == nullptr ? nullptr : &state->app_state.settings;
}

}  // namespace

// current_profile_dir takes no instance, so the scope makes it answer for instance 0 whichever
// instance is current in the caller.
std::optional<std::filesystem::path> ShellAgentHost::main_profile_dir() {
  base::CurrentInstanceScope personal(0);
  return app::current_profile_dir();
}

std::optional<std::filesystem::path> ShellAgentHost::connections_dir() { return agent::default_connections_dir(); }

std::string ShellAgentHost::program_version() { return QUORVEL_VERSION; }

// Both must hold: the instance still has state here, and the agent side has access switched on for
// it.
bool ShellAgentHost::assistant_access_enabled(uint64_t instance) {
  return settings_of(ctx_, instance) != nullptr && agent::assistant_access_enabled(instance);
}

bool ShellAgentHost::control_stopped(uint64_t instance) { return agent::is_control_stopped(instance); }

void ShellAgentHost::control_started(uint64_t) {
  // The lock fails until install_agent has attached the executor; there is then no status to post.
  if (auto executor = executor_.lock()) executor->post_agent_status_message();
}

// The caller can tell an instance that does not exist from one that could not be switched to. The
// body is borrowed by reference and lives only until this call returns, so it has to run within
// the call.
agent::AgentHost::InstanceRun ShellAgentHost::run_in_instance(uint64_t instance,
                                                              std::move_only_function<void()> body) {
  if (!instance_exists(ctx_, instance)) return InstanceRun::unavailable;
  if (!shell::run_in_instance(ctx_, instance, [&] { body(); })) return InstanceRun::switch_failed;
  return InstanceRun::ran;
}

// Describes the current instance. Without a tab model the answer stops early: settings and window
// facts are filled in, tab facts keep their defaults.
agent::StatusFacts ShellAgentHost::status_facts() {
  agent::StatusFacts facts;
  const auto& inst = *ctx_.inst;
  const auto& settings = inst.app_state.settings;
  const auto& options = app::agent_options();
  facts.agent_background = settings.agent_background;
  facts.sleep_tabs = settings.sleep_tabs;
  facts.sleep_after_minutes = settings.sleep_after_minutes;
  facts.headless = ctx_.headless;
  facts.native_click = xtest_available();
  facts.agent_profile = options.isolated_profile();
  facts.allow_sensitive = agent::allow_sensitive_effective(ctx_.current_instance);
  // A headless browser never counts as visible here, even when its instance is the one on show.
  facts.window_visible = !ctx_.headless && ctx_.visible_instance == ctx_.current_instance;
  facts.instance_name = instance_name(ctx_.current_instance);
  tabs::TabModel* model = tab_model();
  if (model == nullptr) return facts;
  // The window in front and holding the keys, while it shows this instance.
  facts.window_focused = facts.window_visible && model->app_is_frontmost();
  facts.tab_count = static_cast<int64_t>(model->tabs.size());
  if (model->active_tab) {
    // The id is given even for a restricted tab; only the address and title are held back.
    const uint64_t id = *model->active_tab;
    facts.active_tab = id;
    tabs::Tab* tab = model->tab_entry(id);
    // The same rule as the tab records: private tabs, and sensitive pages without sensitive access.
    if (tab && !agent::tab_restricted(agent::TabView{*this, *model, facts.allow_sensitive}, id)) {
      facts.active_url = tab->url;
      facts.active_title = tab->title;
    }
  }
  return facts;
}

// JSON null while no executor is attached; agent_status_text gives the same answer as the text
// "null".
base::json ShellAgentHost::agent_status_json() {
  auto executor = executor_.lock();
  return executor ? executor->agent_status() : nullptr;
}

agent::AgentStatusText ShellAgentHost::agent_status_text() {
  if (auto executor = executor_.lock()) return executor->agent_status_text();
  return agent::AgentStatusText{"null", {}, {}};
}

tabs::TabModel* ShellAgentHost::tab_model() { return shell::tab_model(ctx_); }

std::string ShellAgentHost::instance_name(uint64_t instance) {
  // The instance table's name: "Agent" for instance 0 of an agent browser on its own profile.
  auto it = ctx_.instances.find(instance);
  // An instance missing from the table and one with an empty name both read "Personal".
  return it == ctx_.instances.end() || it->second.name.empty() ? std::string("Personal") : it->second.name;
}

// Unlike window_visible in status_facts, this does not look at headless: it says only which
// instance is on show.
bool ShellAgentHost::instance_visible() { return ctx_.visible_instance == ctx_.current_instance; }

bool ShellAgentHost::headless() { return ctx_.headless; }

// A width or height of 1 or less counts as not laid out yet: 1 by 1 is not ready, 800 by 600 is
// once the area is marked usable.
bool ShellAgentHost::viewport_ready() {
  const auto& area = ctx_.inst->page_area;
  return ctx_.inst->page_area_usable && area.width > 1 && area.height > 1;
}

bool ShellAgentHost::agent_background() { return ctx_.inst->app_state.settings.agent_background; }

void ShellAgentHost::show_window_and_focus() {
  // The callback may be unset. The window is shown first, so that the tab takes the focus in a
  // window that is already up.
  if (ctx_.show_window) ctx_.show_window();
  if (tabs::TabModel* model = tab_model()) model->focus_active_tab();
}

void ShellAgentHost::post_to_chrome(base::json message) { shell::post_to_chrome(ctx_, message); }

void ShellAgentHost::release_foreign_ownership(std::optional<uint64_t> tab, const std::optional<std::string>& task) {
  shell::release_foreign_ownership(ctx_, tab, task);
}

namespace {

// Null covers four cases: no tab model, no such tab, a tab without a view, and a view that is not
// a WebKit one. Look the page up again in later callbacks rather than keeping the pointer, since
// the tab may close in between.
WebKitPageView* page_view_of(BrowserContext& ctx, uint64_t id) {
  tabs::TabModel* model = tab_model(ctx);
  tabs::Tab* tab = model ? model->tab_entry(id) : nullptr;
  return tab && tab->webview ? dynamic_cast<WebKitPageView*>(tab->webview.get()) : nullptr;
}

}  // namespace

// Nobody sees a headless browser's display: its pages get no cursor to draw.
void ShellAgentHost::cursor_call(uint64_t id, std::string_view method) {
  if (ctx_.headless) return;
  // "start" turns the cursor on; any other method turns it off.
  if (WebKitPageView* page = page_view_of(ctx_, id)) page->web_view().set_agent_cursor(method == "start");
}

void ShellAgentHost::cursor_move(uint64_t id, const CursorPoint& at) {
  if (ctx_.headless) return;
  // The position travels with the viewport size it was measured in.
  if (WebKitPageView* page = page_view_of(ctx_, id))
    page->web_view().move_agent_cursor(at.x, at.y, at.viewport_width, at.viewport_height, at.pulse, at.text);
}

// Passes no world name, so the script runs in the default world of call_async_js_in_page;
// call_async_in_browser_world is the variant that names kPageWorld. When there is no page, done is
// called before this returns.
void ShellAgentHost::call_async_in_page(uint64_t tab, std::string expression,
                                        std::function<void(base::Result<std::string>)> done) {
  WebKitPageView* page = page_view_of(ctx_, tab);
  if (!page) return done(base::fail("This page cannot run scripts right now."));
  call_async_js_in_page(page->web_view(), expression, std::move(done));
}

// Has the emulation tools resize the page, then holds their answer until the page itself reports
// the new size or the wait runs out.
void ShellAgentHost::emulate_device(uint64_t tab, const base::json& args,
                                    std::function<void(std::expected<base::json, std::string>)> done) {
  pagetools::PageTools* tools = page_tools(ctx_);
  if (tools == nullptr) return done(std::unexpected(std::string("Device emulation is not available in this browser.")));
  tools->emulation().agent_emulate_device(tab, args, [this, tab, done](std::expected<base::json, std::string> result) {
    // An error, or an answer without both frame sizes, leaves nothing to wait for and goes
    // straight on.
    if (!result || !result->contains("frame_width") || !result->contains("frame_height")) return done(std::move(result));
    // Looked up only now, because the tab may have closed while the emulation ran; the emulation's
    // answer is still delivered.
    WebKitPageView* page = page_view_of(ctx_, tab);
    if (page == nullptr) return done(std::move(result));
    // The view takes the size at its next layout and the page sees it a moment later: the answer waits for
    // the page's own resize (bounded), so what the agent reads or captures next has the new viewport. A
    // window's frame may be laid out at a fraction of a pixel; the page's size is whole.
    const std::string script = fmt::format(
        "new Promise((resolve) => {{ const fits = () => Math.abs(innerWidth - {0}) < 1 && Math.abs(innerHeight - {1}) < 1; if (fits()) return "
        "resolve(true); const seen = () => {{ if (!fits()) return; clearTimeout(timer); removeEventListener('resize', seen); "
        "resolve(true); }}; const timer = setTimeout(() => {{ removeEventListener('resize', seen); resolve(false); }}, {2}); "
        "addEventListener('resize', seen); }})",
        (*result)["frame_width"].dump(), (*result)["frame_height"].dump(), kViewportResizeWaitMs);
    // Worked example for the script: with a frame 390.4 wide, a page at 390 differs by 0.4 and
    // fits, while one at 392 differs by 1.6 and waits for a resize. The answer sits behind a
    // shared pointer so that the callback, whose captures are const, can still move it out.
    auto answer = std::make_shared<base::json>(std::move(*result));
    // The script's own result is ignored: whether it resolves true, times out with false or fails,
    // the emulation has been applied and its answer is sent.
    call_async_js_in_page(page->web_view(), script, [done, answer](base::Result<std::string>) { done(std::move(*answer)); },
                          std::string(webview::kPageWorld));
  });
}

void ShellAgentHost::call_async_in_browser_world(uint64_t tab, std::string expression,
                                                 std::function<void(base::Result<std::string>)> done) {
  WebKitPageView* page = page_view_of(ctx_, tab);
  if (!page) return done(base::fail("This page cannot run scripts right now."));
  call_async_js_in_page(page->web_view(), expression, std::move(done), std::string(webview::kPageWorld));
}

void ShellAgentHost::call_text_in_page(uint64_t tab, std::string body,
                                       std::function<void(base::Result<std::string>)> done) {
  WebKitPageView* page = page_view_of(ctx_, tab);
  if (!page) return done(base::fail("This page cannot run scripts right now."));
  call_js_function_for_text(page->web_view(), std::move(body), std::move(done), std::string(webview::kPageWorld));
}

// Builds on snapshot_pixels, so it covers the same area; the string passed to done is the PNG in
// base64, not raw bytes.
void ShellAgentHost::snapshot_png(uint64_t tab, std::function<void(base::Result<std::string>)> done) {
  snapshot_pixels(tab, [done = std::move(done)](base::Result<image::Rgba8> pixels) {
    if (!pixels) return done(base::fail(pixels.error()));
    auto png = image::encode_png_fast(*pixels);
    if (!png) return done(base::fail("The page snapshot could not be encoded as PNG."));
    done(base::base64_encode(*png));
  });
}

namespace {

// Shared by both captures; whole_document chooses between the view and the full page. The snapshot
// call can report failure through its callback and through its return value, so done sits in a
// shared slot that is emptied on first use, and the caller hears back no more than once.
void page_pixels(WebKitPageView* page, bool whole_document, std::function<void(base::Result<image::Rgba8>)> done) {
  if (!page) return done(base::fail("This page cannot be captured right now."));
  auto once = std::make_shared<std::function<void(base::Result<image::Rgba8>)>>(std::move(done));
  auto started = page->web_view().snapshot([once](base::Result<webview::Image> shot) {
    if (!*once) return;
    // Taken out and cleared before it is called, so a second report finds the slot empty. The
    // explicit null is needed because a moved-from std::function is not guaranteed to be empty.
    auto fn = std::move(*once);
    *once = nullptr;
    if (!shot) return fn(base::fail(shot.error()));
    fn(image::Rgba8{shot->width, shot->height, std::move(shot->rgba)});
  }, whole_document);
  // If the callback has already delivered an answer, the slot is empty and the start error is
  // dropped.
  if (!started && *once) {
    auto fn = std::move(*once);
    *once = nullptr;
    fn(base::fail(started.error()));
  }
}

}  // namespace

void ShellAgentHost::snapshot_pixels(uint64_t tab, std::function<void(base::Result<image::Rgba8>)> done) {
  page_pixels(page_view_of(ctx_, tab), false, std::move(done));
}

void ShellAgentHost::snapshot_document_pixels(uint64_t tab, std::function<void(base::Result<image::Rgba8>)> done) {
  page_pixels(page_view_of(ctx_, tab), true, std::move(done));
}

// Three outcomes: an error when the page is unavailable or the click is refused, true when it was
// made, and false for any remaining kind, where no native click took place.
std::expected<bool, std::string> ShellAgentHost::native_click(uint64_t tab, const ClickPoint& p) {
  using Kind = NativeClickResult::Kind;
  const NativeClickResult r = native_click_in_page(ctx_, tab, shell::ClickPoint{p.x, p.y, p.viewport_width, p.viewport_height});
  if (r.kind == Kind::PageUnavailable) return std::unexpected(std::string("The page view is unavailable."));
  if (r.kind == Kind::Refused) return std::unexpected(r.message);
  return r.kind == Kind::Clicked;
}

// Same call as native_click with the last flag set, and one more level in the answer: an error, an
// empty optional when nothing was clicked, or a bool holding r.moved. Callers must test for a
// value first, since a present false still means that the input was sent.
std::expected<std::optional<bool>, std::string> ShellAgentHost::native_pointer(uint64_t tab, const ClickPoint& p) {
  using Kind = NativeClickResult::Kind;
  const NativeClickResult r =
      native_click_in_page(ctx_, tab, shell::ClickPoint{p.x, p.y, p.viewport_width, p.viewport_height}, true);
  if (r.kind == Kind::PageUnavailable) return std::unexpected(std::string("The page view is unavailable."));
  if (r.kind == Kind::Refused) return std::unexpected(r.message);
  if (r.kind != Kind::Clicked) return std::optional<bool>{};
  return std::optional<bool>{r.moved};
}

// A missing view is an error, but a browser with a window, or a view of another type, returns a
// default KeysSent.
std::expected<agent::AgentHost::KeysSent, std::string> ShellAgentHost::native_keys(uint64_t tab,
                                                                                   const std::vector<KeyStroke>& strokes) {
  tabs::TabModel* model = tab_model();
  tabs::Tab* entry = model ? model->tab_entry(tab) : nullptr;
  if (!entry || !entry->webview) return std::unexpected(std::string("The page view is unavailable."));
  // Keys go where the keyboard focus is: on the person's display that is theirs to give.
  auto* page = dynamic_cast<WebKitPageView*>(entry->webview.get());
  if (!ctx_.headless || !page) return KeysSent{};
  // An empty list is a request of its own: it ends the key input in this view and reports applied,
  // with nothing sent and no releases.
  if (strokes.empty()) {
    end_native_keys(page->web_view());
    return KeysSent{true, 0, 0};
  }
  const NativeKeysResult r = native_keys_in_view(page->web_view(), strokes);
  return KeysSent{r.applied, r.sent, r.releases};
}

// Follows the rule of native_keys: text goes in natively only when headless, and false tells the
// caller that it was not.
std::expected<bool, std::string> ShellAgentHost::native_text(uint64_t tab, const std::string& text) {
  tabs::TabModel* model = tab_model();
  tabs::Tab* entry = model ? model->tab_entry(tab) : nullptr;
  if (!entry || !entry->webview) return std::unexpected(std::string("The page view is unavailable."));
  auto* page = dynamic_cast<WebKitPageView*>(entry->webview.get());
  if (!ctx_.headless || !page) return false;
  return native_text_in_view(page->web_view(), text);
}

std::string ShellAgentHost::ruler_script(const base::json& args) { return pagetools::ruler_script(args); }

// Gathers what the browser knows about one tab: its report or search labels, why it was skipped,
// and the state of its gate. An unknown tab returns the defaults, before known is set.
agent::AgentHost::ReportFacts ShellAgentHost::report_facts(uint64_t id) {
  ReportFacts facts;
  tabs::TabModel* model = tab_model();
  tabs::Tab* tab = model ? model->tab_entry(id) : nullptr;
  if (tab == nullptr) return facts;
  facts.known = true;
  facts.url = tab->url;
  if (verdict::TabVerdictState* state = verdict_state(ctx_)) {
    // The report is taken only if the built message holds an object under "report"; otherwise it
    // stays null and the search labels get their turn below.
    if (auto built = verdict::build_report_message(*state, id); built && built->message.contains("report") &&
                                                                 built->message["report"].is_object()) {
      facts.report = built->message["report"];
    }
  }
  // Labels are a fallback, so they are looked up only for a tab without a report.
  if (facts.report.is_null()) {
    if (auto labels = serp_labels_message(ctx_, model, id)) facts.serp_labels = std::move(*labels);
  }
  facts.skip_reason = std::string(verdict::skip_reason_text(tab->page.skip_reason));
  // A tab still being checked has not been skipped, so this word is not passed on as a reason.
  if (facts.skip_reason == "checking") facts.skip_reason.clear();
  facts.search_page = verdict::recognise_search_page(tab->url) != verdict::SearchEngine::none;
  facts.hide_ai_sites = ctx_.inst->app_state.settings.block_ai;
  const auto& page = tab->page;
  if (page.gate_state == verdict::kGateOpen) {
    facts.gate = "open";
  } else if (page.gate_state == verdict::kGateBlocked) {
    // Without a verdict message or a "kind" in it this is null, which equals neither string below,
    // so a blocked page falls through to "blocked_ai". With kind "spoof" the gate reads
    // "warned_spoof", with "unread" it reads "checking".
    const base::json kind = page.verdict_message && page.verdict_message->is_object()
                                ? page.verdict_message->value("kind", base::json())
                                : base::json();
    // A page held as not judged has no verdict to name: to an assistant it is still being checked.
    facts.gate = kind == "spoof" ? "warned_spoof" : kind == "unread" ? "checking" : "blocked_ai";
  } else {
    // Any gate state other than open or blocked is reported as still undecided.
    facts.gate = "checking";
  }
  return facts;
}

// The result is that of the post, not of the job, which runs later on the main loop. The lambda is
// mutable because it owns the job and calls it.
bool ShellAgentHost::post_to_main(uint64_t, base::Job job) {
  // Every round trip goes through the Personal instance, which never closes; the task itself finds the
  // request's instance, so a gone instance is answered rather than dropped.
  return post_task_to_main(proxy_, [job = std::move(job)](BrowserContext&) mutable { job(); });
}

// The parts are built on the first call only; a further call just sets the hooks on the context it
// is given.
void install_agent(BrowserContext& ctx, EventProxy personal_proxy) {
  if (!g_agent) {
    auto* parts = new AgentParts;
    parts->host = std::make_shared<ShellAgentHost>(ctx, personal_proxy);
    parts->service = std::make_shared<agent::ControlService>(parts->host, app::agent_options().control_port);
    parts->executor = std::make_shared<agent::AgentExecutor>(parts->host, parts->service);
    // The executor needs the host to be constructed, so the host learns of the executor
    // afterwards; until this line its status answers are null.
    parts->host->attach_executor(parts->executor);
    parts->dispatcher = std::make_shared<agent::Dispatcher>(parts->host, parts->executor->runner());
    // The handler holds its own reference, so the dispatcher lives as long as the service can call
    // it.
    auto dispatcher = parts->dispatcher;
    parts->service->set_request_handler([dispatcher](agent::AnswerSocket& answer, agent::ControlRequest& request) {
      return dispatcher->handle_control_request(answer, request);
    });
    // Published last, so code that finds g_agent set also finds every part in place.
    g_agent = parts;
  }
  auto& calls = services(ctx).calls;
  calls.restore_instance_on_start = [](BrowserContext& c) {
    base::CurrentInstanceScope personal(0);
    apply_agent_access(c);
  };
  // The hooks below use g_agent without a test: they are installed only after it has been set.
  calls.unregister_control_files = [](BrowserContext&) { g_agent->service->unregister_control_files(); };
  ctx.handlers.namespaces["agent"] = [](BrowserContext& c, base::json& command) {
    base::CurrentInstanceScope scope(c.current_instance);
    // A command the executor does not recognise is logged, not treated as an error.
    if (!g_agent->executor->handle_agent_ui_command(command)) log_ignored_ui_command(command);
  };
}

bool agent_session_active(BrowserContext& ctx) {
  // Before the parts exist, the answer is whether the program was started in agent mode.
  if (!g_agent) return app::agent_options().agent;
  base::CurrentInstanceScope scope(ctx.current_instance);
  return g_agent->executor->agent_session_active();
}

// True for the tab the agent has selected and for a tab with an operation still running, even if
// it is not the selected one. With no selected tab the first comparison is false for any id.
bool agent_works_in_tab(BrowserContext& ctx, uint64_t tab) {
  if (!agent_session_active(ctx)) return false;
  return agent::agent_selected_tab(ctx.current_instance) == tab || agent::tab_operation_running(tab);
}

// Stricter than agent_session_active before installation: with no service there can be no client,
// so the start option is not consulted.
bool agent_session_connected(BrowserContext& ctx) {
  if (!g_agent) return false;
  base::CurrentInstanceScope scope(ctx.current_instance);
  return g_agent->executor->has_connected_session();
}

base::json agent_status_for_chrome(BrowserContext& ctx) {
  base::CurrentInstanceScope scope(ctx.current_instance);
  // Before installation an empty object stands for access switched on and null for access switched
  // off.
  if (!g_agent) return agent::assistant_access_enabled(ctx.current_instance) ? base::json::object() : base::json();
  return g_agent->executor->agent_status();
}

// Sets the cursor again for a page that has just loaded, according to whether its tab is the
// agent's.
void agent_page_loaded(BrowserContext& ctx, uint64_t tab) {
  if (!g_agent) return;
  base::CurrentInstanceScope scope(ctx.current_instance);
  if (!g_agent->executor->agent_session_active()) return;
  const auto agent_tab = agent::agent_selected_tab(ctx.current_instance);
  // With tab 7 selected, a load in tab 7 turns the cursor on and one in tab 9 turns it off. When
  // control is stopped and no tab is selected it is turned off as well; with neither condition the
  // page is left alone.
  if (agent_tab || agent::is_control_stopped(ctx.current_instance)) {
    g_agent->executor->set_agent_cursor(tab, agent_tab == tab);
  }
}

void agent_tab_closing(BrowserContext& ctx, uint64_t tab) {
  if (!g_agent) return;
  base::CurrentInstanceScope scope(ctx.current_instance);
  g_agent->executor->post_agent_status(tab);
}

// Pushes the access settings of ctx.inst under the scope of current_instance, so the two must
// belong to the same instance when this is called.
void apply_agent_access(BrowserContext& ctx) {
  if (!g_agent) return;
  base::CurrentInstanceScope scope(ctx.current_instance);
  const app::Settings& s = ctx.inst->app_state.settings;
  g_agent->executor->apply_agent_access(s.assistant_access, s.assistant_sensitive_access);
}

// Access and stopped are known without the service; controller and connection stay at their
// defaults until it is installed. The scope follows the argument, not the instance on show.
InstanceAgentFacts instance_agent_facts(uint64_t instance) {
  InstanceAgentFacts facts;
  facts.access = agent::assistant_access_enabled(instance);
  facts.stopped = agent::is_control_stopped(instance);
  if (!g_agent) return facts;
  base::CurrentInstanceScope scope(instance);
  facts.controller = g_agent->executor->controller_snapshot();
  if (auto record = g_agent->service->instance_connection(instance)) facts.connection = record->id;
  return facts;
}

// Returns the connection's id, not its token. A service that started but has no connection gives
// the same error as a missing one.
std::expected<std::string, std::string> start_instance_control(BrowserContext& ctx) {
  if (!g_agent) return std::unexpected(std::string("No browser endpoint"));
  base::CurrentInstanceScope scope(ctx.current_instance);
  if (auto started = g_agent->service->start_control_api(); !started) return std::unexpected(started.error());
  auto record = g_agent->service->current_connection();
  if (!record) return std::unexpected(std::string("No browser endpoint"));
  return record->id;
}

// Needs no g_agent. The scope matters because cancel_instance_requests takes no argument and works
// on the current instance.
void stop_instance_control(uint64_t instance) {
  base::CurrentInstanceScope scope(instance);
  agent::request_registry().cancel_instance_requests();
  agent::mark_control_stopped(instance);
}

void forget_instance_agent(uint64_t instance) {
  // Instance 0 is the Personal one, which never closes, so its connection and state are kept.
  if (instance == 0) return;
  // The connection goes with its record file and token: no client finds or opens the closed window any more,
  // and a reopened instance gets a token of its own.
  if (g_agent) {
    g_agent->service->forget_instance_connection(instance);
    g_agent->executor->forget_instance(instance);
  }
  // Runs even when the service was never installed, since this state is kept outside g_agent.
  agent::forget_instance_state(instance);
}

void set_instances_op(BrowserContext& ctx,
                      std::function<std::expected<base::json, std::string>(BrowserContext&, const base::json&)> op) {
  // The context is captured by reference, so it has to outlive the registered operation.
  agent::set_instances_op([&ctx, op = std::move(op)](const base::json& request) { return op(ctx, request); });
}

namespace {

// Runs on the signal thread or the lease watchdog; never returns.
[[noreturn]] void stop_agent_and_exit(const EventProxy& proxy, int status) {
  // Done on this thread before the main loop is involved, so the control files are removed even if
  // that loop is stuck.
  if (g_agent) {
    g_agent->service->set_stopping();
    g_agent->service->unregister_control_files();
  }
  // The orderly shutdown has to run on the main loop. If it ends the process in time, the rest of
  // this function is never reached.
  post_task_to_main(proxy, [](BrowserContext& c) { shut_down(c); });
  // The limit for that shutdown is five seconds on the steady clock, which changes to the system
  // time do not move. The loop tests the time again after each sleep.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
  // Removes again whatever was registered while the shutdown was being waited for.
  if (g_agent) g_agent->service->unregister_control_files();
  // _exit flushes no stdio buffers and runs no exit handlers or static destructors, which could
  // otherwise hang on the threads still running; buffered output is therefore written out here.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

void install_agent_exit_reactions(EventProxy personal_proxy) {
  // The exit status follows the shell convention: SIGTERM, 15, gives 143 and SIGINT, 2, gives 130.
  app::install_signal_handlers([personal_proxy](int signal) { stop_agent_and_exit(personal_proxy, 128 + signal); });
  // The watchdog is for leased headless browsers only. Being set is enough for the variable: its
  // value is not read.
  if (!app::agent_options().headless || std::getenv("QUORVEL_MCP_LEASED") == nullptr) return;
  auto folder = agent::mcp_leases_dir();
  if (!folder) return;
  // The thread is detached and outlives this function, so it takes the folder and the proxy by
  // value.
  base::spawn_named_thread("quorvel-mcp-leases", [folder = *folder, personal_proxy] {
    agent::headless_idle_watchdog(folder, [&] {
      std::fputs("agent mode: no MCP client is using this headless browser; quitting\n", stderr);
      // Running out of clients is a normal end, hence status 0.
      stop_agent_and_exit(personal_proxy, 0);
    });
  }).detach();
}

}  // namespace quorvel::shell
