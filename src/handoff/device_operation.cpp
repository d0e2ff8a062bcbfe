#include "handoff/device_operation.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

#include "continuity/sealing.h"
#include "handoff/json_member.h"
#include "handoff/commands.h"
#include "handoff/relay_client.h"
#include "handoff/removed_device.h"
#include "handoff/send_queue.h"
#include "handoff/status.h"

namespace quorvel::handoff {

using base::json;

namespace {

// "{error}. Queued sends are kept for retry.", without doubling the full stop most errors end with.
void report_failure(Continuity& c, const base::Error& e) {
  c.busy = false;
  std::string_view text = e.message;
  if (text.ends_with('.')) text.remove_suffix(1);
  post_continuity_status(c, std::string(text) + std::string(kKeptForRetry));
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

OperationResult run_device_operation(OperationInput in, uint64_t now) {
  OperationResult r{{}, std::move(in.vault), json(), in.generation};
  auto cancelled = [&] { return continuity_generation().load() != in.generation; };
  std::size_t sent = 0;
  for (const auto& e : in.outbox) {
    if (cancelled()) {
      r.outcome = base::fail(std::string(kOperationCancelled));
      return r;
    }
    if (e.header.expires_at <= now) {
      r.finished.push_back(e.header.message_id);
      continue;
    }
    if (!in.device_ids.contains(e.header.recipient_device)) continue;
    if (sent == kMaxSendsPerOperation) break;
    if (auto st = relay_send_envelope(r.vault, e); !st) {
      r.outcome = base::fail(st.error());
      return r;
    }
    r.finished.push_back(e.header.message_id);
    ++sent;
  }
  if (cancelled()) {
    r.outcome = base::fail(std::string(kOperationCancelled));
    return r;
  }
  r.outcome = continuity_relay_request(identity_device_token(r.vault), json{{"action", "inbox"}});
  return r;
}

void start_device_operation(Continuity& c) {
  uint64_t generation = continuity_generation().load();
  auto loaded = c.ensure_state();
  if (!loaded || !(*loaded)->vault) {
    c.busy = false;
    return post_continuity_status(c, kPairFirst);
  }
  const ContinuityState& s = **loaded;
  OperationInput input{*s.vault, s.metadata.outbox, {}, generation};
  for (const auto& d : s.devices) {
    json id = member_of(d, "device_id");
    if (id.is_string()) input.device_ids.insert(id.get<std::string>());
  }
  MainPoster poster = c.host().main_poster();
  Continuity* target = &c;
  uint64_t now = c.now();
  try {
    std::thread([poster = std::move(poster), input = std::move(input), target, now]() mutable {
      OperationResult result = run_device_operation(std::move(input), now);
      poster([target, result = std::move(result)]() mutable { finish_device_operation(*target, std::move(result)); });
    }).detach();
  } catch (const std::system_error&) {
    c.busy = false;
    post_continuity_status(c, kWorkerNotStarted);
  }
}

void finish_device_operation(Continuity& c, OperationResult r) {
  if (continuity_generation().load() != r.generation) return;
  auto dequeued = c.change_state([&](ContinuityState& s) -> base::Status {
    std::erase_if(s.metadata.outbox, [&](const continuity::Envelope& e) {
      return std::find(r.finished.begin(), r.finished.end(), e.header.message_id) != r.finished.end();
    });
    return {};
  });
  if (!dequeued) return report_failure(c, dequeued.error());
  if (!r.outcome) {
    if (end_pairing_if_removed(c, r.outcome.error())) return;
    return report_failure(c, r.outcome.error());
  }
  std::set<std::string> kept_before;
  if (auto loaded = c.ensure_state())
    for (const auto& in : (*loaded)->metadata.inbox) kept_before.insert(in.id);
  auto acks = process_inbox_reply(c, *r.outcome, r.vault);
  if (!acks) return report_failure(c, acks.error());
  c.busy = false;
  // Only a round that brought new pages says they are ready; an empty one says the devices were checked.
  bool received = false;
  if (auto loaded = c.ensure_state())
    for (const auto& in : (*loaded)->metadata.inbox) received = received || !kept_before.contains(in.id);
  post_continuity_status(c, received ? kPagesReady : kDeviceInformationUpdated);
  if (acks->empty()) return;
  try {
    std::thread(continuity_relay_worker, std::move(*acks), r.vault, r.generation).detach();
  } catch (const std::system_error&) {
    // The relay offers the same messages again; their receipts answer them then.
  }
}

base::Result<std::vector<std::string>> process_inbox_reply(Continuity& c, const json& reply, const Vault& vault) {
  std::vector<std::string> acks;
  uint64_t now = c.now();
  auto st = c.change_state([&](ContinuityState& s) -> base::Status {
    std::erase_if(s.metadata.inbox, [now](const Incoming& in) { return in.expires_at <= now; });
    std::erase_if(s.metadata.receipts, [now](const auto& r) { return r.second <= now; });
    json messages = member_of(reply, "messages");
    if (!messages.is_array()) return base::fail(std::string(kInvalidInboxReply));
    if (messages.size() > kMaxInboxBatch) return base::fail(std::string(kInboxBatchTooLarge));
    std::vector<continuity::Envelope> envelopes;
    for (const auto& m : messages) {
      auto e = continuity::envelope_from_json(m);
      if (e) {
        envelopes.push_back(std::move(*e));
        continue;
      }
      // It can never be accepted; acknowledged, it stops holding newer hand-offs back on the relay.
      json id = member_of(member_of(m, "header"), "message_id");
      if (id.is_string()) acks.push_back(id.get<std::string>());
    }
    std::stable_sort(envelopes.begin(), envelopes.end(),
                     [](const auto& a, const auto& b) { return a.header.sequence < b.header.sequence; });
    for (const auto& e : envelopes) {
      const auto& h = e.header;
      if (s.metadata.receipts.contains(h.message_id)) {
        acks.push_back(h.message_id);
        continue;
      }
      if (s.metadata.receipts.size() >= kMaxReceipts || s.metadata.inbox.size() >= kMaxKeptHandoffs) break;
      const auto& revoked = s.metadata.revoked;
      if (std::find(revoked.begin(), revoked.end(), h.sender_device) != revoked.end()) {
        acks.push_back(h.message_id);
        continue;
      }
      const json* entry = nullptr;
      for (const auto& d : s.devices) {
        json id = member_of(d, "device_id");
        if (id.is_string() && id.get<std::string>() == h.sender_device) {
          entry = &d;
          break;
        }
      }
      if (entry == nullptr) continue;
      if (continuity::certificate_to_json(e.sender_certificate) != member_of(*entry, "certificate")) continue;
      auto keys = continuity::device_keys_from_json(member_of(vault.identity, "keys"));
      if (!keys) return base::fail(keys.error());
      uint64_t minimum = 0;
      if (s.vault)
        if (auto it = s.vault->received_sequences.find(h.sender_device); it != s.vault->received_sequences.end())
          minimum = it->second;
      auto opened = continuity::open(*keys, vault.owner_key, vault.account_id, e, now, revoked, {}, minimum);
      if (!opened) {
        if (h.created_at <= saturating_add(now, kMaxClockAhead)) acks.push_back(h.message_id);
        continue;
      }
      if (s.vault) s.vault->received_sequences[h.sender_device] = h.sequence;
      json platform = member_of(*entry, "platform");
      s.metadata.inbox.push_back(Incoming{h.message_id, h.sender_device,
                                          platform.is_string() ? platform.get<std::string>() : std::string("Device"),
                                          h.expires_at, std::move(*opened)});
      s.metadata.receipts[h.message_id] = h.expires_at;
      acks.push_back(h.message_id);
    }
    return {};
  });
  if (!st) return base::fail(st.error());
  return acks;
}

}  // namespace quorvel::handoff
