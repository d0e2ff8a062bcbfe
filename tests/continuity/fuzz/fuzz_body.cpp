#include "fuzz_body.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "base/random.h"
#include "continuity/dispatch.h"
#include "continuity/ed25519.h"
#include "continuity/handoff.h"
#include "continuity/hpke.h"
#include "continuity/identity.h"
#include "continuity/json_text.h"
#include "continuity/records.h"
#include "continuity/sealing.h"
#include "continuity/validate.h"
#include "support/random_hook.h"

namespace quorvel::continuity::fuzz {

using base::json;

namespace {

constexpr uint64_t kNow = 1'800'000'000;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

// A fixed account (owner, sender, recipient), made from a counter instead of the system's randomness so
// the seeds stay valid from run to run.
struct Fixture {
  DeviceKeys owner, sender, recipient;
  std::string account_id;
  Certificate sender_cert, recipient_cert;
  Handoff payload;
  Envelope envelope;
};

uint64_t g_counter = 0;

bool counter_source(std::span<uint8_t> out) {
  for (auto& b : out) {
    g_counter = g_counter * 6364136223846793005ULL + 1442695040888963407ULL;
    b = static_cast<uint8_t>(g_counter >> 56);
  }
  return true;
}

const Fixture& fixture() {
  static const Fixture f = [] {
    g_counter = 1;
    testing::set_random_source(counter_source);
    Fixture x;
    x.owner = *generate_identity();
    x.sender = *generate_identity();
    x.recipient = *generate_identity();
    x.account_id = *new_uuid_text();
    x.sender_cert = *issue_certificate(x.owner.signing_secret, x.account_id, x.sender, kNow - 100, kNow + 86400);
    x.recipient_cert = *issue_certificate(x.owner.signing_secret, x.account_id, x.recipient, kNow - 100, kNow + 86400);
    x.payload.instance_id = *new_uuid_text();
    x.payload.instance_name = "Personal";
    for (int i = 0; i < 2; ++i) {
      Page p;
      p.tab_id = *new_uuid_text();
      p.url = "https://example.org/" + std::to_string(i) + "?q=1#top";
      p.title = "Page \"" + std::to_string(i) + "\"";
      p.group = i == 0 ? std::optional<std::string>("Read") : std::nullopt;
      p.scroll_fraction = 0.25 * i;
      x.payload.tabs.push_back(p);
    }
    x.payload.selected_tab = x.payload.tabs[1].tab_id;
    x.envelope = *seal(x.sender, x.sender_cert, x.recipient_cert, x.owner.signing_key, x.payload, kNow, 3, {});
    testing::set_random_source(nullptr);
    return x;
  }();
  return f;
}

// With QUORVEL_FUZZ_REPORT_OPENED set, each input that opens to a payload says so on standard error, so a
// run can tell how many of its kept inputs got through the signature, the decryption and the reader.
void report_opened(const char* mode) {
  static const bool report = std::getenv("QUORVEL_FUZZ_REPORT_OPENED") != nullptr;
  if (report) std::fprintf(stderr, "opened %s\n", mode);
}

// Non-finite scroll positions are written as null, so they come back absent.
Handoff finite_only(Handoff h) {
  for (auto& p : h.tabs)
    if (p.scroll_fraction && !std::isfinite(*p.scroll_fraction)) p.scroll_fraction.reset();
  return h;
}

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

void check_handoff_text(std::string_view text) {
  auto h = handoff_from_json_text(text);
  if (!h) return;
  auto again = handoff_from_json_text(handoff_to_json_text(*h));
  require(again.has_value(), "a written hand-off reads back");
  require(*again == finite_only(*h), "a written hand-off reads back equal");
  require(handoff_json_text_size(*h) == handoff_to_json_text(*h).size(), "the counted size is the written size");
  if (!validate_payload(*h)) return;
  // A payload that passes seals, and the recipient opens it to the same record.
  const Fixture& f = fixture();
  auto envelope = seal(f.sender, f.sender_cert, f.recipient_cert, f.owner.signing_key, *h, kNow, 5, {});
  require(envelope.has_value(), "a valid payload seals");
  auto opened = open(f.recipient, f.owner.signing_key, f.account_id, *envelope, kNow, {}, {}, 0);
  require(opened.has_value(), "a sealed payload opens");
  require(*opened == finite_only(*h), "a sealed payload opens equal");
}

// Seals `plaintext` under `header` the way a sender with the fixture's keys would, signing whatever header
// and bytes it is given, so that open gets past the signature to the decryption and the payload reader.
Envelope reseal(const Header& header, std::string_view plaintext) {
  const Fixture& f = fixture();
  Envelope e;
  e.header = header;
  e.sender_certificate = f.sender_cert;
  const std::string aad = compact_json_text(header_fields(header));
  auto pk_r = decode_key32(f.recipient_cert.encryption_key);
  static constexpr uint8_t kIkm[32] = {7};
  hpke::PublicKey enc{};
  hpke::Context ctx;
  require(pk_r && hpke::setup_base_s(pk_r->bytes, bytes_of(kHpkeInfo), kIkm, enc, ctx), "HPKE setup");
  std::vector<uint8_t> ct;
  require(ctx.seal(bytes_of(aad), bytes_of(plaintext), ct), "HPKE seal");
  e.enc = base::base64url_encode(enc);
  e.ciphertext = base::base64url_encode(ct);
  auto seed = decode_key32(f.sender.signing_secret);
  require(seed.has_value(), "sender seed");
  const std::string signed_bytes = envelope_signing_bytes(e);
  ed25519::Signature sig{};
  ed25519::sign(seed->bytes, bytes_of(signed_bytes), sig);
  e.signature = base::base64url_encode(sig);
  return e;
}

// The input is a header (its JSON text, up to the first line feed; the fixture's header when it does not
// read) and the plaintext after it, sealed and signed afresh and opened by the fixture's recipient. What
// open returns must be exactly what the plaintext reader makes of the bytes, and pass validation.
void check_resealed(std::string_view input) {
  const Fixture& f = fixture();
  const std::size_t line = input.find('\n');
  Header header = f.envelope.header;
  if (line != std::string_view::npos) {
    if (auto value = base::parse_json(input.substr(0, line), base::JsonLimits{.max_depth = 4})) {
      if (auto h = header_from_json(*value)) header = std::move(*h);
    }
    input.remove_prefix(line + 1);
  }
  const Envelope e = reseal(header, input);
  auto opened = open(f.recipient, f.owner.signing_key, f.account_id, e, kNow, {}, {}, 0);
  if (!opened) return;
  report_opened("s");
  auto read = handoff_from_json_text(input);
  require(read.has_value(), "an opened payload is what the reader reads");
  require(*opened == *read, "open returns the plaintext's record unchanged");
  require(validate_payload(*opened).has_value(), "an opened payload passes validation");
}

void check_dispatch(std::string_view text) {
  auto request = base::parse_json(text, base::JsonLimits{.max_bytes = 1 << 20, .max_depth = 64});
  if (!request) return;
  const std::string op = request->is_object() && request->contains("op") && (*request)["op"].is_string()
                             ? (*request)["op"].get<std::string>()
                             : "";
  json answer = dispatch(std::move(*request));
  require(answer.is_object() && answer.size() == 2 && answer.contains("ok") && answer["ok"].is_boolean(),
          "an answer has one of the two shapes");
  if (answer["ok"].get<bool>()) {
    require(answer.contains("result"), "a success carries a result");
    if (op == "open") report_opened("d");
    if (op == "open" || op == "validate_payload") {
      auto back = handoff_from_json(answer["result"]);
      require(back.has_value(), "an answered payload reads back");
      require(validate_payload(*back).has_value(), "an answered payload passes validation");
    }
  } else {
    require(answer.contains("error") && answer["error"].is_string() && !answer["error"].get<std::string>().empty(),
            "a failure carries a sentence");
  }
}

void check_open(std::string_view text) {
  const Fixture& f = fixture();
  auto value = base::parse_json(text, base::JsonLimits{.max_bytes = 1 << 20, .max_depth = 64});
  if (!value) return;
  auto envelope = envelope_from_json(*value);
  if (!envelope) return;
  auto opened = open(f.recipient, f.owner.signing_key, f.account_id, *envelope, kNow, {}, {}, 0);
  if (!opened) return;
  report_opened("o");
  require(validate_payload(*opened).has_value(), "an opened payload passes validation");
}

}  // namespace

void run_one(const uint8_t* data, std::size_t size) {
  if (size == 0) return;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'd':
      check_dispatch(text);
      break;
    case 'o':
      check_open(text);
      break;
    case 'p':
      check_handoff_text(text);
      break;
    case 's':
      check_resealed(text);
      break;
    default:
      break;
  }
}

