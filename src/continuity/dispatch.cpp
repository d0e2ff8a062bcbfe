#include "continuity/dispatch.h"

#include "base/random.h"
#include "continuity/identity.h"
#include "continuity/json_read.h"
#include "continuity/privacy.h"
#include "continuity/records.h"
#include "continuity/sealing.h"
#include "continuity/validate.h"

namespace quorvel::continuity {

using base::fail;
using base::json;

namespace {

const json* member(const json& from, std::string_view name) {
  if (!from.is_object()) return nullptr;
  auto it = from.find(name);
  return it == from.end() ? nullptr : &*it;
}

json success(json result) {
  json answer = json::object();
  answer["ok"] = true;
  answer["result"] = std::move(result);
  return answer;
}

json failure(const std::string& message) {
  json answer = json::object();
  answer["ok"] = false;
  answer["error"] = message;
  return answer;
}

// Evaluates `expr` (a Result); on error returns its message as the answer.
#define QUORVEL_TRY(var, expr) \
  auto var = (expr);           \
  if (!var) return failure(var.error().message)

json op_init(const json& request) {
  QUORVEL_TRY(role, text_param(request, "role"));
  if (*role != "owner" && *role != "join") return failure(std::string(kInvalidRole));
  QUORVEL_TRY(keys, generate_identity());
  json account_id = nullptr;
  json owner_key = nullptr;
  if (*role == "owner") {
    QUORVEL_TRY(account, new_uuid_text());
    account_id = *account;
    owner_key = keys->signing_key;
  }
  auto token_bytes = secure_random_bytes();
  if (!token_bytes) return failure(std::string(kRandomnessUnavailable));
  json result = json::object();
  result["keys"] = device_keys_to_json(*keys);
  result["device_token"] = base::base64url_encode(token_bytes->bytes);
  result["account_id"] = std::move(account_id);
  result["owner_key"] = std::move(owner_key);
  return success(std::move(result));
}

json op_identity() {
  QUORVEL_TRY(keys, generate_identity());
  return success(device_keys_to_json(*keys));
}

json op_fingerprint(const json& request) {
  QUORVEL_TRY(owner_key, text_param(request, "owner_key"));
  QUORVEL_TRY(signing_key, text_param(request, "signing_key"));
  QUORVEL_TRY(encryption_key, text_param(request, "encryption_key"));
  QUORVEL_TRY(code, fingerprint(*owner_key, *signing_key, *encryption_key));
  return success(json{{"code", *code}});
}

json op_validate_url(const json& request) {
  const json* is_private = member(request, "is_private");
  const json* has_sign_in_form = member(request, "has_sign_in_form");
  auto is_false = [](const json* v) { return v != nullptr && v->is_boolean() && !v->get<bool>(); };
  if (!is_false(is_private) || !is_false(has_sign_in_form)) return failure(std::string(kPrivatePagesStay));
  QUORVEL_TRY(url, text_param(request, "url"));
  QUORVEL_TRY(normalised, privacy::validate_url(*url));
  return success(json{{"url", *normalised}});
}

// Zeros a payload that was read or opened here once its answer is written: the answer is the caller's, the
// record is the library's own copy.
class WipeHandoffOnExit {
 public:
  explicit WipeHandoffOnExit(Handoff& h) : h_(h) {}
  WipeHandoffOnExit(const WipeHandoffOnExit&) = delete;
  WipeHandoffOnExit& operator=(const WipeHandoffOnExit&) = delete;
  ~WipeHandoffOnExit() { wipe_handoff(h_); }

