/*
 * Carries JSON requests to the relay over HTTPS and turns each outcome into a parsed value or an
 * error with a text for the user. The other senders here go through continuity_relay_request,
 * which bounds both sizes and marks a refused token with a cause that relay_refused_token can
 * find. The calls block, and the acknowledgement worker watches a shared generation counter to
 * know when to stop.
 */
#include "handoff/relay_client.h"

#include <algorithm>

#include "app/http_client.h"
#include "app/net_policy.h"
#include "continuity/json_text.h"
#include "handoff/state.h"

namespace quorvel::handoff {

using base::json;

std::string relay_endpoint() {
  return "https://" + std::string(app::kContinuityHosts.front()) + std::string(app::kContinuityPath);
}

base::Result<json> continuity_relay_request(const std::optional<std::string>& device_token, const json& request) {
  const app::HttpClient& agent = app::shared_http_agent(app::Purpose::Continuity, kRelayTimeoutSeconds);
  auto prepared = app::send_checked_request(agent, relay_endpoint());
  if (!prepared) return base::fail(prepared.error().message());
  if (device_token) prepared->header("Authorization", "Bearer " + *device_token);
  std::string body = continuity::compact_json_text(request);
  if (body.size() > kMaxRelayRequestBytes) return base::fail(std::string(kRequestTooLarge));
  prepared->header("Content-Type", "application/json");
  std::string reply;
  bool too_large = false;
  prepared->body_sink([&](std::string_view piece) {
    // Checked before appending, so the buffer never grows past the limit; returning false ends the
    // transfer.
    if (reply.size() + piece.size() > kMaxRelayReplyBytes) {
      too_large = true;
      return false;
    }
    reply.append(piece);
    return true;
  });
  auto response = prepared->send(body);
  // Tested before the response, because stopping the transfer may itself show up as a send error
  // and hide the real reason.
  if (too_large) return base::fail(std::string(kReplyTooLarge));
  if (!response) return base::fail(response.error());
  // Parsed before the status is looked at, since a refusal may carry its message in the body. A
  // body that is not JSON gives the parse error whatever the status.
  auto parsed = base::parse_json(reply);
  if (!parsed) return base::fail(parsed.error());
  json value = std::move(*parsed);
  if (response->status >= 200 && response->status <= 299) return value;
  std::string message(kRelayUnavailable);
  if (value.is_object())
    if (auto m = value.find("message"); m != value.end() && m->is_string()) message = m->get<std::string>();
  if (response->status == 401 && device_token) return base::fail(base::Error(message, {std::string(kTokenRefusedCause)}));
  return base::fail(std::move(message));
}

bool relay_refused_token(const base::Error& e) {
  return std::find(e.causes.begin(), e.causes.end(), kTokenRefusedCause) != e.causes.end();
}

// The "duplicate" flag must be a boolean, but either value counts, so resending a message the
// relay already has still succeeds.
base::Status relay_send_envelope(const Vault& vault, const continuity::Envelope& envelope) {
  json request{{"action", "send"}, {"envelope", continuity::envelope_to_json(envelope)}};
  auto reply = continuity_relay_request(identity_device_token(vault), request);
  if (!reply) return base::fail(reply.error());
  bool confirmed = reply->is_object() && reply->contains("message_id") && (*reply)["message_id"].is_string() &&
                   (*reply)["message_id"].get<std::string>() == envelope.header.message_id &&
                   reply->contains("duplicate") && (*reply)["duplicate"].is_boolean();
  if (!confirmed) return base::fail(std::string(kNotConfirmed));
  return {};
}

// Bootstrap and join requests carry the device token in their body instead.
std::optional<std::string> token_for(const json& request, const Vault& vault) {
  json action = request.is_object() && request.contains("action") ? request["action"] : json();
  if (action == json("bootstrap") || action == json("pair.join")) return std::nullopt;
  return identity_device_token(vault);
}

void continuity_relay_worker(std::vector<std::string> message_ids, Vault vault, uint64_t generation) {
  for (const auto& id : message_ids) {
    // Read before each request, so a change stops the remaining ids but not an exchange already
    // under way.
    if (continuity_generation().load() != generation) return;
    (void)continuity_relay_request(identity_device_token(vault), json{{"action", "ack"}, {"message_id", id}});
  }
}

}  // namespace quorvel::handoff
