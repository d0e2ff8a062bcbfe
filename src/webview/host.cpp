// Start-up of the web-view host, website data stores (WebKit network sessions) and top-level windows.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "webview/frame_box.h"
#include "webview/internal.h"

#ifndef QUORVEL_WEBEXT_DIR
#define QUORVEL_WEBEXT_DIR ""
#endif

namespace quorvel::webview {
namespace {

// Looked for by start_host in the extension folder; without it there the host does not start.
constexpr const char* kExtensionModule = "libquorvel_webext.so";

// A web process may use a quarter of the computer's memory, within these bounds; at its limit the engine
// ends it (the view reports it ended for its memory), and from half of it on it frees what it can.
constexpr uint64_t kMinWebProcessMemoryMb = 1024;
constexpr uint64_t kMaxWebProcessMemoryMb = 4096;
// A share of the memory limit, so 1.0 ends a process at the limit itself.
constexpr double kWebProcessKillThreshold = 1.0;
// How often a web process looks at its memory, in seconds: the engine's own default. Each look reads the
// process's whole memory map from /proc, which every five seconds was most of what a window at rest cost;
// the engine's pressure handling between looks still frees memory, and a page past its limit is ended at
// the next look.
constexpr double kWebProcessMemoryPollSeconds = 30.0;

// Divides the page count by the pages in a megabyte, so no product in bytes is ever formed. With
// 4096-byte pages, 2097152 pages / 256 give 8192 MB and a limit of 2048; 32768 MB would give 8192,
// cut to 4096. When sysconf fails the total is 0 and the lower bound applies.
uint64_t web_process_memory_limit_mb() {
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
  const uint64_t total_mb = pages > 0 && page_size > 0
                                ? static_cast<uint64_t>(pages) / (1024 * 1024 / static_cast<uint64_t>(page_size))
                                : 0;
  return std::clamp<uint64_t>(total_mb / 4, kMinWebProcessMemoryMb, kMaxWebProcessMemoryMb);
}

// The limits go in as a construction property because the context takes them only while it is
// being made. The settings are the caller's own boxed value, hence the free afterwards.
WebKitWebContext* new_web_context() {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, static_cast<guint>(web_process_memory_limit_mb()));
  webkit_memory_pressure_settings_set_kill_threshold(memory, kWebProcessKillThreshold);
  webkit_memory_pressure_settings_set_poll_interval(memory, kWebProcessMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  return context;
}

// One per process. start_host fills it and sets `started` last; before that the configuration is
// empty and the context null.
struct HostState {
  bool started = false;
  WebKitWebContext* context = nullptr;  // the web processes' context, for the process's life
  HostConfig config;
  // The absolute folder start_host settled on, read again whenever a web process is about to
  // start.
  std::filesystem::path extension_dir;
  // Keyed by the canonical path of the data folder. Weak, so the map never keeps a session alive:
  // that is up to the DataStore copies, and the Impl's destructor takes its entry out.
  std::map<std::string, std::weak_ptr<DataStore::Impl>> persistent_stores;
  // Used only when the configuration names no default data folder.
  std::weak_ptr<DataStore::Impl> default_store;
};

HostState& host() {
  static HostState* state = new HostState();  // lives for the process; engine objects may refer to it late
  return *state;
}

// The key under which a view carries its ViewState.
GQuark state_quark() {
  static GQuark q = g_quark_from_static_string("quorvel-view-state");
  return q;
}

void on_initialize_extensions(WebKitWebContext* context, gpointer) {
  webkit_web_context_set_web_process_extensions_directory(context, host().extension_dir.c_str());
}

// Two digits for each byte, zeros kept: without the padding the bytes 01 23 and 12 03 would both
// read "123" and share a folder.
std::string hex_id(const DataStoreId& id) {
  std::string out;
  for (uint8_t b : id) out += fmt::format("{:02x}", b);
  return out;
}

// Without this call a session holds its cookies in memory only and they end with it.
void set_cookie_storage(WebKitNetworkSession* session, const std::filesystem::path& data_dir) {
  WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(session);
  auto file = data_dir / "cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

}  // namespace

// On Linux the first thread's id equals the process id, so no id has to be recorded at start-up.
bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

base::Error not_main_thread_error() { return base::Error("not on the main thread"); }

// Before the host has started this is the folder built in; afterwards it is the one start_host
// checked and made absolute.
std::filesystem::path extension_dir() {
  if (!host().extension_dir.empty()) return host().extension_dir;
  return std::filesystem::path(QUORVEL_WEBEXT_DIR);
}

bool host_started() { return host().started; }

// Null until start_host has succeeded.
WebKitWebContext* engine_context() { return host().context; }

bool host_windows_unseen() { return host().config.unseen; }

// May be called again: the same configuration succeeds without doing anything, a different one is
// refused because the context already exists. A failed start leaves `started` false, so a later
// call tries from the beginning.
base::Status start_host(const HostConfig& config) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  HostState& h = host();
  if (h.started) {
    // Folders are compared as they were given, not resolved: "ext" and "./ext" count as different
    // configurations.
    if (config.extension_dir == h.config.extension_dir && config.default_data_dir == h.config.default_data_dir &&
        config.default_cache_dir == h.config.default_cache_dir &&
        config.identified_stores_dir == h.config.identified_stores_dir && config.unseen == h.config.unseen)
      return {};
    return base::fail("the web-view host was already started with another configuration");
  }
  // gtk_init_check reports a missing display, where gtk_init would end the process.
  if (!gtk_is_initialized() && !gtk_init_check()) return base::fail("could not open a display for the web views");
  disarm_engine_key_bindings();
  std::filesystem::path dir = config.extension_dir.empty() ? std::filesystem::path(QUORVEL_WEBEXT_DIR)
                                                           : config.extension_dir;
  std::error_code ec;
  // The error-code overload turns an unreadable or missing path into false instead of an
  // exception.
  if (dir.empty() || !std::filesystem::is_regular_file(dir / kExtensionModule, ec))
    return base::fail(base::Error("the web-process extension is missing", {(dir / kExtensionModule).string()}));
  // Made absolute so that a later change of working directory cannot move it.
  dir = std::filesystem::absolute(dir, ec);
  h.extension_dir = dir;
  // Kept as given, with the folder not resolved, since the comparison at the top of a second call
  // needs the caller's own values.
  h.config = config;
  WebKitWebContext* context = new_web_context();
  h.context = context;
  // The sandbox of the web processes only sees folders it was given; without this the module is silently
  // not loaded. Both calls must come before the first web process starts.
  webkit_web_context_add_path_to_sandbox(context, dir.c_str(), TRUE);
  // Emitted as a web process is about to be launched, so the folder is set in time for each one.
  g_signal_connect(context, "initialize-web-process-extensions", G_CALLBACK(on_initialize_extensions), nullptr);
  h.started = true;
  return {};
}

// Starts with the default configuration when nobody has started the host. A caller with a
// configuration of its own must call start_host before the first window is created, or it is
// refused.
base::Status ensure_host() {
  if (host().started) return {};
  return start_host(HostConfig{});
}

// Null for a null view and for one that has no state attached.
ViewState* state_of(WebKitWebView* view) {
  if (!view) return nullptr;
  return static_cast<ViewState*>(g_object_get_qdata(G_OBJECT(view), state_quark()));
}

// Stored without a destroy function: the view does not own the state, so its owner must outlast
// the entry or clear it by passing null.
void set_state_of(WebKitWebView* view, ViewState* state) {
  g_object_set_qdata(G_OBJECT(view), state_quark(), state);
}

// ----- data stores -----

DataStore::Impl::~Impl() {
  // Ephemeral stores and the engine's default one leave data_dir empty and were never in the map.
  if (!data_dir.empty()) {
    auto& stores = host().persistent_stores;
    auto it = stores.find(data_dir);
    // This store's own weak pointer has expired by the time its destructor runs; an entry still
    // alive would belong to a newer store of the same folder and must stay.
    if (it != stores.end() && it->second.expired()) stores.erase(it);
  }
}

base::Result<DataStore> DataStore::persistent(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& cache_dir) {
  // One session per folder: opening a folder that is in use gives another handle to the same Impl,
  // and everything below is for the first opening.
  if (data_dir.empty()) return base::fail("a website data store needs a folder");
  std::error_code ec;
  // The weak form also takes a folder that does not exist yet. Links and ".." are resolved, so
  // "/a/../b" and "/b" find the same store.
  auto key = std::filesystem::weakly_canonical(std::filesystem::absolute(data_dir, ec), ec).string();
  auto& stores = host().persistent_stores;
  if (auto it = stores.find(key); it != stores.end()) {
    // The cache folder passed in has no effect here; the open session keeps the one it was made
    // with.
    if (auto existing = it->second.lock()) return DataStore(existing);
  }
  if (auto st = base::make_private_dir(data_dir); !st)
    return base::fail(st.error().wrapped("could not create the website data folder"));
  std::filesystem::path cache = cache_dir.empty() ? data_dir / "cache" : cache_dir;
  if (auto st = base::make_private_dir(cache); !st)
    return base::fail(st.error().wrapped("could not create the website cache folder"));
  auto impl = std::make_shared<Impl>();
  impl->session = GRef<WebKitNetworkSession>::adopt(webkit_network_session_new(key.c_str(), cache.c_str()));
  // The map key itself, so that the destructor can find the entry again.
  impl->data_dir = key;
  set_cookie_storage(impl->session.get(), key);
  watch_downloads(impl->session.get());
  stores[key] = impl;
  return DataStore(impl);
}

// Each call makes a session of its own, sharing nothing with earlier ones. It gets no cookie file
// and no place in the map, and folder() is empty for it.
DataStore DataStore::ephemeral() {
  auto impl = std::make_shared<Impl>();
  impl->session = GRef<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
  watch_downloads(impl->session.get());
  return DataStore(impl);
}

base::Result<DataStore> DataStore::default_store() {
  HostState& h = host();
  // A configured folder goes through persistent(), so it shares its session with any other opening
  // of that folder.
  if (!h.config.default_data_dir.empty())
    return persistent(h.config.default_data_dir, h.config.default_cache_dir);
  if (auto existing = h.default_store.lock()) return DataStore(existing);
  auto impl = std::make_shared<Impl>();
  WebKitNetworkSession* session = webkit_network_session_get_default();
  // The default session belongs to the engine, so it is shared rather than adopted like the
  // sessions created here.
  impl->session = GRef<WebKitNetworkSession>::share(session);
  WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session);
  if (const char* dir = webkit_website_data_manager_get_base_data_directory(manager)) {
    // If the folder cannot be made, the store is still returned, only without a cookie file.
    if (base::make_private_dir(dir)) set_cookie_storage(session, dir);
  }
  watch_downloads(session);
  h.default_store = impl;
  return DataStore(impl);
}

