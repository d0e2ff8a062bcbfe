/*
 * Holds messages for the chrome as JSON text in two lists, main and sidebar, and hands each list
 * over as one script. The posting functions filter by comparing the current instance with the
 * visible one, then append. Nothing reaches a page until deliver_chrome_queues empties the lists.
 */
#include "shell/core/chrome_queue.h"

#include "chrome/helpers.h"

namespace quorvel::shell {
namespace {

void append(BrowserContext& ctx, std::string text, bool to_main, bool to_sidebar) {
  auto lists = ctx.chrome_queue.borrow();
  // The sidebar's copy comes first because the next line moves the text away.
  if (to_sidebar) lists->sidebar.push_back(text);
  if (to_main) lists->main.push_back(std::move(text));
}

// Whether a message of `type` reaches the chrome from the current instance; a hidden instance's "agent"
// message becomes the instance list.
bool passes_hidden_filter(BrowserContext& ctx, std::string_view type) {
  if (ctx.current_instance == ctx.visible_instance) return true;
  // The filter queues the replacement itself, for the main chrome only, and returns false so that
  // the caller drops the original.
  if (type == "agent") {
    base::json swap = {{"type", "instances"}, {"instances", instances_summary_json(ctx)}};
    append(ctx, base::dump_compact(swap), true, false);
    return false;
  }
  // Continuity belongs to the whole application, not to one instance.
  return type == "continuity" || type == "continuity.result" || type == "continuity.preview";
}

template <typename Json>
void post_any(BrowserContext& ctx, const Json& message) {
  if (ctx.current_instance != ctx.visible_instance) {
    // A message without a string "type" leaves this empty, which matches nothing in the filter, so
    // it is dropped.
    std::string type;
    if (message.is_object()) {
      auto it = message.find("type");
      if (it != message.end() && it->is_string()) type = it->template get<std::string>();
    }
    if (!passes_hidden_filter(ctx, type)) return;
  }
  append(ctx, base::dump_compact(message), true, ctx.sidebar_window_open);
}

}  // namespace

void post_text_to_chrome(BrowserContext& ctx, std::string_view type, std::string text) {
  if (!passes_hidden_filter(ctx, type)) return;
  append(ctx, std::move(text), true, ctx.sidebar_window_open);
}

void post_to_chrome(BrowserContext& ctx, const base::json& message) { post_any(ctx, message); }
void post_to_chrome(BrowserContext& ctx, const base::ordered_json& message) { post_any(ctx, message); }

void post_to_chrome_or_sidebar(BrowserContext& ctx, bool to_sidebar, const base::json& message) {
  // Stricter than the shared filter: even continuity messages are dropped for a hidden instance.
  if (ctx.current_instance != ctx.visible_instance) return;
  if (to_sidebar && !ctx.sidebar_window_open) return;
  append(ctx, base::dump_compact(message), !to_sidebar, to_sidebar);
}

void post_toast(BrowserContext& ctx, std::string_view text, std::string_view level) {
  post_to_chrome(ctx, chrome::post_toast(text, level));
}

std::string flush_chrome_messages(std::vector<std::string> messages) {
  // Before the chrome page has defined window.quorvel the whole batch is dropped; a throwing handler is
  // logged and the rest still arrive.
  static constexpr std::string_view kHead = "if (window.quorvel) for (const m of [";
  static constexpr std::string_view kTail =
      "]) { try { window.quorvel.receive(m); } catch (e) { console.error(e); } }";
  // Counts one byte a message for the commas, one more than needed: three messages take two.
  std::size_t size = kHead.size() + kTail.size() + messages.size();
  for (const auto& m : messages) size += m.size();
  std::string script;
  script.reserve(size);
  script += kHead;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i) script += ',';
    // Pasted in unquoted as a JavaScript literal, so each text must be complete JSON: {"a":1} and
    // {"b":2} become [{"a":1},{"b":2}].
    script += messages[i];
  }
  script += kTail;
  return script;
}

void deliver_chrome_queues(BrowserContext& ctx) {
  ChromeQueue::Lists taken;
  {
    auto lists = ctx.chrome_queue.borrow();
    // The borrow ends with this block, before any callback runs, so a callback may post again; its
    // message waits for the next delivery.
    std::swap(taken, *lists);
  }
  if (!taken.main.empty() && ctx.observe_delivery) ctx.observe_delivery(taken.main);
  if (!taken.main.empty() && ctx.eval_in_chrome) ctx.eval_in_chrome(flush_chrome_messages(std::move(taken.main)));
  // Messages queued before the sidebar closed are discarded here, not kept for its next opening.
  if (!taken.sidebar.empty() && ctx.sidebar_window_open && ctx.eval_in_sidebar)
    ctx.eval_in_sidebar(flush_chrome_messages(std::move(taken.sidebar)));
}

}  // namespace quorvel::shell
