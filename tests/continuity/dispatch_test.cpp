// The JSON entry point: answer shapes, member reading order and messages, and each call end to end.
#include "continuity/dispatch.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/random.h"
#include "continuity/json_text.h"
#include "continuity/records.h"
#include "fixture_account.h"
#include "support/random_hook.h"

namespace qc = quorvel::continuity;
using qc::test::kNow;
using qc::test::make_account;
using qc::test::sample_payload;
using quorvel::base::json;

namespace {

// The error text of a failure answer, "" for success.
std::string error_of(const json& answer) {
  EXPECT_TRUE(answer.is_object());
  if (answer.value("ok", false)) {
    EXPECT_EQ(answer.size(), 2u);
    EXPECT_TRUE(answer.contains("result"));
    return "";
  }
  EXPECT_EQ(answer.size(), 2u);
  return answer.value("error", std::string("<no error>"));
}

std::string call(json request) { return error_of(qc::dispatch(std::move(request))); }

json payload_json(const qc::Handoff& h) { return json::parse(qc::handoff_to_json_text(h)); }

}  // namespace

TEST(Dispatch, OperationLookup) {
  EXPECT_EQ(call(json::object()), "Missing continuity operation");
  EXPECT_EQ(call(json::array({"init"})), "Missing continuity operation");
  EXPECT_EQ(call(json("init")), "Missing continuity operation");
  EXPECT_EQ(call(json{{"op", 5}}), "Missing continuity operation");
  EXPECT_EQ(call(json{{"op", "INIT"}}), "Unknown continuity operation");
  EXPECT_EQ(call(json{{"op", ""}}), "Unknown continuity operation");
  EXPECT_EQ(qc::compact_json_text(qc::dispatch(json{{"op", "nope"}})),
            R"({"error":"Unknown continuity operation","ok":false})");
}

TEST(Dispatch, InitAndIdentity) {
  EXPECT_EQ(call(json{{"op", "init"}}), "Missing role");
  EXPECT_EQ(call(json{{"op", "init"}, {"role", "Owner"}}), "Invalid device role");
  EXPECT_EQ(call(json{{"op", "init"}, {"role", nullptr}}), "Invalid role");

  json join = qc::dispatch(json{{"op", "init"}, {"role", "join"}});
  ASSERT_EQ(error_of(join), "");
  EXPECT_TRUE(join["result"]["account_id"].is_null());
  EXPECT_TRUE(join["result"]["owner_key"].is_null());
  EXPECT_TRUE(qc::keys_param(join["result"]).has_value());

  json owner = qc::dispatch(json{{"op", "init"}, {"role", "owner"}});
  ASSERT_EQ(error_of(owner), "");
  const json& r = owner["result"];
  EXPECT_TRUE(qc::decode_identity(r["account_id"].get<std::string>()).has_value());
  EXPECT_EQ(r["owner_key"], r["keys"]["signing_key"]);
  ASSERT_EQ(r["device_token"].get<std::string>().size(), 43u);
  EXPECT_NE(r["device_token"], join["result"]["device_token"]);
  EXPECT_EQ(r.size(), 4u);

  json id = qc::dispatch(json{{"op", "identity"}});
  ASSERT_EQ(error_of(id), "");
  auto keys = qc::keys_param(json{{"keys", id["result"]}});
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(qc::device_keys_to_json(*keys), id["result"]);

  static int allowed;
  qc::testing::set_random_source([](std::span<uint8_t> out) {
    if (allowed-- <= 0) return false;
    std::fill(out.begin(), out.end(), uint8_t{3});
    return true;
  });
  for (int ok_draws : {0, 3, 4}) {  // seed, ikm, device id, then the account id and the token
    allowed = ok_draws;
    EXPECT_EQ(call(json{{"op", "init"}, {"role", "owner"}}), "Secure randomness is unavailable") << ok_draws;
  }
  allowed = 3;
  EXPECT_EQ(call(json{{"op", "init"}, {"role", "join"}}), "Secure randomness is unavailable");
  qc::testing::set_random_source(nullptr);
}

