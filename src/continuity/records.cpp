#include "continuity/records.h"

#include <sodium.h>

#include <algorithm>
#include <optional>

#include "base/random.h"
#include "base/strings.h"
#include "continuity/json_read.h"

namespace quorvel::continuity {

using base::fail;
using base::json;
using detail::FieldSpec;

// ---- DeviceKeys ----

DeviceKeys& DeviceKeys::operator=(const DeviceKeys& other) {
  if (this == &other) return *this;
  clear();
  device_id = other.device_id;
  signing_secret = other.signing_secret;
  encryption_secret = other.encryption_secret;
  signing_key = other.signing_key;
  encryption_key = other.encryption_key;
  return *this;
}

DeviceKeys& DeviceKeys::operator=(DeviceKeys&& other) {
  if (this == &other) return *this;
  clear();
  device_id = std::move(other.device_id);
  signing_secret = std::move(other.signing_secret);
  encryption_secret = std::move(other.encryption_secret);
  signing_key = std::move(other.signing_key);
  encryption_key = std::move(other.encryption_key);
  other.clear();
  return *this;
}

DeviceKeys::~DeviceKeys() { clear(); }

void DeviceKeys::clear() {
  wipe(device_id);
  wipe(signing_secret);
  wipe(encryption_secret);
  wipe(signing_key);
  wipe(encryption_key);
}

// ---- decoders ----

namespace {

// The written forms of a UUID: hyphenated (8-4-4-4-12) or 32 bare digits, either case, the hyphenated form
// also in braces or after "urn:uuid:".
std::optional<Uuid> parse_uuid(std::string_view t) {
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') {
    t = t.substr(1, 36);
  } else if (t.size() == 45) {
    if (!base::ascii_iequals(t.substr(0, 9), "urn:uuid:")) return std::nullopt;
    t = t.substr(9);
  }
  std::string digits;
  if (t.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_place != (t[i] == '-')) return std::nullopt;
      if (!dash_place) digits += t[i];
    }
  } else if (t.size() == 32) {
    digits = t;
  } else {
    return std::nullopt;
  }
  Uuid out{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = base::ascii_hex_value(digits[2 * i]);
    int lo = base::ascii_hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string canonical_uuid_text(const Uuid& u) {
  std::string hex = base::hex_encode(u);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// The base64url alphabet's value of each character, -1 for the rest.
constexpr std::array<int8_t, 256> kBase64urlValues = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<int8_t>(i);
    t['a' + i] = static_cast<int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(52 + i);
  t['-'] = 62;
  t['_'] = 63;
  return t;
}();

// Whether `text` decodes as unpadded base64url, judged without decoding it: every character in the alphabet,
// a length that some byte string encodes to, and no bits set beyond the last byte (libsodium's strict rules).
bool well_formed_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return false;
  // No early exit and no table: the compiler turns this into vector compares over the whole text.
  bool outside = false;
  for (char c : text) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    outside |= !(letter || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  if (outside) return false;
  if (text.empty()) return true;
  const int last = kBase64urlValues[static_cast<uint8_t>(text.back())];
  const std::size_t tail = text.size() % 4;
  return !((tail == 2 && (last & 0x0f) != 0) || (tail == 3 && (last & 0x03) != 0));
}

template <std::size_t N>
Result<SecretArray<N>> decode_key(std::string_view text) {
  // Only a text of the one length that encodes N bytes is decoded; any other is judged by its form and
  // length alone, so an oversized field costs one pass over it and no allocation.
  constexpr std::size_t kChars = (N * 4 + 2) / 3;
  if (text.size() != kChars) {
    if (!well_formed_base64url(text)) return fail(std::string(kInvalidKeyEncoding));
    return fail(std::string(kInvalidKeyLength));
  }
  std::vector<uint8_t> bytes;
  WipeOnExit guard(bytes);
  switch (decode_base64url(text, bytes)) {
    case Base64Outcome::invalid:
      return fail(std::string(kInvalidKeyEncoding));
    case Base64Outcome::noncanonical:
      return fail(std::string(kNoncanonicalKeyEncoding));
    case Base64Outcome::ok:
      break;
  }
  if (bytes.size() != N) return fail(std::string(kInvalidKeyLength));
  SecretArray<N> out;
  std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
  return out;
}

}  // namespace

