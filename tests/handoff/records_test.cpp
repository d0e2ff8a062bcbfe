// The readers and writers of what continuity keeps and receives: received hand-offs, queued envelopes,
// pending join requests and invitations.
#include <gtest/gtest.h>

#include "base/random.h"
#include "continuity/fixture_account.h"
#include "continuity/json_text.h"
#include "continuity/sealing.h"
#include "handoff/invitation.h"
#include "handoff/pending.h"
#include "handoff/strict_record.h"
#include "handoff/stored_records.h"

namespace quorvel::handoff {
namespace {

using base::json;
using continuity::test::make_account;
using continuity::test::sample_payload;

// A fixed second serves as the current time, so limits such as 720 and 721 seconds ahead can be
// tested exactly, without a real clock.
constexpr uint64_t kSealedAt = 1'800'000'000;

std::string random_key32() { return base::base64url_encode(*base::random_bytes(32)); }

// Ids are random on each call, so a test that compares or edits a record must keep one result and
// work from copies of it.
json valid_incoming() {
  return json{{"id", *base::random_uuid()}, {"sender", *base::random_uuid()}, {"platform", "macos"},
              {"expires_at", kSealedAt + 10}, {"payload", continuity::handoff_to_json(sample_payload())}};
}

// A member replaced (or removed, with a discarded value) in a copy of `base`.
json with(json base, const std::string& name, json value) {
  // A discarded value marks removal because null is itself a valid JSON value and could be wanted
  // as a replacement.
  if (value.is_discarded()) base.erase(name);
  else base[name] = std::move(value);
  return base;
}

const json kGone = json(json::value_t::discarded);

// The outer record is lenient about unknown members, but the hand-off inside it is strict: "note"
// is skipped, while "extra" in the payload fails the whole record.
TEST(StoredRecords, IncomingReaderCases) {
  json good = valid_incoming();
  // The array form has no names, so position alone decides the meaning. The order must be id,
  // sender, platform, expires_at, payload, with exactly five elements.
  json as_array = json::array({good["id"], good["sender"], good["platform"], good["expires_at"], good["payload"]});
  json page_without_optionals = good;
  // A page may lack "group" and "scroll_fraction", but not "pinned", which the next copy removes.
  page_without_optionals["payload"]["tabs"][0].erase("group");
  page_without_optionals["payload"]["tabs"][0].erase("scroll_fraction");
  json page_without_pinned = good;
  page_without_pinned["payload"]["tabs"][0].erase("pinned");
  json payload_extra = good;
  payload_extra["payload"]["extra"] = 1;
  // The expiry has to be an unsigned integer by type and not just by value. 2^64-1 passes, while
  // 1e2 equals 100 but is parsed as a floating-point number and is refused.
  struct Case {
    const char* name;
    json value;
    bool ok;
  } cases[] = {
      {"object", good, true},
      {"array of five", as_array, true},
      {"array of four", json::array({good["id"], good["sender"], good["platform"], good["expires_at"]}), false},
      {"array of six", [&] { json a = as_array; a.push_back(1); return a; }(), false},
      {"unknown member skipped", with(good, "note", "x"), true},
      {"missing sender", with(good, "sender", kGone), false},
      {"expires_at 2^64-1", with(good, "expires_at", UINT64_MAX), true},
      {"expires_at -1", with(good, "expires_at", -1), false},
      {"expires_at 1.5", with(good, "expires_at", 1.5), false},
      {"expires_at 1e2", with(good, "expires_at", json::parse("1e2")), false},
      {"page without group and scroll", page_without_optionals, true},
      {"page without pinned", page_without_pinned, false},
      {"hand-off with an extra member", payload_extra, false},
      {"not an object", json("text"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(incoming_from_json(c.value).has_value(), c.ok) << c.name;
}

TEST(StoredRecords, RepeatedMembersFailWherePartsOfTheTextRepeat) {
  // A parsed JSON object holds one value per name, so a repetition can only be noticed while the
  // text is being read. The second text puts it inside an array, to show that nested objects are
  // checked as well.
  for (const char* text : {R"({"id":"a","id":"b"})", R"([{"tab_id":"x","tab_id":"y"}])"})
    EXPECT_FALSE(parse_strict(text)) << text;
}

TEST(StoredRecords, EnvelopeReaderCases) {
  auto a = make_account();
  // A really sealed envelope gives each field its proper form, so a failing row fails because of
  // its edit. The assertion comes next because the result is dereferenced right after it.
  auto e = continuity::seal(a.alice, a.alice_cert, a.bob_cert, a.owner_key(), sample_payload(), kSealedAt, 1, {});
  ASSERT_TRUE(e) << e.error().to_string();
  json good = continuity::envelope_to_json(*e);
  json as_array = json::array({good["header"], good["sender_certificate"], good["enc"], good["ciphertext"], good["signature"]});
  // Despite its look this is a value and not a function: the lambda is called at once with 256.
  // That is one more than 8 bits can hold and would turn into 0 if it were narrowed without a
  // check.
  json cert_version = [&](json v) { json g = good; g["sender_certificate"]["version"] = v; return g; }(256);
  // The reader takes a list of envelopes, so each case wraps its envelope in an array. Unlike the
  // incoming record, an envelope with an unknown member is refused, in its header too. One bad
  // entry fails the list even after a good one.
  struct Case {
    const char* name;
    json list;
    bool ok;
  } cases[] = {
      {"object", json::array({good}), true},
      {"array of five", json::array({as_array}), true},
      {"array of four", json::array({json::array({good["header"], good["sender_certificate"], good["enc"], good["ciphertext"]})}), false},
      {"extra member", json::array({with(good, "x", 1)}), false},
      {"no signature", json::array({with(good, "signature", kGone)}), false},
      {"certificate version 256", json::array({cert_version}), false},
      {"certificate version -1", json::array({[&] { json g = good; g["sender_certificate"]["version"] = -1; return g; }()}), false},
      {"certificate version 1.5", json::array({[&] { json g = good; g["sender_certificate"]["version"] = 1.5; return g; }()}), false},
      {"header sequence 2^64-1", json::array({[&] { json g = good; g["header"]["sequence"] = UINT64_MAX; return g; }()}), true},
      {"header with an extra member", json::array({[&] { json g = good; g["header"]["x"] = 0; return g; }()}), false},
      {"one bad entry fails the list", json::array({good, 5}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(deserialize_envelope(c.list).has_value(), c.ok) << c.name;
}

TEST(StoredRecords, WritersReadBackToTheSameRecords) {
  auto a = make_account();
  auto e = continuity::seal(a.alice, a.alice_cert, a.bob_cert, a.owner_key(), sample_payload(3), kSealedAt, 7, {});
  ASSERT_TRUE(e);
  std::string text;
  append_envelope(text, *e);
  // append_envelope writes a single envelope, while the reader expects a list, hence the array
  // around the parsed text.
  auto back = deserialize_envelope(json::array({json::parse(text)}));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->front(), *e);
  // Written order is the record's own, not the sorted order of a JSON object.
  EXPECT_TRUE(text.starts_with("{\"header\":{\"version\":1,\"message_id\":")) << text;

  auto in = incoming_from_json(valid_incoming());
  ASSERT_TRUE(in);
  // JSON has no way to write infinity. The writer puts null in its place, and the reader takes
  // that as no value, so the text stays readable.
  in->payload.tabs[0].scroll_fraction = std::numeric_limits<double>::infinity();
  std::string itext;
  append_incoming(itext, *in);
  auto again = incoming_from_json(json::parse(itext));
  ASSERT_TRUE(again) << itext;
  EXPECT_FALSE(again->payload.tabs[0].scroll_fraction) << "a non-finite scroll fraction is written as null";
  // The one field that is meant to change is cleared in the original, so the comparison below
  // covers the rest of the record.
  in->payload.tabs[0].scroll_fraction.reset();
  EXPECT_EQ(*again, *in);
}

// ---- pending join requests ----

json valid_pending() {
  // The expiry is 600 seconds ahead, well inside the 720 allowed, so the cases that change another
  // member do not fail on time.
  return json{{"pending_id", *base::random_uuid()},
              {"device", {{"device_id", *base::random_uuid()}, {"platform", "macos"}, {"signing_key", random_key32()},
                          {"encryption_key", random_key32()}}},
              {"expires_at", kSealedAt + 600}};
}

TEST(PendingRequests, CheckCases) {
  json good = valid_pending();
  // Changes one member of the nested device in a copy, while with() does the same for the outer
  // entry.
  auto device = [&](const std::string& k, json v) { json g = good; g["device"][k] = std::move(v); return g; };
  std::string nil = "00000000-0000-0000-0000-000000000000";
  std::string upper = good["pending_id"].get<std::string>();
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // One byte less and one byte more than the required 32, so both sides of the length check are
  // tested.
  std::string key31 = base::base64url_encode(*base::random_bytes(31));
  std::string key33 = base::base64url_encode(*base::random_bytes(33));
  // The expiry must be later than now and at most 720 seconds ahead: 1 and 720 pass, 0 and 721 do
  // not. Values of the wrong type, such as -1 or 1.5, already fail in the reader, but 2^64-1 reads
  // well and fails on the range. Keys are checked before the platform, which the case with both
  // faults fixes.
  struct Case {
    const char* name;
    json entry;
    std::string error;  // empty: accepted; "*": some reader's own text
  } cases[] = {
      {"valid", good, ""},
      {"linux is this build's own name", device("platform", "linux"), ""},
      {"expires now", with(good, "expires_at", kSealedAt), std::string(kInvalidPendingDevice)},
      {"expires in one second", with(good, "expires_at", kSealedAt + 1), ""},
      {"expires in 720 s", with(good, "expires_at", kSealedAt + 720), ""},
      {"expires in 721 s", with(good, "expires_at", kSealedAt + 721), std::string(kInvalidPendingDevice)},
      {"expires 2^64-1", with(good, "expires_at", UINT64_MAX), std::string(kInvalidPendingDevice)},
      {"expires -1", with(good, "expires_at", -1), "*"},
      {"expires 1.5", with(good, "expires_at", 1.5), "*"},
      {"expires 1e2", with(good, "expires_at", json::parse("1e2")), "*"},
      {"platform macOS", device("platform", "macOS"), std::string(kInvalidPendingDevice)},
      {"platform with a space", device("platform", " macos"), std::string(kInvalidPendingDevice)},
      {"upper-case pending id", with(good, "pending_id", upper), std::string(kInvalidDeviceIdentity)},
      {"nil pending id", with(good, "pending_id", nil), std::string(kInvalidDeviceIdentity)},
      {"no UUID at all", with(good, "pending_id", "abc"), "*"},
      {"31-byte key", device("signing_key", key31), std::string(kInvalidDeviceKey)},
      {"33-byte key", device("encryption_key", key33), std::string(kInvalidDeviceKey)},
      {"padded key", device("signing_key", good["device"]["signing_key"].get<std::string>() + "="), "*"},
      {"bad key before bad platform", [&] { json g = device("platform", "x"); g["device"]["signing_key"] = key31; return g; }(),
       std::string(kInvalidDeviceKey)},
      {"a device name", device("name", "Laptop"), "*"},
      {"extra member", with(good, "note", 1), "*"},
      {"missing device", with(good, "device", kGone), "*"},
      {"array form", json::array({good["pending_id"], good["device"], good["expires_at"]}), ""},
      {"short array", json::array({good["pending_id"], good["device"]}), "*"},
      {"long array", json::array({good["pending_id"], good["device"], good["expires_at"], 1}), "*"},
  };
  for (const auto& c : cases) {
    auto st = check_pending_request(c.entry, kSealedAt);
    if (c.error.empty()) {
      // GoogleTest evaluates the streamed text only when the expectation fails, so error() is not
      // called on a success.
      EXPECT_TRUE(st) << c.name << ": " << st.error().to_string();
    } else if (c.error == "*") {
      EXPECT_FALSE(st) << c.name;
    } else {
      // "accepted" stands in for the missing message, so a wrongly accepted entry is reported as a
      // mismatch and error() is not read from a success.
      EXPECT_EQ(st ? std::string("accepted") : st.error().message, c.error) << c.name;
    }
  }
}

TEST(PendingRequests, ReaderTextsNameTheMemberAtFault) {
  json good = valid_pending();
  // The name is searched for with its quotes, so a message that merely contains the word device
  // does not satisfy the check.
  EXPECT_NE(check_pending_request(with(good, "device", kGone), kSealedAt).error().message.find("\"device\""), std::string::npos);
  EXPECT_NE(check_pending_request(with(good, "extra", 1), kSealedAt).error().message.find("\"extra\""), std::string::npos);
}

// ---- invitations ----

json relay_invitation(uint64_t expires_at) {
  // These six members are the complete set. The reading cases show that a seventh member or a
  // missing version is refused.
  return json{{"version", 1}, {"account_id", *base::random_uuid()}, {"owner_signing_key", random_key32()},
              {"invite_id", *base::random_uuid()}, {"invite_token", random_key32()}, {"expires_at", expires_at}};
}

std::string text_of(const json& invite) {
  // Builds the text without the checks of invitation_text, so that expired or malformed
  // invitations can be encoded too and the reader is the one that has to refuse them.
  return std::string(kInvitationPrefix) + base::base64url_encode(continuity::compact_json_text(invite));
}

TEST(Invitations, WrittenTextReadsBackToTheSameValues) {
  json invite = relay_invitation(kSealedAt + 720);
  auto text = invitation_text(invite, kSealedAt);
  ASSERT_TRUE(text);
  // json(*text) wraps the text as a JSON string and does not parse it. The reader expects a string
  // value and asks for a pasted invitation when it gets something else.
  auto read = read_invitation_text(json(*text), kSealedAt);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, *invite_from_json(invite));
  // The writer refuses an expiry equal to now, as the reader does, so an invitation that is
  // already over is never turned into a text.
  EXPECT_FALSE(invitation_text(relay_invitation(kSealedAt), kSealedAt)) << "expires at the current second";
  EXPECT_FALSE(invitation_text(json("x"), kSealedAt));
  EXPECT_FALSE(invitation_text(std::nullopt, kSealedAt));
}

TEST(Invitations, ReadingCases) {
  json invite = relay_invitation(kSealedAt + 600);
  std::string good = text_of(invite);
  std::string rest = good.substr(kInvitationPrefix.size());
  // Stray bits: the last character of a text whose length leaves unused bits, moved to a neighbour.
  std::string stray = good;
  // Unused low bits of the last character are zero in a canonical text, so the next character in
  // the alphabet sets one of them: 'A' stands for 0 and 'B' for 1, 'g' for 32 and 'h' for 33.
  stray.back() = stray.back() == 'A' ? 'B' : static_cast<char>(stray.back() + 1);
  json seventh = invite;
  seventh["note"] = "x";
  json no_version = invite;
  no_version.erase("version");
  json version2 = invite;
  version2["version"] = 2;
  // Only the case of the prefix changes and the encoded part stays valid, so the refusal shows
  // that the prefix is compared exactly.
  std::string upper_prefix = "QUORVEL-CONTINUATION:V1:" + rest;
  // White space is trimmed at both ends, including the ideographic space U+3000, but a line break
  // inside the text is refused. Version 2 gets the same message as a passed expiry. The 720-second
  // limit holds here as well, and 721 counts as expired.
  struct Case {
    const char* name;
    json value;
    std::string error;  // empty: accepted; "*": a reader's own text
  } cases[] = {
      {"valid", good, ""},
      {"white space around", "\n\t " + good + " \u3000\n", ""},
      {"a line break inside", good.substr(0, 40) + "\n" + good.substr(40), "*"},
      {"not a text", json(5), std::string(kPasteInvitation)},
      {"missing", json(), std::string(kPasteInvitation)},
      {"capital prefix", upper_prefix, std::string(kNotAnInvitation)},
      {"shorter than the prefix", "quorvel", std::string(kNotAnInvitation)},
      {"padded", good + "=", "*"},
      {"seventh member", text_of(seventh), "*"},
      {"no version", text_of(no_version), "*"},
      {"version 2", text_of(version2), std::string(kInvitationExpired)},
      {"expires now", text_of(with(invite, "expires_at", kSealedAt)), std::string(kInvitationExpired)},
      {"expires in 720 s", text_of(with(invite, "expires_at", kSealedAt + 720)), ""},
      {"expires in 721 s", text_of(with(invite, "expires_at", kSealedAt + 721)), std::string(kInvitationExpired)},
      {"upper-case account", text_of(with(invite, "account_id", "ABCDEF01-0000-4000-8000-000000000000")),
       std::string(kInvalidDeviceIdentity)},
  };
  for (const auto& c : cases) {
    auto r = read_invitation_text(c.value, kSealedAt);
    if (c.error.empty()) {
      // As in the pending cases, error() is only evaluated when the expectation fails.
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
    } else if (c.error == "*") {
      EXPECT_FALSE(r) << c.name;
    } else {
      EXPECT_EQ(r ? std::string("accepted") : r.error().message, c.error) << c.name;
    }
  }
  // A text whose last character carries stray bits fails in the decoder (unless the change kept it canonical).
  if ((rest.size() % 4) != 0) {
    EXPECT_FALSE(read_invitation_text(json(stray), kSealedAt));
  }
}

TEST(Invitations, LengthIsCheckedBeforeAnythingElse) {
  std::string good = text_of(relay_invitation(kSealedAt + 600));
  // The next line subtracts this size from the limit. Both are unsigned, so a longer text would
  // wrap round to a huge count of spaces.
  ASSERT_LT(good.size(), kMaxInvitationBytes);
  // The padding is trailing white space, which the reader trims, so the invitation itself stays
  // valid and only the total length is tested.
  std::string at_limit = good + std::string(kMaxInvitationBytes - good.size(), ' ');
  EXPECT_TRUE(read_invitation_text(json(at_limit), kSealedAt)) << "2,048 bytes are read";
  // One more space would be trimmed too, yet the text is refused. The length is therefore measured
  // on the text as pasted, before trimming.
  EXPECT_EQ(read_invitation_text(json(at_limit + " "), kSealedAt).error().message, kInvitationTooLong)
      << "2,049 bytes are refused, white space or not";
}

}  // namespace
}  // namespace quorvel::handoff