TEST(Dispatch, Fingerprint) {
  auto a = make_account();
  json req = {{"op", "fingerprint"},
              {"owner_key", a.owner_key()},
              {"signing_key", a.alice.signing_key},
              {"encryption_key", a.alice.encryption_key}};
  json answer = qc::dispatch(req);
  ASSERT_EQ(error_of(answer), "");
  EXPECT_EQ(answer["result"]["code"], *qc::fingerprint(a.owner_key(), a.alice.signing_key, a.alice.encryption_key));
  req.erase("owner_key");
  req["signing_key"] = 1;
  EXPECT_EQ(call(req), "Missing owner_key");
}

TEST(Dispatch, ValidateUrl) {
  auto req = [](json is_private, json has_form, json url) {
    json r = {{"op", "validate_url"}};
    if (!is_private.is_discarded()) r["is_private"] = is_private;
    if (!has_form.is_discarded()) r["has_sign_in_form"] = has_form;
    if (!url.is_discarded()) r["url"] = url;
    return r;
  };
  const json none = json::value_t::discarded;
  const std::string priv(qc::kPrivatePagesStay);
  EXPECT_EQ(call(req(none, false, "https://example.org/")), priv);
  EXPECT_EQ(call(req(0, false, "https://example.org/")), priv);
  EXPECT_EQ(call(req("false", false, "https://example.org/")), priv);
  EXPECT_EQ(call(req(false, true, "https://example.org/")), priv);
  EXPECT_EQ(call(req(false, nullptr, none)), priv);
  EXPECT_EQ(call(req(false, false, none)), "Missing url");
  EXPECT_EQ(call(req(false, false, 7)), "Invalid url");
  json ok = qc::dispatch(req(false, false, "HTTPS://EXAMPLE.org"));
  ASSERT_EQ(error_of(ok), "");
  EXPECT_EQ(ok["result"], json({{"url", "https://example.org/"}}));
  EXPECT_EQ(call(req(false, false, "http://localhost:8080/")), "Local network pages stay on this device.");
}

TEST(Dispatch, ValidatePayload) {
  auto payload = sample_payload(2);
  payload.tabs[0].url = "HTTPS://Example.org/x";  // passes, and is answered as read, not normalised
  payload.tabs[1].scroll_fraction = 1.0;
  json answer = qc::dispatch(json{{"op", "validate_payload"}, {"payload", payload_json(payload)}});
  ASSERT_EQ(error_of(answer), "");
  EXPECT_EQ(answer["result"], qc::handoff_to_json(payload));
  EXPECT_EQ(answer["result"]["tabs"][0]["url"], "HTTPS://Example.org/x");

  EXPECT_EQ(call(json{{"op", "validate_payload"}}), "Missing payload");
  EXPECT_EQ(call(json{{"op", "validate_payload"}, {"payload", nullptr}}), "Invalid payload");
  json extra = payload_json(payload);
  extra["note"] = 1;
  EXPECT_EQ(call(json{{"op", "validate_payload"}, {"payload", extra}}), "Invalid payload");
  json as_array = json::array(
      {1, payload.instance_id, "Name",
       json::array({json::array({payload.tabs[0].tab_id, "https://a.example.com/", "t", false, nullptr, nullptr})}),
       nullptr});
  EXPECT_EQ(call(json{{"op", "validate_payload"}, {"payload", as_array}}), "");
  payload.tabs[1].title = std::string(201, 'x');
  EXPECT_EQ(call(json{{"op", "validate_payload"}, {"payload", payload_json(payload)}}), "Invalid page metadata");
}