// Fails until a host has been started with a root for these stores. An id beginning with the bytes
// 01 ab gets a folder beginning "01ab" under that root, with its cache inside, so that
// remove_identified deletes both together.
base::Result<DataStore> DataStore::for_identifier(const DataStoreId& id) {
  const auto& root = host().config.identified_stores_dir;
  if (root.empty()) return base::fail("no folder is set for separate website data stores");
  auto dir = root / hex_id(id);
  return persistent(dir, dir / "cache");
}

std::filesystem::path DataStore::folder() const { return impl_ ? std::filesystem::path(impl_->data_dir) : std::filesystem::path(); }

base::Status DataStore::remove_identified(const DataStoreId& id) {
  const auto& root = host().config.identified_stores_dir;
  if (root.empty()) return base::fail("no folder is set for separate website data stores");
  std::error_code ec;
  auto dir = root / hex_id(id);
  // Must be formed exactly as in persistent(), or a store in use would not be found and its folder
  // would be deleted under it.
  auto key = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec).string();
  auto& stores = host().persistent_stores;
  if (auto it = stores.find(key); it != stores.end() && !it->second.expired())
    return base::fail("the website data store is still in use");
  // Deleting a folder that was never created is no error, so removing an unused id succeeds.
  std::filesystem::remove_all(dir, ec);
  if (ec) return base::fail(base::Error("could not delete the website data folder", {ec.message()}));
  return {};
}

