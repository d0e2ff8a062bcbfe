// The relay's answers: one JSON request with "action", the bearer token of the calling device (none for
// "bootstrap" and "pair.join", which register one), and the time. Refusals are 4xx with a text "message".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "relay/relay_store.h"

namespace quorvel::relay {

inline constexpr std::size_t kMaxRequestBytes = 262'144;
// Devices refuse invitations and join requests that live longer than 720 s from their own clock; the relay
// gives 600 s, so a device whose clock is a little behind the relay's still accepts them.
inline constexpr uint64_t kInviteLifetime = 600;
inline constexpr uint64_t kPendingLifetime = 600;
inline constexpr std::size_t kMaxGroupDevices = 8;  // devices and join requests together
inline constexpr std::size_t kInboxBatch = 8;
// What one client can make the relay keep: anonymous "bootstrap" creates a group, so new groups are counted
// per peer address and in all; a group keeps a few live invitations; a recipient a bounded queue, each message
// for at most the longest hand-off lifetime whatever expiry its sender wrote.
inline constexpr std::size_t kMaxGroups = 100'000;
inline constexpr std::size_t kMaxNewGroupsPerPeer = 10;
inline constexpr uint64_t kNewGroupWindow = 3600;
// Groups an address (an IPv6 address by its /64) may hold at once, whenever it created them.
inline constexpr std::size_t kMaxLiveGroupsPerPeer = 32;
// A group none of whose devices called the relay for this long is removed with all it holds; a device's
// call is noted at most once per kSeenResolution.
inline constexpr uint64_t kGroupIdleLifetime = 30ull * 86'400;
inline constexpr uint64_t kSeenResolution = 3600;
// Idle groups removed per sweep, so one sweep never holds the relay for long.
inline constexpr std::size_t kMaxGroupsPerSweep = 1000;
inline constexpr std::size_t kMaxGroupInvites = 8;
inline constexpr std::size_t kMaxQueuedPerRecipient = 64;
// One sender's share of a recipient's queue, so one device cannot fill it for the others.
inline constexpr std::size_t kMaxQueuedPerSender = 16;
// An acknowledged message's id is kept until the message would have expired, so that its sender's repeat
// is answered as a duplicate; as many per recipient as a device keeps receipts.
inline constexpr std::size_t kMaxDeliveredPerRecipient = 4096;

struct RelayReply {
  int status = 200;
  base::json body = base::json::object();
};

class RelayService {
 public:
  explicit RelayService(std::unique_ptr<RelayStore> store) : store_(std::move(store)) {}

  // The body as received (its size checked here too), the Authorization header's value, if any, and the
  // address of the peer that sent it.
  RelayReply handle_body(std::string_view body, const std::optional<std::string>& authorization, uint64_t now,
                         const std::string& peer = {});
  RelayReply handle(const base::json& request, const std::optional<std::string>& bearer, uint64_t now,
                    const std::string& peer = {});
  // Removes expired rows, and groups none of whose devices was seen within kGroupIdleLifetime (at most
  // kMaxGroupsPerSweep); the number of groups removed. Run on a timer.
  std::size_t sweep(uint64_t now);

 private:
  std::mutex mu_;
  std::unique_ptr<RelayStore> store_;
};

// What new groups are counted by: an IPv4 address whole, an IPv6 address by its /64 (one host has many).
std::string peer_key(const std::string& address);

// SHA-256 of the token text, lower-case hex: the only form in which the relay keeps a token.
std::string token_digest(std::string_view token);

}  // namespace quorvel::relay
