// The executor's page commands: calls of the page bridge, agent expressions, viewport screenshots, the
// abort of a page script, the restore after a full-page capture, design inspection through the page ruler,
// the page report and the native click. Everything that reads a page passes `check_page_access` first.
#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "agent/agent_state.h"
#include "agent/commands.h"
#include "agent/json_args.h"
#include "agent/scripts.h"
#include "base/json_reader.h"
#include "base/instance.h"
#include "chrome/script_namespace.h"
#include "tabs/model.h"
#include "verdict/gate_seam.h"

namespace quorvel::agent {

// The one-shot reply of a command that a page callback fills later: whoever fills it first answers, any
// later result is dropped.
class ReplySlot {
 public:
  explicit ReplySlot(Reply reply) : reply_(std::move(reply)) {}
  void fulfil(CommandResult result) {
    std::optional<Reply> reply;
    {
      std::lock_guard lock(mutex_);
      reply.swap(reply_);
    }
    if (reply) reply->send(std::move(result));
  }

 private:
  std::mutex mutex_;
  std::optional<Reply> reply_;
};

namespace {

constexpr std::size_t kMaxBridgeInstalls = 256;
constexpr std::array<std::string_view, 19> kBridgeCalls = {
    "snapshot", "text",   "locate",  "click",  "hover",       "select",            "focus",              "type",
    "press",    "hasText", "hasRef", "matchesWait", "focusedIsPassword", "focusedMayNavigate", "armClick", "takeClick",
    "armKeys",  "awaitKeys", "pressCheck"};
constexpr std::array<std::string_view, 11> kDesignKeys = {"detail", "limit",    "offset",   "op",    "other", "other_ref",
                                                          "property", "ref", "selector", "selectors", "value"};

// Whether the document is a sign-in page: it showed a password or one-time-code field to the page scan or to
// an earlier probe (a mark kept in the browser's world, which stays with the document when it comes back
// from the back-forward cache), or it shows one now, as the page scan counts them (laid out, or with boxes).
// A shown secret field in the document, in an open shadow root or in a closed one the browser kept
// (ipc.shadowRoots): a password or one-time-code input, a field asking for the current password, or a text
// field masked like a password by its style.
constexpr std::string_view kSecretFieldProbe =
    "(() => { if (window.__quorvelSignInShown === true) return true;"
    " const shown = (f) => f.offsetParent !== null || f.getClientRects().length > 0;"
    " const named = 'input[type=\"password\" i],input[autocomplete~=\"one-time-code\" i],"
    "input[autocomplete~=\"current-password\" i],textarea[autocomplete~=\"current-password\" i]';"
    " const masked = (f) => { const s = getComputedStyle(f); const v = s.webkitTextSecurity || s.getPropertyValue('-webkit-text-security');"
    " return !!v && v !== 'none'; };"
    " const roots = [document];"
    " const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;"
    " try { if (ipc && typeof ipc.shadowRoots === 'function') for (const r of ipc.shadowRoots()) roots.push(r); } catch (e) {}"
    " const found = () => { for (let i = 0; i < roots.length && i < 10000; i++) { const root = roots[i];"
    "  for (const f of root.querySelectorAll(named)) if (shown(f)) return true;"
    "  for (const f of root.querySelectorAll('input,textarea')) if (masked(f) && shown(f)) return true;"
    "  for (const el of root.querySelectorAll('*')) if (el.shadowRoot) roots.push(el.shadowRoot); }"
    "  return false; };"
    " if (!found()) return false;"
    " Object.defineProperty(window, '__quorvelSignInShown', { value: true, enumerable: false }); return true; })()";

std::string text_or_empty(const base::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The page's JSON text of {"ok": value} or {"err": message}: the error, or the decoded JSON.
std::expected<base::json, std::string> decode_page_text(const base::Result<std::string>& text) {
  if (!text) return std::unexpected(text.error().message);
  // The reader names the fault and its place: "{problem} at line {line} column {column}".
  base::JsonReader reader(*text);
  auto value = reader.read_json_value(base::RepeatedKeys::LastWins);
  if (value) {
    if (auto end = reader.finish(); !end) value = std::unexpected(end.error());
  }
  if (!value) return std::unexpected(value.error().message);
  if (value->is_object()) {
    if (auto err = value->find("err"); err != value->end() && err->is_string()) return std::unexpected(err->get<std::string>());
  }
  return std::move(*value);
}

std::optional<double> finite_member(const base::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  return std::isfinite(v) ? std::optional(v) : std::nullopt;
}

}  // namespace

void AgentExecutor::evaluate_in_tab(uint64_t tab, std::string script, std::function<void(CommandResult)> done) {
  tabs::TabModel* model = host_->tab_model();
  tabs::Tab* entry = model ? model->tab_entry(tab) : nullptr;
  if (entry == nullptr || !entry->webview) {
    done(std::unexpected(fmt::format("Tab {} has no page loaded.", tab)));
    return;
  }
  host_->call_async_in_browser_world(tab, std::move(script), [done = std::move(done)](base::Result<std::string> text) {
    auto value = decode_page_text(text);
    if (!value) return done(std::unexpected(value.error()));
    const base::json ok = value->is_object() && value->contains("ok") ? (*value)["ok"] : base::json(nullptr);
    done(parse_script_result(ok));
  });
}

bool AgentExecutor::run_page_command(const std::string& op, const base::json& args, Reply& reply) {
  static constexpr std::array<std::string_view, 11> kOps = {"page",         "evaluate",        "browser_script",
                                                             "screenshot",   "screenshot_tile", "screenshot_document",
                                                             "design",       "report",          "native_click",
                                                             "native_keys",  "devtools"};
  if (std::find(kOps.begin(), kOps.end(), op) == kOps.end()) return false;
  auto answer = [&](CommandResult r) { reply.send(std::move(r)); };
  tabs::TabModel* model = host_->tab_model();
  if (model == nullptr) {
    answer(std::unexpected(std::string("No tab is open. Open one first.")));
    return true;
  }
  TabView view = tab_view(*model);
  if (op == "report") {
    auto id = resolve_agent_tab(view, args);
    if (!id) answer(std::unexpected(id.error()));
    else answer(page_report_body(host_->report_facts(*id)));
    return true;
  }
  auto id = resolve_page_target(view, args);
  if (!id) {
    answer(std::unexpected(id.error()));
    return true;
  }
  if (auto refused = check_page_access(view, *id)) {
    answer(std::unexpected(*refused));
    return true;
  }
  auto slot = std::make_shared<ReplySlot>(reply);
  reply = Reply();
  const uint64_t tab = *id;
  const uint64_t instance = base::current_instance_id();
  if (!reads_page_for_agent(op, args) || allow_sensitive_effective(instance)) {
    run_page_command_body(op, args, slot, tab);
    return true;
  }
  // The load-time scan saw the page as it was then: a sign-in form that came later (a pop-up, a single-page
  // app's next view) is looked for now, in the browser's world where the page cannot hide it.
  static const std::string probe = chrome::with_script_namespace(kSecretFieldProbe);
  host_->call_async_in_browser_world(tab, probe, [this, instance, tab, slot, op, args](base::Result<std::string> text) {
    auto found = decode_page_text(text);
    if (!found) return slot->fulfil(std::unexpected(found.error()));
    const bool secret = found->is_object() && found->contains("ok") && (*found)["ok"] == true;
    auto ran = host_->run_in_instance(instance, [&] {
      tabs::TabModel* m = host_->tab_model();
      tabs::Tab* entry = m ? m->tab_entry(tab) : nullptr;
      if (entry == nullptr || !entry->webview) {
        slot->fulfil(std::unexpected(fmt::format("Tab {} has no page loaded.", tab)));
        return;
      }
      if (!secret) return run_page_command_body(op, args, slot, tab);
      entry->page.skip_reason = verdict::kSkipPassword;
      entry->page.agent_found_secret_field = true;
      TabView view = tab_view(*m);
      auto refused = check_page_access(view, tab);
      slot->fulfil(std::unexpected(refused.value_or(std::string(kPrivateTabMessage))));
    });
    if (ran != AgentHost::InstanceRun::ran) slot->fulfil(std::unexpected(fmt::format("Tab {} has no page loaded.", tab)));
  });
  return true;
}

bool AgentExecutor::reads_page_for_agent(const std::string& op, const base::json& args) {
  if (op == "evaluate") return true;
  if (op == "browser_script") return args.contains("_async_script") && args["_async_script"] == true;  // run_script
  if (op != "page") return false;
  const std::string call = text_or_empty(args, "call");
  return call == "snapshot" || call == "text";
}

void AgentExecutor::run_page_command_body(const std::string& op, const base::json& args,
                                          const std::shared_ptr<ReplySlot>& slot, uint64_t tab) {
  tabs::TabModel* model = host_->tab_model();
  if (op == "page") {
    const std::string call = text_or_empty(args, "call");
    if (std::find(kBridgeCalls.begin(), kBridgeCalls.end(), call) == kBridgeCalls.end()) {
      slot->fulfil(std::unexpected(fmt::format("Unknown page call {}.", base::json(call).dump())));
      return;
    }
    std::string joined;
    auto given = args.find("args");
    auto add = [&](const base::json& a) {
      if (!joined.empty()) joined += ",";
      joined += a.dump();
    };
    if (given != args.end()) {
      if (given->is_array()) {
        for (const auto& a : *given) add(a);
      } else {
        add(*given);
      }
    }
    tabs::Tab* entry = model->tab_entry(tab);
    const uint64_t nav = entry ? entry->navigation_count : 0;
    auto installed = bridge_installs_.find(tab);
    const bool install = installed == bridge_installs_.end() || installed->second != nav;
    const bool split = call == "snapshot" && args.value("split_outline", false) == true;
    run_bridge_call(tab, nav, install, call, std::move(joined), split, slot);
    return;
  }
  // "evaluate" runs an agent's expression where the page's own globals are; "browser_script", reached only
  // from inside the service, runs the service's own scripts (run_script's runner, a capture's measurements)
  // in the browser's world.
  if (op == "evaluate" || op == "browser_script") {
    auto expression = args.find("expression");
    if (expression == args.end() || !expression->is_string()) {
      slot->fulfil(std::unexpected(std::string("\"expression\" is required.")));
      return;
    }
    auto answered = [slot](base::Result<std::string> text) {
      auto value = decode_page_text(text);
      if (!value) return slot->fulfil(std::unexpected(value.error()));
      slot->fulfil(value->is_object() && value->contains("ok") ? (*value)["ok"] : base::json(nullptr));
    };
    if (op == "evaluate") host_->call_async_in_page(tab, expression->get<std::string>(), std::move(answered));
    else host_->call_async_in_browser_world(tab, expression->get<std::string>(), std::move(answered));
    return;
  }
  if (op == "screenshot") {
    host_->snapshot_png(tab, [slot](base::Result<std::string> data) {
      if (!data) return slot->fulfil(std::unexpected(data.error().message));
      slot->fulfil(base::json{{"data", std::move(*data)}, {"format", "png"}});
    });
    return;
  }
  if (op == "screenshot_tile" || op == "screenshot_document") {
    auto take = op == "screenshot_tile" ? &AgentHost::snapshot_pixels : &AgentHost::snapshot_document_pixels;
    ((*host_).*take)(tab, [slot](base::Result<image::Rgba8> tile) {
      if (!tile) return slot->fulfil(std::unexpected(tile.error().message));
      slot->fulfil(base::json{{"height", tile->height},
                              {"pixels", base::json::binary(std::move(tile->pixels))},
                              {"width", tile->width}});
    });
    return;
  }
  if (op == "design") {
    base::json design = base::json::object();
    for (std::string_view key : kDesignKeys) {
      if (auto it = args.find(std::string(key)); it != args.end()) design[std::string(key)] = *it;
    }
    std::string ruler = host_->ruler_script(design);
    while (!ruler.empty() && (std::isspace(static_cast<unsigned char>(ruler.back())) != 0 || ruler.back() == ';')) ruler.pop_back();
    const std::size_t start = ruler.find_first_not_of(" \t\r\n");
    ruler = start == std::string::npos ? std::string() : ruler.substr(start);
    // The bridge always goes with it: the ruler reads refs and the document id from it.
    evaluate_in_tab(tab, bridge_call_script(true, ruler), [slot, tab](CommandResult result) {
      if (!result) return slot->fulfil(std::move(result));
      base::json body = result->is_object() ? std::move(*result) : base::json{{"result", std::move(*result)}};
      body["tab"] = tab;
      slot->fulfil(std::move(body));
    });
    return;
  }
  if (op == "devtools") {
    // No developer-tools protocol is offered to agents, whatever "method" and "params" ask.
    slot->fulfil(std::unexpected(std::string(kDevtoolsRefusal)));
    return;
  }
  if (op == "native_keys") {
    slot->fulfil(native_keys_command(args, model->active_tab == tab, tab));
    return;
  }
  // "native_click": a trusted click only where the browser shows the tab in front (a headless browser
  // shows its active tab on a display of its own).
  if ((!host_->headless() && !host_->instance_visible()) || model->active_tab != tab) {
    slot->fulfil(base::json{{"applied", false}});
    return;
  }
  AgentHost::ClickPoint point;
  const std::pair<const char*, double*> members[] = {
      {"x", &point.x}, {"y", &point.y}, {"viewport_width", &point.viewport_width}, {"viewport_height", &point.viewport_height}};
  for (const auto& [key, out] : members) {
    auto v = finite_member(args, key);
    if (!v) {
      slot->fulfil(std::unexpected(fmt::format("Missing finite click {}", key)));
      return;
    }
    *out = *v;
  }
  if (is_true(args, "move_only")) {
    auto moved = host_->native_pointer(tab, point);
    if (!moved) slot->fulfil(std::unexpected(moved.error()));
    else if (!moved->has_value()) slot->fulfil(base::json{{"applied", false}});
    else slot->fulfil(base::json{{"applied", true}, {"moved", **moved}});
    return;
  }
  auto clicked = host_->native_click(tab, point);
  if (clicked && *clicked) host_->cursor_move(tab, {point.x, point.y, point.viewport_width, point.viewport_height, true, false});
  if (!clicked) slot->fulfil(std::unexpected(clicked.error()));
  else slot->fulfil(base::json{{"applied", *clicked}});
}

CommandResult AgentExecutor::native_keys_command(const base::json& args, bool shown, uint64_t tab) {
  if (const base::json* text = member(args, "text"); text && text->is_string()) {
    if (!shown) return base::json{{"applied", false}};
    auto inserted = host_->native_text(tab, text->get<std::string>());
    if (!inserted) return std::unexpected(inserted.error());
    return base::json{{"applied", *inserted}, {"sent", uint64_t{*inserted ? 1u : 0u}}, {"releases", uint64_t{0}}};
  }
  const base::json* list = member(args, "strokes");
  if (!list || !list->is_array()) return std::unexpected(std::string("Missing key strokes"));
  std::vector<AgentHost::KeyStroke> strokes;
  for (const auto& item : *list) {
    AgentHost::KeyStroke stroke;
    const base::json* named = member(item, "key");
    const base::json* character = member(item, "char");
    if (named && named->is_string()) stroke.named = named->get<std::string>();
    else if (character && character->is_number_unsigned() && character->get<uint64_t>() <= 0x10FFFF)
      stroke.character = static_cast<char32_t>(character->get<uint64_t>());
    else return std::unexpected(std::string("Missing key strokes"));
    stroke.ctrl = is_true(item, "ctrl");
    stroke.shift = is_true(item, "shift");
    stroke.alt = is_true(item, "alt");
    stroke.meta = is_true(item, "meta");
    strokes.push_back(std::move(stroke));
  }
  // Keys only for the tab the browser shows in front, like a click; the end of a call for any.
  if (!shown && !strokes.empty()) return base::json{{"applied", false}};
  auto sent = host_->native_keys(tab, strokes);
  if (!sent) return std::unexpected(sent.error());
  return base::json{{"applied", sent->applied}, {"sent", sent->sent}, {"releases", sent->releases}};
}

void AgentExecutor::move_cursor(uint64_t instance, uint64_t tab, const base::json& at) {
  AgentHost::CursorPoint point;
  const std::pair<const char*, double*> members[] = {
      {"x", &point.x}, {"y", &point.y}, {"viewport_width", &point.viewport_width}, {"viewport_height", &point.viewport_height}};
  for (const auto& [key, out] : members) {
    auto v = finite_member(at, key);
    if (!v) return;
    *out = *v;
  }
  point.pulse = is_true(at, "pulse");
  point.text = is_true(at, "text");
  (void)host_->run_in_instance(instance, [&] { host_->cursor_move(tab, point); });
}

void AgentExecutor::run_bridge_call(uint64_t tab, uint64_t nav, bool install, const std::string& call, std::string joined,
                                    bool split, const std::shared_ptr<ReplySlot>& slot) {
  auto answered = [this, slot, tab, nav, instance = base::current_instance_id()](CommandResult result) {
    if (!result) {
      bridge_installs_.erase(tab);
    } else {
      // At the bound the smallest tab id goes first, even when this tab already has its entry.
      if (bridge_installs_.size() >= kMaxBridgeInstalls) bridge_installs_.erase(bridge_installs_.begin());
      bridge_installs_[tab] = nav;
      // Where the action is, for the cursor the window draws over the page: taken out of the answer.
      if (result->is_object() && result->contains("cursor")) {
        const base::json at = std::move((*result)["cursor"]);
        result->erase("cursor");
        move_cursor(instance, tab, at);
      }
    }
    slot->fulfil(std::move(result));
  };
  tabs::TabModel* model = host_->tab_model();
  tabs::Tab* entry = model ? model->tab_entry(tab) : nullptr;
  if (!entry || !entry->webview) {
    answered(std::unexpected(fmt::format("Tab {} has no page loaded.", tab)));
    return;
  }
  // The split snapshot keeps its outline as the page's own JSON string, for an answer that passes it on.
  // A wait for the page's own events answers once they came: its promise is awaited.
  const bool awaited = call == "awaitKeys" || call == "pressCheck";
  std::string body = split     ? bridge_split_snapshot_body(install, joined)
                     : awaited ? bridge_awaited_call_body(install, "A." + call + "(" + joined + ")")
                               : bridge_call_body(install, "A." + call + "(" + joined + ")");
  const uint64_t instance = base::current_instance_id();
  auto again = [this, instance, tab, nav, call, joined, split, slot]() mutable {
    // The document changed under the call (a navigation the tab has not reported yet): install the bridge
    // in the new one and ask it.
    auto ran = host_->run_in_instance(instance, [&] { run_bridge_call(tab, nav, true, call, std::move(joined), split, slot); });
    if (ran != AgentHost::InstanceRun::ran) slot->fulfil(std::unexpected(fmt::format("Tab {} has no page loaded.", tab)));
  };
  host_->call_text_in_page(tab, std::move(body), [install, split, answered = std::move(answered), again = std::move(again)](
                                                     base::Result<std::string> text) mutable {
    if (!install && text && text->starts_with(kBridgeMissing)) return again();
    if (!split) {
      auto value = decode_page_text(text);
      if (!value) return answered(std::unexpected(value.error()));
      return answered(parse_script_result(*value));
    }
    if (!text) return answered(std::unexpected(text.error().message));
    auto taken = take_split_snapshot(std::move(*text));
    if (!taken) return answered(std::unexpected(taken.error()));
    base::json record = std::move(taken->record);
    record[std::string(kSplitOutlineKey)] = std::move(taken->snapshot_json);
    answered(std::move(record));
  });
}

std::expected<uint64_t, std::string> AgentExecutor::page_target(const base::json& args) {
  tabs::TabModel* model = host_->tab_model();
  if (model == nullptr) return std::unexpected(std::string("No tab is open. Open one first."));
  TabView view = tab_view(*model);
  return resolve_page_target(view, args);
}

void AgentExecutor::script_abort(const base::json& args, Reply reply) {
  auto id = page_target(args);
  if (!id) {
    reply.send(std::unexpected(id.error()));
    return;
  }
  if (tabs::Tab* tab = host_->tab_model()->tab_entry(*id); tab && tab->webview) {
    (void)tab->webview->evaluate(bridge_global() + "?.scriptAbort(" + base::json(text_or_empty(args, "id")).dump() + ");");
  }
  reply.send(base::json::object());
}

void AgentExecutor::screenshot_restore(const base::json& args, Reply reply) {
  const std::string key = text_or_empty(args, "key");
  if (!valid_capture_key(key)) {
    reply.send(std::unexpected(std::string("Invalid capture cleanup key.")));
    return;
  }
  auto id = page_target(args);
  if (!id) {
    reply.send(std::unexpected(id.error()));
    return;
  }
  auto slot = std::make_shared<ReplySlot>(std::move(reply));
  evaluate_in_tab(*id, capture_restore_script(key), [slot](CommandResult r) { slot->fulfil(std::move(r)); });
}

base::json page_report_body(const AgentHost::ReportFacts& facts) {
  base::json body;
  if (facts.report.is_object()) {
    body = facts.report;
  } else if (facts.serp_labels.is_object()) {
    body = facts.serp_labels;
  } else {
    const auto note = [&](std::string_view text, bool pending) { body = base::json{{"note", text}, {"pending", pending}}; };
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSkipNotes = {{
        {"sensitive", "Quorvel does not analyze sign-in pages."},
        {"password", "Quorvel does not analyze pages that show a password field."},
        {"by_you", "The user turned off scoring for this site."},
        {"unreadable", "Quorvel couldn't read this page: it is an error page or a document Quorvel does not analyze, "
                       "so there is no report. Read it with snapshot or text to see what it says."},
    }};
    auto skip = std::find_if(kSkipNotes.begin(), kSkipNotes.end(), [&](const auto& e) { return e.first == facts.skip_reason; });
    const bool web = facts.url.starts_with("http://") || facts.url.starts_with("https://");
    if (!facts.known) {
      note("This tab shows no web page.", false);
    } else if (skip != kSkipNotes.end()) {
      note(skip->second, false);
      body["skipped"] = skip->first;
    } else if (!web) {
      note("This tab shows no web page.", false);
    } else if (facts.search_page && !facts.hide_ai_sites) {
      note("This is a search results page. Quorvel judges results only while Hide AI-built sites is on.", false);
    } else if (facts.search_page) {
      note("No results judged yet. Quorvel reads a results page shortly after it loads; try again in a moment.", true);
    } else {
      note("No report yet. Quorvel scans a page shortly after it loads; try again in a moment.", true);
    }
  }
  body["gate"] = facts.known ? facts.gate : "open";
  return body;
}

}  // namespace quorvel::agent
