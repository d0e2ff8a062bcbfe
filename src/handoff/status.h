// The continuity status message the chrome's panel is drawn from, the one way into the protocol library's
// JSON entry point, and the names devices are shown by.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "handoff/state.h"

namespace quorvel::handoff {

inline constexpr std::string_view kCredentialStoreUnavailable =
    "The system credential store is unavailable. Try again after unlocking your computer.";
inline constexpr std::string_view kDeviceVerificationFailed = "Device verification failed.";

// The library's "result" when its answer's "ok" is true; else its "error" text, or the fallback.
base::Result<base::json> continuity_call(base::json request);

// The alias, else the platform, " · " and the first eight bytes of the id (the whole id when shorter or
// when the cut would split a character).
std::string device_label(const ContinuityState& state, std::string_view device_id, std::string_view platform);

base::Result<base::json> continuity_status_json(Continuity& continuity, std::string_view message);
// Posts the status, or the credential-store message alone when the state cannot be loaded.
void post_continuity_status(Continuity& continuity, std::string_view message);

}  // namespace quorvel::handoff