bool DataStore::is_ephemeral() const {
  return impl_ && impl_->session && webkit_network_session_is_ephemeral(impl_->session.get());
}

namespace {
// Carries the callback through the C interface's untyped pointer; on_cleared takes ownership and
// frees it even when the callback is empty.
struct ClearDone {
  std::function<void(base::Status)> done;
};
void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClearDone> d(static_cast<ClearDone*>(data));
  GError* error = nullptr;
  gboolean ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
  base::Status st;
  if (!ok) {
    st = base::fail(base::Error("could not clear website data", {error ? error->message : "unknown error"}));
  }
  if (error) g_error_free(error);
  if (d->done) d->done(st);
}
}  // namespace

// Returns before the clearing is done, and `done` hears the result later; with no store it is
// called at once, inside this call.
void DataStore::clear_all(std::function<void(base::Status)> done) {
  if (!impl_ || !impl_->session) {
    if (done) done(base::fail("no website data store"));
    return;
  }
  WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(impl_->session.get());
  // The time span 0 means data of any age.
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared,
                                    new ClearDone{std::move(done)});
}

// The first match wins: an opener's store, a given store, ephemeral, an id, then the default. With
// both data_store and ephemeral set, the given store is used.
base::Result<DataStore> store_for_options(const WebViewOptions& o) {
  if (o.new_window_request) {
    // A view opened by a page shares its opener's store. Once the opener has no state the call
    // fails rather than fall through to a different store.
    if (ViewState* opener = state_of(o.new_window_request->opener())) return opener->store;
    return base::fail("the window request has ended");
  }
  if (o.data_store) return *o.data_store;
  if (o.ephemeral) return DataStore::ephemeral();
  if (o.data_store_id) return DataStore::for_identifier(*o.data_store_id);
  return DataStore::default_store();
}

