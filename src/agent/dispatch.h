// What happens to an authenticated request: the envelope ("_request_id", "_deadline_ms", "_session", ...),
// registration, the session round trips, the per-tab and viewport locks, the operation runner, and the
// answer envelope with its timing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/host.h"
#include "agent/requests.h"
#include "agent/service.h"
#include "base/json.h"

namespace quorvel::agent {

inline constexpr std::string_view kViewportBusyMessage =
    "Responsive mode is busy with another resize request. Retry after it finishes.";
inline constexpr std::string_view kTabNumberMessage = "\"tab\" must be a tab number.";
inline constexpr std::string_view kTabBusyMessage =
    "This tab is busy with another agent request. Retry after it finishes, or use a different tab.";

bool is_discovery_request(std::string_view op, const base::json& body);
bool op_targets_tab(std::string_view op);
base::json default_controller();
// The identity of a client whose process could not be found.
base::json unidentified_identity();

// An "evaluate" answer, or the truncation record when its JSON is over 400,000 characters.
base::json cap_evaluate_result(base::json value);

// One lock per tab number, alive only while some operation holds it.
std::shared_ptr<std::mutex> tab_operation_lock(uint64_t tab);
// Whether an operation holds the lock of `tab` now.
bool tab_operation_running(uint64_t tab);

// The answer envelope of a request: a value, or its compact JSON text when that was written directly.
struct ControlAnswer {
  base::json value;
  std::string text;
};

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<AgentHost> host, CommandRunner runner, RequestRegistry& registry = request_registry());

  // Writes exactly one answer (status 200) for the request.
  IoResult<bool> handle_control_request(AnswerSocket& answer, ControlRequest& request);
  // The answer envelope's value for the request, everything but the write (what the tests read).
  base::json answer_for(ControlRequest& request);
  ControlAnswer answer_request(ControlRequest& request);

  // Runs one operation on this thread, reaching the main thread by round trips.
  CommandResult run_page_op(const std::string& op, base::json& args);
  CommandResult ui(std::string op, base::json args);
  // Posts a command that expects no answer; dropped when the loop has ended.
  void post_agent_command(std::string op, base::json args);

  // Who is at the other end of a connection without "_session" (the peer's process when it can be found).
  std::function<base::json(ControlRequest&)> peer_identity;

 private:
  CommandResult page_call(const base::json& args, std::string_view method, base::json call_args);
  // The arguments with "tab" filled from the active tab when absent or null.
  std::expected<base::json, std::string> with_default_tab(const base::json& args);
  CommandResult settle(const base::json& tab, std::pair<uint64_t, uint64_t> before, int64_t start_wait_ms,
                       int64_t timeout_ms, bool navigation_expected);
  CommandResult run_open(const base::json& args);
  // A resting tab that `args` names is woken and its page waited for, so that the operation meets the page
  // and not the empty view that replaces it; a tab with its page is left as it is.
  CommandResult wake_resting_tab(const base::json& args);
  CommandResult run_navigation(const std::string& op, const base::json& args);
  // With `pass_outline` the outline stays the page's JSON string, under kSplitOutlineKey, for the answer to
  // pass on unparsed.
  CommandResult run_snapshot(const base::json& args, bool pass_outline = false);
  CommandResult run_wait_for(const base::json& args);
  CommandResult run_batch(const base::json& args);

  // The page actions around the common action frame: what is read before, the settling and waits after.
  struct FrameStart {
    std::string mode;       // the readiness mode
    base::json before;      // the action-state record before the action
    base::json pinned;      // the arguments with "tab" pinned to the acted-on tab
    std::vector<uint64_t> tabs_before;
  };
  std::expected<FrameStart, std::string> frame_checks(const base::json& args);
  std::optional<std::string> frame_read_before(FrameStart& frame, const base::json& args);
  // Frame end from the settling on, with the state after already read.
  CommandResult frame_finish(FrameStart& frame, base::json answer, base::json after);
  CommandResult frame_end(FrameStart& frame, base::json record);
  CommandResult run_click_op(const base::json& args, const std::string& ref);
  CommandResult native_click_action(const base::json& pinned, const std::string& ref);
  // Trusted key strokes (the "native_keys" records, at least one) into the pinned tab's focused page, a
  // share at a time, each waited for until the page has seen its key releases: the page's record (with
  // "gone" when the page went away with the last of them), or null when the browser can send no trusted
  // keys there (nothing was sent). An error when the page went away part way, the focus left the armed
  // field or the keys stopped coming; what was on its way then is dropped. The keys are armed before.
  CommandResult native_strokes(const base::json& pinned, const base::json& strokes);
  // Typing as a person types, where the browser can send trusted keys: the field takes the focus (its
  // text selected when it is to be cleared), every character is a key stroke and a submit is Enter. Null
  // when no trusted keys go there or the text holds a character no key types (the page's events run then).
  CommandResult type_natively(const base::json& pinned, const std::string& ref, const std::string& text, bool clear,
                              bool submit, bool sensitive);
  CommandResult run_select_op(const base::json& args, const std::string& ref, const base::json& values);
  CommandResult run_type_op(const base::json& args, const std::string& ref, const std::string& text, bool clear,
                            bool submit);
  CommandResult run_press_op(const base::json& args, const std::string& key);
  // Screenshots and page scripts.
  CommandResult run_screenshot(const base::json& args);
  CommandResult capture_full_page(const base::json& args);
  CommandResult run_script(const base::json& args);
  void abort_page_script(const base::json& args, const std::string& id);

  std::shared_ptr<AgentHost> host_;
  CommandRunner runner_;
  RequestRegistry& registry_;
  std::mutex viewport_lock_;
};

}  // namespace quorvel::agent
