/*
 * Keeps a second top-level window in step with the `sidebar_dock` setting. A step run after events
 * compares the setting with `open_` and opens or closes the window to match. Opening publishes
 * `sidebar_window_open` and `eval_in_sidebar` in the shared context and then tells the main
 * chrome; closing records the rectangle, withdraws both and tells it again. Website-data clears
 * are counted in `pending_clears_`, which the exit wait watches while it turns the main loop.
 */
#include "shell/ui/sidebar_window.h"

#include <cmath>
#include <cstdio>

#include "chrome/helpers.h"
#include "chrome/locale.h"
#include "shell/core/app_window.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/glue.h"
#include "shell/core/services.h"
#include "shell/core/settings_commit.h"
#include "shell/core/timers.h"
#include "shell/core/unfocused_show.h"
#include "webview/native.h"

// After everything else: Xlib's macros (None, Status, Bool) clash with other headers.
#include <gdk/x11/gdkx.h>

#include "shell/core/x_top_level.h"

namespace quorvel::shell {
namespace {

GdkSurface* surface_of(const webview::Window& window) {
  return gtk_native_get_surface(GTK_NATIVE(webview::native::window(window)));
}

// GDK reports monitor geometry in application pixels, so each value is multiplied by the monitor's
// whole-number scale: a monitor 1920 wide at scale 2 becomes 3840.
MonitorRect physical(GdkMonitor* monitor) {
  GdkRectangle g{};
  gdk_monitor_get_geometry(monitor, &g);
  int s = gdk_monitor_get_scale_factor(monitor);
  return {int64_t{g.x} * s, int64_t{g.y} * s, int64_t{g.width} * s, int64_t{g.height} * s};
}

}  // namespace

std::optional<std::pair<int32_t, int32_t>> window_outer_position(const webview::Window& window) {
  GdkSurface* surface = surface_of(window);
  // The surface is null until GTK has realized the window, and the X calls below are valid for an
  // X11 surface alone, so both cases end here without a position.
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  ::Window frame = x_top_level_of(dpy, gdk_x11_surface_get_xid(surface));
  int x = 0, y = 0;
  ::Window child = 0;
  // Translating the frame's own 0, 0 into root-window coordinates gives its corner on the screen.
  // Xlib returns zero when the two windows are on different screens.
  if (!XTranslateCoordinates(dpy, frame, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) return std::nullopt;
  return std::pair{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

bool move_window(const webview::Window& window, int32_t x, int32_t y) {
  GdkSurface* surface = surface_of(window);
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return false;
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  // A reparenting window manager places the frame's corner at the requested point (north-west gravity).
  XMoveWindow(dpy, gdk_x11_surface_get_xid(surface), x, y);
  // Xlib only queues the move in its output buffer; the flush sends it now instead of leaving it
  // until some later call does.
  XFlush(dpy);
  return true;
}

std::vector<MonitorRect> physical_monitors() {
  std::vector<MonitorRect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GListModel* list = gdk_display_get_monitors(display);
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    // The list model hands out a new reference for each item, so it is released once the geometry
    // has been copied out; without that a reference would leak per monitor on each call.
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(list, i));
    out.push_back(physical(monitor));
    g_object_unref(monitor);
  }
  return out;
}

std::optional<MonitorRect> monitor_of(const webview::Window& window) {
  GdkSurface* surface = surface_of(window);
  if (!surface) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface);
  if (!monitor) return std::nullopt;
  return physical(monitor);
}

base::json layout_message(bool window_open) { return {{"type", "layout"}, {"role", window_open ? "frame" : "full"}}; }

void post_layout_state(BrowserContext& ctx) {
  post_to_chrome_or_sidebar(ctx, false, layout_message(ctx.sidebar_window_open));
}

// Members are destroyed in reverse order, so the chrome view goes before the window that holds it
// even when the struct is simply dropped, as in the controller's destructor.
struct SidebarWindowController::Open {
  webview::Window window;
  ChromeWebView chrome;
};

SidebarWindowController::SidebarWindowController(BrowserContext& ctx, webview::Window main,
                                                 const webview::WebContext& context, EventProxy proxy,
                                                 SidebarWindowHooks hooks)
    : ctx_(ctx), main_(std::move(main)), context_(context), proxy_(std::move(proxy)), hooks_(std::move(hooks)) {}

// `eval_in_sidebar` holds a raw pointer to the view that `open_` owns, so it has to be withdrawn
// before the members are destroyed. Unlike close(), this records no rectangle and posts no layout.
SidebarWindowController::~SidebarWindowController() {
  if (open_) {
    ctx_.sidebar_window_open = false;
    ctx_.eval_in_sidebar = nullptr;
  }
}

webview::Window* SidebarWindowController::window() { return open_ ? &open_->window : nullptr; }
webview::WebView* SidebarWindowController::chrome() { return open_ ? open_->chrome.view.get() : nullptr; }

void SidebarWindowController::reload_chrome(std::string_view language) {
  if (!open_) return;
  if (auto st = reload_chrome_page(open_->chrome, true, language); !st) {
    std::fprintf(stderr, "could not reload the sidebar's chrome: %s\n", st.error().to_string().c_str());
  }
}

// Safe to repeat after every event: when the window already matches the setting, it does no more
// than note the dock. `dock_before_` follows each value other than Window, so once the setting
// turns to Window it still holds the last one seen, or Right if there was none.
void SidebarWindowController::open_sidebar_window() {
  app::SidebarDock dock = ctx_.inst->app_state.settings.sidebar_dock;
  if (dock != app::SidebarDock::Window) dock_before_ = dock;
  if (ctx_.headless) {
    if (open_) close();
    return;
  }
  if (open_ && dock != app::SidebarDock::Window) return close();
  if (!open_ && dock == app::SidebarDock::Window) open();
}

// Each step that can fail comes before `open_` is set, and a failure goes through fail(), which
// also puts the dock setting back. If the setting stayed at Window with `open_` empty, the next
// after-event step would try to open again.
void SidebarWindowController::open() {
  app::Settings before = ctx_.inst->app_state.settings;
  before.sidebar_dock = dock_before_;
  GtkWindow* main_gtk = webview::native::window(main_);
  // Focus is withheld in one case: an agent session is active, `agent_background` is on, and the
  // main window is not both active and mapped. If the user is already in the main window, the
  // sidebar may take focus even during a session.
  const bool focus = !hooks_.agent_session_active() || !ctx_.inst->app_state.settings.agent_background ||
                     (gtk_window_is_active(main_gtk) && gtk_widget_get_mapped(GTK_WIDGET(main_gtk)));
  const bool dark = prefers_dark();

  MainWindowPlacement placement;
  if (auto pos = window_outer_position(main_)) {
    placement.x = pos->first;
    placement.y = pos->second;
  }
  // The scale is a divisor further down, so a reading of zero or less is replaced by 1.
  placement.scale = main_.scale_factor() > 0 ? main_.scale_factor() : 1;
  // Before its first allocation a window measures 0: its default size is what it is about to get.
  int main_w = gtk_widget_get_width(GTK_WIDGET(main_gtk)), main_h = gtk_widget_get_height(GTK_WIDGET(main_gtk));
  if (main_w <= 0 || main_h <= 0) gtk_window_get_default_size(main_gtk, &main_w, &main_h);
  placement.frame_width_points = std::max(main_w, 0);
  placement.frame_height_points = std::max(main_h, 0);
  placement.monitor = monitor_of(main_);
  app::WindowRect rect = sidebar_window_rect(ctx_.inst->app_state.sidebar_window, physical_monitors(), placement);

  const double scale = placement.scale;
  // The rectangle is in physical pixels while the window is created in logical ones. Beside a main
  // window 600 points high at scale 2, the default rectangle is 640 by 1200, which gives 320 by
  // 600 here. The floor of 1 keeps a tiny rectangle from rounding to a zero size.
  const int width = std::max(1, static_cast<int>(std::lround(rect.width / scale)));
  const int height = std::max(1, static_cast<int>(std::lround(rect.height / scale)));
  auto window = hooks_.create_window({.title = chrome::tr("Quorvel sidebar"),
                                      .width = width,
                                      .height = height,
                                      .visible = false,
                                      .min_width = kSidebarMinWidth,
                                      .min_height = kSidebarMinHeight});
  if (!window) return fail(window.error(), before);
  GtkWindow* gtk = webview::native::window(*window);
  gtk_window_set_icon_name(gtk, gtk_window_get_icon_name(main_gtk) ? gtk_window_get_icon_name(main_gtk) : "app.quorvel.browser");
  auto chrome = build_chrome_webview(*window, context_, proxy_,
                                     ChromeViewOptions{.sidebar = true,
                                                       .dark = dark,
                                                       .width = double(width),
                                                       .height = double(height),
                                                       .language = ctx_.inst->app_state.settings.interface_language,
                                                       .activate_app = focus,
                                                       .html = hooks_.chrome_html});
  if (!chrome) return fail(chrome.error(), before);
  (void)chrome->view->set_background_color(dark ? kDarkBackground : kLightBackground);

  if (focus) gtk_widget_set_visible(GTK_WIDGET(gtk), TRUE);
  else show_without_focus(*window);
  // The move comes after showing because it needs the window's surface, which GTK creates when the
  // window is realized. Where windows cannot be placed it returns false and the window stays where
  // the system put it.
  move_window(*window, rect.x, rect.y);
  if (focus) window->present();

  // Taken before `chrome` is moved into `open_`. The move transfers ownership without relocating
  // the view, so the resize handler and `eval_in_sidebar` can keep this pointer until the view is
  // destroyed.
  webview::WebView* view = chrome->view.get();
  window->set_resize_handler([view](int w, int h) {
    (void)view->set_bounds(webview::ViewBounds{webview::LogicalPoint{0, 0}, webview::LogicalSize{double(w), double(h)}});
  });
  window->set_close_handler([this] {
    // The close button: back to the dock in force before "window"; the window closes on the next turn of
    // the loop, outside its own signal handler.
    post_task_to_main(proxy_, [this](store::ContextRef) {
      // The setting may have closed the window between the click and this task, in which case
      // nothing is left to undo.
      if (!open_) return;
      app::Settings before = ctx_.inst->app_state.settings;
      ctx_.inst->app_state.settings.sidebar_dock = dock_before_;
      commit_changed_settings(ctx_, before);
      close();
    });
    return true;
  });
  open_ = std::make_unique<Open>(Open{std::move(*window), std::move(*chrome)});
  // Set before post_layout(), which reads this flag to choose between "frame" and "full".
  ctx_.sidebar_window_open = true;
  ctx_.eval_in_sidebar = [view](std::string script) { (void)view->evaluate_script(std::move(script)); };
  post_layout();
}

void SidebarWindowController::fail(const base::Error& error, const app::Settings& before) {
  std::fprintf(stderr, "could not open the sidebar window: %s\n", error.to_string().c_str());
  // Copied while `sidebar_dock` still says Window, so that the commit is given the state before
  // the dock is put back.
  app::Settings window_settings = ctx_.inst->app_state.settings;
  ctx_.inst->app_state.settings.sidebar_dock = dock_before_;
  commit_changed_settings(ctx_, window_settings);
  (void)before;
  post_toast(ctx_, kSidebarOpenFailed, chrome::kToastError);
}

// Stores the rectangle in physical pixels, the unit sidebar_window_rect() expects when the window
// is next opened. If a size ends up as 0, usable_saved_rect() rejects it and the default place is
// used.
void SidebarWindowController::record_rect() {
  if (!open_) return;
  GtkWindow* gtk = webview::native::window(open_->window);
  double scale = open_->window.scale_factor() > 0 ? open_->window.scale_factor() : 1;
  auto pos = window_outer_position(open_->window);
  // The size GTK has allocated lags the window's own for a moment after it opens or is resized; the X
  // window's size is the one in force. Elsewhere the allocation, or the size asked for before the first.
  double width = gtk_widget_get_width(GTK_WIDGET(gtk)) * scale, height = gtk_widget_get_height(GTK_WIDGET(gtk)) * scale;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gtk));
  if (surface && GDK_IS_X11_SURFACE(surface)) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)),
                             gdk_x11_surface_get_xid(surface), &a)) {
      width = a.width;
      height = a.height;
    }
  } else if (width <= 0 || height <= 0) {
    int w = 0, h = 0;
    gtk_window_get_default_size(gtk, &w, &h);
    width = w * scale;
    height = h * scale;
  }
  ctx_.inst->app_state.sidebar_window = app::WindowRect{pos ? pos->first : 0, pos ? pos->second : 0,
                                                       clamp_size(width), clamp_size(height)};
  arm_ui_timer(ctx_);
}

