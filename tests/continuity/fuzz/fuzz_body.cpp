#include "fuzz_body.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "continuity/dispatch.h"
#include "continuity/handoff.h"
#include "continuity/identity.h"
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

// Non-finite scroll positions are written as null, so they come back absent.
Handoff finite_only(Handoff h) {
  for (auto& p : h.tabs)
    if (p.scroll_fraction && !std::isfinite(*p.scroll_fraction)) p.scroll_fraction.reset();
  return h;
}

void check_handoff_text(std::string_view text) {
  auto h = handoff_from_json_text(text);
  if (!h) return;
  auto again = handoff_from_json_text(handoff_to_json_text(*h));
  require(again.has_value(), "a written hand-off reads back");
  require(*again == finite_only(*h), "a written hand-off reads back equal");
  (void)validate_payload(*h);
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
  if (opened) require(validate_payload(*opened).has_value(), "an opened payload passes validation");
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
    default:
      break;
  }
}

std::vector<std::string> seed_inputs() {
  const Fixture& f = fixture();
  std::vector<std::string> seeds;
  seeds.push_back("o" + envelope_to_json(f.envelope).dump());
  seeds.push_back("p" + handoff_to_json_text(f.payload));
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
