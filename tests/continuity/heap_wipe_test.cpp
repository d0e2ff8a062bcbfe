// No plaintext or secret outlives its use in the heap: every block the library gives back while it seals,
// opens, validates or judges an address is searched for the page texts and key texts it handled (support/
// heap_scanner.h). A copy the library made and did not wipe shows up as a hit.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "continuity/dispatch.h"
#include "continuity/handoff.h"
#include "continuity/identity.h"
#include "continuity/json_read.h"
#include "continuity/privacy.h"
#include "continuity/records.h"
#include "continuity/sealing.h"
#include "continuity/validate.h"
#include "fixture_account.h"
#include "support/heap_scanner.h"

namespace qc = quorvel::continuity;
using qc::test::HeapWatch;
using qc::test::kNow;
using quorvel::base::json;

namespace {

// Markers that appear only in the payload's texts: host, path, query and fragment of each address, title
// and group. Every copy of an address holds at least one of them.
const std::vector<std::string> kPageMarkers = {"qzhostmark", "qzpathmark", "qzquerymark", "qzfragmark",
                                               "qztitlemark", "qzgroupmark"};

qc::Handoff marked_payload(std::size_t pages) {
  qc::Handoff h = qc::test::sample_payload(pages);
  for (std::size_t i = 0; i < h.tabs.size(); ++i) {
    qc::Page& p = h.tabs[i];
    const std::string n = std::to_string(i);
    // Upper case and an escape-worthy character, so normalising and escaping make copies of their own.
    p.url = "https://Docs.QZHOSTMARK-" + n + ".org/qzpathmark/" + n + "/%C3%A9t%C3%A9?qzquerymark-of-a-long-name=" + n +
            "&lang=de#qzfragmark-" + n;
    p.title = "A \"quoted\" title qztitlemark " + n + " \xE2\x80\x93 caf\xC3\xA9";
    p.group = "qzgroupmark";
  }
  return h;
}

// What to look for: each marker without its first two letters (moving a short string zeroes only its first
// byte, and what follows is still a copy), in lower and upper case.
std::vector<std::string> lower_and_upper(const std::vector<std::string>& markers) {
  std::vector<std::string> out;
  for (const std::string& m : markers) out.push_back(m.substr(2));
  for (const std::string& m : std::vector<std::string>(out)) {
    std::string up = m;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.push_back(up);
  }
  return out;
}

}  // namespace

// The watch itself: a string released without wiping is found; one wiped first is not.
TEST(HeapWipe, TheWatchSeesAnUnwipedBlock) {
  auto* plain = new std::string(std::string(40, 'a') + "qzcontrolmark");
  auto* wiped = new std::string(std::string(40, 'b') + "qzcontrolmark");
  HeapWatch watch({"qzcontrolmark"});
  qc::wipe(*wiped);
  delete wiped;
  EXPECT_EQ(watch.stop(), 0u);
  HeapWatch again({"qzcontrolmark"});
  delete plain;
  EXPECT_EQ(again.stop(), 1u);
}

TEST(HeapWipe, DeviceKeysWipeTheirTextsWhenTheyGo) {
  auto keys = std::make_unique<qc::DeviceKeys>();
  keys->device_id = std::string(40, 'd') + "qzkeymark-id";
  keys->signing_secret = std::string(40, 's') + "qzkeymark-signing";
  keys->encryption_secret = std::string(40, 'e') + "qzkeymark-encryption";
  keys->signing_key = std::string(40, 'k') + "qzkeymark-public";
  keys->encryption_key = std::string(40, 'x') + "qzkeymark-x25519";
  HeapWatch watch({"qzkeymark"});
  keys.reset();
  EXPECT_GE(watch.blocks_seen(), 5u);
  EXPECT_EQ(watch.stop(), 0u);
}

TEST(HeapWipe, WipeJsonZeroesEveryStringValue) {
  auto request = std::make_unique<json>(json{
      {"keys", {{"signing_secret", std::string(50, 's') + "qzjsonmark-1"}}},
      {"list", {std::string(50, 'l') + "qzjsonmark-2", {{"deep", {std::string(50, 'x') + "qzjsonmark-3"}}}}},
      {"short", "qzjsonmark4"}});
  HeapWatch watch({"qzjsonmark"});
  qc::wipe_json(*request);
  EXPECT_TRUE(request->is_null());
  request.reset();
  EXPECT_EQ(watch.stop(), 0u);
}

