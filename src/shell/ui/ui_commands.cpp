/*
 * Carries out commands that the chrome sends and answers with JSON messages posted back to it.
 * handle() tests which alternative a command holds, runs the matching function and returns false
 * for kinds it does not know. Opening the default browser and removing or looking up keys go on
 * outside the current call; they carry an EventProxy for the instance that was current at the
 * start, and touch the context again only in a task on the main thread.
 */
#include "shell/ui/ui_commands.h"

#include <gio/gio.h>

#include <cstdio>
#include <memory>

#include "app/secrets.h"
#include "base/strings.h"
#include "base/thread.h"
#include "base/time.h"
#include "base/ui_text.h"
#include "chrome/ui_command.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/dispatcher.h"
#include "shell/core/event_proxy.h"
#include "shell/core/services.h"
#include "shell/core/tab_access.h"
#include "shell/core/timers.h"
#include "shell/core/verdict_access.h"
#include "shell/ui/settings_command.h"
#include "shell/ui/window_drag.h"
#include "store/corrections.h"
#include "tabs/model.h"
#include "url/origin.h"
#include "url/predicates.h"
#include "url/url.h"
#include "verdict/correction_index.h"
#include "verdict/tab_verdict.h"

#ifndef QUORVEL_VERSION
// Used when the build defines no version; the value ends up in the address of the bug-report page.
#define QUORVEL_VERSION "0.0.0"
#endif

