/*
 * Carries out the MCP tools that act on a page: single actions, batches of steps and scripts. Each
 * run reads the output mode, builds a request body, sends it with forward_page_op and turns the
 * JSON result into text items. A single action is reported in sentences, while a batch or script
 * returns its result as compact JSON. Unless the mode is none, the browser is asked to include a
 * snapshot with its result. Single actions and batches can request one separately when it is
 * absent. The session supplies the batch's fallback tab and is passed on to the snapshot code.
 */
#include "mcp/actions.h"

#include <array>

#include "mcp/catalogue.h"
#include "mcp/control_client.h"
#include "mcp/json_read.h"
#include "mcp/snapshot.h"
#include "mcp/tool_call.h"

namespace quorvel::mcp {
namespace {

using base::json;

// The refusal in run_batch_tool spells this number out, so the two must change together.
inline constexpr std::size_t kMaxBatchSteps = 16;

// Selects the sentence that opens an action's report.
enum class Lead { clicked, hovered, selected, reloaded, navigated, back, forward, typed, pressed };

// One row ties a tool's public name to the operation sent to the browser and to the way its result
// is judged and reported.
struct ActionKind {
  std::string_view tool;
  std::string_view op;
  Lead lead;
  bool navigation;  // the result is checked with check_navigation_outcome
};

// A tool is a page action exactly when it has a row here. The size is written out: a row too many
// does not compile, while a missing one would leave an entry with empty names.
constexpr std::array<ActionKind, 9> kActions = {{
    {"browser_click", "click", Lead::clicked, false},
    {"browser_hover", "hover", Lead::hovered, false},
    {"browser_select_option", "select", Lead::selected, false},
    {"browser_reload", "reload", Lead::reloaded, true},
    {"browser_navigate", "navigate", Lead::navigated, true},
    {"browser_navigate_back", "back", Lead::back, true},
    {"browser_navigate_forward", "forward", Lead::forward, true},
    {"browser_type", "type", Lead::typed, false},
    {"browser_press_key", "press", Lead::pressed, false},
}};

// The pointer refers into the constant table, so it stays valid for the whole run; null means the
// tool is no page action.
const ActionKind* find_action(std::string_view tool) {
  for (const ActionKind& k : kActions)
    if (k.tool == tool) return &k;
  return nullptr;
}

std::string label_or(const json& result, std::string_view key, std::string_view fallback) {
  auto text = optional_text(result, key);
  return text ? *text : std::string(fallback);
}

std::string lead_line(Lead lead, const json& result) {
  switch (lead) {
    case Lead::clicked: return "Clicked " + label_or(result, "clicked", "the element") + ".";
    case Lead::hovered: return "Hovering over " + label_or(result, "hovered", "the element") + ".";
    case Lead::selected: return "Selected " + base::dump_compact(member_or_null(result, "selected")) + ".";
    case Lead::reloaded: return "Reloaded.";
    case Lead::navigated: return "Navigated to " + text_member(result, "url");
    case Lead::back: return "Went back.";
    case Lead::forward: return "Went forward.";
    case Lead::typed:
      return "Typed into " + label_or(result, "typed_into", "the element") +
             (is_true(result, "submitted") ? " and pressed Enter" : "") + ".";
    case Lead::pressed: return "Pressed " + label_or(result, "pressed", "the key") + ".";
  }
  // Each Lead has its own return above, so this line only covers a value outside the enumeration.
  return {};
}

int64_t whole_ms_since(Clock::time_point start) {
  const auto now = Clock::now();
  // A start later than now counts as 0 ms rather than a negative time. Otherwise the fraction is
  // cut off: 1.9 ms is reported as 1.
  if (now < start) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

// The notes after the lead line, in their fixed order.
std::string action_notes(const json& result, int64_t action_ms) {
  std::string notes;
  if (auto input = optional_text(result, "input")) {
    notes += "\nClick input: " + *input + ".";
    if (*input == "dom")
      notes += "\nThe tab or its window was not in front, so the click went in as DOM events, which a page can tell "
               "from a person's. For native input bring the tab forward with browser_tabs select foreground:true.";
  }
  if (auto intended = optional_text(result, "intended"))
    notes += "\nThe pointer was released over " + label_or(result, "clicked", "another element") + ", not " + *intended +
             ": the page moved under it. Take a new snapshot before acting again.";
  // The member must be present and not true. When the browser says nothing about the click, no
  // note is added, since silence does not mean that the click failed.
  if (member(result, "click_fired") && !is_true(result, "click_fired"))
    notes += "\nThe press and release reached the page, but it fired no click.";
  if (is_true(result, "release_unseen")) notes += "\nThe page did not report the release; take a snapshot to see what happened.";
  notes += "\nBrowser action: " + std::to_string(action_ms) + " ms.";
  if (const json* opened = member(result, "opened_tabs"); opened && opened->is_array()) {
    std::string list;
    // Tabs are listed as compact JSON with commas between them, so [4, 7] reads "4, 7". An empty
    // array still gets the sentence, with an empty list.
    for (const json& t : *opened) {
      if (!list.empty()) list += ", ";
      list += base::dump_compact(t);
    }
    notes += "\nThe action opened tab(s) " + list + ". The snapshot below is for the original tab " +
             base::dump_compact(member_or_null(result, "tab")) +
             ". A new tab may already be active; use browser_tabs to list or select tabs, then browser_snapshot "
             "for refs in that tab.";
  }
  if (is_true(result, "resources_pending"))
    notes += "\nThe document has loaded; some of its resources (images, frames or scripts) are still loading.";
  if (is_true(result, "popup_pending"))
    notes += "\nThe expected popup has not appeared; it may be blocked or pending. Inspect browser_tabs before retrying.";
  // Pending navigation takes precedence: a result that also has the readiness "observed" gets only
  // the stronger advice to wait for the destination.
  if (is_true(result, "navigation_pending")) {
    notes += "\nNavigation pending; wait for the required destination state before acting.";
  } else if (text_member(result, "readiness") == "observed") {
    notes += "\nReadiness: observed. Asynchronous changes may still be pending; use wait_until for the next required state.";
  }
  return notes;
}

// The body of an action: the arguments with "_include_snapshot", and "viewport_only" in viewport mode.
json action_body(const json& args, OutputMode mode) {
  json body = args.is_object() ? args : json::object();
  // Written after the arguments are copied, so the output mode decides even if the caller sent a
  // member of this name. The caller's own arguments stay untouched.
  body["_include_snapshot"] = mode != OutputMode::none;
  if (mode == OutputMode::viewport) body["viewport_only"] = true;
  return body;
}

// The snapshot that follows an action: the one the browser included, else a "snapshot" request.
std::expected<std::string, std::string> follow_up_snapshot(McpSession& session, const json& result, const json& request) {
  if (const json* included = member(result, "snapshot")) return render_snapshot_text(session, *included, request);
  return run_snapshot_tool(session, request);
}

// Takes "snapshot" out of an object result.
std::optional<json> take_snapshot_member(json& result) {
  if (!result.is_object()) return std::nullopt;
  auto it = result.find("snapshot");
  if (it == result.end()) return std::nullopt;
  // The value is moved out before the erase, which destroys the member. With the snapshot gone,
  // the result can be printed without repeating the whole page.
  json snapshot = std::move(*it);
  result.erase(it);
  return snapshot;
}

// Checks the shape only: an object with a text "tool" from the short list and an object of
// "arguments". check_batch_step relies on this having passed.
bool is_batch_step(const json& step) {
  static constexpr std::array<std::string_view, 5> kBatchTools = {"click", "type", "select", "press", "hover"};
  if (!step.is_object()) return false;
  const json* tool = member(step, "tool");
  const json* arguments = member(step, "arguments");
  if (!tool || !tool->is_string() || !arguments || !arguments->is_object()) return false;
  const auto& name = tool->get_ref<const std::string&>();
  for (std::string_view t : kBatchTools)
    if (t == name) return true;
  return false;
}

// A step holds its tool and its arguments and nothing else, and the arguments are what that tool takes
// when called on its own.
std::optional<std::string> check_batch_step(const json& step) {
  for (auto it = step.begin(); it != step.end(); ++it) {
    if (it.key() != "tool" && it.key() != "arguments")
      return "Unknown batch step member " + it.key() + ". A step takes tool and arguments.";
  }
  static constexpr std::pair<std::string_view, std::string_view> kStepTools[] = {
      {"click", "browser_click"}, {"type", "browser_type"}, {"select", "browser_select_option"},
      {"press", "browser_press_key"}, {"hover", "browser_hover"}};
  // Members are read here without a test, because is_batch_step has already established that both
  // exist and have the right types. On a constant object, indexing a missing key would be
  // undefined.
  const std::string& name = step["tool"].get_ref<const std::string&>();
  for (const auto& [step_name, tool_name] : kStepTools) {
    if (name != step_name) continue;
    const json* tool = find_tool(tool_name);
    if (!tool) return std::nullopt;
    // The check works on a copy, so whatever it does to the arguments, the steps forwarded later
    // are the ones the caller sent.
    json copy = step["arguments"];
    if (auto refused = check_tool_arguments(tool->at("inputSchema"), copy)) return "Batch step " + name + ": " + *refused;
  }
  return std::nullopt;
}

}  // namespace

// A missing or null "output" means full. Another type or an unlisted text is refused, and the
// comparison is exact, so "Full" is an error.
std::expected<OutputMode, std::string> read_output_mode(const json& args) {
  const json* output = member(args, "output");
  if (!output || output->is_null()) return OutputMode::full;
  if (output->is_string()) {
    const auto& text = output->get_ref<const std::string&>();
    if (text == "full") return OutputMode::full;
    if (text == "changed") return OutputMode::changed;
    if (text == "viewport") return OutputMode::viewport;
    if (text == "none") return OutputMode::none;
  }
  return std::unexpected(std::string("output must be full, changed, viewport or none"));
}

// The reverse of read_output_mode: these names go into snapshot requests and must stay the words
// that function accepts.
std::string_view output_mode_name(OutputMode mode) {
  switch (mode) {
    case OutputMode::full: return "full";
    case OutputMode::changed: return "changed";
    case OutputMode::viewport: return "viewport";
    case OutputMode::none: return "none";
  }
  return "full";
}

// Returns the failure text, or nothing when the navigation may be reported as done. A result that
// is no object passes. A navigation error counts only while "error_document" is not true, and it
// is tested before the timeout, so a result with both is reported as failed.
std::optional<std::string> check_navigation_outcome(const json& result) {
  if (!result.is_object()) return std::nullopt;
  if (auto error = optional_text(result, "navigation_error"); error && !is_true(result, "error_document")) {
    return "Navigation failed: " + *error +
           " could not be opened (DNS, TLS or connection error, or the address was refused). The tab shows "
           "Quorvel's error page; check the address or retry.";
  }
  if (is_true(result, "timed_out")) {
    auto note = optional_text(result, "note");
    return "Navigation did not finish in time (tab " + base::dump_compact(member_or_null(result, "tab")) + "). " +
           (note ? *note : std::string("The page did not finish loading."));
  }
  return std::nullopt;
}

bool is_page_action(std::string_view tool) { return find_action(tool) != nullptr; }

ToolAnswer run_page_action(McpSession& session, std::string_view tool, const json& args) {
  const ActionKind* kind = find_action(tool);
  if (!kind) return std::unexpected("Unknown tool " + std::string(tool) + ".");
  auto mode = read_output_mode(args);
  // The mode is settled before anything is sent, so a misspelled "output" is refused without
  // touching the page.
  if (!mode) return std::unexpected(mode.error());
  const auto started = Clock::now();
  auto result = forward_page_op(session, kind->op, action_body(args, *mode));
  if (!result) return std::unexpected(result.error());
  if (kind->navigation) {
    // For these tools a failed or unfinished navigation is the whole answer, with no lead line,
    // notes or snapshot.
    if (auto failure = check_navigation_outcome(*result)) return std::unexpected(*failure);
  }
  std::string report = lead_line(kind->lead, *result) + action_notes(*result, whole_ms_since(started));
  // A click or key whose page did not arrive in time fails as a navigation does, saying what was done.
  if (is_true(*result, "timed_out")) {
    // Navigation tools that timed out have already returned above, so this serves clicks, keys and
    // the like. Dropping the navigation error from a copy makes the check give its timeout text.
    // The report follows it, so the caller learns that the action itself took place and does not
    // simply repeat it.
    json navigation = *result;
    navigation.erase("navigation_error");
    return std::unexpected(check_navigation_outcome(navigation).value_or("") + "\n" + report);
  }
  if (*mode == OutputMode::none) return std::vector<json>{text_content(report)};
  const auto snapshot_started = Clock::now();
  const json* max_chars = member(args, "max_chars");
  // The tab comes from the browser's result, not from the arguments, because the caller may have
  // named none. "max_chars" goes along as given, or as null when absent.
  const json request = {{"tab", member_or_null(*result, "tab")},
                        {"output", output_mode_name(*mode)},
                        {"max_chars", max_chars ? *max_chars : json(nullptr)},
                        {"viewport_only", *mode == OutputMode::viewport}};
  auto snapshot = follow_up_snapshot(session, *result, request);
  if (!snapshot) return std::unexpected(snapshot.error());
  // Timed apart from the action, so a slow snapshot is not mistaken for a slow page. An included
  // snapshot counts only its rendering here; a separate one counts its request as well.
  report += " Snapshot: " + std::to_string(whole_ms_since(snapshot_started)) + " ms.";
  return std::vector<json>{text_content(report + "\n\n" + *snapshot)};
}

ToolAnswer run_batch_tool(McpSession& session, const json& args) {
  auto mode = read_output_mode(args);
  if (!mode) return std::unexpected(mode.error());
  const json* steps = member(args, "steps");
  if (!steps || !steps->is_array() || steps->empty() || steps->size() > kMaxBatchSteps)
    return std::unexpected(std::string("steps must contain 1 to 16 actions"));
  // All steps are checked before any is sent. A bad third step therefore refuses the batch while
  // the first two have not yet run.
  for (const json& step : *steps) {
    if (!is_batch_step(step))
      return std::unexpected(std::string(
          "Each batch step must be click, type, select, press or hover with an arguments object. Navigation, "
          "evaluation and tab allocation cannot be batched."));
    if (auto refused = check_batch_step(step)) return std::unexpected(*refused);
  }
  // An explicit tab wins over the session's selected one. With neither, the batch is refused
  // instead of leaving the choice of tab to the browser.
  std::optional<uint64_t> tab = tab_member(args, "tab");
  if (!tab) tab = session.selected_tab;
  if (!tab) return std::unexpected(std::string("Select a tab or provide tab before batching"));
  const json max_chars = member_or_null(args, "max_chars");
  const json body = {{"tab", *tab},
                     {"steps", *steps},
                     {"_include_snapshot", *mode != OutputMode::none},
                     {"max_chars", max_chars},
                     {"viewport_only", *mode == OutputMode::viewport}};
  auto result = forward_page_op(session, "batch", body);
  if (!result) return std::unexpected(result.error());
  // Taken out first, so that the first text item holds only the outcome of the steps and the page
  // follows as an item of its own.
  std::optional<json> snapshot = take_snapshot_member(*result);
  std::vector<json> items{text_content(base::dump_compact(*result))};
  if (snapshot) {
    items.push_back(text_content(
        render_snapshot_text(session, *snapshot, json{{"tab", *tab}, {"output", output_mode_name(*mode)}})));
  } else if (*mode != OutputMode::none && !(result->is_object() && result->contains("snapshot_error"))) {
    // Asked for only when a snapshot is wanted, none was included and the browser reported no
    // "snapshot_error". With such an error, the first item already carries it and no second
    // attempt is made.
    auto text = run_snapshot_tool(session, json{{"tab", *tab},
                                                {"output", output_mode_name(*mode)},
                                                {"max_chars", max_chars},
                                                {"viewport_only", *mode == OutputMode::viewport}});
    if (!text) return std::unexpected(text.error());
    items.push_back(text_content(*text));
  }
  return items;
}

ToolAnswer run_script_tool(McpSession& session, const json& args) {
  auto mode = read_output_mode(args);
  if (!mode) return std::unexpected(mode.error());
  json body = args.is_object() ? args : json::object();
  body["_include_snapshot"] = *mode != OutputMode::none;
  // Set in every mode, so it replaces a "viewport_only" from the caller: viewport gives true, full
  // and changed give false.
  body["viewport_only"] = *mode == OutputMode::viewport;
  auto result = forward_page_op(session, "run_script", body);
  if (!result) return std::unexpected(result.error());
  std::optional<json> snapshot = take_snapshot_member(*result);
  std::vector<json> items{text_content(base::dump_compact(*result))};
  // Only an included snapshot is shown. Unlike a batch, a script result without one is not
  // followed by a separate request, and the answer is then the result alone.
  if (snapshot) {
    items.push_back(text_content(render_snapshot_text(
        session, *snapshot, json{{"tab", member_or_null(*result, "tab")}, {"output", output_mode_name(*mode)}})));
  }
  return items;
}

}  // namespace quorvel::mcp
