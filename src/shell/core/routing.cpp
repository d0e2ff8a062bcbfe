/*
 * Brings each browser event to the instance it belongs to and then to the code for its kind.
 * Routing comes first: it unwraps scoped events, keeps chrome, sidebar and task events in the
 * current instance, and finds the owner of a tab's event. Handling then relies on that instance
 * being current, because its tab checks read `ctx.inst`. Page events end in handlers held by the
 * context, and an unset handler means the event is ignored.
 */
#include "shell/core/routing.h"

#include "base/json.h"
#include "base/secret.h"
#include "shell/core/chrome_ready.h"
#include "shell/core/dispatcher.h"

namespace quorvel::shell {
namespace {

// A "sync." command carries the user's passphrase: once handled, the text it came in is wiped too.
void wipe_if_secret(std::string& body) {
  // This is a plain text search, so a body that merely quotes "sync. inside some value is wiped
  // too; that is harmless because callers wipe after the dispatch.
  if (body.find("\"sync.") != std::string::npos) base::wipe(body);
}

// Runs `work` in `instance` and switches back afterwards unless the work changed the visible instance.
void in_instance(BrowserContext& ctx, uint64_t instance, const std::function<void()>& work) {
  run_in_instance(ctx, instance, work);
}

void handle_sidebar_message(BrowserContext& ctx, std::string body) {
  auto parsed = base::parse_json_or_discarded(body);
  if (parsed.is_object()) {
    auto it = parsed.find("cmd");
    if (it != parsed.end() && it->is_string()) {
      const auto& cmd = it->get_ref<const std::string&>();
      if (cmd == "ready") {
        post_init_message(ctx, true);
        return;
      }
      // The sidebar may not drive these commands, so they end here instead of reaching the shared
      // dispatch.
      if (cmd == "overlay" || cmd == "viewport" || cmd == "session.viewport") return;
    }
  }
  // `cmd` refers into `parsed`, so the checks above must come before this wipe. The dispatch takes
  // the text, which is why the parsed copy can go first.
  base::wipe_json(parsed);
  dispatch_ui_message(ctx, body);
  wipe_if_secret(body);
}

bool tab_awake(const BrowserContext& ctx, TabId tab) {
  auto it = ctx.inst->tabs.find(tab);
  return it != ctx.inst->tabs.end() && it->second.has_webview;
}

}  // namespace

void route_user_event(BrowserContext& ctx, BrowserEvent event) {
  // The inner event is routed again from the start, now with the named instance current, so a
  // scoped chrome message lands in that instance and not in the one on screen.
  if (auto* scoped = std::get_if<event::Scoped>(&event.value)) {
    if (!scoped->inner) return;
    std::unique_ptr<BrowserEvent> inner = std::move(scoped->inner);
    in_instance(ctx, scoped->instance, [&] { route_user_event(ctx, std::move(*inner)); });
    return;
  }
  bool current_kind = std::holds_alternative<event::ChromeIpc>(event.value) ||
                      std::holds_alternative<event::SidebarIpc>(event.value) ||
                      std::holds_alternative<event::RunTask>(event.value);
  if (current_kind) {
    InstanceMarkerScope marker(ctx.current_instance);
    handle_user_event(ctx, std::move(event));
    return;
  }
  auto tab = event.tab();
  if (!tab) return;
  auto owner = instance_of_tab(ctx, *tab);
  // A tab may have closed while its event was queued; with no owner left the event is dropped.
  if (!owner) return;
  in_instance(ctx, *owner, [&] { handle_user_event(ctx, std::move(event)); });
}

void handle_user_event(BrowserContext& ctx, BrowserEvent event) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::Scoped>) {
          // Routing unwraps these; reaching here is a programming error, and the event is dropped.
        } else if constexpr (std::is_same_v<E, event::ChromeIpc>) {
          if (ctx.observe_command) ctx.observe_command(e.body);
          dispatch_ui_message(ctx, e.body);
          wipe_if_secret(e.body);
        } else if constexpr (std::is_same_v<E, event::SidebarIpc>) {
          handle_sidebar_message(ctx, std::move(e.body));
        } else if constexpr (std::is_same_v<E, event::PageIpc>) {
          // A page message needs a tab that still has its web view, and a body of exactly
          // kMaxPageMessageBytes still passes.
          if (!tab_awake(ctx, e.tab) || e.body.size() > kMaxPageMessageBytes) return;
          if (ctx.handlers.page_ipc) ctx.handlers.page_ipc(ctx, e);
        } else if constexpr (std::is_same_v<E, event::PageShortcut>) {
          if (!tab_awake(ctx, e.tab)) return;
          if (ctx.handlers.page_shortcut) ctx.handlers.page_shortcut(ctx, e);
        } else if constexpr (std::is_same_v<E, event::PageLoad>) {
          if (ctx.handlers.page_load) ctx.handlers.page_load(ctx, e);
        } else if constexpr (std::is_same_v<E, event::ScanResult>) {
          // Existing is enough here, unlike for page messages: a result for a tab without a web
          // view is still delivered, and one for a tab that has gone is dropped.
          if (!ctx.inst->tabs.contains(e.tab)) return;
          if (ctx.handlers.scan_result) ctx.handlers.scan_result(ctx, e);
        } else if constexpr (std::is_same_v<E, event::GateRecheck>) {
          if (!ctx.inst->tabs.contains(e.tab)) return;
          if (ctx.handlers.gate_recheck) ctx.handlers.gate_recheck(ctx, e);
        } else if constexpr (std::is_same_v<E, event::RunTask>) {
          if (e.task) e.task(ctx);
        }
      },
      event.value);
}

}  // namespace quorvel::shell