// ----- windows -----

namespace {

// Runs in the capture phase, before the focused view sees the key. TRUE ends the key's way here;
// FALSE, also the answer without an interceptor, lets it go on to the view.
gboolean on_window_key(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state,
                       gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  (void)controller;
  if (!impl->key_interceptor) return FALSE;
  KeyStroke key;
  key.keyval = keyval;
  // Null for a key value without a name.
  if (const char* name = gdk_keyval_name(keyval)) key.name = name;
  key.ctrl = (state & GDK_CONTROL_MASK) != 0;
  key.shift = (state & GDK_SHIFT_MASK) != 0;
  key.alt = (state & GDK_ALT_MASK) != 0;
  key.super = (state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0;
  return impl->key_interceptor(key) ? TRUE : FALSE;
}

// TRUE keeps the window open; FALSE, also when no handler is set, lets GTK destroy it.
gboolean on_close_request(GtkWindow*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  return impl->close_handler && impl->close_handler() ? TRUE : FALSE;
}

// Connected to width and height separately, so one resize in both directions can call the handler
// twice. The numbers are the window's default size, not what content_size() returns.
void on_window_size(GObject*, GParamSpec*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (!impl->resize_handler || !impl->window) return;
  int w = 0, h = 0;
  gtk_window_get_default_size(GTK_WINDOW(impl->window), &w, &h);
  impl->resize_handler(w, h);
}

// The window can go while its Impl lives on. Clearing the pointers turns later calls that test
// them into no-ops, and the timer must go because it would act on the hint.
void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (impl->hint_timer != 0) g_source_remove(impl->hint_timer);
  impl->hint_timer = 0;
  impl->hint = nullptr;  // goes with the window
  impl->window = nullptr;
}

}  // namespace

