// The operation runner: forwarded tab and service operations, opening and navigation with settling,
// snapshots, page text, hover, waits for page conditions and batches. Runs on the connection thread; every
// touch of browser state is a main-thread round trip.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "agent/commands.h"
#include "agent/dispatch.h"
#include "agent/json_args.h"
#include "agent/scripts.h"
#include "agent/settle.h"
#include "base/time.h"

namespace quorvel::agent {
namespace {

// Printed straight after the unknown op's name, hence the leading period. The list is plain text
// and is not built from the dispatch in run_page_op.
constexpr std::string_view kUnknownOpTail =
    ". Ops: status, tabs, open, close, activate, navigate, back, forward, reload, snapshot, text, "
    "click, hover, type, press, select, screenshot, wait_for, evaluate, report.";
constexpr std::string_view kRefRequired = "\"ref\" is required: an element ref such as \"e12\" from the latest snapshot.";
// The error text in run_batch spells out the number 16, so the two must change together.
constexpr std::size_t kMaxBatchSteps = 16;
// An inclusive bound: settle_ms_valid takes 2000 and refuses 2001.
constexpr int64_t kMaxSettleMs = 2000;

}  // namespace

// Returns the readiness mode, "auto" when the member is absent or null. wait_until is only
// checked, not returned, so a caller that needs it has to read it from the arguments again.
std::expected<std::string, std::string> check_readiness_args(const base::json& args) {
  std::string mode = "auto";
  if (const base::json* r = member(args, "readiness"); r && !r->is_null()) {
    if (!r->is_string() || (*r != "auto" && *r != "ack" && *r != "navigation")) {
      return std::unexpected(std::string("readiness must be auto, ack or navigation"));
    }
    mode = r->get<std::string>();
  }
  if (const base::json* w = member(args, "wait_until"); w && !w->is_null()) {
    // One non-empty string among the three is enough and the rest of the object is not looked at:
    // {"text": "", "ref": "e3"} passes, while {} and a bare string fail.
    bool any = false;
    if (w->is_object()) {
      for (const char* key : {"text", "text_gone", "ref"}) {
        const base::json* v = member(*w, key);
        if (v && v->is_string() && !v->get<std::string>().empty()) any = true;
      }
    }
    if (!any) return std::unexpected(std::string("wait_until needs text, text_gone or ref"));
  }
  return mode;
}

// Absent and null both count as valid, so the caller still has to supply a default. Floating-point
// numbers are refused even when whole, such as 100.0.
bool settle_ms_valid(const base::json& args) {
  const base::json* v = member(args, "settle_ms");
  if (!v || v->is_null()) return true;
  if (!v->is_number_integer()) return false;
  // Large positive values are compared in their own unsigned type, so one beyond the int64_t range
  // is refused without being converted first.
  if (v->is_number_unsigned()) return v->get<uint64_t>() <= static_cast<uint64_t>(kMaxSettleMs);
  const int64_t n = v->get<int64_t>();
  return n >= 0 && n <= kMaxSettleMs;
}

namespace {

// Only presence and type are checked; the text of the ref goes on as given.
std::expected<std::string, std::string> required_ref(const base::json& args) {
  const base::json* ref = member(args, "ref");
  if (!ref || !ref->is_string()) return std::unexpected(std::string(kRefRequired));
  return ref->get<std::string>();
}

// A step result that ends a batch: the page moved, time ran out, or something is still on its way.
bool ends_batch(const base::json& result) {
  if (!result.is_object()) return false;
  // The navigated flag sits inside "page", while the other flags that end a batch are members of
  // the result itself.
  if (const base::json* page = member(result, "page"); page && is_true(*page, "navigated")) return true;
  if (is_true(result, "timed_out") || is_true(result, "navigation_pending") || is_true(result, "popup_pending")) {
    return true;
  }
  const base::json* opened = member(result, "opened_tabs");
  return opened && opened->is_array() && !opened->empty();
}

}  // namespace

// Calls one bridge method through the "page" op. call_args is the list of positional arguments, so
// even a single argument is wrapped in an array. Without a tab in args the browser gets null.
CommandResult Dispatcher::page_call(const base::json& args, std::string_view method, base::json call_args) {
  return ui("page", base::json{{"args", std::move(call_args)}, {"call", method}, {"tab", member_or_null(args, "tab")}});
}

// Fixes the tab once, before a loop of reads or polls, so that every round addresses the same tab.
// A tab given by the caller costs no round trip; otherwise the browser names one in its load_state
// answer.
std::expected<base::json, std::string> Dispatcher::with_default_tab(const base::json& args) {
  const base::json* tab = member(args, "tab");
  if (tab && !tab->is_null()) return args;
  auto state = ui("load_state", base::json::object());
  if (!state) return std::unexpected(state.error());
  // Arguments that are not an object are replaced by an empty one, because setting a member by key
  // on an array or a string would throw.
  base::json copy = args.is_object() ? args : base::json::object();
  copy["tab"] = member_or_null(*state, "tab");
  return copy;
}

// Binds settle_wait to this dispatcher's ui calls. `before` holds the navigation counter first and
// the load counter second, as nav_load_counters returns them.
CommandResult Dispatcher::settle(const base::json& tab, std::pair<uint64_t, uint64_t> before, int64_t start_wait_ms,
                                 int64_t timeout_ms, bool navigation_expected) {
  UiCall call = [this](std::string op, base::json args) { return ui(std::move(op), std::move(args)); };
  return settle_wait(call, SettleParams{tab, before.first, before.second, start_wait_ms, timeout_ms,
                                        navigation_expected});
}

// The tab's lock can only be taken after the open, because its number is known only from the
// answer. The guard then lives until the return, so it covers the whole wait for settling.
CommandResult Dispatcher::run_open(const base::json& args) {
  auto opened = ui("open", args);
  if (!opened) return opened;
  const base::json* tab = member(*opened, "tab");
  // A negative or fractional number is refused here, before the conversion to uint64_t below would
  // turn -1 into 18446744073709551615.
  const bool number = tab && tab->is_number_integer() && (tab->is_number_unsigned() || tab->get<int64_t>() >= 0);
  if (!number) return std::unexpected(std::string("The browser returned no tab number."));
  auto lock = tab_operation_lock(tab->get<uint64_t>());
  // A lock already held elsewhere gives the busy error at once instead of blocking this thread.
  // The tab has been opened by then.
  std::unique_lock guard(*lock, std::try_to_lock);
  if (!guard.owns_lock()) return std::unexpected(std::string(kNewTabBusyMessage));
  return settle(*tab, nav_load_counters(*opened), kQuietStartWaitMs, operation_timeout_ms(args), true);
}

// A tab that is not asleep gets no activation: its load_state answer, or the error of reading it,
// is returned as it came. Only a sleeping tab goes on to be activated and settled.
CommandResult Dispatcher::wake_resting_tab(const base::json& args) {
  const base::json tab = member_or_null(args, "tab");
  auto state = ui("load_state", base::json{{"tab", tab}});
  if (!state || !is_true(*state, "sleeping")) return state;
  auto woke = ui("activate", base::json{{"tab", tab}});
  if (!woke) return woke;
  // The counters were read before the activation, so whatever the waking starts is measured
  // against the state from before it.
  return settle(tab, nav_load_counters(*state), kNavigationStartWaitMs, operation_timeout_ms(args), true);
}

// Sends the op, waits for the tab to settle, then compares the counters before and after to tell a
// new page from none. A failed load becomes an error, and a missing new page only a note.
CommandResult Dispatcher::run_navigation(const std::string& op, const base::json& args) {
  auto answer = ui(op, args);
  if (!answer) return answer;
  bool expected = op == "navigate" || op == "reload";
  // For back and forward the browser's answer decides whether a page can be expected at all.
  // Without a history entry the shorter path below is taken and no note is added.
  if (op == "back") expected = is_true(*answer, "can_go_back");
  if (op == "forward") expected = is_true(*answer, "can_go_forward");
  const int64_t timeout = operation_timeout_ms(args);
  // Only the start wait for an expected page is cut to the operation's timeout, so a 50 ms timeout
  // cannot wait longer than 50 ms for the start.
  const int64_t start_wait = expected ? std::min(timeout, kNavigationStartWaitMs) : kQuietStartWaitMs;
  auto [nav, loads] = nav_load_counters(*answer);
  // Raises the baseline for a load that is already running. With a count of 3 and loading set, the
  // baseline is 4, so a later count of 4 is no proof of a new page in the check below, but 5 is.
  if (is_true(*answer, "loading")) ++loads;
  // The tab is taken from the answer, not from args, so a call that named none settles on the tab
  // the browser reported.
  auto settled = settle(member_or_null(*answer, "tab"), {nav, loads}, start_wait, timeout, expected);
  if (!settled) return settled;
  base::json state = std::move(*settled);
  // With error_document set, the state is returned as a success that still carries
  // navigation_error.
  if (const base::json* error = member(state, "navigation_error"); error && error->is_string() &&
                                                                    !is_true(state, "error_document")) {
    return std::unexpected(fmt::format("Navigation failed: {} could not be opened (DNS, TLS or connection error, "
                                       "or the address was refused). The tab shows Quorvel's error page.",
                                       error->get<std::string>()));
  }
  const auto [nav_after, loads_after] = nav_load_counters(state);
  // Either counter rising is enough to count as a new page. Counters of 5 and 2 that are still 5
  // and 2 afterwards give the note; after a timeout it is left out, as the page may yet come.
  if (expected && !is_true(state, "timed_out") && nav_after <= nav && loads_after <= loads) {
    state["note"] = kNoNewPageNote;
  }
  return state;
}

// Reads until there is something to show, then puts the record together. With pass_outline the
// outline stays JSON text under kSplitOutlineKey; without it the text is parsed and becomes the
// "snapshot" member.
CommandResult Dispatcher::run_snapshot(const base::json& args, bool pass_outline) {
  auto pinned = with_default_tab(args);
  if (!pinned) return std::unexpected(pinned.error());
  base::json bridge{{"maxChars", member_or_null(args, "max_chars")}, {"viewport", member_or_null(args, "viewport_only")}};
  const int64_t start = base::monotonic_ms();
  const int64_t timeout = operation_timeout_ms(args);
  base::json answer;
  // Allows one recovery in the whole loop. A second failed read is returned as the error, so a
  // page that keeps failing cannot hold the loop.
  bool retried = false;
  for (;;) {
    auto read = ui("page", base::json{{"args", base::json::array({bridge})},
                                      {"call", "snapshot"},
                                      {"split_outline", true},
                                      {"tab", member_or_null(*pinned, "tab")}});
    if (!read && !retried) {
      // A read that met a navigation (its document went away under it) waits for the new document and
      // reads that one.
      retried = true;
      // If the tab is not loading, or its state cannot be read, control falls through to the check
      // below and the error of the failed read is returned.
      auto state = ui("load_state", base::json{{"tab", member_or_null(*pinned, "tab")}});
      if (state && is_true(*state, "loading")) {
        // The start wait is 0 because the load is known to be under way. Only a failure of the
        // settling matters here; its state is dropped and the page is read again.
        auto settled = settle(member_or_null(*pinned, "tab"), nav_load_counters(*state), 0, timeout, true);
        if (!settled) return settled;
        continue;
      }
    }
    if (!read) return read;
    answer = std::move(*read);
    // value() with a pointer gives null for a missing path but throws on anything that is not an
    // object, hence the test before each of the two reads.
    const base::json ready = answer.is_object() ? answer.value(base::json::json_pointer("/context/ready_state"), base::json())
                                                : base::json();
    const base::json visited = answer.is_object()
                                   ? answer.value(base::json::json_pointer("/context/stats/elements_visited"), base::json())
                                   : base::json();
    // A document still loading with no element visited has nothing to show yet. It is read again
    // until the timeout, after which the empty snapshot is returned as a success.
    const bool empty_loading = ready == "loading" && visited.is_number_integer() && visited == 0;
    if (!empty_loading || base::monotonic_ms() - start >= timeout) break;
    if (auto message = interruptible_pause(kSnapshotRereadMs)) return std::unexpected(*message);
  }
  base::json result = as_object_result(std::move(answer));
  const std::string key(kSplitOutlineKey);
  // A record that came whole (no outline of its own) is kept as it is.
  if (auto outline = result.find(key); !pass_outline && outline != result.end()) {
    // The member holds JSON text, so it is parsed once more: the three characters "a" with their
    // quotes become the one-character text a.
    if (!outline->is_string()) return std::unexpected(std::string("The page's outline is not a JSON string."));
    base::json text = base::parse_json_or_discarded(outline->get_ref<const std::string&>());
    if (!text.is_string()) return std::unexpected(std::string("The page's outline is not a JSON string."));
    result.erase(outline);
    result["snapshot"] = std::move(text);
  }
  // Reports the tab that was really read, which a caller that named none would not know.
  result["tab"] = member_or_null(*pinned, "tab");
  if (is_true(result, "truncated")) result["note"] = "Snapshot truncated. Raise max_chars, or pass viewport_only and scroll.";
  return result;
}

// Polls the page with all given conditions in one call, so the page script decides how they
// combine.
CommandResult Dispatcher::run_wait_for(const base::json& args) {
  auto pinned = with_default_tab(args);
  if (!pinned) return std::unexpected(pinned.error());
  const int64_t timeout = std::min(operation_timeout_ms(args), kWaitForLimitMs);
  base::json condition{{"ref", string_or_null(args, "ref")},
                       {"text", string_or_null(args, "text")},
                       {"text_gone", string_or_null(args, "text_gone")}};
  if (condition["ref"].is_null() && condition["text"].is_null() && condition["text_gone"].is_null()) {
    // Without a condition the op becomes a wait for the tab to settle, and its answer is the
    // settled state instead of a waited_ms record.
    return settle(member_or_null(*pinned, "tab"), {0, 0}, kQuietStartWaitMs, timeout, true);
  }
  const int64_t start = base::monotonic_ms();
  for (;;) {
    auto met = page_call(*pinned, "matchesWait", base::json::array({condition}));
    if (!met) return met;
    // The clock is read after the page has answered and a match is tested before the timeout. So
    // the condition is checked at least once, even with a timeout of 0, and a match on a late last
    // poll still succeeds.
    const int64_t waited = base::monotonic_ms() - start;
    if (*met == true) return base::json{{"waited_ms", waited}};
    if (waited >= timeout) {
      return std::unexpected(fmt::format("Still waiting after {} ms. Take a snapshot to see what the page shows.", timeout));
    }
    if (auto message = interruptible_pause(kWaitForPollMs)) return std::unexpected(*message);
  }
}

// Works in two passes: each step is checked before the first one runs, so a malformed fifth step
// stops the batch before the first click. A step that fails while running ends the batch but not
// the call, which still returns the records.
CommandResult Dispatcher::run_batch(const base::json& args) {
  const base::json* steps = member(args, "steps");
  if (!steps || !steps->is_array() || steps->empty() || steps->size() > kMaxBatchSteps) {
    return std::unexpected(std::string("steps must contain 1 to 16 actions"));
  }
  // A subset of what run_page_op takes. Leaving "batch" out rules out nesting.
  static constexpr std::array<std::string_view, 5> kTools = {"click", "type", "press", "select", "hover"};
  for (const auto& step : *steps) {
    const base::json* tool = member(step, "tool");
    const base::json* step_args = member(step, "arguments");
    const bool known = tool && tool->is_string() &&
                       std::find(kTools.begin(), kTools.end(), tool->get<std::string>()) != kTools.end();
    if (!step.is_object() || !known || !step_args || !step_args->is_object()) {
      return std::unexpected(std::string("Unsupported batch action"));
    }
    if (!settle_ms_valid(*step_args)) return std::unexpected(std::string(kSettleMsError));
    if (auto mode = check_readiness_args(*step_args); !mode) return std::unexpected(mode.error());
  }
  base::json records = base::json::array();
  base::json opened = base::json::array();
  for (const auto& step : *steps) {
    const std::string tool = step["tool"].get<std::string>();
    base::json step_args = step["arguments"];
    // The batch's own tab replaces one named in a step, and step snapshots are turned off because
    // one for the whole batch is taken at the end.
    step_args["tab"] = member_or_null(args, "tab");
    step_args["_include_snapshot"] = false;
    auto result = run_page_op(tool, step_args);
    if (!result) {
      records.push_back({{"error", result.error()}, {"outcome", "Inspect the page before retrying"}, {"tool", tool}});
      break;
    }
    if (const base::json* more = member(*result, "opened_tabs"); more && more->is_array()) {
      for (const auto& t : *more) opened.push_back(t);
    }
    // Must be asked before the next line moves the result away.
    const bool stop = ends_batch(*result);
    records.push_back({{"result", std::move(*result)}, {"tool", tool}});
    if (stop) break;
  }
  // A failed step counts as attempted: if the third of five fails, completed_or_attempted is 3 and
  // requested is 5. Braces are evaluated from left to right, so the size has to stay ahead of the
  // move of `records`.
  base::json batch{{"completed_or_attempted", records.size()},
                   {"opened_tabs", std::move(opened)},
                   {"requested", steps->size()},
                   {"steps", std::move(records)},
                   {"tab", member_or_null(args, "tab")}};
  // The steps have already acted on the page, so a failed snapshot is reported beside their
  // records and does not replace them.
  if (is_true(args, "_include_snapshot")) {
    base::json snapshot_args = args;
    auto snapshot = run_snapshot(snapshot_args);
    if (snapshot) {
      batch["snapshot"] = std::move(*snapshot);
    } else {
      batch["snapshot_error"] = fmt::format(
          "Batch completed or stopped, but its snapshot failed: {}. Inspect state before retrying.", snapshot.error());
    }
  }
  return batch;
}

// Maps an op name to its handler, the first match returning. Single operations and the steps of
// run_batch share this path, so a change to a page action reaches both.
CommandResult Dispatcher::run_page_op(const std::string& op, base::json& args) {
  if (op == "status") {
    // The main thread reads the browser's facts; the record is built here, off the main loop.
    auto facts = ui(op, args);
    if (!facts) return facts;
    return agent_status_record(*facts, *host_, registry_);
  }
  static constexpr std::array<std::string_view, 9> kForwarded = {
      "tabs", "close", "activate", "viewport", "attach", "report", "design", "instances", "controller"};
  if (std::find(kForwarded.begin(), kForwarded.end(), op) != kForwarded.end()) return ui(op, args);
  if (op == "open") return run_open(args);
  if (op == "navigate" || op == "back" || op == "forward" || op == "reload") return run_navigation(op, args);
  if (op == "snapshot") return run_snapshot(args);
  if (op == "text") return page_call(args, "text", base::json::array({member_or_null(args, "max_chars")}));
  if (op == "hover") {
    auto ref = required_ref(args);
    if (!ref) return std::unexpected(ref.error());
    auto answer = page_call(args, "hover", base::json::array({*ref}));
    if (!answer) return answer;
    // A "covered" text means another element lies over the target, so the answer is turned into an
    // error that names it.
    if (const base::json* covered = member(*answer, "covered"); covered && covered->is_string()) {
      return std::unexpected(fmt::format("The element is covered by {}. Close or scroll past it, then take a new snapshot.",
                                         covered->get<std::string>()));
    }
    return base::json{{"hovered", member_or_null(*answer, "target")}};
  }
  if (op == "wait_for") return run_wait_for(args);
  if (op == "batch") return run_batch(args);
  // The page actions check their own arguments before anything is read or done.
  if (op == "click" || op == "type" || op == "select") {
    auto ref = required_ref(args);
    if (!ref) return std::unexpected(ref.error());
    if (op == "click") return run_click_op(args, *ref);
    if (op == "type") {
      const base::json* text = member(args, "text");
      if (!(text && text->is_string())) return std::unexpected(std::string("\"text\" is required."));
      const base::json* clear = member(args, "clear");
      const base::json* submit = member(args, "submit");
      // The defaults differ: only an explicit false keeps the old text, and only an explicit true
      // submits. A number is neither, so "clear": 0 still clears and "submit": 1 does not submit.
      return run_type_op(args, *ref, text->get<std::string>(), !(clear && *clear == false), submit && *submit == true);
    }
    const base::json* values = member(args, "values");
    // Only presence is checked here; the shape of the values is left to run_select_op.
    if (!values) return std::unexpected(std::string("\"values\" is required: option values or labels."));
    return run_select_op(args, *ref, *values);
  }
  if (op == "press") {
    const base::json* key = member(args, "key");
    if (!(key && key->is_string())) {
      return std::unexpected(std::string("\"key\" is required, such as \"Enter\" or \"Escape\"."));
    }
    return run_press_op(args, key->get<std::string>());
  }
  if (op == "screenshot") return run_screenshot(args);
  if (op == "evaluate") {
    auto answer = ui("evaluate", args);
    if (!answer) return answer;
    return cap_evaluate_result(std::move(*answer));
  }
  if (op == "run_script") return run_script(args);
  return std::unexpected(fmt::format("Unknown op {}{}", op, kUnknownOpTail));
}

}  // namespace quorvel::agent