Result<Uuid> decode_identity(std::string_view text) {
  auto parsed = parse_uuid(text);
  if (!parsed) return fail(std::string(kInvalidIdentity));
  if (std::all_of(parsed->begin(), parsed->end(), [](uint8_t b) { return b == 0; }))
    return fail(std::string(kNoncanonicalIdentity));
  if (canonical_uuid_text(*parsed) != text) return fail(std::string(kNoncanonicalIdentity));
  return *parsed;
}

Base64Outcome decode_base64url(std::string_view text, std::vector<uint8_t>& out) {
  ensure_sodium();
  wipe(out);
  // Room for every byte the text can hold, so a long but well-formed text fails on its length, not here.
  out.resize(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // No characters to ignore and no end pointer: libsodium then refuses '=', characters outside the
  // alphabet, a length of 1 modulo 4 and non-zero unused bits, instead of stopping early.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    wipe(out);
    return Base64Outcome::invalid;
  }
  out.resize(len);
  std::string again = base::base64url_encode(out);
  bool same = again == text;
  wipe(again);
  if (!same) {
    wipe(out);
    return Base64Outcome::noncanonical;
  }
  return Base64Outcome::ok;
}

Result<SecretArray<32>> decode_key32(std::string_view text) { return decode_key<32>(text); }
Result<SecretArray<64>> decode_key64(std::string_view text) { return decode_key<64>(text); }

// ---- writers ----

json header_to_json(const Header& h) {
  json o = json::object();
  o["version"] = h.version;
  o["message_id"] = h.message_id;
  o["account_id"] = h.account_id;
  o["sender_device"] = h.sender_device;
  o["recipient_device"] = h.recipient_device;
  o["created_at"] = h.created_at;
  o["expires_at"] = h.expires_at;
  o["sequence"] = h.sequence;
  return o;
}

json certificate_to_json(const Certificate& c) {
  json o = json::object();
  o["version"] = c.version;
  o["account_id"] = c.account_id;
  o["device_id"] = c.device_id;
  o["signing_key"] = c.signing_key;
  o["encryption_key"] = c.encryption_key;
  o["issued_at"] = c.issued_at;
  o["expires_at"] = c.expires_at;
  o["owner_signature"] = c.owner_signature;
  return o;
}

json envelope_to_json(const Envelope& e) {
  json o = json::object();
  o["header"] = header_to_json(e.header);
  o["sender_certificate"] = certificate_to_json(e.sender_certificate);
  o["enc"] = e.enc;
  o["ciphertext"] = e.ciphertext;
  o["signature"] = e.signature;
  return o;
}

json device_keys_to_json(const DeviceKeys& k) {
  json o = json::object();
  o["device_id"] = k.device_id;
  o["signing_secret"] = k.signing_secret;
  o["encryption_secret"] = k.encryption_secret;
  o["signing_key"] = k.signing_key;
  o["encryption_key"] = k.encryption_key;
  return o;
}

// ---- readers ----

namespace {

constexpr FieldSpec kHeaderFields[] = {{"version"},          {"message_id"}, {"account_id"}, {"sender_device"},
                                       {"recipient_device"}, {"created_at"}, {"expires_at"}, {"sequence"}};
constexpr FieldSpec kCertificateFields[] = {{"version"},        {"account_id"}, {"device_id"},  {"signing_key"},
                                            {"encryption_key"}, {"issued_at"},  {"expires_at"}, {"owner_signature"}};
constexpr FieldSpec kEnvelopeFields[] = {{"header"}, {"sender_certificate"}, {"enc"}, {"ciphertext"}, {"signature"}};
constexpr FieldSpec kDeviceKeysFields[] = {
    {"device_id"}, {"signing_secret"}, {"encryption_secret"}, {"signing_key"}, {"encryption_key"}};

constexpr uint64_t kU64Max = UINT64_MAX;

// Reads one field into `out` with `expr`, or fails the record with the detail `what`.
#define QUORVEL_READ(out, expr, what)          \
  do {                                         \
    auto got_ = (expr);                        \
    if (!got_) return fail(std::string(what)); \
    out = std::move(*got_);                    \
  } while (0)

}  // namespace

