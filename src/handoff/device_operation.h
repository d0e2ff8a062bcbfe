// The device operation after a refresh of an approved device: a worker delivers up to 8 queued envelopes
// and fetches this device's inbox; the main thread takes the delivered and expired envelopes out of the
// queue, opens and verifies what arrived, keeps the new hand-offs in the sealed inbox and has the relay told
// which messages need no further delivery.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "continuity/records.h"
#include "handoff/state.h"

namespace quorvel::handoff {

inline constexpr std::size_t kMaxSendsPerOperation = 8;
inline constexpr std::size_t kMaxInboxBatch = 8;
inline constexpr std::size_t kMaxKeptHandoffs = 32;
inline constexpr std::size_t kMaxReceipts = 4096;
inline constexpr uint64_t kMaxClockAhead = 120;

inline constexpr std::string_view kOperationCancelled = "Device operation cancelled.";
inline constexpr std::string_view kInvalidInboxReply = "Invalid inbox reply.";
inline constexpr std::string_view kInboxBatchTooLarge = "The inbox batch is too large.";
inline constexpr std::string_view kPagesReady = "Your saved pages are ready. Choose Continue when you want to open them.";
inline constexpr std::string_view kKeptForRetry = ". Queued sends are kept for retry.";

struct OperationInput {
  Vault vault;
  std::vector<continuity::Envelope> outbox;
  std::set<std::string> device_ids;
  uint64_t generation = 0;
};

struct OperationResult {
  std::vector<std::string> finished;  // delivered or expired: they leave the queue
  Vault vault;
  base::Result<base::json> outcome;   // the inbox reply, or the error that ended the operation
  uint64_t generation = 0;
};

// Starts the worker; clears the busy flag and reports when it cannot.
void start_device_operation(Continuity& continuity);
// The worker's body without the post: blocking relay requests.
OperationResult run_device_operation(OperationInput input, uint64_t now);
void finish_device_operation(Continuity& continuity, OperationResult result);
// Handles one inbox reply whole or not at all; answers the message ids to acknowledge.
base::Result<std::vector<std::string>> process_inbox_reply(Continuity& continuity, const base::json& reply,
                                                           const Vault& vault);

}  // namespace quorvel::handoff
