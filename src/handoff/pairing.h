// Pairing and device management: what each pairing command of the panel checks and which relay request it
// prepares (creating or joining sets up the vault before anything is sent), and the judging of the relay's
// answer against the device group before any of it is believed.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "handoff/state.h"
#include "handoff/vault.h"

namespace quorvel::handoff {

inline constexpr uint64_t kCertificateLifetime = 31'536'000;  // 365 days

struct PairingRequest {
  base::json request;  // the relay request, with "action"
  Vault vault;         // the copy it travels with
};

// May install a new vault ("continuity.create", "continuity.join"); changes nothing on an error.
base::Result<PairingRequest> handle_pairing_command(const base::json& message, ContinuityState& state, uint64_t now);

// Checks the relay's answer to the request `command` caused and changes the state by it. The caller puts
// its snapshot back on an error. Deleting this device's own keyring secret goes through `continuity`.
base::Status apply_pairing_reply(const base::json& command, const base::json& reply, const Vault& request_vault,
                                 ContinuityState& state, Continuity& continuity, uint64_t now);

}  // namespace quorvel::handoff
