#include "handoff/commands.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <system_error>
#include <thread>

#include "handoff/invitation.h"
#include "handoff/pairing.h"
#include "handoff/relay_client.h"
#include "handoff/removed_device.h"
#include "handoff/status.h"

namespace quorvel::handoff {

using base::json;

HandoffSeams& handoff_seams() {
  static HandoffSeams seams;
  return seams;
}

namespace {

json member(const json& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? json() : *it;
}

void preview(Continuity& c, const json& message) {
  auto s = c.ensure_state();
  if (!s) return;
  json wanted = member(message, "message_id");
  for (const auto& in : (*s)->metadata.inbox) {
    if (json(in.id) != wanted) continue;
    json tabs = json::array();
    for (const auto& p : in.payload.tabs)
      tabs.push_back({{"tab_id", p.tab_id},
                      {"url", p.url},
                      {"title", p.title},
                      {"pinned", p.pinned},
                      {"group", p.group ? json(*p.group) : json()},
                      {"scroll_fraction", p.scroll_fraction ? json(*p.scroll_fraction) : json()}});
    c.host().post_to_chrome(json{{"type", "continuity.preview"}, {"id", in.id}, {"instance", in.payload.instance_name},
                                 {"tabs", std::move(tabs)}});
    return;
  }
}

void copy_invite(Continuity& c) {
  bool ok = false;
  if (auto s = c.ensure_state())
    if (auto text = invitation_text((*s)->invitation, c.now())) ok = static_cast<bool>(c.host().set_clipboard_text(*text));
  post_continuity_status(c, ok ? kInvitationCopied : kInvitationNotCopied);
}

void alias(Continuity& c, const json& message) {
  auto st = [&]() -> base::Status {
    auto s = c.ensure_state();
    if (!s) return base::fail(s.error());
    json id = member(message, "device_id");
    if (!id.is_string()) return base::fail("no device");
    bool listed = std::any_of((*s)->devices.begin(), (*s)->devices.end(), [&](const json& d) {
      json did = member(d, "device_id");
      return did.is_string() && did == id;
    });
    if (!listed) return base::fail("unknown device");
    auto name = alias_name(member(message, "name"));
    if (!name) return base::fail("bad name");
    return c.change_state([&](ContinuityState& state) -> base::Status {
      state.metadata.aliases[id.get<std::string>()] = *name;
      return {};
    });
  }();
  post_continuity_status(c, st ? kAliasSaved : kAliasNotSaved);
}

void cancel_pair(Continuity& c) {
  auto st = [&]() -> base::Status {
    auto s = c.ensure_state();
    if (!s) return base::fail(s.error());
    ContinuityState& state = **s;
    if (state.vault && state.vault->approved) return base::fail("approved");
    ContinuityState snapshot = state;
    state.vault.reset();
    state.pending.clear();
    state.devices.clear();
    state.invitation.reset();
    if (auto saved = c.save_state(state); !saved) {
      state = std::move(snapshot);
      return saved;
    }
    if (auto deleted = c.delete_vault_secret(state.secret_name); !deleted) {
      state = std::move(snapshot);
      (void)c.save_state(state);
      return deleted;
    }
    continuity_generation().fetch_add(1);
    return {};
  }();
  post_continuity_status(c, st ? kSetupCancelled : kSetupNotCancelled);
}

void open_or_dismiss(Continuity& c, const json& message, bool open) {
  auto& seam = handoff_seams().open_handoff;
  base::Status st = seam ? seam(c, message, open) : base::fail(std::string(kOpeningNotAvailable));
  json result{{"type", "continuity.result"},
              {"action", open ? "open" : "dismiss"},
              {"ok", static_cast<bool>(st)},
              {"message_id", member(message, "message_id")}};
  if (!st) result["error"] = st.error().message;
  c.host().post_to_chrome(result);
  post_continuity_status(c, st ? std::string("Saved pages updated.") : st.error().message);
}

void spawn_action_worker(Continuity& c, const json& message, Vault vault, json request) {
  MainPoster poster = c.host().main_poster();
  uint64_t generation = continuity_generation().load();
  Continuity* target = &c;
  try {
    std::thread([poster = std::move(poster), vault = std::move(vault), request = std::move(request), command = message,
                 generation, target]() mutable {
      if (continuity_generation().load() != generation) return;
      auto outcome = continuity_relay_request(token_for(request, vault), request);
      poster([target, outcome = std::move(outcome), command = std::move(command), vault = std::move(vault),
              generation]() mutable { finish_pairing_action(*target, std::move(outcome), command, vault, generation); });
    }).detach();
  } catch (const std::system_error&) {
    c.busy = false;
    post_continuity_status(c, kWorkerNotStarted);
  }
}

void pairing_frame(Continuity& c, const json& message) {
  c.busy = true;
  post_continuity_status(c, kConnecting);
  auto fail = [&](const base::Error& e) {
    c.busy = false;
    post_continuity_status(c, e.message);
  };
  auto s = c.ensure_state();
  if (!s) return fail(s.error());
  ContinuityState& state = **s;
  ContinuityState snapshot = state;
  auto prepared = handle_pairing_command(message, state, c.now());
  if (!prepared) {
    state = std::move(snapshot);
    return fail(prepared.error());
  }
  if (auto saved = c.save_state(state); !saved) {
    state = std::move(snapshot);
    return fail(saved.error());
  }
  spawn_action_worker(c, message, std::move(prepared->vault), std::move(prepared->request));
}

}  // namespace

std::optional<std::string> alias_name(const json& name) {
  std::string text = name.is_string() ? name.get<std::string>() : std::string();
  std::vector<UChar32> chars;
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    UChar32 ch;
    U8_NEXT(text.data(), i, n, ch);
    if (ch < 0) return std::nullopt;
    chars.push_back(ch);
  }
  auto white = [](UChar32 ch) { return u_hasBinaryProperty(ch, UCHAR_WHITE_SPACE); };
  std::size_t begin = 0, end = chars.size();
  while (begin < end && white(chars[begin])) ++begin;
  while (end > begin && white(chars[end - 1])) --end;
  std::size_t count = end - begin;
  if (count < 1 || count > kMaxAliasChars) return std::nullopt;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    UChar32 ch = chars[i];
    if (ch <= 0x1F || (ch >= 0x7F && ch <= 0x9F)) return std::nullopt;
    char buf[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, ch);
    out.append(buf, static_cast<std::size_t>(len));
  }
  return out;
}

