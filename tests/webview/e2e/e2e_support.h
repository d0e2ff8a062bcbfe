// Support for the web-view e2e tests: a private home per test process, a loopback HTTP server driven by
// the same GLib main loop as the views, and a wait that iterates the loop until a condition holds.
#pragma once

#include <libsoup/soup.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_support/temp_dir.h"
#include "webview/host.h"
#include "webview/native.h"
#include "webview/web_view.h"

namespace quorvel::webview::test {

// Iterates the default main context until `done` holds or `bound` passes (a generous bound that only
// stops a broken test; nothing is asserted about speed). Returns whether `done` held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(120)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

// Runs the loop for a while, for checks that something does not happen.
inline void settle(std::chrono::milliseconds how_long = std::chrono::milliseconds(700)) {
  auto until = std::chrono::steady_clock::now() + how_long;
  wait_until([&] { return std::chrono::steady_clock::now() >= until; });
}

struct Reply {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string redirect_to;  // a 302 to this address when set
  bool hang = false;        // never answered
};

// An HTTP server on 127.0.0.1 answered from the main loop.
class TestServer {
 public:
  TestServer() {
    server_ = soup_server_new(nullptr, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << "could not listen: " << (error ? error->message : "");
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    soup_server_add_handler(server_, nullptr, &TestServer::handle, this, nullptr);
  }
  ~TestServer() {
    for (auto* msg : hung_) g_object_unref(msg);
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  void route(const std::string& path, Reply reply) { routes_[path] = std::move(reply); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The same server under another host name: another origin.
  std::string other_origin_url(const std::string& path) const {
    return "http://localhost:" + std::to_string(port_) + path;
  }
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    self->seen_.push_back(path);
    auto it = self->routes_.find(path);
    if (it == self->routes_.end()) {
      soup_server_message_set_status(msg, 404, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "not found", 9);
      return;
    }
    const Reply& r = it->second;
    if (r.hang) {
      soup_server_message_pause(msg);
      self->hung_.push_back(static_cast<SoupServerMessage*>(g_object_ref(msg)));
      return;
    }
    if (!r.redirect_to.empty()) {
      soup_server_message_set_redirect(msg, 302, r.redirect_to.c_str());
      return;
    }
    soup_server_message_set_status(msg, r.status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    soup_server_message_set_response(msg, r.content_type.c_str(), SOUP_MEMORY_COPY, r.body.data(), r.body.size());
  }

  SoupServer* server_ = nullptr;
  guint port_ = 0;
  std::map<std::string, Reply> routes_;
  std::vector<std::string> seen_;
  std::vector<SoupServerMessage*> hung_;
};

// Load events as (code, address).
struct Events {
  std::vector<std::pair<int, std::string>> list;
  LoadEventHandler handler() {
    return [this](LoadEvent e, const std::string& a) { list.emplace_back(static_cast<int>(e), a); };
  }
  bool has(int code) const {
    for (const auto& [c, a] : list)
      if (c == code) return true;
    return false;
  }
  // A late event of the previous page can't stand in for this one.
  bool has(int code, const std::string& address) const {
    for (const auto& [c, a] : list)
      if (c == code && a == address) return true;
    return false;
  }
  std::string text() const {
    std::string s;
    for (const auto& [c, a] : list) s += std::to_string(c) + " " + a + "\n";
    return s;
  }
};

// A test with its own home, data folders and a shown window.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = dir_.path() / "home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_.path() / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    HostConfig config;
    config.default_data_dir = dir_.path() / "profile" / "web";
    config.default_cache_dir = dir_.path() / "cache" / "web";
    config.identified_stores_dir = dir_.path() / "profile" / "stores";
    auto st = start_host(config);
    ASSERT_TRUE(st) << st.error().to_string();
    auto w = Window::create({.title = "webview test", .width = window_width_, .height = window_height_, .visible = true});
    ASSERT_TRUE(w) << w.error().to_string();
    window_ = std::make_unique<Window>(std::move(*w));
  }

  void TearDown() override {
    window_.reset();
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  // The test window's size; a fixture whose views are larger sets it before SetUp (a view never grows
  // the window, it is clipped by it).
  int window_width_ = 800, window_height_ = 600;
  std::filesystem::path downloads() const { return dir_.path() / "home" / "Downloads"; }
  Window& window() { return *window_; }

  WebView build(WebViewBuilder& b) {
    auto v = b.build_in_window(*window_);
    if (!v) {
      ADD_FAILURE() << v.error().to_string();
      std::abort();
    }
    return std::move(*v);
  }

  // A view of `html` whose load has finished, handing each message the page posts to `ipc`.
  WebView open_loaded(const std::string& html, Events& events, IpcHandler ipc = nullptr) {
    WebViewBuilder b;
    b.set_load_event_handler(events.handler()).set_html(html);
    if (ipc) b.set_ipc_handler(std::move(ipc));
    auto view = build(b);
    EXPECT_TRUE(wait_until([&] { return events.has(2); })) << events.text();
    return view;
  }

  // The reply of a script, waited for.
  std::string eval(WebView& view, const std::string& script) {
    auto got = std::make_shared<std::optional<std::string>>();
    auto st = view.evaluate_script_with_reply(script, [got](const std::string& r) { *got = r; });
    EXPECT_TRUE(st);
    EXPECT_TRUE(wait_until([&] { return got->has_value(); })) << script;
    return got->value_or("<none>");
  }

  TestServer server_;

 private:
  quorvel::test::TempDir dir_;
  std::unique_ptr<Window> window_;
};


inline std::string page(const std::string& title, const std::string& body = "") {
  return "<!doctype html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

}  // namespace quorvel::webview::test
