#include "shell/run_browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>

#include "app/agent_options.h"
#include "app/folders.h"
#include "app/net_policy.h"
#include "app/signals.h"
#include "app/state_file.h"
#include "base/ui_text.h"
#include "chrome/fullscreen_hint.h"
#include "chrome/language.h"
#include "chrome/locale.h"
#include "chrome/startup_trace.h"
#include "import/safe_read.h"
#include "platform/gtk_file_dialogs.h"
#include "shell/agent/agent_host.h"
#include "shell/assistants/integrations_wiring.h"
#include "shell/assistants/provider_commands.h"
#include "shell/assistants/terminal_wiring.h"
#include "shell/core/app_window.h"
#include "shell/core/browser_lock.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/chrome_view.h"
#include "shell/core/chrome_watchdog.h"
#include "shell/core/dispatch_entry.h"
#include "shell/core/event_loop.h"
#include "shell/core/glue.h"
#include "shell/core/headless_display.h"
#include "shell/core/incoming_links.h"
#include "shell/core/services.h"
#include "shell/core/shutdown.h"
#include "shell/core/tab_access.h"
#include "tabs/model.h"
#include "shell/core/test_hook.h"
#include "shell/core/unfocused_show.h"
#include "shell/handoff/shell_handoff_host.h"
#include "shell/import/import_wiring.h"
#include "shell/instances/instances.h"
#include "shell/library/shell_knowledge_host.h"
#include "shell/library/shell_library_host.h"
#include "shell/localai/shell_canvas_host.h"
#include "shell/localai/shell_local_ai_host.h"
#include "shell/pagetools/perf_panel.h"
#include "shell/pagetools/shell_page_tools_host.h"
#include "shell/personal/personal_wiring.h"
#include "shell/personal/plugins_command.h"
#include "shell/personal/privacy_commands.h"
#include "shell/session/session_wiring.h"
#include "shell/startup_steps.h"
#include "shell/tabs/tabs_wiring.h"
#include "shell/ui/sidebar_window.h"
#include "shell/ui/ui_commands.h"
#include "shell/ui/window_drag.h"
#include "shell/update/update_wiring.h"
#include "shell/verdict/shell_board_host.h"
#include "shell/verdict/verdict_wiring.h"
#include "store/open.h"
#include "update/bundle.h"
#include "webview/host.h"
#include "webview/native.h"

