// A tab's WebKitGTK view behind the tab model's page-view interface. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tabs/page_view.h"
#include "webview/web_view.h"

namespace quorvel::shell {

// Owns one web view and forwards each page-view call to it, adapting results and callbacks where
// the two interfaces differ. Calls that return void here discard the view's result, so a caller
// learns of a failure only from the methods that return a Status.
class WebKitPageView final : public tabs::PageView {
 public:
  explicit WebKitPageView(webview::WebView view) : view_(std::move(view)) {}
  base::Status load_url(const std::string& url) override { return view_.load_url_with_headers(url); }
  void load_html(const std::string& html) override { (void)view_.load_html(html); }
  void reload() override { (void)view_.reload(); }
  void stop_loading() override { (void)view_.stop_loading(); }
  void take_load_start() override { view_.take_load_start(); }
  void let_small_response_go_on(uint64_t max_bytes) override { view_.let_small_response_go_on(max_bytes); }
  void go_back() override { (void)view_.go_back(); }
  void go_forward() override { (void)view_.go_forward(); }
  void go_to_current_entry() override { (void)view_.go_to_current_entry(); }
  bool can_go_back() override { return view_.can_go_back(); }
  bool can_go_forward() override { return view_.can_go_forward(); }
  // A view without an address answers with an empty string, so callers cannot tell the two apart.
  std::string url() override { return view_.url().value_or(""); }
  void set_visible(bool visible) override { (void)view_.set_visible(visible); }
  void hold() override { (void)view_.hold(); }
  void set_page_actions_held(bool held) override { view_.set_page_actions_held(held); }
  void set_page_network_held(bool held) override { view_.set_page_network_held(held); }
  void set_bounds(const tabs::PageRect& r) override {
    (void)view_.set_bounds(webview::ViewBounds{webview::LogicalPoint{r.x, r.y}, webview::LogicalSize{r.width, r.height}});
  }
  void set_zoom(double level) override { (void)view_.set_zoom(level); }
  void focus() override { (void)view_.focus(); }
  // Runs in the world named by `kPageWorld` with an empty callback, so the script's value is not
  // delivered; `evaluate_for_result` uses the same world and hands the value on.
  base::Status evaluate(const std::string& script) override {
    return view_.evaluate_script_in_world(std::string(webview::kPageWorld), script, {});
  }
  base::Status evaluate_for_result(const std::string& script,
                                   std::move_only_function<void(std::string)> done) override {
    // A lambda that captured the move-only callback directly could not be copied. Behind a shared
    // pointer the lambda stays copyable, and its copies all call the same `done`.
    auto shared = std::make_shared<std::move_only_function<void(std::string)>>(std::move(done));
    return view_.evaluate_script_in_world(std::string(webview::kPageWorld), script,
                                          [shared](const std::string& json) { (*shared)(json); });
  }
  // Takes the view's plain evaluation call, which names no world, unlike `evaluate`; the two are
  // not interchangeable.
  base::Status evaluate_in_page_world(const std::string& script) override { return view_.evaluate_script(script); }
  bool has_focus() override { return view_.has_focus(); }
  void end_process_on_close() override { view_.end_process_on_close(); }
  void web_process_id(std::move_only_function<void(std::optional<platform::NamespacedPid>)> done) override {
    // The lambda is mutable because calling the captured `done` needs non-const access to it.
    view_.web_process_id([done = std::move(done)](std::optional<webview::WebView::WebProcessId> id) mutable {
      // When the view reports no process, `done` is still called, with an empty optional, so a
      // caller waiting for the answer is not left hanging.
      done(id ? std::optional(platform::NamespacedPid{id->pid_namespace, id->pid}) : std::nullopt);
    });
  }
  // The engine view, for what the tab model's interface leaves out (native input, user agent, sound,
  // printing).
  webview::WebView& web_view() { return view_; }

  // The engine view itself, for settings that have no place in the tab model's interface.
  webview::WebView& native() { return view_; }

 private:
  webview::WebView view_;
};

}  // namespace quorvel::shell
