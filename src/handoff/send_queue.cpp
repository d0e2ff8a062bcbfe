/*
 * Turns a hand-off into a sealed envelope for one listed device, saves that envelope in the outbox
 * together with its sequence number, and then passes copies to a detached thread that talks to the
 * relay. The thread touches no continuity state: its outcome goes through the main poster to the
 * finishing step, which takes the envelope out of the outbox after a successful delivery and posts
 * the status. The work generation, captured when the thread starts, lets both the thread and the
 * finishing step drop out once the work has been erased.
 */
#include "handoff/send_queue.h"

#include <system_error>
#include <thread>

#include "continuity/validate.h"
#include "handoff/json_member.h"
#include "handoff/relay_client.h"
#include "handoff/removed_device.h"
#include "handoff/status.h"

namespace quorvel::handoff {

using base::json;

namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Null for an unknown id and for this device's own id. Needs a vault in `s`; the pointer refers
// into `s.devices` and lasts only as long as that list is unchanged.
const json* recipient_entry(const ContinuityState& s, const std::string& recipient) {
  json self = member_of(s.vault->identity, "keys");
  self = member_of(self, "device_id");
  for (const auto& d : s.devices) {
    json id = member_of(d, "device_id");
    if (id.is_string() && id.get<std::string>() == recipient) return id == self ? nullptr : &d;
  }
  return nullptr;
}

}  // namespace

std::optional<uint64_t> next_send_sequence(const ContinuityState& s) {
  // The two counters are saved one after the other, to the file and to the keyring, so one can
  // lag. With 7 in the metadata and 9 in the vault the next is 10, which neither has used.
  uint64_t n = std::max(s.metadata.sequence, s.vault ? s.vault->sent_sequence : 0);
  if (n == UINT64_MAX) return std::nullopt;
  return n + 1;
}

json write_handoff_pages(const continuity::Handoff& handoff) { return continuity::handoff_to_json(handoff)["tabs"]; }

void finish_handoff_send(Continuity& c, const std::string& message_id, uint64_t generation, const base::Status& delivered,
                         std::size_t pages, uint64_t left_out) {
  // Must come before `busy` is cleared: after an erase the flag may already belong to a newer
  // send.
  if (continuity_generation().load() != generation) return;
  c.busy = false;
  if (!delivered && end_pairing_if_removed(c, delivered.error())) return;
  if (!delivered) return post_continuity_status(c, kSavedInQueue);
  auto removed = c.change_state([&](ContinuityState& s) -> base::Status {
    std::erase_if(s.metadata.outbox, [&](const continuity::Envelope& e) { return e.header.message_id == message_id; });
    return {};
  });
  // The page has arrived, but the failed change put the envelope back in the outbox, so the queue
  // message still describes the state.
  if (!removed) return post_continuity_status(c, kSavedInQueue);
  // The placeholders differ: {0} is the left-out count here, but the page count in the plural
  // text, where {1} is the left-out count.
  if (pages == 1) return post_continuity_status(c, replace_all(std::string(kSentOnePage), "{0}", std::to_string(left_out)));
  std::string text = replace_all(std::string(kSentPages), "{0}", std::to_string(pages));
  post_continuity_status(c, replace_all(std::move(text), "{1}", std::to_string(left_out)));
}

base::Status seal_and_queue_handoff(Continuity& c, const continuity::Handoff& handoff, const std::string& recipient,
                                    uint64_t left_out) {
  if (auto valid = continuity::validate_payload(handoff); !valid) return valid;
  auto loaded = c.ensure_state();
  if (!loaded) return base::fail(loaded.error());
  ContinuityState& s = **loaded;
  if (!s.vault) return base::fail(std::string(kPairFirst));
  const json* entry = recipient_entry(s, recipient);
  if (entry == nullptr) return base::fail(std::string(kChooseDestination));
  auto sequence = next_send_sequence(s);
  if (!sequence) return base::fail(std::string(kSequenceExhausted));
  const Vault& v = *s.vault;
  json revoked = json::array();
  for (const auto& id : s.metadata.revoked) revoked.push_back(id);
  json request{{"op", "seal"},
               {"keys", member_of(v.identity, "keys")},
               {"certificate", v.certificate ? continuity::certificate_to_json(*v.certificate) : json()},
               {"recipient_certificate", member_of(*entry, "certificate")},
               {"owner_key", v.owner_key},
               {"payload", continuity::handoff_to_json(handoff)},
               {"now", c.now()},
               {"sequence", *sequence},
               {"revoked_devices", std::move(revoked)}};
  auto sealed = continuity_call(std::move(request));
  if (!sealed) return base::fail(sealed.error());
  auto envelope = continuity::envelope_from_json(*sealed);
  if (!envelope) return base::fail(envelope.error());
  // Envelope and both counters change together before any delivery, so a lost connection loses
  // nothing. A seal that failed above has used up no number.
  auto stored = c.change_state([&](ContinuityState& state) -> base::Status {
    state.metadata.outbox.push_back(*envelope);
    state.metadata.sequence = *sequence;
    state.vault->sent_sequence = *sequence;
    return {};
  });
  if (!stored) return stored;

  MainPoster poster = c.host().main_poster();
  uint64_t generation = continuity_generation().load();
  Continuity* target = &c;
  std::size_t pages = handoff.tabs.size();
  try {
    std::thread([poster = std::move(poster), vault = *s.vault, envelope = std::move(*envelope), generation, target,
                 pages, left_out]() mutable {
      // Checked before the relay call, so work erased before the thread got going is not sent.
      if (continuity_generation().load() != generation) return;
      base::Status delivered = relay_send_envelope(vault, envelope);
      poster([target, id = envelope.header.message_id, generation, delivered = std::move(delivered), pages,
              left_out]() mutable { finish_handoff_send(*target, id, generation, delivered, pages, left_out); });
    }).detach();
  } catch (const std::system_error&) {
    // The envelope is queued already; the next refresh delivers it.
    c.busy = false;
    post_continuity_status(c, kSavedInQueue);
  }
  // Success here means queued, not delivered, even when no thread could be started.
  return {};
}

}  // namespace quorvel::handoff
