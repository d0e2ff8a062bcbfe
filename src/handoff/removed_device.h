// A member device whose token the relay no longer knows: the owner removed it from the group (or the relay
// lost it). Its pairing cannot work again, so it ends here as when the device leaves the group itself,
// instead of showing it connected, queueing sends for it and blaming the connection.
#pragma once

#include <string_view>

#include "base/error.h"
#include "handoff/state.h"

namespace quorvel::handoff {

inline constexpr std::string_view kNoLongerPaired = "This device is no longer paired.";

// True when `e` is the relay refusing this device's token and the state holds an approved member vault:
// the vault, its keyring secret, the inbox, the send queue and the lists are then gone, the busy flag is
// clear and the status says so. False (nothing done) for every other error.
bool end_pairing_if_removed(Continuity& continuity, const base::Error& e);

}  // namespace quorvel::handoff