namespace quorvel::shell {
namespace {

constexpr std::string_view kDamagedNotice = base::ui_text(
    "Quorvel's data file was damaged. It was set aside, and a new one will be created the next time Quorvel starts.");
constexpr std::string_view kUnavailableNotice =
    base::ui_text("History and bookmarks are unavailable: Quorvel couldn't open its data file. Browsing still works.");
constexpr std::string_view kReplacedNotice =
    "Quorvel's data file was damaged, so it was set aside and a new one was created. Earlier history and bookmarks "
    "are not shown.";

struct DbOutcome {
  std::optional<store::ProfileStore> store;
  std::optional<std::string> notice;
};

DbOutcome open_database(std::shared_ptr<store::MainThreadPoster> poster) {
  DbOutcome out;
  auto opened = store::open_profile_store(app::current_profile_dir(), std::move(poster));
  if (!opened) {
    std::fprintf(stderr, "could not open the profile database: %s\n", opened.error().to_string().c_str());
    out.notice = std::string(store::is_damaged_data_file_error(opened.error()) ? kDamagedNotice : kUnavailableNotice);
    return out;
  }
  if (opened->moved_aside_path) out.notice = std::string(kReplacedNotice);
  out.store = std::move(opened->store);
  return out;
}

// The fallback when "quorvel-links" cannot start: the loop drains the folder itself.
struct LinkPoll {
  BrowserContext* ctx;
  std::filesystem::path folder;
  DrainState state;
};

gboolean on_link_poll(gpointer data) {
  auto* poll = static_cast<LinkPoll*>(data);
  run_entry(*poll->ctx, [&] {
    auto links = drain_incoming_links(poll->folder, poll->state);
    if (!links) std::fprintf(stderr, "could not receive browser link: %s\n", links.error().to_string().c_str());
    else if (!links->empty()) open_handed_links(*poll->ctx, std::move(*links));
  });
  return G_SOURCE_CONTINUE;
}

}  // namespace

base::Status run_browser(std::optional<std::string> url) {
  if (!webview::on_main_thread()) {
    std::fputs("run_browser must be called on the main thread\n", stderr);
    std::abort();
  }
  if (test_hook().at_start) {
    if (auto go_on = test_hook().at_start(); !go_on) return go_on;
  }
  // Two agents on one agent profile would share its database, session and settings.
  if (uses_agent_profile_lock()) {
    if (auto locked = take_agent_profile_lock(); !locked) return locked;
  }
  std::optional<BrowserLock> lock;
  if (uses_browser_lock()) {
    auto folder = app::current_profile_dir();
    if (!folder) return base::fail("No browser profile directory");
    auto outcome = take_browser_lock(*folder);
    if (!outcome) return base::fail(outcome.error());
    if (outcome->second_launch) return hand_off_incoming_link(outcome->links_folder, url.value_or(""));
    lock = outcome->lock;
  }

  const bool headless = app::agent_options().headless;
  std::string state_notice;
  app::AppState state = app::load_state_file_with_notice(state_notice);
  if (state.settings.streaming_mode) state.settings.streaming_cover = true;
  chrome::system_locale_candidates(state.settings.interface_language);
  // The chrome page is not needed by the first page's load: it is put together while GTK and the engine
  // start, and waited for only when the chrome's view is built.
  std::future<PreparedChromePage> chrome_page =
      std::async(std::launch::async, [language = state.settings.interface_language] { return prepare_chrome_page(false, language); });
  // A headless browser shows its windows on a display of its own, so pages render as they would on screen.
  std::optional<HeadlessDisplay> display;
  if (headless) {
    auto started = HeadlessDisplay::start();
    if (!started) return base::fail(started.error());
    display.emplace(std::move(*started));
  }

  auto application = Application::start();
  if (!application) return base::fail(application.error());
  if (headless) {
    if (GtkSettings* settings = gtk_settings_get_default()) g_object_set(settings, "gtk-overlay-scrolling", FALSE, nullptr);
  }
  webview::HostConfig host;
  host.unseen = headless;
  // An installed bundle brings its own extension, of the same version as this program.
  // The engine loads every module there into each page process: only a real folder of this user's, which
  // no one else can write to, is given to it (never a link to one).
  if (const auto& bundle = update::running_bundle()) {
    const auto folder = *bundle / update::kBundleExtensionFolder;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0)
      host.extension_dir = folder;
    else
      std::fprintf(stderr, "quorvel: the bundle's %s is not a private folder; page processes start without it\n",
                   folder.c_str());
  }
  if (auto folder = app::current_profile_dir()) {
    host.default_data_dir = *folder / "website-data";
    host.default_cache_dir = *folder / "website-cache";
    host.identified_stores_dir = *folder / "website-stores";
  }
  if (auto st = webview::start_host(host); !st) return base::fail(st.error());

  BrowserContext ctx;
  ctx.headless = headless;
  // A browser an assistant started does not take the keyboard from what the person is doing. Before the
  // agent's service is installed, a session is active exactly in agent mode.
  const bool background_start = headless || (agent_session_active(ctx) && state.settings.agent_background);
  // The chrome's page-area reports are ignored headless: the page area is the screen's from the start, so
  // page views are shown and sized and the viewport is ready as soon as a page loads.
  if (headless) {
    ctx.inst->page_area = {0, 0, kHeadlessPageWidth, kHeadlessPageHeight};
    ctx.inst->page_area_usable = true;
  }
  EventLoop loop(ctx);
  EventProxy proxy = loop.proxy(0);

  std::optional<webview::Window> window_slot;
  application->install_menu(MenuActions{
      .quit = [&] { run_entry(ctx, [&] { shut_down(ctx); }); },
      .hide = [&] {
        if (window_slot) gtk_window_minimize(webview::native::window(*window_slot));
      },
      .about = [&] {
        if (window_slot) show_about_dialog(*window_slot);
      },
  });

