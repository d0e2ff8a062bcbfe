// The chrome's "continuity." commands: their guards in order (agent mode, busy, Local only), the commands
// carried out in place, and the pairing frame that prepares and saves before the action worker sends.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "handoff/state.h"

namespace quorvel::handoff {

inline constexpr std::string_view kAgentModeRefusal = "Device pairing is available in your regular browser window.";
inline constexpr std::string_view kBusyRefusal = "A device operation is already running.";
inline constexpr std::string_view kLocalOnlyRefusal =
    "Local only pauses sending and receiving. Turn it off in Settings to connect devices.";
inline constexpr std::string_view kConnecting = "Connecting to your devices\u2026";
inline constexpr std::string_view kDeviceInformationUpdated = "Device information updated.";
inline constexpr std::string_view kInvitationCopied = "Private invitation copied. Share it only with your own device.";
inline constexpr std::string_view kInvitationNotCopied =
    "Could not copy the invitation. Reveal it and copy manually, or create a fresh invitation.";
inline constexpr std::string_view kAliasSaved = "Device name saved on this computer.";
inline constexpr std::string_view kAliasNotSaved =
    "Could not save the device name. Use 1 to 60 characters and refresh your devices if needed.";
inline constexpr std::string_view kSetupCancelled = "Device setup cancelled. Start again when you are ready.";
inline constexpr std::string_view kSetupNotCancelled =
    "Could not remove device setup keys. Unlock the system credential store and try again.";
inline constexpr std::string_view kQueueStopped =
    "Stopped retrying queued sends. A timed-out send may already have reached its device.";
inline constexpr std::string_view kQueueNotStopped = "Could not update the queue.";
inline constexpr std::string_view kPageCheckTimedOut = "A page did not finish its privacy check. Nothing was sent; try again.";
inline constexpr std::string_view kWorkerNotStarted = "Could not start the device connection. Try again.";
inline constexpr std::size_t kMaxAliasChars = 60;
inline constexpr std::chrono::seconds kPageCheckDeadline{12};

// The work that sending, receiving and opening bring; each slot, while empty, refuses clearly.
struct HandoffSeams {
  // "continuity.send" with the whole command.
  std::function<void(Continuity&, const base::json& command)> send;
  // Opens (open true) or dismisses the chosen received hand-off.
  std::function<base::Status(Continuity&, const base::json& command, bool open)> open_handoff;
  // The device operation after a refresh of an approved device; it clears the busy flag when it ends.
  std::function<void(Continuity&)> start_device_operation;
};

inline constexpr std::string_view kSendingNotAvailable = "Sending tabs to your devices is not available in this build.";
inline constexpr std::string_view kOpeningNotAvailable = "Opening received pages is not available in this build.";

HandoffSeams& handoff_seams();

void handle_continuity_command(Continuity& continuity, const base::json& message);

// The main-thread end of a pairing action: drops a stale outcome, applies and saves a reply, reports.
void finish_pairing_action(Continuity& continuity, base::Result<base::json> outcome, const base::json& command,
                           const Vault& vault, uint64_t generation);

// The name "continuity.alias" keeps: trimmed, 1 to 60 characters, no control characters.
std::optional<std::string> alias_name(const base::json& name);

// "continuity.cancel_queue".
base::Status clear_send_queue(Continuity& continuity);

// The deadline of page check number `check`: ends it when it is still the running one.
void send_check_deadline(Continuity& continuity, uint64_t check);

}  // namespace quorvel::handoff