Window::Impl::~Impl() {
  // Both sources hold a raw pointer to this object and would fire after it is gone.
  if (hint_timer != 0) g_source_remove(hint_timer);
  if (focus_lost_idle != 0) g_source_remove(focus_lost_idle);
  if (window) {
    // Disconnected first, or destroying the window would call handlers on an object already being
    // torn down.
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_window_destroy(GTK_WINDOW(window));
  }
  if (fixed) g_object_unref(fixed);
}

// The handlers below get a raw Impl pointer, valid because the Impl's destructor disconnects them
// and destroys the window.
base::Result<Window> Window::create(const Options& options) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  if (auto st = ensure_host(); !st) return base::fail(st.error());
  style_popups_for_display();
  auto impl = std::make_shared<Impl>();
  if (options.application) {
    impl->window = gtk_application_window_new(options.application);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(impl->window), TRUE);
  } else {
    impl->window = gtk_window_new();
  }
  gtk_window_set_title(GTK_WINDOW(impl->window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(impl->window), options.width, options.height);
  impl->fixed = frame_box_new();
  // Takes a reference of its own, so the box outlives the window and content_size() can still ask
  // it; the Impl's destructor gives it back.
  g_object_ref_sink(impl->fixed);
  gtk_widget_set_overflow(impl->fixed, GTK_OVERFLOW_HIDDEN);
  // The box measures itself as 0 by 0 whatever its children's frames, so this request alone sets
  // the content's minimum.
  if (options.min_width > 0 || options.min_height > 0)
    gtk_widget_set_size_request(impl->fixed, options.min_width, options.min_height);
  gtk_window_set_child(GTK_WINDOW(impl->window), wrap_in_hint_overlay(*impl, impl->fixed));
  GtkEventController* keys = gtk_event_controller_key_new();
  // Capture runs from the window down, ahead of the focused web view, which could otherwise use
  // the key up.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_window_key), impl.get());
  gtk_widget_add_controller(impl->window, keys);
  g_signal_connect(impl->window, "close-request", G_CALLBACK(on_close_request), impl.get());
  g_signal_connect(impl->window, "destroy", G_CALLBACK(on_window_destroyed), impl.get());
  g_signal_connect(impl->window, "notify::default-width", G_CALLBACK(on_window_size), impl.get());
  g_signal_connect(impl->window, "notify::default-height", G_CALLBACK(on_window_size), impl.get());
  connect_window_watchers(*impl);
  connect_focus_fallback(*impl);
  connect_hint_dismissal(*impl);
  // Shown last, with every handler in place for the first events.
  if (options.visible) gtk_window_present(GTK_WINDOW(impl->window));
  return Window(impl);
}

void Window::present() {
  if (impl_->window) gtk_window_present(GTK_WINDOW(impl_->window));
}

void Window::set_visible(bool visible) {
  if (impl_->window) gtk_widget_set_visible(impl_->window, visible);
}

void Window::set_title(const std::string& title) {
  if (impl_->window) gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str());
}

bool Window::is_active() const { return impl_->window && gtk_window_is_active(GTK_WINDOW(impl_->window)); }

int Window::scale_factor() const { return impl_->window ? gtk_widget_get_scale_factor(impl_->window) : 1; }

std::pair<int, int> Window::content_size() const {
  return {gtk_widget_get_width(impl_->fixed), gtk_widget_get_height(impl_->fixed)};
}

void Window::set_key_interceptor(std::function<bool(const KeyStroke&)> handler) {
  impl_->key_interceptor = std::move(handler);
}

void Window::set_resize_handler(std::function<void(int, int)> handler) { impl_->resize_handler = std::move(handler); }

void Window::set_close_handler(std::function<bool()> handler) { impl_->close_handler = std::move(handler); }

