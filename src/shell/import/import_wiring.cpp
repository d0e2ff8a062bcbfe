#include "shell/import/import_wiring.h"

#include <map>

#include "base/thread.h"
#include "base/time.h"
#include "import/store_steps.h"
#include "library/save_dialog.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/dispatch_entry.h"
#include "webview/native.h"

namespace quorvel::shell {
namespace {

using Done = import::PathReply;

void on_response(GtkNativeDialog* native, int response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  (*done)(library::chosen_path(native, response));
  delete done;
  g_object_unref(native);
}

void open_dialog(GtkWindow* parent, const char* title, GtkFileChooserAction action, GtkFileFilter* filter,
                 const std::optional<std::filesystem::path>& start, Done done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title, parent, action, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  if (filter) {
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(native), filter);
    g_object_unref(filter);
  }
  if (start) {
    GFile* folder = g_file_new_for_path(start->c_str());
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), folder, nullptr);
    g_object_unref(folder);
  }
  g_signal_connect(native, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

ShellImportHost::ShellImportHost(BrowserContext& ctx, uint64_t instance, std::optional<webview::Window> window)
    : ctx_(ctx), instance_(instance), window_(std::move(window)) {}

InstanceState* ShellImportHost::instance_state() {
  return shell::instance_state(ctx_, instance_);
}

void ShellImportHost::post_to_chrome(const base::ordered_json& message) {
  // Messages belong to this instance: a parked instance's are filtered as the chrome queue does for it.
  if (ctx_.current_instance == instance_) return shell::post_to_chrome(ctx_, message);
  run_in_instance(ctx_, instance_, [&] { shell::post_to_chrome(ctx_, message); });
}

void ShellImportHost::post_task(import::MainThreadTask task) {
  InstanceState* state = instance_state();
  if (!state) return;
  auto shared = std::make_shared<import::MainThreadTask>(std::move(task));
  post_task_to_main(state->event_proxy.for_instance(instance_), [shared](store::ContextRef) { (*shared)(); });
}

base::Status ShellImportHost::start_thread(std::string name, std::move_only_function<void()> body) {
  try {
    base::spawn_named_thread(std::move(name), std::move(body)).detach();
  } catch (const std::system_error& e) {
    return base::fail(std::string("could not start a thread: ") + e.what());
  }
  return {};
}

int64_t ShellImportHost::now_ms() { return base::now_ms(); }

import::SearchRoots ShellImportHost::search_roots() { return import::default_search_roots(); }

bool ShellImportHost::database_available() {
  InstanceState* state = instance_state();
  return state && state->db.has_value();
}

bool ShellImportHost::submit_bookmark_step(std::string batch_id, std::string folder_title,
                                           std::vector<store::ImportedBookmark> nodes, import::StepReply reply) {
  InstanceState* state = instance_state();
  if (!state || !state->db) return false;
  return import::submit_store_bookmark_step(*state->db, std::move(batch_id), std::move(folder_title), std::move(nodes),
                                            std::move(reply));
}

bool ShellImportHost::submit_history_step(std::string batch_id, std::vector<store::ImportedVisit> visits,
                                          import::StepReply reply) {
  InstanceState* state = instance_state();
  if (!state || !state->db) return false;
  return import::submit_store_history_step(*state->db, std::move(batch_id), std::move(visits), import::history_address,
                                           std::move(reply));
}

bool ShellImportHost::submit_rollback(std::string batch_id, import::MainThreadTask done) {
  InstanceState* state = instance_state();
  if (!state || !state->db) return false;
  return import::submit_store_rollback(*state->db, std::move(batch_id), std::move(done));
}

void ShellImportHost::refresh_bookmark_tree() {
  auto handler = ctx_.handlers.namespaces.find("bookmarks");
  if (handler == ctx_.handlers.namespaces.end() || !handler->second) return;
  base::json command = {{"cmd", "bookmarks.tree"}};
  if (ctx_.current_instance == instance_) return handler->second(ctx_, command);
  run_in_instance(ctx_, instance_, [&] { handler->second(ctx_, command); });
}

// GTK answers a dialog from its own signal, outside any entry of the loop: the answer runs as one, in this
// instance, so what it posts to the chrome is delivered then and not only with some later event.
import::PathReply ShellImportHost::answered_here(import::PathReply done) {
  BrowserContext* ctx = &ctx_;
  const uint64_t instance = instance_;
  auto shared = std::make_shared<import::PathReply>(std::move(done));
  return [ctx, instance, shared](std::optional<std::filesystem::path> chosen) {
    run_entry_in_instance(*ctx, instance, [&] { (*shared)(std::move(chosen)); });
  };
}

void ShellImportHost::choose_bookmark_file(import::PathReply done) {
  if (!window_ || ctx_.headless) return done(std::nullopt);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Bookmarks file");
  gtk_file_filter_add_suffix(filter, "html");
  gtk_file_filter_add_suffix(filter, "htm");
  open_dialog(webview::native::window(*window_), "Choose a bookmarks file", GTK_FILE_CHOOSER_ACTION_OPEN, filter,
              std::nullopt, answered_here(std::move(done)));
}

void ShellImportHost::choose_safari_folder(std::optional<std::filesystem::path> start, import::PathReply done) {
  if (!window_ || ctx_.headless) return done(std::nullopt);
  open_dialog(webview::native::window(*window_), "Choose your Safari folder (Library \u203a Safari)",
              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, start, answered_here(std::move(done)));
}

void install_import_commands(BrowserContext& ctx, std::optional<webview::Window> window) {
  struct Wired {
    std::unique_ptr<ShellImportHost> host;
    std::shared_ptr<import::ImportController> controller;
  };
  auto wired = std::make_shared<std::map<uint64_t, Wired>>();
  ctx.handlers.namespaces["import"] = [wired, window](BrowserContext& c, base::json& command) {
    auto it = wired->find(c.current_instance);
    if (it == wired->end()) {
      auto host = std::make_unique<ShellImportHost>(c, c.current_instance, window);
      auto controller = import::ImportController::create(*host);
      it = wired->emplace(c.current_instance, Wired{std::move(host), std::move(controller)}).first;
    }
    it->second.controller->handle_import_command(command);
  };
}

}  // namespace quorvel::shell