base::Status clear_send_queue(Continuity& c) {
  auto s = c.ensure_state();
  if (!s) return base::fail(s.error());
  (*s)->metadata.outbox.clear();
  return c.save_state(**s);
}

void send_check_deadline(Continuity& c, uint64_t check) {
  if (check != c.page_check) return;
  ++c.page_check;
  c.busy = false;
  post_continuity_status(c, kPageCheckTimedOut);
}

void finish_pairing_action(Continuity& c, base::Result<json> outcome, const json& command, const Vault& vault,
                           uint64_t generation) {
  if (continuity_generation().load() != generation) return;
  auto fail = [&](const base::Error& e) {
    c.busy = false;
    post_continuity_status(c, e.message);
  };
  if (!outcome) {
    if (end_pairing_if_removed(c, outcome.error())) return;
    return fail(outcome.error());
  }
  auto applied = c.change_state([&](ContinuityState& state) {
    return apply_pairing_reply(command, *outcome, vault, state, c, c.now());
  });
  if (!applied) return fail(applied.error());
  if (member(command, "cmd") == json("continuity.refresh")) {
    auto s = c.ensure_state();
    if (s && (*s)->vault && (*s)->vault->approved) {
      if (auto& start = handoff_seams().start_device_operation) return start(c);
    }
  }
  c.busy = false;
  post_continuity_status(c, kDeviceInformationUpdated);
}

void handle_continuity_command(Continuity& c, const json& message) {
  json cmd_value = member(message, "cmd");
  std::string cmd = cmd_value.is_string() ? cmd_value.get<std::string>() : std::string();
  if (cmd == "continuity.status") return post_continuity_status(c, "");
  if (cmd == "continuity.preview") return preview(c, message);
  if (cmd == "continuity.copy_invite") return copy_invite(c);
  if (c.host().agent_mode()) return post_continuity_status(c, kAgentModeRefusal);
  if (c.busy) return post_continuity_status(c, kBusyRefusal);
  if (cmd == "continuity.open") return open_or_dismiss(c, message, true);
  if (cmd == "continuity.dismiss") return open_or_dismiss(c, message, false);
  if (cmd == "continuity.alias") return alias(c, message);
  if (cmd == "continuity.cancel_pair") return cancel_pair(c);
  if (cmd == "continuity.cancel_queue")
    return post_continuity_status(c, clear_send_queue(c) ? kQueueStopped : kQueueNotStopped);
  if (c.host().local_only()) return post_continuity_status(c, kLocalOnlyRefusal);
  if (cmd == "continuity.send") {
    if (auto& send = handoff_seams().send) return send(c, message);
    return post_continuity_status(c, kSendingNotAvailable);
  }
  pairing_frame(c, message);
}

}  // namespace quorvel::handoff