Result<Header> header_from_json(const json& value) {
  auto f = detail::record_fields(value, kHeaderFields);
  if (!f) return fail("header is not an object or array of its eight fields");
  const auto& v = *f;
  Header h;
  QUORVEL_READ(h.version, detail::read_unsigned(v[0], 255), "header version");
  QUORVEL_READ(h.message_id, detail::read_text(v[1]), "header message_id");
  QUORVEL_READ(h.account_id, detail::read_text(v[2]), "header account_id");
  QUORVEL_READ(h.sender_device, detail::read_text(v[3]), "header sender_device");
  QUORVEL_READ(h.recipient_device, detail::read_text(v[4]), "header recipient_device");
  QUORVEL_READ(h.created_at, detail::read_unsigned(v[5], kU64Max), "header created_at");
  QUORVEL_READ(h.expires_at, detail::read_unsigned(v[6], kU64Max), "header expires_at");
  QUORVEL_READ(h.sequence, detail::read_unsigned(v[7], kU64Max), "header sequence");
  return h;
}

Result<Certificate> certificate_from_json(const json& value) {
  auto f = detail::record_fields(value, kCertificateFields);
  if (!f) return fail("certificate is not an object or array of its eight fields");
  const auto& v = *f;
  Certificate c;
  QUORVEL_READ(c.version, detail::read_unsigned(v[0], 255), "certificate version");
  QUORVEL_READ(c.account_id, detail::read_text(v[1]), "certificate account_id");
  QUORVEL_READ(c.device_id, detail::read_text(v[2]), "certificate device_id");
  QUORVEL_READ(c.signing_key, detail::read_text(v[3]), "certificate signing_key");
  QUORVEL_READ(c.encryption_key, detail::read_text(v[4]), "certificate encryption_key");
  QUORVEL_READ(c.issued_at, detail::read_unsigned(v[5], kU64Max), "certificate issued_at");
  QUORVEL_READ(c.expires_at, detail::read_unsigned(v[6], kU64Max), "certificate expires_at");
  QUORVEL_READ(c.owner_signature, detail::read_text(v[7]), "certificate owner_signature");
  return c;
}

Result<Envelope> envelope_from_json(const json& value) {
  auto f = detail::record_fields(value, kEnvelopeFields);
  if (!f) return fail("envelope is not an object or array of its five fields");
  const auto& v = *f;
  Envelope e;
  auto header = header_from_json(*v[0]);
  if (!header) return fail(header.error());
  e.header = std::move(*header);
  auto cert = certificate_from_json(*v[1]);
  if (!cert) return fail(cert.error());
  e.sender_certificate = std::move(*cert);
  QUORVEL_READ(e.enc, detail::read_text(v[2]), "envelope enc");
  QUORVEL_READ(e.ciphertext, detail::read_text(v[3]), "envelope ciphertext");
  QUORVEL_READ(e.signature, detail::read_text(v[4]), "envelope signature");
  return e;
}

Result<DeviceKeys> device_keys_from_json(const json& value) {
  auto f = detail::record_fields(value, kDeviceKeysFields);
  if (!f) return fail("keys are not an object or array of their five fields");
  const auto& v = *f;
  DeviceKeys k;
  QUORVEL_READ(k.device_id, detail::read_text(v[0]), "keys device_id");
  QUORVEL_READ(k.signing_secret, detail::read_text(v[1]), "keys signing_secret");
  QUORVEL_READ(k.encryption_secret, detail::read_text(v[2]), "keys encryption_secret");
  QUORVEL_READ(k.signing_key, detail::read_text(v[3]), "keys signing_key");
  QUORVEL_READ(k.encryption_key, detail::read_text(v[4]), "keys encryption_key");
  return k;
}

#undef QUORVEL_READ

std::string missing_message(std::string_view name) { return "Missing " + std::string(name); }
std::string invalid_message(std::string_view name) { return "Invalid " + std::string(name); }

namespace {

template <typename Reader>
auto member_param(const json& request, std::string_view name, Reader read) -> decltype(read(request)) {
  if (!request.is_object()) return fail(missing_message(name));
  auto it = request.find(name);
  if (it == request.end()) return fail(missing_message(name));
  auto got = read(*it);
  if (!got) return fail(invalid_message(name));
  return got;
}

}  // namespace

Result<Envelope> envelope_param(const json& request) {
  return member_param(request, "envelope", [](const json& v) { return envelope_from_json(v); });
}

Result<DeviceKeys> keys_param(const json& request) {
  return member_param(request, "keys", [](const json& v) { return device_keys_from_json(v); });
}

Result<Certificate> certificate_param(const json& request, std::string_view name) {
  return member_param(request, name, [](const json& v) { return certificate_from_json(v); });
}

}  // namespace quorvel::continuity