// Converts a texture to unpremultiplied RGBA.
Image image_of_texture(GdkTexture* texture) {
  Image img;
  img.width = gdk_texture_get_width(texture);
  img.height = gdk_texture_get_height(texture);
  // Four bytes a pixel with no padding between rows, as the conversion below relies on.
  std::size_t stride = static_cast<std::size_t>(img.width) * 4;
  // Converted where it lands: one buffer of the page's size is allocated and touched, not two.
  img.rgba.resize(stride * static_cast<std::size_t>(img.height));
  gdk_texture_download(texture, img.rgba.data(), stride);  // CAIRO_FORMAT_ARGB32: premultiplied, native endian
  uint8_t* p = img.rgba.data();
  const std::size_t count = img.rgba.size() / 4;
  constexpr std::size_t kBlock = 64;
  // Reads the pixel as one native 32-bit word, alpha in the top byte, and writes bytes in RGBA
  // order over it.
  auto convert_one = [p](std::size_t i) {
    uint32_t px;
    std::memcpy(&px, p + i * 4, 4);
    const uint32_t a = px >> 24;
    uint32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
    // Opaque pixels need no division, and alpha 0 would divide by zero.
    if (a != 0 && a != 255) {
      // Red 64 at alpha 128 becomes 64 * 255 / 128 = 127. The cap covers a colour above its alpha:
      // 130 at 128 gives 258, held to 255.
      r = std::min(255u, r * 255u / a);
      g = std::min(255u, g * 255u / a);
      b = std::min(255u, b * 255u / a);
    }
    const uint8_t rgba[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), static_cast<uint8_t>(a)};
    std::memcpy(p + i * 4, rgba, 4);
  };
  std::size_t i = 0;
  // Whole blocks only: of 150 pixels two blocks take 128, and the loop at the end converts the
  // other 22.
  for (; i + kBlock <= count; i += kBlock) {
    // A block of opaque pixels only swaps red and blue, which the compiler does many pixels at a time.
    uint32_t block[kBlock];
    std::memcpy(block, p + i * 4, sizeof block);
    uint32_t alpha = 0xFF000000u;
    // The top byte stays FF only if every alpha in the block is 255; a single 254 turns it into FE
    // and sends the block the slow way.
    for (uint32_t px : block) alpha &= px;
    if (alpha != 0xFF000000u) {
      for (std::size_t k = 0; k < kBlock; ++k) convert_one(i + k);
      continue;
    }
    // 0xFF112233 becomes 0xFF332211, which little-endian memory holds as 11 22 33 FF: red, green,
    // blue, alpha.
    for (uint32_t& px : block) px = (px & 0xFF00FF00u) | ((px >> 16) & 0xFFu) | ((px & 0xFFu) << 16);
    std::memcpy(p + i * 4, block, sizeof block);
  }
  for (; i < count; ++i) convert_one(i);
  return img;
}

// Draws the content box again off screen. The full-screen notice and the menu bar lie outside that
// box and are not in the picture.
base::Result<Image> Window::snapshot() const {
  if (!impl_->window) return base::fail("the window is closed");
  GtkWidget* content = impl_->fixed;
  int w = gtk_widget_get_width(content), h = gtk_widget_get_height(content);
  GtkNative* native = gtk_widget_get_native(content);
  if (w <= 0 || h <= 0 || !native || !gtk_widget_get_mapped(content)) return base::fail("the window is not shown");
  GdkPaintable* paintable = gtk_widget_paintable_new(content);
  GtkSnapshot* snap = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snap), w, h);
  // Frees the snapshot as well; the node is null when nothing was drawn.
  GskRenderNode* node = gtk_snapshot_free_to_node(snap);
  g_object_unref(paintable);
  if (!node) return base::fail("the window drew nothing");
  // In widget units, so a box of 800 by 600 gives 800 by 600 pixels on a display of scale 2 too.
  graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
  GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &area);
  // Released before the texture is tested, so the failure path does not leak it.
  gsk_render_node_unref(node);
  if (!texture) return base::fail("the window could not be rendered");
  Image img = image_of_texture(texture);
  g_object_unref(texture);
  return img;
}

}  // namespace quorvel::webview