std::vector<std::string> seed_inputs() {
  const Fixture& f = fixture();
  std::vector<std::string> seeds;
  seeds.push_back("o" + envelope_to_json(f.envelope).dump());
  seeds.push_back("p" + handoff_to_json_text(f.payload));
  const std::string header_text = compact_json_text(header_fields(f.envelope.header));
  seeds.push_back("s" + header_text + "\n" + handoff_to_json_text(f.payload));
  seeds.push_back("s\n" + compact_json_text(handoff_to_json(f.payload)));  // keys in byte order, same header
  seeds.push_back("s" + compact_json_text(header_to_json(f.envelope.header)) + "\n[1,\"" +
                  f.payload.instance_id + "\",\"Work\",[[\"" + f.payload.tabs[0].tab_id +
                  "\",\"https://example.net/a?b=c\",\"T\\u00e9\",false,null,1]],null]");
  json open_request = {{"op", "open"},
                       {"keys", device_keys_to_json(f.recipient)},
                       {"owner_key", f.owner.signing_key},
                       {"account_id", f.account_id},
                       {"envelope", envelope_to_json(f.envelope)},
                       {"now", kNow},
                       {"minimum_sequence", 2}};
  seeds.push_back("d" + open_request.dump());
  json seal_request = {{"op", "seal"},
                       {"keys", device_keys_to_json(f.sender)},
                       {"certificate", certificate_to_json(f.sender_cert)},
                       {"recipient_certificate", certificate_to_json(f.recipient_cert)},
                       {"owner_key", f.owner.signing_key},
                       {"payload", handoff_to_json(f.payload)},
                       {"now", kNow},
                       {"sequence", 4}};
  seeds.push_back("d" + seal_request.dump());
  seeds.push_back("d" + json{{"op", "verify_certificate"},
                             {"certificate", certificate_to_json(f.sender_cert)},
                             {"owner_key", f.owner.signing_key},
                             {"account_id", f.account_id},
                             {"now", kNow},
                             {"revoked_devices", json::array()}}
                            .dump());
  seeds.push_back("d" + json{{"op", "validate_payload"}, {"payload", handoff_to_json(f.payload)}}.dump());
  seeds.push_back("d" + json{{"op", "validate_url"},
                             {"is_private", false},
                             {"has_sign_in_form", false},
                             {"url", "https://Example.org/a/../b?x=1#frag"}}
                            .dump());
  seeds.push_back("d" + json{{"op", "fingerprint"},
                             {"owner_key", f.owner.signing_key},
                             {"signing_key", f.sender.signing_key},
                             {"encryption_key", f.sender.encryption_key}}
                            .dump());
  return seeds;
}

}  // namespace quorvel::continuity::fuzz