TEST(Dispatch, Certificates) {
  auto a = make_account();
  json device = qc::device_keys_to_json(a.alice);  // a whole key set: its secrets are ignored
  json issue = {{"op", "issue_certificate"},  {"device", device}, {"owner_secret", a.owner_secret()},
                {"account_id", a.account_id}, {"now", kNow},      {"expires_at", kNow + 1000}};
  json issued = qc::dispatch(issue);
  ASSERT_EQ(error_of(issued), "");
  auto cert = qc::certificate_from_json(issued["result"]);
  ASSERT_TRUE(cert.has_value());
  EXPECT_EQ(cert->signing_key, a.alice.signing_key);
  EXPECT_EQ(cert->issued_at, kNow);
  EXPECT_EQ(qc::certificate_to_json(*cert), issued["result"]);

  json no_device = issue;
  no_device.erase("device");
  EXPECT_EQ(call(no_device), "Missing device");
  json string_device = issue;
  string_device["device"] = "x";
  EXPECT_EQ(call(string_device), "Missing device_id");
  json partial = issue;
  partial["device"].erase("encryption_key");
  partial.erase("now");
  EXPECT_EQ(call(partial), "Missing encryption_key");  // device members are read before the rest
  json no_now = issue;
  no_now.erase("now");
  EXPECT_EQ(call(no_now), "Missing now");

  json verify = {{"op", "verify_certificate"},
                 {"certificate", issued["result"]},
                 {"owner_key", a.owner_key()},
                 {"account_id", a.account_id},
                 {"now", kNow + 10}};
  json verified = qc::dispatch(verify);
  ASSERT_EQ(error_of(verified), "");
  EXPECT_EQ(verified["result"], json({{"valid", true}}));
  for (const char* bad_now : {"1.7e9", "-1", "\"1800000000\"", "null"}) {
    json v = verify;
    v["now"] = json::parse(bad_now);
    EXPECT_EQ(call(v), "Invalid now") << bad_now;
  }
  json revoked = verify;
  revoked["revoked_devices"] = nullptr;
  EXPECT_EQ(call(revoked), "Invalid revoked_devices");
  revoked["revoked_devices"] = json::array({"a", 1});
  EXPECT_EQ(call(revoked), "Invalid revoked_devices");
  revoked["revoked_devices"] = json::array({a.alice.device_id});
  EXPECT_EQ(call(revoked), "Untrusted or revoked device");
  json ninth = verify;
  ninth["certificate"]["ninth"] = 1;
  EXPECT_EQ(call(ninth), "Invalid certificate");
  json late = verify;
  late["now"] = kNow + 1000;
  EXPECT_EQ(call(late), "Expired or invalid continuation timestamp");
}

TEST(Dispatch, SealThenOpen) {
  auto a = make_account();
  auto payload = sample_payload(3);
  json seal = {{"op", "seal"},
               {"keys", qc::device_keys_to_json(a.alice)},
               {"certificate", qc::certificate_to_json(a.alice_cert)},
               {"recipient_certificate", qc::certificate_to_json(a.bob_cert)},
               {"owner_key", a.owner_key()},
               {"payload", payload_json(payload)},
               {"now", kNow},
               {"sequence", 5}};
  json sealed = qc::dispatch(seal);
  ASSERT_EQ(error_of(sealed), "");
  json envelope = sealed["result"];
  EXPECT_EQ(qc::envelope_to_json(*qc::envelope_param(json{{"envelope", envelope}})), envelope);

  json open = {{"op", "open"},
               {"keys", qc::device_keys_to_json(a.bob)},
               {"owner_key", a.owner_key()},
               {"account_id", a.account_id},
               {"envelope", envelope},
               {"now", kNow + 5}};
  json opened = qc::dispatch(open);
  ASSERT_EQ(error_of(opened), "");
  EXPECT_EQ(opened["result"], qc::handoff_to_json(payload));

  json at_min = open;
  at_min["minimum_sequence"] = 5;
  EXPECT_EQ(call(at_min), "Wrong destination, revoked device or replayed message");
  at_min["minimum_sequence"] = 4;
  EXPECT_EQ(call(at_min), "");
  at_min["minimum_sequence"] = nullptr;
  EXPECT_EQ(call(at_min), "Invalid minimum_sequence");
  json seen = open;
  seen["seen_message_ids"] = json::array({envelope["header"]["message_id"]});
  EXPECT_EQ(call(seen), "Wrong destination, revoked device or replayed message");
  json no_env = open;
  no_env["envelope"] = nullptr;
  EXPECT_EQ(call(no_env), "Invalid envelope");

  // Reading order: the first member that fails decides, whatever follows it.
  json s2 = seal;
  s2.erase("recipient_certificate");
  s2["payload"] = 1;
  s2.erase("now");
  EXPECT_EQ(call(s2), "Missing recipient_certificate");
  json s3 = seal;
  s3["certificate"]["ninth"] = 1;
  s3.erase("keys");
  EXPECT_EQ(call(s3), "Missing keys");
  s3["keys"] = qc::device_keys_to_json(a.alice);
  EXPECT_EQ(call(s3), "Invalid certificate");
  json s4 = seal;
  s4["sequence"] = -1;
  EXPECT_EQ(call(s4), "Invalid sequence");
  s4["sequence"] = 0;
  EXPECT_EQ(call(s4), "Invalid destination or message sequence");
}
