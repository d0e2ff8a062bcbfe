#include "shell/library/shell_knowledge_host.h"

#include "library/save_dialog.h"

#include <gtk/gtk.h>

#include <memory>

#include "analysis/report/provenance_report.h"
#include "app/agent_options.h"
#include "library/clipboard.h"
#include "library/knowledge.h"
#include "library/library.h"
#include "shell/core/dispatch_entry.h"
#include "shell/core/event_proxy.h"
#include "shell/core/services.h"
#include "shell/core/tab_access.h"
#include "shell/core/timers.h"
#include "shell/library/shell_library_host.h"
#include "tabs/model.h"
#include "url/predicates.h"
#include "verdict/hidden_site.h"

namespace quorvel::shell {
namespace {

inline constexpr std::size_t kMaxHighlightUrlBytes = 2048;
// A highlight record: an address of at most 2048 bytes and a selection of at most 4,000 characters, with
// room for JSON escapes.
inline constexpr std::size_t kMaxHighlightMessageBytes = 65'535;

}  // namespace

std::optional<library::TabId> ShellKnowledgeHost::active_tab_id() {
  tabs::TabModel* m = tab_model(ctx_);
  return m ? m->active_tab : std::nullopt;
}

std::optional<library::PageFacts> ShellKnowledgeHost::page(library::TabId id) {
  tabs::TabModel* m = tab_model(ctx_);
  tabs::Tab* t = m ? m->tab_entry(id) : nullptr;
  if (t == nullptr) return std::nullopt;
  // The page state is reset with every new page, so a report it holds is the current page's: it carries
  // the same check sequence as the tab.
  library::PageFacts facts{.id = t->id,
                           .is_private = t->is_private,
                           .url = t->url,
                           .title = t->title,
                           .nav = t->nav_count,
                           .loading = t->loading,
                           .seq = t->page.load_gen,
                           .scan_skipped = t->page.skip_reason != verdict::kNotSkipped,
                           .report = std::nullopt};
  if (const auto& r = t->page.report) {
    facts.report = library::PageReport{.report_url = r->url,
                                       .document_url = t->page.document_url,
                                       .seq = t->page.load_gen,
                                       .title = r->digest.title,
                                       .text = r->digest.text_excerpt,
                                       .sign_in = r->sign_in,
                                       .password_fields = r->spoof.password_fields,
                                       .one_time_code_fields = r->spoof.one_time_code_fields,
                                       .card_fields = r->spoof.card_fields,
                                       .seed_phrase_fields = r->spoof.seed_fields};
  }
  return facts;
}

bool ShellKnowledgeHost::has_devtools_port() { return app::agent_options().cdp_port.has_value(); }

std::optional<std::string> ShellKnowledgeHost::local_model() { return ctx_.inst->app_state.settings.local_model; }

bool ShellKnowledgeHost::hides_ai_sites() { return ctx_.inst->app_state.settings.block_ai; }

bool ShellKnowledgeHost::is_hidden_ai_site(std::string_view url) {
  const InstanceState& inst = *ctx_.inst;
  return verdict::is_hidden_ai_site({inst.app_state.settings, inst.verdict_memory, inst.site_rule_hosts,
                                     inst.corrections, inst.revealed_serp_hosts},
                                    url);
}

bool ShellKnowledgeHost::copy_text(const std::string& text) { return library::copy_text_to_clipboard(text); }

bool ShellKnowledgeHost::read_page_if_no_secret_fields(
    library::TabId id, std::move_only_function<void(std::optional<std::string>)> answer) {
  tabs::TabModel* m = tab_model(ctx_);
  tabs::Tab* t = m ? m->tab_entry(id) : nullptr;
  if (t == nullptr || !t->webview) return false;
  auto shared = std::make_shared<decltype(answer)>(std::move(answer));
  BrowserContext* ctx = &ctx_;
  uint64_t instance = ctx_.current_instance;
  auto asked = t->webview->evaluate_for_result(std::string(kNoSecretFieldsScript), [ctx, instance, shared](std::string json_text) {
    std::optional<std::string> reply;
    if (!json_text.empty()) reply = std::move(json_text);
    run_entry_in_instance(*ctx, instance, [&] { (*shared)(std::move(reply)); });
  });
  return asked.has_value();
}

void ShellKnowledgeHost::choose_save_file(const library::SaveDialog& d,
                                          std::move_only_function<void(std::optional<std::filesystem::path>)> done) {
  auto& svc = services(ctx_);
  GtkWindow* parent = svc.main_window ? svc.main_window() : nullptr;
  library::choose_save_file_native(parent, d,
                                   [ctx = &ctx_, instance = ctx_.current_instance, done = std::move(done)](auto chosen) mutable {
                                     run_entry_in_instance(*ctx, instance, [&] { done(std::move(chosen)); });
                                   });
}

void ShellKnowledgeHost::arm_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) {
  shell::arm_timer(ctx_, delay, [fire = std::move(fire)](store::ContextRef) mutable { fire(); });
}

