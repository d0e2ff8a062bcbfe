// The process-wide side of the web-view host: start-up (the web-process extension that carries the "ipc"
// channel), website data stores, and top-level windows whose content view holds web views.
//
// Everything here runs on the main thread (the process's first thread).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "webview/types.h"

typedef struct _GtkApplication GtkApplication;

namespace quorvel::webview {

struct HostConfig {
  // Folder that holds the web-process extension module; empty: the folder this build put it in.
  std::filesystem::path extension_dir;
  // Website data and cache of the default store (the profile's); empty: WebKit's own default session.
  std::filesystem::path default_data_dir;
  std::filesystem::path default_cache_dir;
  // Parent of the folders of the stores named by a `DataStoreId` (one folder per identifier).
  std::filesystem::path identified_stores_dir;
  // Nobody looks at the windows (a headless browser's private display): a view's stale frame is never
  // seen, so none is redrawn on a timer (pages are captured from the engine, not from the window).
  bool unseen = false;
};

// Initialises GTK when nobody did, checks that the web-process extension is in place and makes it
// loadable under the web process sandbox. Must run before the first web view; a second call with another
// configuration is refused once a web view exists. Without a call, the first build starts the host with
// a default `HostConfig`.
base::Status start_host(const HostConfig& config);
bool host_started();

// The folder the web-process extension is taken from.
std::filesystem::path extension_dir();

// True on the process's first thread.
bool on_main_thread();

// A website data store (a WebKit network session). Copies share one store.
class DataStore {
 public:
  // The store on `data_dir`: one per folder per process, so two calls with one folder share cookies.
  // Cookies are kept in "cookies.sqlite" inside `data_dir`, so logins outlive a restart.
  static base::Result<DataStore> persistent(const std::filesystem::path& data_dir,
                                            const std::filesystem::path& cache_dir);
  // A new store that keeps nothing on disk.
  static DataStore ephemeral();
  // The default store (the profile's, per `HostConfig`).
  static base::Result<DataStore> default_store();
  // The store named by `id` under `HostConfig::identified_stores_dir`.
  static base::Result<DataStore> for_identifier(const DataStoreId& id);

  bool is_ephemeral() const;
  // The folder its data is kept in; empty for ephemeral stores.
  std::filesystem::path folder() const;

  // Deletes the folder of the store named by `id`, erasing all its website data. Refused while a view or
  // handle still uses that store (drop them first).
  static base::Status remove_identified(const DataStoreId& id);
  // Removes every kind of website data of this store, whatever its age. `done` (optional) is called on
  // the main thread when the removal has ended.
  void clear_all(std::function<void(base::Status)> done = {});

  struct Impl;
  explicit DataStore(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const std::shared_ptr<Impl>& impl() const { return impl_; }
  friend bool operator==(const DataStore& a, const DataStore& b) { return a.impl_ == b.impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// A top-level window whose content view places web views by their bounds without sizing the window by
// them; a later child draws on top of an earlier one and takes its clicks.
class Window {
 public:
  struct Options {
    std::string title = "Quorvel";
    int width = 1024;
    int height = 768;
    bool visible = true;
    // The smallest content size the user can resize to; 0: no minimum.
    int min_width = 0;
    int min_height = 0;
    // When given, the window is an application window of it: it keeps the application running, shows
    // the application's menu bar, and runs its actions and accelerators.
    GtkApplication* application = nullptr;
  };
  static base::Result<Window> create(const Options& options);

  void present();
  void set_visible(bool visible);
  void set_title(const std::string& title);
  bool is_active() const;
  // Full screen on the window's display: entered when the window is not in it, left otherwise. Needs a
  // window manager; without one the request is ignored.
  void toggle_fullscreen();
  bool is_fullscreen() const;
  // In full screen: shows `text` in a notice at the top of the window, above the page, until `shown_for`
  // has passed, the first key or click, or the end of full screen. Nothing outside full screen.
  static constexpr std::chrono::milliseconds kFullscreenHintShownFor{4000};
  // Shown for this long, the notice stays until the pointer moves or a key or click comes.
  static constexpr std::chrono::milliseconds kFullscreenHintUntilMoved{0};
  void show_fullscreen_hint(const std::string& text, std::chrono::milliseconds shown_for = kFullscreenHintShownFor);
  // The site of the page whose own request the next full screen answers (empty: the browser's own), kept
  // until full screen ends; the full-screen handler reads it to name the site in its notice.
  void set_page_fullscreen_site(std::string site);
  const std::string& page_fullscreen_site() const;
  bool fullscreen_hint_shown() const;
  // Called with the new state whenever the window enters or leaves full screen.
  void set_fullscreen_handler(std::function<void(bool fullscreen)> handler);
  // In full screen: called with true when the pointer comes to the window's top edge, and with false when
  // it then moves onto a view above the bottom one (from the chrome onto a page).
  void set_top_edge_handler(std::function<void(bool revealed)> handler);
  int scale_factor() const;
  // The content view's current size in points.
  std::pair<int, int> content_size() const;

  // Called when the window is active and its keyboard went to no widget (a focused view was hidden, held
  // or closed), so that the handler gives it to one: keys pressed meanwhile would reach nothing.
  void set_focus_lost_handler(std::function<void()> handler);
  // Called for every key pressed in the window before any web view sees it; true claims the key.
  void set_key_interceptor(std::function<bool(const KeyStroke&)> handler);
  // Called with the content size in points whenever the window's size changes.
  void set_resize_handler(std::function<void(int width, int height)> handler);
  // Called when the user asks to close the window; true keeps it open.
  void set_close_handler(std::function<bool()> handler);

  // Renders the window's content as it shows now.
  base::Result<Image> snapshot() const;

  struct Impl;
  explicit Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvel::webview
