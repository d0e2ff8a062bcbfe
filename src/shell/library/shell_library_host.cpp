/*
 * Answers the library's requests for tabs, settings, the database, dialogs and website data from
 * the instance that is current in one browser context. Most tab questions go through hooks in the
 * services table, and an unset hook gives an empty answer or does nothing. Answers that arrive
 * later are run inside the instance that asked, whichever one is current by then. Downloads take
 * another path: a page's handlers post to the main thread, where the tab's owning instance is
 * looked up and its library records the start or finish.
 */
#include "shell/library/shell_library_host.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "base/time.h"
#include "library/library.h"
#include "library/save_dialog.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/dispatch_entry.h"
#include "shell/core/glue.h"
#include "shell/core/services.h"
#include "shell/core/tab_access.h"
#include "shell/core/verdict_access.h"
#include "shell/library/shell_knowledge_host.h"
#include "store/corrections.h"
#include "tabs/model.h"
#include "verdict/correction_index.h"

namespace quorvel::shell {

// The shell:: qualifier is needed: inside the class the bare name would find this method instead
// of the free function.
void ShellLibraryHost::post_to_chrome(const base::json& message) { shell::post_to_chrome(ctx_, message); }

void ShellLibraryHost::post_text_to_chrome(std::string_view type, std::string text) {
  shell::post_text_to_chrome(ctx_, type, std::move(text));
}

// The pointer refers to the instance's own database object, so it must not be kept beyond that
// object's life; null means the instance has no database.
const store::ProfileStore* ShellLibraryHost::store() { return ctx_.inst->db ? &*ctx_.inst->db : nullptr; }

// Only these two keys are known. Any other reads as off, so a setting the library starts asking
// about needs its own line here.
bool ShellLibraryHost::setting_enabled(std::string_view key) {
  const auto& s = ctx_.inst->app_state.settings;
  if (key == "history_enabled") return s.history_enabled;
  if (key == "content_search") return s.content_search;
  return false;
}

std::optional<library::TabFacts> ShellLibraryHost::tab(library::TabId tab) {
  auto& q = services(ctx_).tabs;
  return q.tab_facts ? q.tab_facts(ctx_, tab) : std::nullopt;
}

// The tab model owns which tab is active; before it exists nothing is.
bool ShellLibraryHost::has_active_tab() {
  tabs::TabModel* m = tab_model(ctx_);
  return m != nullptr && m->active_tab.has_value();
}

std::optional<std::string> ShellLibraryHost::active_tab_url() {
  auto& q = services(ctx_).tabs;
  return q.active_tab_url ? q.active_tab_url(ctx_) : std::nullopt;
}

std::optional<std::string> ShellLibraryHost::active_tab_title() {
  auto& q = services(ctx_).tabs;
  return q.active_tab_title ? q.active_tab_title(ctx_) : std::nullopt;
}

void ShellLibraryHost::focus_active_tab() {
  if (auto& f = services(ctx_).tabs.focus_active_tab) f(ctx_);
}

// The instance number is captured when the dialog is opened, because the user's choice comes later
// and another instance may be current by then.
void ShellLibraryHost::choose_export_file(std::move_only_function<void(std::optional<std::filesystem::path>)> done) {
  auto& svc = services(ctx_);
  GtkWindow* parent = svc.main_window ? svc.main_window() : nullptr;
  library::choose_save_file_native(
      parent, library::SaveDialog{"Export bookmarks", "bookmarks.html", "Bookmark HTML", "html"},
      [ctx = &ctx_, instance = ctx_.current_instance, done = std::move(done)](auto chosen) mutable {
        run_entry_in_instance(*ctx, instance, [&] { done(std::move(chosen)); });
      });
}

// Without a data store the failure is reported at once, before this call returns; otherwise the
// answer comes through the store's callback.
void ShellLibraryHost::clear_all_browsing_data(std::move_only_function<void(base::Status)> done) {
  std::optional<webview::DataStore> store = current_data_store(ctx_);
  if (!store) {
    done(base::fail("no website data store"));
    return;
  }
  // A move-only function captured directly would make the lambda below move-only too; behind a
  // shared pointer the lambda stays copyable.
  auto shared = std::make_shared<std::move_only_function<void(base::Status)>>(std::move(done));
  BrowserContext* ctx = &ctx_;
  uint64_t instance = ctx_.current_instance;
  // The answer comes back into the instance that asked; one closed meanwhile hears nothing.
  store->clear_all([ctx, instance, shared](base::Status st) {
    run_entry_in_instance(*ctx, instance, [&] {
      // The knowledge side is told only after a successful clear, and before the asker hears of
      // it. The status must be tested here, since the next line moves it away.
      if (st) knowledge_on_browsing_data_erased(*ctx);
      (*shared)(std::move(st));
    });
  });
}

// Unlike the full clear above, this one reports nothing, and without a data store it does nothing.
void ShellLibraryHost::clear_website_data() {
  if (auto store = current_data_store(ctx_)) shell::clear_website_data(*store);
}

void ShellLibraryHost::forget_recent_titles() {
  if (auto& f = services(ctx_).tabs.forget_recent_titles) f(ctx_);
}

void ShellLibraryHost::forget_site_rules_and_corrections() { shell::forget_site_rules_and_corrections(ctx_); }

std::vector<library::TabCandidate> ShellLibraryHost::tab_candidates() {
  auto& q = services(ctx_).tabs;
  return q.tab_candidates ? q.tab_candidates(ctx_) : std::vector<library::TabCandidate>{};
}

int64_t ShellLibraryHost::now_ms() { return base::now_ms(); }
int64_t ShellLibraryHost::monotonic_ms() { return base::monotonic_ms(); }

void install_library_commands(BrowserContext& ctx) {
  for (const char* ns : {"bookmarks", "history", "downloads", "command"}) {
    // The library is looked up at each command, not at registration, so a command reaches the
    // instance current when it is handled.
    ctx.handlers.namespaces[ns] = [](BrowserContext& c, base::json& command) {
      library_of(c).handle_command(command["cmd"].get<std::string>(), command);
    };
  }
}

// Needs the instance's database: without one, neither the corrections nor the site rules are
// requested. The rules are requested even if the corrections turn out to be unreadable, in which
// case the index in memory stays as it was.
void load_corrections_and_site_rules(BrowserContext& ctx) {
  const store::ProfileStore* db = ctx.inst->db ? &*ctx.inst->db : nullptr;
  if (db == nullptr) return;
  store::request_corrections(db, [](store::ContextRef ref, base::Result<std::vector<store::VerdictCorrection>> rows) {
    if (!rows) {
      std::fprintf(stderr, "could not read verdict corrections: %s\n", rows.error().to_string().c_str());
      return;
    }
    ref.get().inst->corrections = verdict::build_correction_index(*rows);
    // A page judged before the corrections arrived is judged again with them.
    learning_snapshot(ref.get(), true);
  });
  load_site_rules_of_instance(ctx);
}

// Runs on the main thread from the task posted by the page's start handler. The tab may belong to
// an instance other than the current one, so the work is done inside its owner; a tab without an
// owner records nothing.
void record_download_start(BrowserContext& ctx, const chrome::PageDownloadStarted& started) {
  auto owner = instance_of_tab(ctx, started.tab);
  if (!owner) return;
  run_in_instance(ctx, *owner, [&] {
    if (auto& revert = services(ctx).tabs.revert_tab_navigation) revert(ctx, started.tab, started.url);
    library_of(ctx).downloads().on_download_started({.tab = started.tab,
                                                     .url = started.url,
                                                     .destination = started.path.string(),
                                                     .is_private = started.is_private,
                                                     .key = started.id});
  });
}

// The caller has already found the owning instance. A missing path stays missing in the record
// instead of becoming empty text, and the id goes along as the key because two downloads can share
// one address.
void record_download_finish(BrowserContext& ctx, uint64_t instance, const std::string& url,
                            const std::optional<std::filesystem::path>& path, bool success, webview::DownloadId id) {
  std::optional<std::string> reported;
  if (path) reported = path->string();
  run_in_instance(ctx, instance, [&] {
    library_of(ctx).downloads().on_download_finished(
        {.url = url, .path = std::move(reported), .success = success, .key = id});
  });
}

// The handlers hold the event proxy and not the context, which they reach only inside tasks posted
// to the main thread.
DownloadHandlers page_download_handlers_for(BrowserContext& ctx, TabId tab, bool is_private) {
  EventProxy proxy = ctx.inst->event_proxy;
  auto naming = chrome::page_download_handlers(tab, is_private, [proxy](chrome::PageDownloadStarted s) {
    post_task_to_main(proxy, [s = std::move(s)](BrowserContext& c) { record_download_start(c, s); });
  });
  DownloadHandlers h;
  h.start = std::move(naming.start);
  h.finish = [proxy, tab, release = std::move(naming.finish)](const std::string& address,
                                                              const std::optional<std::filesystem::path>& path,
                                                              bool success, webview::DownloadId id) {
    // The naming side's own finish handler is called directly, before the record is posted.
    release(address, path, success, id);
    // Capturing by value copies the address and path, which are references that may be gone when
    // the task runs. The owner is looked up only then, so a tab with no owner by that time records
    // no finish.
    post_task_to_main(proxy, [=](BrowserContext& c) {
      if (auto owner = instance_of_tab(c, tab)) record_download_finish(c, *owner, address, path, success, id);
    });
  };
  return h;
}

}  // namespace quorvel::shell