library::LoopPoster ShellKnowledgeHost::loop_poster() {
  EventProxy proxy = ctx_.inst->event_proxy.for_instance(ctx_.current_instance);
  return [proxy](std::move_only_function<void()> work) {
    return post_task_to_main(proxy, [work = std::move(work)](store::ContextRef) mutable { work(); });
  };
}

library::Knowledge& knowledge_of(BrowserContext& ctx) {
  library_of(ctx);  // makes the instance's services and their LibraryHost
  InstanceServices& s = *ctx.inst->services;
  if (!s.knowledge) {
    s.knowledge_host = std::make_unique<ShellKnowledgeHost>(ctx);
    s.knowledge = std::make_unique<library::Knowledge>(*s.library_host, *s.knowledge_host);
  }
  return *s.knowledge;
}

bool route_highlight_message(BrowserContext& ctx, TabId tab, std::string_view frame_url, std::string_view body) {
  // Every page message passes here on the main thread: anything longer or deeper than a highlight record
  // is left to the page-message decoder, which reads large ones off this thread.
  if (body.size() > kMaxHighlightMessageBytes) return false;
  auto parsed = base::parse_json(body, {.max_bytes = kMaxHighlightMessageBytes, .max_depth = 2});
  if (!parsed || !parsed->is_object() || parsed->value("kind", "") != "highlight") return false;
  const base::json& record = *parsed;
  // A highlight record is the highlights' even when it is refused here: nobody else reads that kind.
  const auto url = record.find("url");
  if (url == record.end() || !url->is_string()) return true;
  const auto& address = url->get_ref<const std::string&>();
  if (address.size() > kMaxHighlightUrlBytes || !url::is_http_url(address) || !url::same_site(address, frame_url))
    return true;
  auto& highlights = knowledge_of(ctx).highlights();
  std::string before = highlights.pending() ? highlights.pending()->token : std::string();
  highlights.highlight_preview(tab, record);
  // A preview shown (a new token) takes the keyboard to the chrome, where its panel has the picked action
  // focused: the page view that sent the selection would otherwise keep every key.
  if (highlights.pending() && highlights.pending()->token != before)
    if (auto& focus = services(ctx).focus_chrome_view) focus();
  return true;
}

void install_knowledge(BrowserContext& ctx) {
  for (const char* ns : {"highlight", "knowledge"}) {
    ctx.handlers.namespaces[ns] = [](BrowserContext& c, base::json& command) {
      knowledge_of(c).handle_command(command.value("cmd", ""), command);
    };
  }
  auto previous = ctx.handlers.page_ipc;
  ctx.handlers.page_ipc = [previous](BrowserContext& c, event::PageIpc& e) {
    if (route_highlight_message(c, e.tab, e.frame_url, e.body)) return;
    if (previous) previous(c, e);
  };
}

namespace {
// The hooks touch only a knowledge side that exists: a tab closing at shutdown makes none.
library::Knowledge* existing_knowledge(BrowserContext& ctx) {
  return ctx.inst->services ? ctx.inst->services->knowledge.get() : nullptr;
}
}  // namespace

void knowledge_on_tab_closed(BrowserContext& ctx, TabId tab) {
  if (auto* k = existing_knowledge(ctx)) k->highlights().on_tab_closed(tab);
}

void knowledge_on_load_started(BrowserContext& ctx, TabId tab) {
  if (auto* k = existing_knowledge(ctx)) k->highlights().on_load_started(tab);
}

void knowledge_on_instance_switched(BrowserContext& ctx) {
  if (auto* k = existing_knowledge(ctx)) k->assistant().on_instance_switched();
}

void knowledge_on_browsing_data_erased(BrowserContext& ctx) {
  if (auto* k = existing_knowledge(ctx)) k->assistant().on_browsing_data_erased();
}

}  // namespace quorvel::shell
