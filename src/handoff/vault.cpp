/*
 * Turns the vault into the text kept in the keyring and back, and derives the name that text is
 * stored under. serialize writes one fixed compact form. deserialize first runs parse_vault_text,
 * which catches repeated members and excess depth while parsing, then gathers the members by name
 * and checks each type before filling a Vault. Any failure returns an error and no partly filled
 * vault. The identity stays raw JSON, so the two lookup functions at the end check its shape on
 * every read.
 */
#include "handoff/vault.h"

#include <sodium.h>

#include <array>
#include <set>
#include <vector>

#include "base/random.h"
#include "base/utf8.h"
#include "continuity/json_read.h"
#include "continuity/json_text.h"
#include "handoff/stored_records.h"
#include "handoff/strict_record.h"

namespace quorvel::handoff {

using base::json;

// Only the two members held as raw JSON are wiped here, before their own destructors release the
// memory.
Vault::~Vault() {
  continuity::wipe_json(identity);
  continuity::wipe_json(pending_request);
}

// The order written here must stay that of kVaultOrder, which gives the array form its meaning.
// The text should also stay stable for an unchanged vault, because saving compares it with the
// last keyring text to skip a write.
std::string Vault::serialize() const {
  std::string out = "{\"identity\":";
  continuity::append_compact_json(out, identity);
  out += ",\"account_id\":";
  continuity::append_json_string(out, account_id);
  out += ",\"owner_key\":";
  continuity::append_json_string(out, owner_key);
  out += owner ? ",\"owner\":true" : ",\"owner\":false";
  out += ",\"certificate\":";
  if (certificate) append_certificate(out, *certificate);
  else out += "null";
  out += ",\"pending_id\":";
  if (pending_id) continuity::append_json_string(out, *pending_id);
  else out += "null";
  out += approved ? ",\"approved\":true" : ",\"approved\":false";
  out += ",\"pending_request\":";
  continuity::append_compact_json(out, pending_request);
  out += ",\"received_sequences\":{";
  bool first = true;
  for (const auto& [sender, sequence] : received_sequences) {
    // The comma goes before every entry but the first, so two senders give {"a":3,"b":7} and an
    // empty map gives {}.
    if (!first) out += ',';
    first = false;
    continuity::append_json_string(out, sender);
    out += ':' + std::to_string(sequence);
  }
  out += "},\"sent_sequence\":" + std::to_string(sent_sequence) + '}';
  return out;
}

namespace {

constexpr std::array<std::string_view, 10> kVaultMembers = {
    "identity", "account_id", "pending_id",     "owner",   "certificate", "approved", "pending_request",
    "received_sequences", "sent_sequence", "owner_key"};
// Written order, for the array form.
constexpr std::array<std::string_view, 10> kVaultOrder = {"identity",        "account_id",   "owner_key", "owner",
                                                          "certificate",     "pending_id",   "approved",
                                                          "pending_request", "received_sequences", "sent_sequence"};
// Counts the leading entries of kVaultOrder, from identity to approved. Only the last three may be
// missing from an array, so a new optional member has to go at the end.
constexpr std::size_t kVaultRequiredInArray = 7;

// Parses with a repeated member refused at the top of the record and inside its certificate; inside the
// identity, the kept request and the sequence map a repeat keeps its last value.
base::Result<json> parse_vault_text(std::string_view text) {
  // Both stacks grow and shrink together, one entry per open object, so the top entry belongs to
  // the object whose keys are being read. After a nested object closes, its parent's key set is in
  // use again.
  std::vector<std::set<std::string>> seen;  // one per open object that is checked, empty set otherwise
  std::vector<bool> checked;
  std::string top_key;
  std::string failure;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    // A container past the depth limit is not built and fails the record.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= base::kMaxJsonDepth) {
      // The outermost container has depth 0, so exactly kMaxJsonDepth levels are accepted.
      // Returning before the switch pushes nothing, which keeps the stacks balanced because the
      // parser sends no end event for a container refused at its start.
      if (failure.empty()) failure = "device record: nested deeper than " + std::to_string(base::kMaxJsonDepth) + " levels";
      return false;
    }
    switch (event) {
      case json::parse_event_t::object_start: {
        // An object's start event carries the number of containers around it: 0 for the record, 1
        // for a direct member's value. By then top_key already holds that member's name, since the
        // key event comes first.
        bool check = depth == 0 || (depth == 1 && top_key == "certificate");
        checked.push_back(check);
        seen.emplace_back();
        break;
      }
      case json::parse_event_t::object_end:
        if (!checked.empty()) {
          checked.pop_back();
          seen.pop_back();
        }
        break;
      case json::parse_event_t::key: {
        std::string key = parsed.get<std::string>();
        if (depth == 1) top_key = key;
        // Only the first failure is kept, and parsing goes on after it.
        if (!checked.empty() && checked.back() && !seen.back().insert(key).second && failure.empty())
          failure = "device record: member \"" + key + "\" is given twice";
        break;
      }
      default: break;
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), cb, false);
  // The recorded failure is tested before the syntax result, so a text that repeats "owner" and is
  // then cut short is reported as a repeat.
  if (!failure.empty()) return base::fail(failure);
  if (value.is_discarded()) return base::fail("device record: not a JSON text");
  return value;
}

