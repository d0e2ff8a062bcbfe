// The page actions: click (with the native click and the process-wide click lock), select, type and press,
// each inside the common action frame that reads the tab before the action and afterwards settles, waits
// for a condition or an expected popup, and describes what changed. Runs on the connection thread.
#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "agent/agent_state.h"
#include "agent/browser_shortcuts.h"
#include "agent/dispatch.h"
#include "agent/json_args.h"
#include "agent/settle.h"
#include "app/agent_options.h"
#include "base/instance.h"
#include "base/time.h"
#include "base/utf8.h"

namespace quorvel::agent {
namespace {

constexpr int64_t kExpectedNavigationWaitMs = 15000;
constexpr int64_t kQuickPopupCheckMs = 1000;
constexpr int64_t kPopupPauseMs = 100;
constexpr int64_t kPopupQuickPauseMs = 10;
// How long a native click waits for the page to see its release, and the pointer's arrival before it.
constexpr int64_t kReleaseWaitMs = 1000;
constexpr int64_t kArrivalWaitMs = 1000;
// How long the page may see no release of the keys sent before typing gives up.
constexpr int64_t kKeyStallMs = 3000;
constexpr std::string_view kPasswordKeyMessage =
    "That is a password field. Quorvel does not let agents type passwords. Ask the user to type it or enable "
    "Settings \u2192 Assistants \u2192 Sensitive page access for this profile.";

// Serialises clicks across the process, from reading the tab before until the quick popup check is over.
std::timed_mutex& click_lock() {
  static std::timed_mutex lock;
  return lock;
}

std::vector<uint64_t> tab_ids(const base::json& list) {
  std::vector<uint64_t> out;
  if (!list.is_array()) return out;
  for (const auto& t : list) {
    if (const base::json* id = member(t, "tab"); id && id->is_number_unsigned()) out.push_back(id->get<uint64_t>());
  }
  return out;
}

base::json opened_tabs(const base::json& state, const std::vector<uint64_t>& before, const base::json& acting) {
  base::json out = base::json::array();
  const base::json* list = member(state, "tabs");
  if (!list || !list->is_array() || !acting.is_number_unsigned()) return out;
  for (const auto& t : *list) {
    const base::json* id = member(t, "tab");
    const base::json* opener = member(t, "opener");
    if (!id || !id->is_number_unsigned() || !opener || *opener != acting) continue;
    if (std::find(before.begin(), before.end(), id->get<uint64_t>()) == before.end()) out.push_back(*id);
  }
  return out;
}

// The limit of a popup wait: the operation timeout, but at most `cap`.
int64_t popup_limit_ms(const base::json& args, int64_t cap) {
  return member(args, "timeout_ms") ? std::min(operation_timeout_ms(args), cap) : cap;
}

// The one character of a text, or none.
std::optional<uint64_t> single_character(const base::json& text) {
  if (!text.is_string()) return std::nullopt;
  const auto& s = text.get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  const base::Utf8Char c = base::decode_utf8(s, 0);
  if (c.len != s.size()) return std::nullopt;
  return c.cp;
}

// The input that types `text`: the first character of every line a key stroke, the rest of the line one run
// of text for the engine's text input (as fast as the engine inserts text, where a key a frame is what it
// takes of keys), a line break Enter in a field of several lines and nothing in a one-line field, whose
// value keeps none. A text with another control character, which no key types, has none.
std::optional<base::json> typing_strokes(std::string_view text, bool multiline) {
  base::json out = base::json::array();
  std::string run;
  bool line_start = true;
  auto end_run = [&] {
    if (!run.empty()) out.push_back(base::json{{"text", std::move(run)}});
    run.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const base::Utf8Char c = base::decode_utf8(text, i);
    i += c.len;
    char32_t cp = c.cp;
    if (cp == '\r') {
      if (i < text.size() && text[i] == '\n') continue;
      cp = '\n';
    }
    if (cp == '\n') {
      end_run();
      if (multiline) out.push_back(base::json{{"key", "Enter"}});
      line_start = true;
      continue;
    }
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return std::nullopt;
    if (line_start) {
      out.push_back(base::json{{"char", static_cast<uint64_t>(cp)}});
      line_start = false;
    } else {
      base::append_utf8(run, cp);
    }
  }
  end_run();
  return out;
}

// Whether a stroke is a plain Enter, which submits a one-line field.
bool submit_enter(const base::json& stroke) {
  const base::json* key = member(stroke, "key");
  return key && *key == "Enter" && !is_true(stroke, "ctrl") && !is_true(stroke, "shift") && !is_true(stroke, "alt") &&
         !is_true(stroke, "meta");
}

}  // namespace

std::expected<Dispatcher::FrameStart, std::string> Dispatcher::frame_checks(const base::json& args) {
  auto mode = check_readiness_args(args);
  if (!mode) return std::unexpected(mode.error());
  if (!settle_ms_valid(args)) return std::unexpected(std::string(kSettleMsError));
  return FrameStart{*mode, {}, {}, {}};
}

std::optional<std::string> Dispatcher::frame_read_before(FrameStart& frame, const base::json& args) {
  auto before = ui("action_state", base::json{{"tab", member_or_null(args, "tab")}});
  if (!before) return before.error();
  frame.before = std::move(*before);
  frame.pinned = args.is_object() ? args : base::json::object();
  frame.pinned["tab"] = member_or_null(frame.before, "tab");
  frame.tabs_before = tab_ids(member_or_null(frame.before, "tabs"));
  return std::nullopt;
}

CommandResult Dispatcher::frame_end(FrameStart& frame, base::json record) {
  base::json answer = as_object_result(std::move(record));
  auto after = ui("action_state", base::json{{"tab", frame.pinned["tab"]}});
  if (!after) return after;
  return frame_finish(frame, std::move(answer), std::move(*after));
}

CommandResult Dispatcher::frame_finish(FrameStart& frame, base::json answer, base::json after) {
  const base::json& args = frame.pinned;
  const base::json tab = args["tab"];
  const int64_t timeout = operation_timeout_ms(args);
  const bool may_navigate = is_true(answer, "may_navigate");
  const base::json* wait_until = member(args, "wait_until");
  const bool has_wait = wait_until && !wait_until->is_null();
  auto read_after = [&]() -> std::optional<std::string> {
    auto state = ui("action_state", base::json{{"tab", tab}});
    if (!state) return state.error();
    after = std::move(*state);
    return std::nullopt;
  };

  // Settling: a fixed quiet period when asked for, else by the readiness mode.
  std::optional<int64_t> start_wait;
  bool expected = true;
  if (const base::json* settle_ms = member(args, "settle_ms"); settle_ms && !settle_ms->is_null()) {
    start_wait = settle_ms->get<int64_t>();
    expected = false;
  } else if (frame.mode == "navigation") {
    start_wait = std::min(timeout, kExpectedNavigationWaitMs);
  } else if (frame.mode == "auto" && !has_wait) {
    if (may_navigate) start_wait = std::min(timeout, kExpectedNavigationWaitMs);
    else if (is_true(after, "loading")) start_wait = 0;
  }
  if (start_wait) {
    auto settled = settle(tab, nav_load_counters(frame.before), *start_wait, timeout, expected);
    if (!settled) return settled;
    if (auto error = read_after()) return std::unexpected(*error);
    if (is_true(*settled, "timed_out")) answer["timed_out"] = true;
    if (is_true(*settled, "resources_pending")) answer["resources_pending"] = true;
  }
  if (has_wait) {
    base::json wait = *wait_until;
    wait["tab"] = tab;
    wait["timeout_ms"] = member_or_null(args, "timeout_ms");
    auto met = run_wait_for(wait);
    if (!met) return met;
    if (auto error = read_after()) return std::unexpected(*error);
  }
  if (frame.mode != "ack" && is_true(answer, "may_open_tab")) {
    const int64_t start = base::monotonic_ms();
    const int64_t limit = popup_limit_ms(args, kExpectedNavigationWaitMs);
    while (opened_tabs(after, frame.tabs_before, tab).empty()) {
      if (base::monotonic_ms() - start >= limit) {
        answer["popup_pending"] = true;
        break;
      }
      if (auto message = interruptible_pause(kPopupPauseMs)) return std::unexpected(*message);
      if (auto error = read_after()) return std::unexpected(*error);
    }
  }
  const base::json opened = opened_tabs(after, frame.tabs_before, tab);
  const auto [nav_before, loads_before] = nav_load_counters(frame.before);
  const auto [nav_after, loads_after] = nav_load_counters(after);
  const bool moved = nav_after > nav_before || loads_after > loads_before;
  answer["page"] = {{"navigated", member_or_null(after, "nav") != member_or_null(frame.before, "nav")},
                    {"title", member_or_null(after, "title")},
                    {"url", member_or_null(after, "url")}};
  answer["tab"] = tab;
  const base::json* loading = member(after, "loading");
  // A new document that is up counts as arrived while its last resources load.
  const bool document_up = moved && is_true(after, "document_ready");
  const bool arrived = (loading && *loading == false) || document_up;
  if (wait_until && wait_until->is_object()) answer["readiness"] = "condition_met";
  else if (moved) answer["readiness"] = arrived ? "navigation_complete" : "observed";
  else answer["readiness"] = "observed";
  answer["navigation_pending"] = (is_true(after, "loading") && !document_up) || (!has_wait && may_navigate && !moved);
  if (!opened.empty()) answer["opened_tabs"] = opened;
  if (is_true(args, "_include_snapshot")) {
    auto snapshot = run_snapshot(args);
    if (!snapshot) {
      return std::unexpected(fmt::format("Action completed, but its snapshot failed: {}. Inspect state before retrying.",
                                         snapshot.error()));
    }
    answer["snapshot"] = std::move(*snapshot);
  }
  return answer;
}

CommandResult Dispatcher::native_click_action(const base::json& pinned, const std::string& ref) {
  auto located = page_call(pinned, "locate", base::json::array({ref}));
  if (!located) return located;
  base::json record = as_object_result(std::move(*located));
  if (const base::json* refusal = member(record, "refusal"); refusal && refusal->is_string()) {
    return std::unexpected(refusal->get<std::string>());
  }
  base::json request = record;
  request["tab"] = member_or_null(pinned, "tab");
  // The page notes the first real release and click that follow, so the answer says what was clicked,
  // and keeps the element's point.
  auto armed = page_call(pinned, "armClick", base::json::array({ref}));
  if (!armed) return armed;
  // The pointer arrives first, as a person's does; only when the element is still what lies under it
  // (a page may put another one there as the pointer comes) is it pressed.
  base::json move = request;
  move["move_only"] = true;
  auto arrived = ui("native_click", std::move(move));
  if (!arrived) return arrived;
  if (is_true(*arrived, "applied")) {
    auto check = page_call(pinned, "pressCheck", base::json::array({is_true(*arrived, "moved"), kArrivalWaitMs}));
    if (!check) return check;
    if (!is_true(*check, "ok")) {
      const base::json there = string_or_null(*check, "there");
      return std::unexpected(fmt::format("The element's point holds {} now, put there as the pointer arrived; "
                                         "nothing was clicked. Take a new snapshot.",
                                         there.is_string() ? there.get<std::string>() : "something else"));
    }
  }
  auto applied = ui("native_click", std::move(request));
  if (!applied) return applied;
  if (is_true(*applied, "applied")) {
    base::json answer{{"clicked", member_or_null(record, "target")}, {"input", "native"},
                      {"may_navigate", member_or_null(record, "may_navigate")},
                      {"may_open_tab", member_or_null(record, "may_open_tab")}};
    const int64_t start = base::monotonic_ms();
    for (;;) {
      auto taken = page_call(pinned, "takeClick", base::json::array());
      // A page that went away with the click has been clicked: what the locate saw stands.
      if (!taken) break;
      if (const base::json* watched = member(*taken, "armed"); watched && *watched == false) break;
      if (const base::json* refused = member(*taken, "refused"); refused && refused->is_string()) {
        return std::unexpected(fmt::format("The press landed on {}, which the page put at the element's point after it "
                                           "was checked; the page was given none of it and nothing was clicked. Take a "
                                           "new snapshot.", refused->get<std::string>()));
      }
      if (is_true(*taken, "released")) {
        answer["clicked"] = member_or_null(*taken, "target");
        answer["may_navigate"] = is_true(*taken, "may_navigate");
        answer["may_open_tab"] = is_true(*taken, "may_open_tab");
        if (answer["clicked"] != member_or_null(record, "target")) answer["intended"] = member_or_null(record, "target");
        if (!is_true(*taken, "clicked")) answer["click_fired"] = false;
        break;
      }
      if (base::monotonic_ms() - start >= kReleaseWaitMs) {
        answer["release_unseen"] = true;
        break;
      }
      if (auto message = interruptible_pause(kPopupQuickPauseMs)) return std::unexpected(*message);
    }
    return answer;
  }
  auto clicked = page_call(pinned, "click", base::json::array({ref}));
  if (!clicked) return clicked;
  return base::json{{"clicked", member_or_null(*clicked, "target")}, {"input", "dom"},
                    {"may_navigate", member_or_null(*clicked, "may_navigate")},
                    {"may_open_tab", member_or_null(*clicked, "may_open_tab")}};
}

CommandResult Dispatcher::native_strokes(const base::json& pinned, const base::json& strokes) {
  const base::json tab = member_or_null(pinned, "tab");
  // A call that ends before the page has seen all of its keys drops what is still on its way, so no key
  // lands after the answer, in this page or the next one.
  auto fail = [&](std::string message) -> CommandResult {
    (void)ui("native_keys", base::json{{"tab", tab}, {"strokes", base::json::array()}});
    return std::unexpected(std::move(message));
  };
  size_t done = 0;
  int64_t releases = 0;
  while (done < strokes.size()) {
    // A run of text goes alone; key strokes as many in a row as there are.
    base::json request{{"tab", tab}};
    if (const base::json* run = member(strokes[done], "text"); run && run->is_string()) {
      request["text"] = *run;
    } else {
      auto from = strokes.begin() + static_cast<std::ptrdiff_t>(done);
      request["strokes"] = base::json(from, std::find_if(from, strokes.end(), [](const base::json& s) { return s.contains("text"); }));
    }
    auto sent = ui("native_keys", std::move(request));
    if (!sent) return done == 0 ? sent : fail(sent.error());
    if (!is_true(*sent, "applied")) {
      if (done == 0) return base::json(nullptr);
      return fail("The page stopped taking keys part way. Take a new snapshot before retrying.");
    }
    const base::json* count = member(*sent, "sent");
    const base::json* ups = member(*sent, "releases");
    if (!count || !count->is_number_unsigned() || count->get<size_t>() == 0 || !ups || !ups->is_number_unsigned())
      return fail("The keyboard could not send these keys.");
    const size_t before = done;
    done += count->get<size_t>();
    releases += ups->get<int64_t>();
    const bool last = done >= strokes.size();
    // The next share goes only once the page has seen this one, still in the field it was meant for.
    // The focus is checked after every share, the last too, unless the last is the Enter of a submit, which
    // may take the focus along with the page.
    const bool check_focus = !last || !submit_enter(strokes.back());
    auto taken = page_call(pinned, "awaitKeys", base::json::array({releases, kKeyStallMs, last, check_focus}));
    if (taken && is_true(*taken, "unarmed")) taken = std::unexpected(std::string("another document"));
    if (!taken) {
      // A page that went away with its last keys has had them (an Enter that submitted).
      if (last) return base::json{{"gone", true}, {"may_navigate", true}};
      return fail(fmt::format("The page changed while typing, after {} of {} keys; the rest were not typed. "
                              "Take a new snapshot before retrying.", before, strokes.size()));
    }
    if (is_true(*taken, "password")) {
      const base::json field = string_or_null(*taken, "field");
      return fail(fmt::format("{} became a password field while typing; nothing was typed after that. {}",
                              field.is_string() ? field.get<std::string>() : "The field", kPasswordKeyMessage));
    }
    if (const base::json* moved = member(*taken, "moved"); moved && moved->is_string()) {
      const base::json field = string_or_null(*taken, "field");
      return fail(fmt::format("The focus moved to {} while typing into {}; nothing was typed after that. Take a "
                              "new snapshot before retrying.", moved->get<std::string>(),
                              field.is_string() ? field.get<std::string>() : "the field"));
    }
    if (!is_true(*taken, "complete")) {
      return fail(fmt::format("The page did not take the keys in time, after {} of {} keys; the rest were dropped. "
                              "The keyboard may be held outside the page, by a menu or a dialog of the "
                              "browser. Take a new snapshot before retrying.",
                              before, strokes.size()));
    }
    if (last) return as_object_result(std::move(*taken));
  }
  return base::json::object();
}

CommandResult Dispatcher::type_natively(const base::json& pinned, const std::string& ref, const std::string& text,
                                        bool clear, bool submit, bool sensitive) {
  // The keys are watched from the moment the field has the focus, in the frame that holds it.
  auto focused = page_call(pinned, "focus", base::json::array({ref, clear, sensitive, true}));
  if (!focused) return focused;
  base::json field = as_object_result(std::move(*focused));
  auto strokes = typing_strokes(text, is_true(field, "multiline"));
  if (!strokes) return base::json(nullptr);
  // A field to clear has its text selected: the first key replaces it, or Backspace takes it away.
  if (clear && strokes->empty()) strokes->push_back(base::json{{"key", "Backspace"}});
  if (submit) strokes->push_back(base::json{{"key", "Enter"}});
  base::json record{{"may_navigate", false}, {"submitted", submit}, {"typed_into", string_or_null(field, "target")}};
  if (strokes->empty()) return record;
  auto sent = native_strokes(pinned, *strokes);
  if (!sent || sent->is_null()) return sent;
  // Only a submit that its handlers let go on navigates.
  record["may_navigate"] = submit && is_true(field, "may_submit") && is_true(*sent, "may_navigate");
  return record;
}

CommandResult Dispatcher::run_click_op(const base::json& args, const std::string& ref) {
  auto frame = frame_checks(args);
  if (!frame) return std::unexpected(frame.error());
  // Taken in slices, so a cancel or a passed deadline is seen while another click holds the lock.
  std::unique_lock lock(click_lock(), std::defer_lock);
  while (!lock.try_lock_for(std::chrono::milliseconds(kWaitSliceMs))) {
    if (auto message = check_current_request()) return std::unexpected(*message);
  }
  if (auto error = frame_read_before(*frame, args)) return std::unexpected(*error);
  auto record = native_click_action(frame->pinned, ref);
  if (!record) return record;
  base::json answer = as_object_result(std::move(*record));
  const base::json tab = frame->pinned["tab"];
  auto after = ui("action_state", base::json{{"tab", tab}});
  if (!after) return after;
  if (is_true(answer, "may_open_tab")) {
    const int64_t start = base::monotonic_ms();
    const int64_t limit = popup_limit_ms(frame->pinned, kQuickPopupCheckMs);
    while (opened_tabs(*after, frame->tabs_before, tab).empty() && base::monotonic_ms() - start < limit) {
      if (auto message = interruptible_pause(kPopupQuickPauseMs)) return std::unexpected(*message);
      after = ui("action_state", base::json{{"tab", tab}});
      if (!after) return after;
    }
  }
  lock.unlock();
  return frame_finish(*frame, std::move(answer), std::move(*after));
}

CommandResult Dispatcher::run_select_op(const base::json& args, const std::string& ref, const base::json& values) {
  auto frame = frame_checks(args);
  if (!frame) return std::unexpected(frame.error());
  if (auto error = frame_read_before(*frame, args)) return std::unexpected(*error);
  auto record = page_call(frame->pinned, "select", base::json::array({ref, values}));
  if (!record) return record;
  return frame_end(*frame, std::move(*record));
}

CommandResult Dispatcher::run_type_op(const base::json& args, const std::string& ref, const std::string& text,
                                      bool clear, bool submit) {
  auto frame = frame_checks(args);
  if (!frame) return std::unexpected(frame.error());
  if (auto error = frame_read_before(*frame, args)) return std::unexpected(*error);
  const bool sensitive = allow_sensitive_effective(base::current_instance_id());
  if (app::agent_options().headless) {
    auto native = type_natively(frame->pinned, ref, text, clear, submit, sensitive);
    if (!native) return native;
    if (!native->is_null()) return frame_end(*frame, std::move(*native));
  }
  auto typed = page_call(frame->pinned, "type", base::json::array({ref, text, clear, sensitive}));
  if (!typed) return typed;
  bool may_navigate = false;
  if (submit) {
    auto pressed = page_call(frame->pinned, "press", base::json::array({"Enter"}));
    if (!pressed) return pressed;
    // Only a submit that its handlers let go on navigates.
    may_navigate = is_true(*typed, "may_submit") && is_true(*pressed, "may_navigate");
  }
  return frame_end(*frame, base::json{{"may_navigate", may_navigate},
                                      {"submitted", submit},
                                      {"typed_into", string_or_null(*typed, "target")}});
}

CommandResult Dispatcher::run_press_op(const base::json& args, const std::string& key) {
  auto frame = frame_checks(args);
  if (!frame) return std::unexpected(frame.error());
  if (auto shortcut = browser_shortcut_label(key)) {
    return std::unexpected(fmt::format(
        "{} is the browser's own shortcut ({}); it acts on the browser, not the page, so it is not pressed. Use the "
        "browser tools for that step (browser_tabs, browser_navigate, browser_navigate_back, browser_reload).",
        key, *shortcut));
  }
  if (opens_context_menu(key)) {
    return std::unexpected(fmt::format(
        "{} opens the context menu, which would hold the keyboard so that no later key reaches the page; it is not "
        "pressed. Use browser_click on the element the menu's command acts on instead.", key));
  }
  if (auto error = frame_read_before(*frame, args)) return std::unexpected(*error);
  // Leaving a password field is no typing into it.
  if (key != "Escape" && key != "Tab" && key != "Shift+Tab") {
    auto password = page_call(frame->pinned, "focusedIsPassword", base::json::array());
    if (!password) return password;
    if (*password == true && !allow_sensitive_effective(base::current_instance_id())) {
      return std::unexpected(std::string(kPasswordKeyMessage));
    }
  }
  if (app::agent_options().headless) {
    auto stroke = page_call(frame->pinned, "armKeys", base::json::array({key}));
    if (!stroke) return stroke;
    base::json record = as_object_result(std::move(*stroke));
    base::json one{{"ctrl", is_true(record, "ctrl")}, {"shift", is_true(record, "shift")},
                   {"alt", is_true(record, "alt")}, {"meta", is_true(record, "meta")}};
    if (const base::json* named = member(record, "named"); named && named->is_string()) one["key"] = *named;
    else if (auto c = single_character(string_or_null(record, "char"))) one["char"] = *c;
    else return std::unexpected(std::string("The key could not be read."));
    auto sent = native_strokes(frame->pinned, base::json::array({std::move(one)}));
    if (!sent) return sent;
    if (!sent->is_null()) {
      return frame_end(*frame, base::json{{"may_navigate", is_true(*sent, "may_navigate")}, {"pressed", key}});
    }
  }
  auto pressed = page_call(frame->pinned, "press", base::json::array({key}));
  if (!pressed) return pressed;
  return frame_end(*frame, base::json{{"may_navigate", is_true(*pressed, "may_navigate")}, {"pressed", key}});
}

}  // namespace quorvel::agent
