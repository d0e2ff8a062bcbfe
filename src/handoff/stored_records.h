// The records continuity.json keeps: received hand-offs (`Incoming`) and the send queue's envelopes, with
// their readers and their compact writers in written member order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "continuity/handoff.h"
#include "continuity/records.h"

namespace quorvel::handoff {

// One received hand-off, kept until the user opens or dismisses it or it lapses.
struct Incoming {
  std::string id;        // the envelope's message id
  std::string sender;    // the sending device's id
  std::string platform;  // as the device list named it when the hand-off arrived
  uint64_t expires_at = 0;
  continuity::Handoff payload;

  friend bool operator==(const Incoming&, const Incoming&) = default;
};

// An object of the five members (others skipped) or an array of exactly five.
base::Result<Incoming> incoming_from_json(const base::json& value);
base::Result<std::vector<Incoming>> deserialize_incoming(const base::json& value);
base::Result<std::vector<continuity::Envelope>> deserialize_envelope(const base::json& value);

// Compact JSON appended to `out`: "id", "sender", "platform", "expires_at", "payload" (the hand-off in its
// own member order).
void append_incoming(std::string& out, const Incoming& incoming);
// "header", "sender_certificate", "enc", "ciphertext", "signature", each record in its written order.
void append_envelope(std::string& out, const continuity::Envelope& envelope);
void append_certificate(std::string& out, const continuity::Certificate& certificate);

}  // namespace quorvel::handoff
