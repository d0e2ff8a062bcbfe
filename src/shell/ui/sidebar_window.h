// The detached sidebar window: while `sidebar_dock` is "window" the sidebar's chrome lives in a second
// window beside the main one. GTK 4 can neither place nor read the position of a window, so on X11 both go
// through the surface's X window (the window manager's frame when there is one, so what is recorded is
// what is restored); on Wayland a position cannot be read (0) and only sizes are kept.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/settings.h"
#include "base/ui_text.h"
#include "shell/core/chrome_view.h"
#include "shell/core/context.h"
#include "shell/ui/sidebar_placement.h"
#include "webview/host.h"

namespace quorvel::shell {

inline constexpr int kSidebarMinWidth = 280;
inline constexpr int kSidebarMinHeight = 360;
inline constexpr std::chrono::milliseconds kExitClearBound{2000};
inline constexpr std::string_view kSidebarOpenFailed = base::ui_text("Couldn't open the sidebar in its own window.");

class SidebarWindowController;

struct SidebarWindowHooks {
  // An agent session is active with `agent_background` on (the agent rule for focus).
  std::function<bool()> agent_session_active = [] { return false; };
  // Makes the window (tests make it fail).
  std::function<base::Result<webview::Window>(const webview::Window::Options&)> create_window =
      [](const webview::Window::Options& o) { return webview::Window::create(o); };
  // Instead of the rendered chrome page (tests).
  std::optional<std::string> chrome_html;
  // The view whose data store is cleared when history is off, no sidebar window is open and the instance
  // has no store of its own (Personal): the instance's shared page view, else its chrome view.
  std::function<webview::WebView*()> data_view;
};



// Physical position of a window's outer corner and whether it could be read.
std::optional<std::pair<int32_t, int32_t>> window_outer_position(const webview::Window& window);
// Moves a window's outer corner; false where windows cannot be placed (Wayland).
bool move_window(const webview::Window& window, int32_t x, int32_t y);
// Every monitor in physical pixels, and the one showing `window` when known.
std::vector<MonitorRect> physical_monitors();
std::optional<MonitorRect> monitor_of(const webview::Window& window);

class SidebarWindowController {
 public:
  SidebarWindowController(BrowserContext& ctx, webview::Window main, const webview::WebContext& context,
                          EventProxy proxy, SidebarWindowHooks hooks = {});
  ~SidebarWindowController();

  // Opens, closes or leaves the window to follow the setting (never opens in headless mode).
  void open_sidebar_window();
  // When the current instance is left: records the window's rectangle, clears the instance's website data
  // when history is off, and saves the app state.
  void sync_window_scale_factor();
  // Runs the main loop until every website-data clear started here has ended, at most `bound`.
  bool wait_for_clears(std::chrono::milliseconds bound = kExitClearBound);

  bool is_open() const { return open_ != nullptr; }
  // Loads the open window's chrome page again in `language`.
  void reload_chrome(std::string_view language);
  webview::Window* window();
  webview::WebView* chrome();
  // The dock value in force before "window" was chosen.
  app::SidebarDock dock_before_window() const { return dock_before_; }

 private:
  struct Open;
  void open();
  void fail(const base::Error& error, const app::Settings& before);
  void close();
  void record_rect();
  void post_layout();

  BrowserContext& ctx_;
  webview::Window main_;
  const webview::WebContext& context_;
  EventProxy proxy_;
  SidebarWindowHooks hooks_;
  std::unique_ptr<Open> open_;
  app::SidebarDock dock_before_ = app::SidebarDock::Right;
  std::shared_ptr<int> pending_clears_ = std::make_shared<int>(0);
};

// Installs the controller for the browser's lifetime, its window not yet open (the caller brings it in line
// with the setting once the loop starts): it follows the setting after every event, and at exit records the
// window and waits (bounded) for the website-data clear it started.
std::shared_ptr<SidebarWindowController> install_sidebar_window(BrowserContext& ctx, webview::Window main,
                                                                const webview::WebContext& context, EventProxy proxy,
                                                                SidebarWindowHooks hooks);

// {"type":"layout","role":"frame"} while the sidebar has a window of its own, else "role":"full".
base::json layout_message(bool window_open);
// Tells the main window's chrome where the sidebar is now.
void post_layout_state(BrowserContext& ctx);

}  // namespace quorvel::shell
