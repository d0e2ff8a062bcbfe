// The relay client: one HTTPS POST of one compact JSON request to the relay's fixed address per exchange,
// with the device token as a bearer credential, size bounds on both sides and an 8-second limit; and the
// unnamed, detached workers that carry pairing actions and acknowledgements off the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "continuity/records.h"
#include "handoff/handoff_host.h"
#include "handoff/vault.h"

namespace quorvel::handoff {

inline constexpr std::size_t kMaxRelayRequestBytes = 262'144;
inline constexpr std::size_t kMaxRelayReplyBytes = 2'097'152;
inline constexpr uint64_t kRelayTimeoutSeconds = 8;

inline constexpr std::string_view kRequestTooLarge = "The continuation request was too large.";
inline constexpr std::string_view kReplyTooLarge = "The device reply was too large.";
inline constexpr std::string_view kRelayUnavailable = "Device continuation is unavailable. Retry shortly.";
inline constexpr std::string_view kNotConfirmed =
    "The relay did not confirm this handoff. Its encrypted copy remains queued for retry.";

// The cause an error carries when the relay answered 401 to a request with a device token: it does not
// know this device (any more).
inline constexpr std::string_view kTokenRefusedCause = "the relay refused this device's token";
bool relay_refused_token(const base::Error& e);

// "https://" + the relay host + "/api/continuity".
std::string relay_endpoint();

// One exchange; blocking, worker threads only. With a token (an empty one too) the request carries
// "Authorization: Bearer <token>".
base::Result<base::json> continuity_relay_request(const std::optional<std::string>& device_token,
                                                  const base::json& request);

// Sends one sealed envelope; succeeds only when the relay confirms that very message.
base::Status relay_send_envelope(const Vault& vault, const continuity::Envelope& envelope);

// The token rule of the action worker: none for "bootstrap" and "pair.join", the vault's otherwise.
std::optional<std::string> token_for(const base::json& request, const Vault& vault);

// Acknowledges each id in order until the generation moves on; outcomes are ignored.
void continuity_relay_worker(std::vector<std::string> message_ids, Vault vault, uint64_t generation);

}  // namespace quorvel::handoff