// The rectangle is read first, since it needs the live window, and the script hook is withdrawn
// before the view it points to is destroyed. Moving `open_` into a local makes the controller
// count as closed during the teardown, so a nested call returns at once.
void SidebarWindowController::close() {
  if (!open_) return;
  record_rect();
  ctx_.sidebar_window_open = false;
  ctx_.eval_in_sidebar = nullptr;
  // Dropping the chrome view before its window tears it down in order.
  auto open = std::move(open_);
  open->chrome.view.reset();
  open.reset();
  post_layout();
}

void SidebarWindowController::post_layout() {
  post_layout_state(ctx_);
}

// The rectangle is recorded first so that the save at the end includes it. The clears only start
// here; wait_for_clears() waits for them.
void SidebarWindowController::sync_window_scale_factor() {
  record_rect();
  if (!ctx_.inst->app_state.settings.history_enabled) {
    // The callback shares ownership of the counter, so a clear that ends after the controller is
    // gone still has a valid count to lower. Each count is raised before its clear starts, so even
    // an immediate callback cannot take it below zero.
    auto done = [pending = pending_clears_](bool) { --*pending; };
    if (ctx_.inst->data_store) {
      // A separate instance's pages are on its own store; the chrome's views are on Personal's.
      ++*pending_clears_;
      clear_website_data(*ctx_.inst->data_store, done);
    } else {
      webview::WebView* view = open_ ? open_->chrome.view.get() : nullptr;
      if (!view && hooks_.data_view) view = hooks_.data_view();
      if (view) {
        ++*pending_clears_;
        clear_website_data(*view, done);
      }
    }
  }
  // A save still waiting for its timer is written now.
  if (ctx_.inst->state_save.pending()) ctx_.inst->state_save.fire(ctx_.inst->app_state);
}