  auto window = webview::Window::create({.title = "Quorvel",
                                         .width = kWindowWidth,
                                         .height = kWindowHeight,
                                         .visible = !background_start || display.has_value(),
                                         .min_width = kMinWindowWidth,
                                         .min_height = kMinWindowHeight,
                                         .application = application->gtk()});
  if (!window) return base::fail(window.error());
  window_slot = *window;
  // Nobody uses a headless window's menu bar: without it the page area starts at the window's top, so
  // the whole viewport is on the display, where trusted input reaches it.
  if (headless) {
    GtkWindow* gtk = webview::native::window(*window);
    if (GTK_IS_APPLICATION_WINDOW(gtk)) gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(gtk), FALSE);
  }
  chrome::startup_trace_mark("window");
  const bool dark = prefers_dark();

  // Leftover copies of other browsers' databases from an earlier run go, off the main thread.
  std::thread([] { import::remove_import_copies(); }).detach();
  std::optional<DbOutcome> db;
  std::thread opener([&db, poster = std::make_shared<ProxyPoster>(proxy)]() mutable { db = open_database(poster); });
  app::set_local_only(state.settings.local_only);

  webview::WebContext chrome_context;
  auto [width, height] = std::pair{double(kWindowWidth), double(kWindowHeight)};
  PreparedChromePage page = chrome_page.get();
  auto chrome_view = build_chrome_webview(*window, chrome_context, proxy,
                                          ChromeViewOptions{.sidebar = false,
                                                            .dark = dark,
                                                            .width = width,
                                                            .height = height,
                                                            .language = state.settings.interface_language,
                                                            .activate_app = !background_start,
                                                            .html = std::move(page.html),
                                                            .html_mark = page.mark});
  if (!chrome_view) {
    opener.join();
    return base::fail(chrome_view.error());
  }
  opener.join();

  ctx.inst->app_state = std::move(state);
  ctx.inst->event_proxy = proxy;
  if (auto folder = app::current_profile_dir()) ctx.inst->session_path = *folder / "session.json";
  if (db) {
    ctx.inst->db = std::move(db->store);
    ctx.inst->startup_notice = std::move(db->notice);
  }
  if (!state_notice.empty()) add_startup_notice(*ctx.inst, state_notice);
  webview::WebView* chrome_web_view = chrome_view->view.get();
  // Nobody sees a headless chrome: drawn, it would repaint its bars at every agent request, on the same
  // threads that serve the pages. Hidden, it still runs and answers.
  if (headless) (void)chrome_web_view->set_visible(false);
  record_chrome_presses(*chrome_web_view);
  install_tabs(ctx, *window);
  install_page_tools(ctx, *window);
  install_ui_commands(ctx);
  install_tab_chrome_handlers(ctx);
  install_verdicts(ctx);
  install_provider_commands(ctx);
  install_board_commands(ctx);
  install_import_commands(ctx, *window);
  auto sidebar_window = install_sidebar_window(ctx, *window, chrome_context, proxy,
                                        SidebarWindowHooks{.agent_session_active = [&ctx] { return agent_session_active(ctx); },
                                                           .data_view = [chrome_web_view] { return chrome_web_view; }});
  // sidebar_window is kept for the browser's lifetime.
  ctx.eval_in_chrome = [chrome = &*chrome_view](std::string script) {
    ++chrome->work;
    (void)chrome->view->evaluate_script(std::move(script));
  };
  ctx.show_window = [&] {
    if (!ctx.headless) window->present();
  };
  // An open print dialog runs a loop of its own that would keep the process alive: it closes first.
  ctx.end_loop = [&](int) {
    webview::end_print_dialogs();
    application->quit();
  };
  auto& shell_services = services(ctx);
  shell_services.main_window = [&] { return webview::native::window(*window); };
  shell_services.focus_chrome_view = [chrome_web_view] { (void)chrome_web_view->focus(); };
  shell_services.chrome_web_view = [chrome_web_view] { return chrome_web_view; };
  shell_services.focus_sidebar_chrome_view = [weak = std::weak_ptr(sidebar_window)] {
    auto controller = weak.lock();
    webview::Window* detached = controller ? controller->window() : nullptr;
    if (detached == nullptr) return;
    // Made the active window first when it is on screen, so its chrome takes the keys.
    GtkWindow* gtk = webview::native::window(*detached);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gtk));
    bool minimized = surface && GDK_IS_TOPLEVEL(surface) &&
                     (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
    if (gtk_widget_get_visible(GTK_WIDGET(gtk)) && !minimized) detached->present();
    if (webview::WebView* view = controller->chrome()) (void)view->focus();
  };
  shell_services.sidebar_window_active = [weak = std::weak_ptr(sidebar_window)] {
    auto controller = weak.lock();
    webview::Window* detached = controller ? controller->window() : nullptr;
    return detached != nullptr && detached->is_active();
  };
  shell_services.default_data_store = []() -> std::optional<webview::DataStore> {
    auto store = webview::DataStore::default_store();
    if (!store) return std::nullopt;
    return *store;
  };
  shell_services.language_changed = [&](BrowserContext& c) {
    const std::string& language = c.inst->app_state.settings.interface_language;
    application->rebuild_menu();
    if (auto st = reload_chrome_page(*chrome_view, false, language); !st) {
      std::fprintf(stderr, "could not reload the chrome: %s\n", st.error().to_string().c_str());
    }
    sidebar_window->reload_chrome(language);
  };
  // A chrome that stops answering gets a new process and its page again; the tabs are the browser's.
  if (!headless)
    watch_chrome(*chrome_view, [&] {
      if (auto st = reload_chrome_page(*chrome_view, false, ctx.inst->app_state.settings.interface_language); !st)
        std::fprintf(stderr, "could not reload the chrome: %s\n", st.error().to_string().c_str());
      // A page view hidden because it lay over the chrome is shown again at its place.
      if (ctx.handlers.page_area_changed) ctx.handlers.page_area_changed(ctx);
    });
  install_perf_commands(ctx, proxy);
  install_library_commands(ctx);
  install_knowledge(ctx);
  install_local_ai_commands(ctx);
  install_canvas_commands(ctx);
  install_exit_steps(ctx);
  install_agent(ctx, proxy);
  install_instances(ctx);
  auto file_dialogs = std::make_shared<platform::GtkFileDialogs>(shell_services.main_window);
  install_personal_commands(ctx, file_dialogs);
  install_plugins_commands(ctx, file_dialogs);
  install_privacy_commands(ctx, file_dialogs, [] { return continuity_of_process(); });
  install_handoff(ctx, proxy.for_instance(0));
  install_update(ctx, proxy);
  install_integrations(ctx);
  install_terminal(ctx);
  install_session(ctx);
  if (!ctx.inst->app_state.settings.history_enabled) clear_website_data(*chrome_web_view);

  follow_content_size(*window, [&](int w, int h) {
    run_entry(ctx, [&] {
      (void)chrome_web_view->set_bounds(
          webview::ViewBounds{webview::LogicalPoint{0, 0}, webview::LogicalSize{double(w), double(h)}});
      ctx.content_width = w;
      ctx.content_height = h;
      // Until the chrome reports its page area, the page views follow the one its layout foresees.
      if (!ctx.chrome_reported_page_area && ctx.handlers.page_area_changed) {
        chrome::startup_trace_mark("page-area-foreseen");
        ctx.handlers.page_area_changed(ctx);
      }
    });
  });
  // In full screen the chrome steps aside for the page, and comes back while the pointer is at the top; the
  // window says for a moment how to leave, since nothing of the chrome shows to say it.
  window->set_fullscreen_handler([&](bool on) {
    // A page's own full screen is named, and its notice stays until the person moves or types: the page
    // could draw a browser of its own in the whole screen once the notice has gone.
    if (on && window->page_fullscreen_site().empty()) window->show_fullscreen_hint(chrome::fullscreen_hint_text());
    else if (on)
      window->show_fullscreen_hint(chrome::fullscreen_hint_text(window->page_fullscreen_site()),
                                   webview::Window::kFullscreenHintUntilMoved);
    run_entry(ctx, [&] { post_to_chrome(ctx, base::json{{"type", "fullscreen"}, {"on", on}}); });
  });
  window->set_top_edge_handler([&](bool reveal) {
    run_entry(ctx, [&] { post_to_chrome(ctx, base::json{{"type", "fullscreen"}, {"on", true}, {"reveal", reveal}}); });
  });
  // A focused page view that is held, hidden or closed leaves the keyboard with nobody: the chrome takes it,
  // as it does when a gate comes up.
  window->set_focus_lost_handler([&] {
    run_entry(ctx, [&] {
      if (tabs::TabModel* m = tab_model(ctx)) m->focus_page(false);
    });
  });
  window->set_close_handler([&] {
    run_entry(ctx, [&] { shut_down(ctx); });
    return true;
  });
  watch_dark_preference([&](bool now_dark) {
    run_entry(ctx, [&] { (void)chrome_web_view->set_background_color(now_dark ? kDarkBackground : kLightBackground); });
  });
  if (app::agent_options().agent) {
    install_agent_exit_reactions(proxy);
  } else {
    app::install_signal_handlers([proxy](int) { post_task_to_main(proxy, [](BrowserContext& c) { shut_down(c); }); });
  }
  if (test_hook().at_chrome) test_hook().at_chrome(ctx, proxy, *chrome_view);
  if (auto& scan = shell_services.calls.start_scan_workers) scan(ctx);
  run_restore_steps(ctx, url);

  if (lock) {
    if (!start_incoming_links_listener(proxy.for_instance(0), lock->links_folder, open_handed_links)) {
      // The listener could not start: the loop drains the folder itself every 250 ms.
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kLinkPollInterval.count()), on_link_poll,
                         new LinkPoll{&ctx, lock->links_folder, {}},
                         +[](gpointer data) { delete static_cast<LinkPoll*>(data); });
    }
  }
  application->run([&] {
    run_entry(ctx, [&] {
      // Shown in front, the person's window keeping the keys; the headless window is on a display of its own.
      if (background_start && !headless) show_without_focus(*window);
      // A detached sidebar follows, placed beside the main window where it now stands.
      sidebar_window->open_sidebar_window();
    });
  });
  if (ctx.inst->db) store::shutdown_profile_store(*ctx.inst->db);
  return {};
}

}  // namespace quorvel::shell