 private:
  Handoff& h_;
};

json op_validate_payload(const json& request) {
  QUORVEL_TRY(payload, payload_param(request));
  WipeHandoffOnExit wipe_payload(*payload);
  if (auto r = validate_payload(*payload); !r) return failure(r.error().message);
  return success(handoff_to_json(*payload));
}

json op_issue_certificate(const json& request) {
  const json* device = member(request, "device");
  if (device == nullptr) return failure(std::string(kMissingDevice));
  QUORVEL_TRY(device_id, text_param(*device, "device_id"));
  QUORVEL_TRY(signing_key, text_param(*device, "signing_key"));
  QUORVEL_TRY(encryption_key, text_param(*device, "encryption_key"));
  DeviceKeys keys;
  keys.device_id = std::move(*device_id);
  keys.signing_key = std::move(*signing_key);
  keys.encryption_key = std::move(*encryption_key);
  QUORVEL_TRY(owner_secret, text_param(request, "owner_secret"));
  WipeOnExit wipe_owner_secret(*owner_secret);
  QUORVEL_TRY(account_id, text_param(request, "account_id"));
  QUORVEL_TRY(now, u64_param(request, "now"));
  QUORVEL_TRY(expires_at, u64_param(request, "expires_at"));
  QUORVEL_TRY(certificate, issue_certificate(*owner_secret, *account_id, keys, *now, *expires_at));
  return success(certificate_to_json(*certificate));
}

json op_verify_certificate(const json& request) {
  QUORVEL_TRY(certificate, certificate_param(request, "certificate"));
  QUORVEL_TRY(owner_key, text_param(request, "owner_key"));
  QUORVEL_TRY(account_id, text_param(request, "account_id"));
  QUORVEL_TRY(now, u64_param(request, "now"));
  QUORVEL_TRY(revoked, text_list_param(request, "revoked_devices"));
  if (auto r = verify_certificate(*certificate, *owner_key, *account_id, *now, *revoked); !r)
    return failure(r.error().message);
  return success(json{{"valid", true}});
}

json op_seal(const json& request) {
  QUORVEL_TRY(keys, keys_param(request));
  QUORVEL_TRY(certificate, certificate_param(request, "certificate"));
  QUORVEL_TRY(recipient, certificate_param(request, "recipient_certificate"));
  QUORVEL_TRY(owner_key, text_param(request, "owner_key"));
  QUORVEL_TRY(payload, payload_param(request));
  WipeHandoffOnExit wipe_payload(*payload);
  QUORVEL_TRY(now, u64_param(request, "now"));
  QUORVEL_TRY(sequence, u64_param(request, "sequence"));
  QUORVEL_TRY(revoked, text_list_param(request, "revoked_devices"));
  QUORVEL_TRY(envelope, seal(*keys, *certificate, *recipient, *owner_key, *payload, *now, *sequence, *revoked));
  return success(envelope_to_json(*envelope));
}

json op_open(const json& request) {
  QUORVEL_TRY(keys, keys_param(request));
  QUORVEL_TRY(owner_key, text_param(request, "owner_key"));
  QUORVEL_TRY(account_id, text_param(request, "account_id"));
  QUORVEL_TRY(envelope, envelope_param(request));
  QUORVEL_TRY(now, u64_param(request, "now"));
  QUORVEL_TRY(revoked, text_list_param(request, "revoked_devices"));
  QUORVEL_TRY(seen, text_list_param(request, "seen_message_ids"));
  uint64_t minimum_sequence = 0;
  if (member(request, "minimum_sequence") != nullptr) {
    QUORVEL_TRY(minimum, u64_param(request, "minimum_sequence"));
    minimum_sequence = *minimum;
  }
  QUORVEL_TRY(payload, open(*keys, *owner_key, *account_id, *envelope, *now, *revoked, *seen, minimum_sequence));
  WipeHandoffOnExit wipe_payload(*payload);
  return success(handoff_to_json(*payload));
}

#undef QUORVEL_TRY

json run(const json& request) {
  const json* op = member(request, "op");
  if (op == nullptr || !op->is_string()) return failure(std::string(kMissingOperation));
  const std::string& name = op->get_ref<const std::string&>();
  if (name == "init") return op_init(request);
  if (name == "identity") return op_identity();
  if (name == "fingerprint") return op_fingerprint(request);
  if (name == "validate_url") return op_validate_url(request);
  if (name == "validate_payload") return op_validate_payload(request);
  if (name == "issue_certificate") return op_issue_certificate(request);
  if (name == "verify_certificate") return op_verify_certificate(request);
  if (name == "seal") return op_seal(request);
  if (name == "open") return op_open(request);
  return failure(std::string(kUnknownOperation));
}

}  // namespace

base::Result<std::string> text_param(const json& from, std::string_view name) {
  if (!from.is_object()) return fail(missing_message(name));
  const json* v = member(from, name);
  if (v == nullptr) return fail(missing_message(name));
  auto text = detail::read_text(v);
  if (!text) return fail(invalid_message(name));
  return std::move(*text);
}

base::Result<uint64_t> u64_param(const json& from, std::string_view name) {
  const json* v = member(from, name);
  if (v == nullptr) return fail(missing_message(name));
  auto n = detail::read_unsigned(v, UINT64_MAX);
  if (!n) return fail(invalid_message(name));
  return *n;
}

base::Result<std::vector<std::string>> text_list_param(const json& from, std::string_view name) {
  const json* v = member(from, name);
  if (v == nullptr) return std::vector<std::string>{};
  if (!v->is_array()) return fail(invalid_message(name));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const json& e : *v) {
    if (!e.is_string()) return fail(invalid_message(name));
    out.push_back(e.get<std::string>());
  }
  return out;
}

base::Result<Handoff> payload_param(const json& from) {
  const json* v = member(from, "payload");
  if (v == nullptr) return fail(missing_message("payload"));
  auto h = handoff_from_json(*v);
  if (!h) return fail(invalid_message("payload"));
  return std::move(*h);
}

json dispatch(json request) {
  json answer = run(request);
  wipe_json(request);
  return answer;
}

}  // namespace quorvel::continuity
