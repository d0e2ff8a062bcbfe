// Sealing a finished hand-off for one paired device, keeping it in the encrypted send queue of
// continuity.json, and delivering it at once on a worker thread; what the user reads when it ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "continuity/handoff.h"
#include "handoff/state.h"

namespace quorvel::handoff {

inline constexpr std::string_view kPairFirst = "Pair this device first.";
inline constexpr std::string_view kChooseDestination = "Refresh your paired devices and choose a destination.";
inline constexpr std::string_view kSequenceExhausted = "The device sequence is exhausted.";
inline constexpr std::string_view kSavedInQueue =
    "Saved in the encrypted send queue. Refresh to retry when the connection returns.";
inline constexpr std::string_view kSentPages = "Sent {0} safe pages. {1} stayed here. Your source tabs remain open.";
inline constexpr std::string_view kSentOnePage = "Sent 1 safe page. {0} stayed here. Your source tabs remain open.";

// One more than the larger of continuity.json's sequence and the vault's; none when that is exhausted.
std::optional<uint64_t> next_send_sequence(const ContinuityState& state);

// The hand-off's "tabs" as the seal request carries them.
base::json write_handoff_pages(const continuity::Handoff& handoff);

// Seals, queues and saves, then starts the send worker. On an error nothing is stored. The caller holds the
// busy flag; on success it stays set until `finish_handoff_send` has run.
base::Status seal_and_queue_handoff(Continuity& continuity, const continuity::Handoff& handoff,
                                    const std::string& recipient, uint64_t left_out);

// The main-thread end of a delivery.
void finish_handoff_send(Continuity& continuity, const std::string& message_id, uint64_t generation,
                         const base::Status& delivered, std::size_t pages, uint64_t left_out);

}  // namespace quorvel::handoff