namespace quorvel::shell {
namespace {

constexpr std::size_t kMaxTourIdBytes = 64;
constexpr std::size_t kMaxProviderKeyBytes = 4096;

void line(const char* text) { std::fprintf(stderr, "%s\n", text); }

void toast(BrowserContext& ctx, std::string text, std::string_view level) {
  post_to_chrome(ctx, base::json{{"type", "toast"}, {"text", std::move(text)}, {"level", level}});
}

// The active, public, web tab and its host; nothing for a private tab or one without a host.
std::optional<std::string> active_public_host(BrowserContext& ctx) {
  tabs::TabModel* m = tab_model(ctx);
  if (m == nullptr || !m->active_tab) return std::nullopt;
  tabs::Tab* t = m->tab_entry(*m->active_tab);
  if (t == nullptr || t->is_private) return std::nullopt;
  // Also empty when the address has no host to normalize, so callers need a single check.
  return url::normalized_host(t->url);
}

// Any other status, an empty id or one over 64 bytes is dropped without a reply; exactly 64 bytes
// is accepted. A later report for the same id replaces the earlier one.
void tour(BrowserContext& ctx, const chrome::ui::Tour& t) {
  if ((t.status != "completed" && t.status != "dismissed") || t.id.empty() || t.id.size() > kMaxTourIdBytes) return;
  ctx.inst->app_state.tours[t.id] = app::TourProgress{t.version, t.status};
  arm_ui_timer(ctx);
}

// The correction goes into the in-memory index first, then into the database, and only then are
// the gate released and the tab list posted, so both of those happen with the new label in place.
void correct(BrowserContext& ctx, const chrome::ui::Correct& c) {
  if (c.head != "ai_built" && c.head != "slop" && c.head != "spoof") return line("ignored correction: unknown verdict");
  auto host = active_public_host(ctx);
  if (!host) return;
  // The same normalized key is used for the index and the database, so a stored correction is
  // filed under the host it was applied to.
  std::string key = verdict::normalize_correction_host(*host);
  verdict::apply_host_correction(ctx.inst->corrections, key, c.head, c.label);
  tabs::TabModel* m = tab_model(ctx);
  verdict::TabVerdictState* state = verdict_state(ctx);
  // An "ai_built" correction keeps the page's score and evidence: the Likely line learns from them.
  std::optional<store::CorrectionContext> context;
  if (c.head == "ai_built" && state != nullptr && m != nullptr && m->active_tab)
    context = verdict::ai_built_correction_context(state->page_verdict(*m->active_tab));
  // Read once, so the in-memory entry and the stored one carry the same time.
  const int64_t now = base::now_ms();
  verdict::apply_indirect_ai_built(ctx.inst->corrections, key, c.head, c.label, context, now);
  // Without an open database the correction is still applied in memory, but it is not stored.
  if (ctx.inst->db) store::set_correction_job(*ctx.inst->db, key, c.head, c.label, now, context);
  // From here on the tab model and the verdict state are looked up again instead of reusing the
  // pointers taken before these calls.
  learning_snapshot(ctx);
  // The page is judged again with the correction in place: it may lift or bring back its gate.
  if ((m = tab_model(ctx)) != nullptr && (state = verdict_state(ctx)) != nullptr && m->active_tab)
    verdict::release_tab_gate(*state, *m->active_tab);
  // Every tab of the site shows the person's word in its badge.
  if ((m = tab_model(ctx)) != nullptr) m->post_tab_list();
}

// "See anyway" on the active tab's gate.
void allow_once(BrowserContext& ctx) {
  tabs::TabModel* m = tab_model(ctx);
  verdict::TabVerdictState* state = verdict_state(ctx);
  if (m == nullptr || state == nullptr || !m->active_tab) return;
  // Copied so that the gate and the held load concern the same tab, even if the active one changes
  // in between.
  tabs::TabId tab = *m->active_tab;
  verdict::allow_once(*state, tab);
  // A page held back before it loaded is loaded now, its host exempt.
  if ((m = tab_model(ctx)) != nullptr) m->resume_held_load(tab);
}

// The request still concerns what the user sees: the active, public, http(s) tab at that origin.
bool current_tab_origin(BrowserContext& ctx, uint64_t tab, const std::string& origin) {
  tabs::TabModel* m = tab_model(ctx);
  // An empty `active_tab` compares unequal to any id, so having no active tab also gives false.
  if (m == nullptr || m->active_tab != tab) return false;
  tabs::Tab* t = m->tab_entry(tab);
  if (t == nullptr || t->is_private || !url::is_http_url(t->url)) return false;
  auto parsed = url::Url::parse(t->url);
  // Whole strings are compared, so `origin` must be spelled exactly as serialize() writes it; the
  // same host under another scheme does not match.
  return parsed && url::origin_of(*parsed).serialize() == origin;
}

// The tab, origin and `req` are sent back unchanged so that the chrome can match the answer to its
// request. Any operation other than "permission" gets the text about clearing.
void site_operation_failed(BrowserContext& ctx, uint64_t tab, const std::string& origin, uint32_t req,
                           std::string_view operation) {
  std::string text(operation == "permission"
                       ? base::ui_text("Couldn't save this permission. Try again.")
                       : base::ui_text("Couldn't finish clearing site data. Some data may already be removed."));
  post_to_chrome(ctx, base::json{{"type", "site_operation"}, {"tab", tab}, {"origin", origin}, {"req", req},
                                 {"ok", false}, {"message", text}});
  toast(ctx, text, "error");
}

bool known(std::string_view v, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

void launch_default(BrowserContext& ctx, const std::string& address) {
  // A launcher that has been set replaces the system call entirely, including its failure toast.
  if (auto& launcher = default_browser_launcher()) return launcher(ctx, address);
  // The default handler runs asynchronously; its failure comes back on the main thread.
  struct Pending {
    EventProxy proxy;
  };
  // Ownership passes to the callback through the C data pointer. The callback takes it back into a
  // unique_ptr first, so it is freed on success and on failure alike.
  auto* pending = new Pending{ctx.inst->event_proxy.for_instance(ctx.current_instance)};
  g_app_info_launch_default_for_uri_async(
      address.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) return;
        std::fprintf(stderr, "could not open the default browser: %s\n", error ? error->message : "unknown error");
        // Frees the error and accepts a null one, matching the fallback text above.
        g_clear_error(&error);
        post_task_to_main(p->proxy, [](BrowserContext& c) { toast(c, "Couldn't open your default browser.", "error"); });
      },
      pending);
}

// The named targets map to fixed addresses and return before the repeat check, so they do not
// count as presses. For a private tab the first press shows the notice and returns; a second one
// accepted as a repeat goes on to the launch.
void open_external(BrowserContext& ctx, const chrome::ui::OpenExternal& o) {
  if (o.target == "quorvel_privacy") return launch_default(ctx, std::string(kProductWebSite) + "/privacy");
  if (o.target == "quorvel_changelog") return launch_default(ctx, std::string(kProductWebSite) + "/changelog");
  if (o.target == "claude_console_keys") return launch_default(ctx, "https://console.anthropic.com/settings/keys");
  if (o.target == "openai_platform_keys") return launch_default(ctx, "https://platform.openai.com/api-keys");
  if (o.target != "page_in_default_browser") return line("ignored open_external: unknown target");
  tabs::TabModel* m = tab_model(ctx);
  tabs::Tab* t = m && m->active_tab ? m->tab_entry(*m->active_tab) : nullptr;
  if (t == nullptr) return line("ignored open_external: unknown target");
  // A private page reaches the default browser's history: the user presses twice to mean it.
  // Every press counts, so a press for another tab in between starts the private page's over.
  const bool repeated = chrome::confirm_by_repeat(t->id, std::chrono::steady_clock::now());
  if (t->is_private && !repeated) {
    return toast(ctx, std::string(chrome::kPrivatePageRepeatNotice), "info");
  }
  // Pages with other schemes, such as local files, are not handed to the default browser.
  if (!url::is_http_url(t->url)) return line("ignored open_external: unknown target");
  launch_default(ctx, t->url);
}

// Success sends two messages: this one naming the saved provider, then the stored state of every
// provider once the worker has read it. An error text could quote the key itself, so it is
// redacted before it reaches the chrome.
void post_key_outcome(BrowserContext& ctx, const std::string& provider, const base::Status& saved) {
  base::json m{{"type", "keys"}, {"keys", provider_kind_names()}};
  if (saved) m["saved"] = provider;
  else m["error"] = "Could not save key: " + app::redact_key_like_tokens(saved.error().to_string());
  post_to_chrome(ctx, m);
  if (saved) post_provider_key_state(ctx);
}

// Keys can only be removed now; removing one reaches the keyring, so it runs on a worker.
void set_key(BrowserContext& ctx, const chrome::ui::SetKey& k) {
  // Over the limit the command is dropped with no reply, whereas an unknown provider gets an error
  // message.
  if (k.key.size() > kMaxProviderKeyBytes) return;
  app::ProviderKind kind = app::provider_kind_from_id(k.provider);
  if (kind == app::ProviderKind::Unknown) return post_key_outcome(ctx, k.provider, base::fail("unknown provider"));
  // A key made only of white space counts as blank and goes on to the removal below.
  if (!base::trim_ascii_isspace(k.key).empty()) {
    // Refused before the keyring is touched.
    return post_key_outcome(ctx, k.provider, app::set_provider_key(*app::process_keychain(), kind, k.key));
  }
  EventProxy proxy = ctx.inst->event_proxy.for_instance(ctx.current_instance);
  // The thread is detached and may outlive this call, so it captures copies and never the context.
  // The outcome is posted to the main thread, where a context is passed in again.
  base::spawn_named_thread("quorvel-set-key", [proxy, kind, provider = k.provider] {
    base::Status removed = app::set_provider_key(*app::process_keychain(), kind, "");
    post_task_to_main(proxy, [provider, removed](BrowserContext& c) { post_key_outcome(c, provider, removed); });
  }).detach();
}

// True when handled here.
bool handle(BrowserContext& ctx, const chrome::UiCommand& command) {
  // The functions called here return nothing, so the comma operator runs them and then yields
  // true. A command that its function ignores as invalid still counts as handled.
  if (auto* t = std::get_if<chrome::ui::Tour>(&command)) return tour(ctx, *t), true;
  if (std::holds_alternative<chrome::ui::AllowOnce>(command)) return allow_once(ctx), true;
  if (std::holds_alternative<chrome::ui::Rescan>(command)) return rescan_active_tab(ctx), true;
  if (auto* e = std::get_if<chrome::ui::Explain>(&command)) return explain_active_tab(ctx, e->engine), true;
  if (auto* c = std::get_if<chrome::ui::Correct>(&command)) return correct(ctx, *c), true;
  if (auto* r = std::get_if<chrome::ui::SiteRule>(&command)) return change_site_rule(ctx, r->rule, r->on), true;
  if (auto* p = std::get_if<chrome::ui::SitePermissions>(&command)) {
    // If the tab has moved on, no answer is sent at all, since the reply would describe a page no
    // longer shown.
    if (current_tab_origin(ctx, p->tab, p->origin)) {
      post_to_chrome(ctx, base::json{{"type", "site_permissions"}, {"tab", p->tab}, {"origin", p->origin},
                                     {"req", p->req}, {"supported", false}, {"clear_supported", false}});
    }
    return true;
  }
  if (auto* p = std::get_if<chrome::ui::SitePermission>(&command)) {
    // An unknown kind or state is dropped without a toast or a reply, before the origin is even
    // looked at.
    if (!known(p->kind, {"camera", "location", "microphone", "notifications", "clipboard_read"}) ||
        !known(p->state, {"allow", "block", "ask"})) {
      return true;
    }
    if (!current_tab_origin(ctx, p->tab, p->origin)) toast(ctx, "The page changed. Open site controls again.", "error");
    else site_operation_failed(ctx, p->tab, p->origin, p->req, "permission");
    return true;
  }
  if (auto* p = std::get_if<chrome::ui::SiteClearData>(&command)) {
    if (!current_tab_origin(ctx, p->tab, p->origin)) toast(ctx, "The page changed. Open site controls again.", "error");
    else site_operation_failed(ctx, p->tab, p->origin, p->req, "clear");
    return true;
  }
  if (auto* o = std::get_if<chrome::ui::OpenExternal>(&command)) return open_external(ctx, *o), true;
  if (auto* k = std::get_if<chrome::ui::SetKey>(&command)) return set_key(ctx, *k), true;
  if (std::holds_alternative<chrome::ui::ReportBug>(command)) {
    if (tabs::TabModel* m = tab_model(ctx)) {
      m->open_url(std::string(kProductWebSite) + "/report-bug?source=desktop&version=" + QUORVEL_VERSION,
                  tabs::OpenDisposition::NewTab, tabs::NavTransition::Link);
    }
    return true;
  }
  if (std::holds_alternative<chrome::ui::WindowDrag>(command)) {
    auto& window = services(ctx).main_window;
    (void)begin_window_drag(window ? window() : nullptr);
    return true;
  }
  return false;
}

}  // namespace

