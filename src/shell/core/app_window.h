// The application and its main window on GTK: a non-unique GtkApplication (the browser lock and the
// incoming-links folder are the single-instance road), the window with its size, background and icon, and
// the menu bar. GTK is touched here and in the start-up glue only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "webview/host.h"

namespace quorvel::shell {

inline constexpr std::string_view kApplicationId = "app.quorvel.browser";
inline constexpr std::string_view kIconName = "app.quorvel.browser";
inline constexpr int kWindowWidth = 1320;
inline constexpr int kWindowHeight = 840;
inline constexpr int kMinWindowWidth = 420;
inline constexpr int kMinWindowHeight = 480;

// What the menu's items call back; each runs inside the shell's dispatch wrapper.
struct MenuActions {
  std::function<void()> quit;
  std::function<void()> hide;
  std::function<void()> about;
};

class Application {
 public:
  // Registers the application (GTK starts up here) and installs the icon from the compiled-in resource.
  static base::Result<Application> start();
  GtkApplication* gtk() const;
  // Installs the menu bar with its actions; Quit also answers Ctrl+Q.
  void install_menu(MenuActions actions);
  // Builds the menu bar again in the current interface language.
  void rebuild_menu();
  // Runs the GLib main loop until `quit`, calling `at_start` (when given) once as the loop starts; returns
  // the exit status.
  int run(std::function<void()> at_start = {});
  void quit();

  struct Impl;
  explicit Application(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// Calls `changed` with the content view's allocated size in points whenever it changes (checked at the
// frames after anything that can change it, so the chrome fills exactly what the menu bar leaves).
void follow_content_size(webview::Window& window, std::function<void(int width, int height)> changed);

// The standard About window of the application.
void show_about_dialog(webview::Window& parent);

// Whether GTK prefers the dark appearance now.
bool prefers_dark();
// Calls `changed` with the new preference whenever the dark preference changes.
void watch_dark_preference(std::function<void(bool dark)> changed);

// Runs an editing command ("Undo", "Redo", "Cut", "Copy", "Paste", "SelectAll") in the window's focused
// web view, when a web view has the focus.
void run_editing_command(webview::Window& window, std::string_view command);

}  // namespace quorvel::shell
