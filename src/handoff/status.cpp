/*
 * Builds the JSON status message for the chrome's panel and posts it. continuity_status_json loads
 * the state if needed, takes the damage notice out of it, and fills the lists and flags using one
 * reading of the clock. Fingerprints come from the protocol library through continuity_call, which
 * turns the answer object into a Result. When the state cannot be loaded, post_continuity_status
 * sends a short message with the reason instead.
 */
#include "handoff/status.h"

#include "continuity/dispatch.h"
#include "handoff/invitation.h"

namespace quorvel::handoff {

using base::json;

// Only a boolean true in "ok" counts as success, and success without "result" gives JSON null, so
// callers must accept null. An answer that is no object, or an "error" that is not a text, ends in
// the fallback message.
base::Result<json> continuity_call(json request) {
  json answer = continuity::dispatch(std::move(request));
  if (answer.is_object()) {
    auto ok = answer.find("ok");
    if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) {
      auto r = answer.find("result");
      return r == answer.end() ? json() : *r;
    }
    auto e = answer.find("error");
    if (e != answer.end() && e->is_string()) return base::fail(e->get<std::string>());
  }
  return base::fail(std::string(kDeviceVerificationFailed));
}

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, which the 0xC0 mask reduces to 0x80. In the
// pair 0xC2 0xB7 a cut before 0xC2 is allowed and one before 0xB7 is not.
bool is_utf8_boundary(std::string_view s, std::size_t at) {
  return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

json member_or_null(const json& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? json() : *it;
}

std::string text_or(const json& v, std::string fallback) { return v.is_string() ? v.get<std::string>() : fallback; }

// A failed call becomes null instead of an error, so one fingerprint that cannot be computed does
// not cost the panel its whole status.
json fingerprint_of(const std::string& owner_key, const json& signing_key, const json& encryption_key) {
  auto r = continuity_call(
      json{{"op", "fingerprint"}, {"owner_key", owner_key}, {"signing_key", signing_key}, {"encryption_key", encryption_key}});
  if (!r) return nullptr;
  return member_or_null(*r, "code");
}

}  // namespace

std::string device_label(const ContinuityState& state, std::string_view device_id, std::string_view platform) {
  if (auto a = state.metadata.aliases.find(std::string(device_id)); a != state.metadata.aliases.end()) return a->second;
  std::string_view short_id = device_id;
  if (device_id.size() >= 8 && is_utf8_boundary(device_id, 8)) short_id = device_id.substr(0, 8);
  return std::string(platform) + " \u00b7 " + std::string(short_id);
}

base::Result<json> continuity_status_json(Continuity& continuity, std::string_view message) {
  auto loaded = continuity.ensure_state();
  if (!loaded) return base::fail(loaded.error());
  std::string shown(message);
  // The notice is cleared as it is taken, so building a status uses it up whether or not the
  // result is then posted.
  if (auto& notice = (*loaded)->damage_notice) {
    shown = shown.empty() ? *notice : *notice + " " + shown;
    notice.reset();
  }
  const ContinuityState& s = **loaded;
  const Vault* v = s.vault ? &*s.vault : nullptr;
  uint64_t now = continuity.now();
  std::string self_id = v ? identity_key(*v, "device_id").value_or("") : "";

  json devices = json::array();
  for (const auto& d : s.devices) {
    json id = member_or_null(d, "device_id"), platform = member_or_null(d, "platform");
    devices.push_back({{"id", id},
                       {"platform", platform},
                       {"self", id.is_string() && id.get<std::string>() == self_id},
                       {"label", device_label(s, text_or(id, ""), text_or(platform, "Device"))}});
  }
  json inbox = json::array();
  for (const auto& in : s.metadata.inbox) {
    // Expired entries are hidden here but stay in the inbox. With expires_at 100 an entry shows at
    // 99 and no longer at 100.
    if (!(now < in.expires_at || (now == 0 && in.expires_at != 0))) continue;
    json title;
    for (const auto& p : in.payload.tabs)
      if (in.payload.selected_tab && p.tab_id == *in.payload.selected_tab) {
        title = p.title;
        break;
      }
    // The first tab stands in when no tab is selected or the selected id is not among the tabs;
    // without tabs the title stays null.
    if (title.is_null() && !in.payload.tabs.empty()) title = in.payload.tabs.front().title;
    inbox.push_back({{"id", in.id},
                     {"instance", in.payload.instance_name},
                     {"sender", device_label(s, in.sender, in.platform)},
                     {"tab_count", in.payload.tabs.size()},
                     {"title", title},
                     {"expires_at", in.expires_at}});
  }
  json pending = json::array();
  if (v) {
    for (const auto& p : s.pending) {
      json device = member_or_null(p, "device");
      auto r = continuity_call(json{{"op", "fingerprint"},
                                    {"owner_key", v->owner_key},
                                    {"signing_key", member_or_null(device, "signing_key")},
                                    {"encryption_key", member_or_null(device, "encryption_key")}});
      // A request whose keys give no fingerprint is left out rather than listed without a code.
      if (!r) continue;
      pending.push_back({{"id", member_or_null(p, "pending_id")},
                         {"platform", member_or_null(device, "platform")},
                         {"code", member_or_null(*r, "code")}});
    }
  }
  json code;
  if (v && !v->owner) {
    json keys = v->identity.is_object() ? member_or_null(v->identity, "keys") : json();
    code = fingerprint_of(v->owner_key, member_or_null(keys, "signing_key"), member_or_null(keys, "encryption_key"));
  }
  auto invite = invitation_text(s.invitation, now);
  // Without a vault, connected, owner, joining and setup_pending are all false. An unapproved
  // vault gives setup_pending for the owner and joining for any other device, so those two are
  // never true together.
  return json{{"type", "continuity"},
              {"connected", v && v->approved},
              {"owner", v && v->owner},
              {"joining", v && !v->owner && !v->approved},
              {"setup_pending", v && v->owner && !v->approved},
              {"busy", continuity.busy},
              {"paused", continuity.host().local_only()},
              {"devices", std::move(devices)},
              {"inbox", std::move(inbox)},
              {"pending", std::move(pending)},
              {"code", std::move(code)},
              {"queued", s.metadata.outbox.size()},
              {"message", shown},
              {"invite", invite ? json(*invite) : json()}};
}

// The error's message is compared whole with kContinuityFileRefused, so a load failure worded
// differently is reported as the keyring's.
void post_continuity_status(Continuity& continuity, std::string_view message) {
  auto status = continuity_status_json(continuity, message);
  if (status) {
    continuity.host().post_to_chrome(*status);
    return;
  }
  // A continuity file that cannot be opened says why; any other failure is the keyring's.
  const bool refused = status.error().message == kContinuityFileRefused;
  continuity.host().post_to_chrome(json{{"type", "continuity"},
                                        {"busy", false},
                                        {"message", refused ? status.error().to_string() : std::string(kCredentialStoreUnavailable)}});
}

}  // namespace quorvel::handoff
