/*
 * Converts received hand-offs and queued envelopes between JSON and their structs. Readers check
 * the shape through the strict_record helpers or the continuity library and pass the first error
 * up. Writers append compact text by hand, which fixes the member order. append_certificate serves
 * both the envelopes here and the vault's own text, so a change to it alters both stored forms.
 */
#include "handoff/stored_records.h"

#include <array>

#include "continuity/json_text.h"
#include "handoff/strict_record.h"

namespace quorvel::handoff {

using continuity::append_json_string;

namespace {
// The order matters: incoming_from_json picks members by position, the array form is matched
// against it, and append_incoming writes the same order. Moving a name means changing all of them
// together.
constexpr std::array<std::string_view, 5> kIncomingMembers = {"id", "sender", "platform", "expires_at", "payload"};
}

base::Result<Incoming> incoming_from_json(const base::json& value) {
  // The returned pointers refer into `value`, so nothing is copied until each member has passed
  // its type check.
  auto m = record_members(value, "received pages", kIncomingMembers, Unknown::skip);
  if (!m) return base::fail(m.error());
  Incoming in;
  std::string* texts[] = {&in.id, &in.sender, &in.platform};
  // The first three names line up with the three entries of `texts`; the remaining two need other
  // types and are read by index below.
  for (std::size_t i = 0; i < 3; ++i) {
    auto t = text_member((*m)[i], "received pages", kIncomingMembers[i]);
    if (!t) return base::fail(t.error());
    *texts[i] = std::move(*t);
  }
  auto expires = unsigned_member((*m)[3], "received pages", "expires_at");
  if (!expires) return base::fail(expires.error());
  in.expires_at = *expires;
  auto payload = continuity::handoff_from_json(*(*m)[4]);
  if (!payload) return base::fail(payload.error());
  in.payload = std::move(*payload);
  return in;
}

base::Result<std::vector<Incoming>> deserialize_incoming(const base::json& value) {
  if (!value.is_array()) return base::fail("received pages: expected an array");
  std::vector<Incoming> out;
  out.reserve(value.size());
  // The list is read whole or not at all: one bad entry among ten fails the call, and the nine
  // good ones are not returned.
  for (const auto& entry : value) {
    auto in = incoming_from_json(entry);
    if (!in) return base::fail(in.error());
    out.push_back(std::move(*in));
  }
  return out;
}

base::Result<std::vector<continuity::Envelope>> deserialize_envelope(const base::json& value) {
  if (!value.is_array()) return base::fail("queued pages: expected an array");
  std::vector<continuity::Envelope> out;
  out.reserve(value.size());
  // As with received pages, a single unreadable envelope fails the whole queue.
  for (const auto& entry : value) {
    auto e = continuity::envelope_from_json(entry);
    if (!e) return base::fail(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

void append_incoming(std::string& out, const Incoming& in) {
  out += "{\"id\":";
  append_json_string(out, in.id);
  out += ",\"sender\":";
  append_json_string(out, in.sender);
  out += ",\"platform\":";
  append_json_string(out, in.platform);
  out += ",\"expires_at\":";
  out += std::to_string(in.expires_at);
  out += ",\"payload\":";
  out += continuity::handoff_to_json_text(in.payload);
  out += '}';
}

void append_certificate(std::string& out, const continuity::Certificate& c) {
  out += "{\"version\":" + std::to_string(c.version) + ",\"account_id\":";
  append_json_string(out, c.account_id);
  out += ",\"device_id\":";
  append_json_string(out, c.device_id);
  out += ",\"signing_key\":";
  append_json_string(out, c.signing_key);
  out += ",\"encryption_key\":";
  append_json_string(out, c.encryption_key);
  out += ",\"issued_at\":" + std::to_string(c.issued_at) + ",\"expires_at\":" + std::to_string(c.expires_at) +
         ",\"owner_signature\":";
  append_json_string(out, c.owner_signature);
  out += '}';
}

void append_envelope(std::string& out, const continuity::Envelope& e) {
  const auto& h = e.header;
  out += "{\"header\":{\"version\":" + std::to_string(h.version) + ",\"message_id\":";
  append_json_string(out, h.message_id);
  out += ",\"account_id\":";
  append_json_string(out, h.account_id);
  out += ",\"sender_device\":";
  append_json_string(out, h.sender_device);
  out += ",\"recipient_device\":";
  append_json_string(out, h.recipient_device);
  // The brace after the sequence closes the header, so the certificate and the sealed parts that
  // follow are its siblings, as envelope members.
  out += ",\"created_at\":" + std::to_string(h.created_at) + ",\"expires_at\":" + std::to_string(h.expires_at) +
         ",\"sequence\":" + std::to_string(h.sequence) + "},\"sender_certificate\":";
  append_certificate(out, e.sender_certificate);
  out += ",\"enc\":";
  append_json_string(out, e.enc);
  out += ",\"ciphertext\":";
  append_json_string(out, e.ciphertext);
  out += ",\"signature\":";
  append_json_string(out, e.signature);
  out += '}';
}

}  // namespace quorvel::handoff