TEST(HeapWipe, SealOpenAndValidateLeaveNoPlaintext) {
  const qc::test::Account a = qc::test::make_account();
  const qc::Handoff payload = marked_payload(40);
  ASSERT_TRUE(qc::validate_payload(payload).has_value());
  const auto needles = lower_and_upper(kPageMarkers);

  {
    HeapWatch watch(needles);
    auto r = qc::validate_payload(payload);
    EXPECT_EQ(watch.stop(), 0u) << "validate_payload";
    ASSERT_TRUE(r.has_value());
  }

  std::optional<qc::Envelope> envelope;
  {
    HeapWatch watch(needles);
    auto sealed = qc::seal(a.alice, a.alice_cert, a.bob_cert, a.owner_key(), payload, kNow, 1, {});
    EXPECT_EQ(watch.stop(), 0u) << "seal";
    ASSERT_TRUE(sealed.has_value());
    envelope = std::move(*sealed);
  }

  {
    HeapWatch watch(needles);
    auto opened = qc::open(a.bob, a.owner_key(), a.account_id, *envelope, kNow, {}, {}, 0);
    EXPECT_EQ(watch.stop(), 0u) << "open";
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, payload);
  }

  // Through the JSON calls: the request is consumed and zeroed, the records read from it are the library's
  // own and go zeroed too; only the answer, which is the caller's, holds the payload.
  json open_request = {{"op", "open"},
                       {"keys", qc::device_keys_to_json(a.bob)},
                       {"owner_key", a.owner_key()},
                       {"account_id", a.account_id},
                       {"envelope", qc::envelope_to_json(*envelope)},
                       {"now", kNow}};
  json seal_request = {{"op", "seal"},
                       {"keys", qc::device_keys_to_json(a.alice)},
                       {"certificate", qc::certificate_to_json(a.alice_cert)},
                       {"recipient_certificate", qc::certificate_to_json(a.bob_cert)},
                       {"owner_key", a.owner_key()},
                       {"payload", qc::handoff_to_json(payload)},
                       {"now", kNow},
                       {"sequence", 2}};
  json validate_request = {{"op", "validate_payload"}, {"payload", qc::handoff_to_json(payload)}};
  for (json* request : {&open_request, &seal_request, &validate_request}) {
    const std::string op = (*request)["op"];
    HeapWatch watch(needles);
    json answer = qc::dispatch(std::move(*request));
    EXPECT_EQ(watch.stop(), 0u) << op;
    EXPECT_EQ(answer["ok"], true) << op << ": " << answer.dump();
  }
}

TEST(HeapWipe, RefusalsLeaveNoPlaintextEither) {
  const qc::test::Account a = qc::test::make_account();
  const auto needles = lower_and_upper(kPageMarkers);
  // The last page's address is refused after every other rule has run on every page.
  qc::Handoff payload = marked_payload(12);
  payload.tabs.back().url = "https://accounts.google.com/qzpathmark?qzquerymark=1";
  // A payload member whose last page does not read.
  json unreadable = {{"op", "validate_payload"}, {"payload", qc::handoff_to_json(marked_payload(12))}};
  unreadable["payload"]["tabs"][11]["pinned"] = "yes";
  HeapWatch watch(needles);
  auto sealed = qc::seal(a.alice, a.alice_cert, a.bob_cert, a.owner_key(), payload, kNow, 1, {});
  EXPECT_FALSE(sealed.has_value());
  json answer = qc::dispatch(std::move(unreadable));
  EXPECT_EQ(answer["ok"], false);
  for (const char* url : {"https://qzhostmark.org/login?qzquerymark=1", "https://qzhostmark.org/a?token=qzquerymark",
                          "https://qzhostmark.org/qzpathmark#access_token=qzfragmark",
                          "https://QZHOSTMARK.org/qzpathmark/%FF"}) {
    EXPECT_FALSE(qc::privacy::validate_url(url).has_value()) << url;
  }
  EXPECT_EQ(watch.stop(), 0u);
}

TEST(HeapWipe, AcceptedAddressLeavesOnlyTheAnswer) {
  const auto needles = lower_and_upper(kPageMarkers);
  const std::string url = "https://Docs.QZHOSTMARK.org/qzpathmark/%C3%A9?qzquerymark=1#qzfragmark";
  HeapWatch watch(needles);
  auto normalised = qc::privacy::validate_url(url);
  EXPECT_EQ(watch.stop(), 0u);
  ASSERT_TRUE(normalised.has_value()) << normalised.error().message;
  EXPECT_EQ(*normalised, "https://docs.qzhostmark.org/qzpathmark/%C3%A9?qzquerymark=1#qzfragmark");
}

// A host beyond ASCII goes through IDNA processing in the URL parser.
TEST(HeapWipe, InternationalHostLeavesOnlyTheAnswer) {
  const auto needles = lower_and_upper(kPageMarkers);
  const std::string url = "https://qzhostmark-z\xC3\xBCrich.org/qzpathmark-long-enough-for-the-heap";
  HeapWatch watch(needles);
  auto normalised = qc::privacy::validate_url(url);
  EXPECT_EQ(watch.stop(), 0u);
  ASSERT_TRUE(normalised.has_value()) << normalised.error().message;
  EXPECT_TRUE(normalised->starts_with("https://xn--qzhostmark-zrich-")) << *normalised;
}

// Reading the plaintext: a text of many pages makes the page list grow, and a text that fails to read
// leaves nothing of what it read so far.
TEST(HeapWipe, ReadingPlaintextLeavesOnlyTheRecord) {
  qc::Handoff many = marked_payload(64);
  for (std::size_t i = 0; i < 36; ++i) many.tabs.push_back(many.tabs[i]);
  for (qc::Page& p : many.tabs) p.group = "qzgroupmark";  // short: kept inside the page, moved with it
  const std::string text = qc::handoff_to_json_text(many);
  const std::string broken = text.substr(0, text.size() - 2);
  const auto needles = lower_and_upper(kPageMarkers);
  HeapWatch watch(needles);
  auto read = qc::handoff_from_json_text(text);
  auto refused = qc::handoff_from_json_text(broken);
  EXPECT_EQ(watch.stop(), 0u);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->tabs.size(), 100u);
  EXPECT_FALSE(refused.has_value());
}