// Each turn of the loop dispatches whatever is ready on the default context, not only the clears,
// so other handlers can run and change state before this returns.
bool SidebarWindowController::wait_for_clears(std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  // A short timer keeps the loop turning, so the bound holds even when nothing else happens.
  guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (*pending_clears_ > 0 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  // False means the time ran out with clears still under way; they are not cancelled.
  return *pending_clears_ == 0;
}

}  // namespace quorvel::shell

namespace quorvel::shell {

// The callbacks hold weak references, so the returned pointer is what keeps the controller alive.
// If the caller drops it, the window closes with it and the callbacks do nothing.
std::shared_ptr<SidebarWindowController> install_sidebar_window(BrowserContext& ctx, webview::Window main,
                                                                const webview::WebContext& context, EventProxy proxy,
                                                                SidebarWindowHooks hooks) {
  auto controller = std::make_shared<SidebarWindowController>(ctx, std::move(main), context, std::move(proxy),
                                                              std::move(hooks));
  std::weak_ptr<SidebarWindowController> weak = controller;
  ctx.after_event_steps.push_back([weak](BrowserContext&) {
    if (auto c = weak.lock()) c->open_sidebar_window();
  });
  // Run for each instance as it is closed, and for every open one at exit (shell/instances).
  auto& calls = services(ctx).calls;
  calls.sync_window_scale_factor = [weak](BrowserContext&) {
    if (auto c = weak.lock()) c->sync_window_scale_factor();
  };
  calls.wait_for_website_data_clears = [weak](BrowserContext&) {
    auto c = weak.lock();
    // With the controller gone there is nothing to wait for, which counts as finished.
    return !c || c->wait_for_clears();
  };
  // The window itself opens at the loop's start, after the main window is in front.
  return controller;
}

}  // namespace quorvel::shell