// Keyring lookups run on a worker so that the main thread does not wait for them; the result
// arrives later as a separate "keys" message.
void post_provider_key_state(BrowserContext& ctx) {
  EventProxy proxy = ctx.inst->event_proxy.for_instance(ctx.current_instance);
  auto keychain = app::process_keychain();
  base::spawn_named_thread("quorvel-key-state", [proxy, keychain] {
    base::json stored = base::json::object();
    for (auto kind : {app::ProviderKind::Vararero, app::ProviderKind::OpenRouter, app::ProviderKind::Anthropic,
                      app::ProviderKind::OpenAi}) {
      // There are three outcomes: a failed lookup gives "unknown", a stored key "set" and a
      // missing one "not_set". With no keyring at all, every provider is reported as "unknown"
      // instead of as having no key.
      auto found = keychain ? app::provider_key_stored(*keychain, kind) : base::Result<bool>(base::fail("no keyring"));
      stored[std::string(app::provider_id(kind))] = !found ? "unknown" : *found ? "set" : "not_set";
    }
    post_task_to_main(proxy, [stored = std::move(stored)](BrowserContext& c) {
      post_to_chrome(c, base::json{{"type", "keys"}, {"keys", provider_kind_names()}, {"stored", stored}});
    });
  }).detach();
}

// One launcher for the whole process, empty at first. It is returned by reference so that a caller
// can assign a replacement.
std::function<void(BrowserContext&, const std::string&)>& default_browser_launcher() {
  static std::function<void(BrowserContext&, const std::string&)> launcher;
  return launcher;
}

void install_ui_commands(BrowserContext& ctx) {
  ctx.handlers.namespaces["learning"] = handle_learning_command;
  chain_ui_command(ctx, handle);
  // A settings handler installed earlier is kept, while the "learning" entry above is overwritten
  // whatever it held.
  if (!ctx.handlers.settings) {
    ctx.handlers.settings = [](BrowserContext& c, base::json& command) { handle_settings_command(c, command); };
  }
}

}  // namespace quorvel::shell
