// continuity.json: the profile's continuity document. Read strictly (unknown members skipped, a repeated
// member or a wrong form refuses the whole document) and written compactly in its member order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "continuity/records.h"
#include "handoff/stored_records.h"

namespace quorvel::handoff {

inline constexpr std::size_t kMaxMetadataBytes = 16'777'216;
inline constexpr std::string_view kStorageFull =
    "Continuation storage is full. Dismiss saved handoffs and stop queued retries before trying again.";

struct Metadata {
  std::map<uint64_t, std::string> profiles;      // local instance -> instance_id
  std::map<std::string, uint64_t> bindings;      // "account:instance_id" -> local instance
  std::map<std::string, std::string> tab_ids;    // "account:instance_id:tab_id" -> continuity id
  std::map<std::string, std::string> aliases;    // device id -> name on this computer
  uint64_t sequence = 0;
  std::vector<Incoming> inbox;                   // in memory: the opened inbox
  std::optional<std::string> sealed_inbox;       // only between reading a file and opening it
  std::map<std::string, uint64_t> receipts;      // message id -> expires_at
  std::vector<continuity::Envelope> outbox;      // oldest first
  std::vector<std::string> revoked;

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

base::Result<Metadata> read_continuity_metadata(std::string_view bytes);
// The document's text; `sealed` becomes "sealed_inbox" when present, and "inbox" is always empty.
std::string write_continuity_metadata(const Metadata& metadata, const std::optional<std::string>& sealed);

}  // namespace quorvel::handoff