base::Result<bool> bool_member(const json& v, std::string_view name) {
  if (!v.is_boolean()) return base::fail("device record: member \"" + std::string(name) + "\" must be true or false");
  return v.get<bool>();
}

}  // namespace

base::Result<Vault> Vault::deserialize(std::string_view text) {
  auto parsed = parse_vault_text(text);
  if (!parsed) return base::fail(parsed.error());
  const json& value = *parsed;
  // The map holds pointers into `parsed`, which lives until the function returns. Members of an
  // object with unknown names are passed over without an error.
  std::map<std::string_view, const json*> m;
  if (value.is_array()) {
    if (value.size() < kVaultRequiredInArray || value.size() > kVaultOrder.size())
      return base::fail("device record: expected 7 to 10 values, got " + std::to_string(value.size()));
    // A shorter array fills only the names it reaches: with 8 values, pending_request is set,
    // while received_sequences and sent_sequence keep the defaults of a new Vault.
    for (std::size_t i = 0; i < value.size(); ++i) m[kVaultOrder[i]] = &value[i];
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it)
      for (std::string_view name : kVaultMembers)
        if (name == it.key()) m[name] = &*it;
  } else {
    return base::fail("device record: expected an object");
  }
  for (std::string_view required : {"identity", "account_id", "owner_key", "owner", "approved"})
    if (!m.contains(required)) return base::fail("device record: missing member \"" + std::string(required) + "\"");

  Vault v;
  v.identity = *m["identity"];
  for (auto [name, field] : {std::pair{"account_id", &v.account_id}, std::pair{"owner_key", &v.owner_key}}) {
    auto t = text_member(m[name], "device record", name);
    if (!t) return base::fail(t.error());
    *field = std::move(*t);
  }
  auto owner = bool_member(*m["owner"], "owner");
  if (!owner) return base::fail(owner.error());
  v.owner = *owner;
  auto approved = bool_member(*m["approved"], "approved");
  if (!approved) return base::fail(approved.error());
  v.approved = *approved;
  // Optional members are looked up with find, because m[...] on a missing name would insert a null
  // pointer. A missing certificate and a null one both leave the field empty.
  if (auto c = m.find("certificate"); c != m.end() && !c->second->is_null()) {
    // The vault writes its certificate as an object and reads no other form.
    if (!c->second->is_object()) return base::fail("device record: member \"certificate\" must be an object or null");
    auto cert = continuity::certificate_from_json(*c->second);
    if (!cert) return base::fail(base::Error("device record: invalid certificate", {cert.error().to_string()}));
    v.certificate = std::move(*cert);
  }
  if (auto p = m.find("pending_id"); p != m.end() && !p->second->is_null()) {
    if (!p->second->is_string()) return base::fail("device record: member \"pending_id\" must be a text or null");
    v.pending_id = p->second->get<std::string>();
  }
  if (auto p = m.find("pending_request"); p != m.end()) v.pending_request = *p->second;
  if (auto r = m.find("received_sequences"); r != m.end()) {
    if (!r->second->is_object()) return base::fail("device record: member \"received_sequences\" must be an object");
    for (auto it = r->second->begin(); it != r->second->end(); ++it) {
      // One bad number, such as -1 or 2.5, fails the whole record instead of dropping that sender.
      auto n = as_unsigned(*it);
      if (!n) return base::fail("device record: a received sequence must be a whole number");
      v.received_sequences[it.key()] = *n;
    }
  }
  if (auto s = m.find("sent_sequence"); s != m.end()) {
    auto n = unsigned_member(s->second, "device record", "sent_sequence");
    if (!n) return base::fail(n.error());
    v.sent_sequence = *n;
  }
  return v;
}

// The name depends on the exact path text, so a moved folder, or the same folder spelled with a
// trailing slash, gives another name and its stored secret is not found under it. The digest is
// written as hex, 64 digits for 32 bytes.
std::string continuity_secret_name(const std::filesystem::path& profile_folder) {
  std::string text = base::replace_invalid_utf8(profile_folder.native());
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return "continuity:" + base::hex_encode(digest);
}

// An empty result covers a missing token, one that is not a text and an identity that is no
// object; callers cannot tell these apart.
std::string identity_device_token(const Vault& vault) {
  if (!vault.identity.is_object()) return {};
  auto t = vault.identity.find("device_token");
  return t != vault.identity.end() && t->is_string() ? t->get<std::string>() : std::string();
}

// Reads one text from the "keys" object inside the identity. Each level is checked first, so an
// identity of the wrong shape gives nullopt rather than an exception.
std::optional<std::string> identity_key(const Vault& vault, std::string_view member) {
  if (!vault.identity.is_object()) return std::nullopt;
  auto keys = vault.identity.find("keys");
  if (keys == vault.identity.end() || !keys->is_object()) return std::nullopt;
  auto v = keys->find(member);
  if (v == keys->end() || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace quorvel::handoff
