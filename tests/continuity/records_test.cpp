// Wire records: the byte-exact compact hand-off text, the JSON values, the strict readers of both forms and
// the identifier and key decoders.
#include "continuity/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"
#include "continuity/handoff.h"
#include "continuity/json_read.h"
#include "continuity/json_text.h"

namespace qc = quorvel::continuity;
using quorvel::base::json;

namespace {

constexpr const char* kId1 = "0b7c5c3e-8f0a-4e54-9d6e-1f2a3b4c5d6e";
constexpr const char* kId2 = "6a1e3d2c-4b5a-4f69-8e7d-0c1b2a394857";

qc::Handoff one_page() {
  qc::Handoff h;
  h.instance_id = kId1;
  h.instance_name = "Work";
  qc::Page p;
  p.tab_id = kId2;
  p.url = "https://example.org/";
  p.title = "Example";
  h.tabs.push_back(p);
  return h;
}

json parse(std::string_view text) { return json::parse(text); }

}  // namespace

TEST(HandoffText, WritesDeclaredOrderWithNullsAndNoSpaces) {
  EXPECT_EQ(
      qc::handoff_to_json_text(one_page()),
      std::string(R"({"version":1,"instance_id":")") + kId1 + R"(","instance_name":"Work","tabs":[{"tab_id":")" + kId2 +
          R"(","url":"https://example.org/","title":"Example","pinned":false,"group":null,"scroll_fraction":null}],"selected_tab":null})");
}

TEST(HandoffText, NumbersAndEscapes) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{1.0, "1.0"},
               {0.0, "0.0"},
               {0.25, "0.25"},
               {-0.0, "-0.0"},
               {0.1, "0.1"},
               {1e-7, "1e-7"},
               {0.00001, "0.00001"},
               {1.5e-7, "1.5e-7"},
               {123456.0, "123456.0"},
               {1e21, "1e21"},
               {1e16, "1e16"},
               {1e15, "1000000000000000.0"},
               {1.0000000000000002, "1.0000000000000002"}};
  for (const auto& c : cases) {
    std::string out;
    qc::append_json_double(out, c.value);
    EXPECT_EQ(out, c.text) << c.text;
    // The text reads back as the same value.
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.value) << c.text;
  }
  std::string nan_text;
  qc::append_json_double(nan_text, std::nan(""));
  EXPECT_EQ(nan_text, "null");

  auto h = one_page();
  h.tabs[0].title = "a\t\"b\"\\/\x7f\x01\b\f\n\r";
  h.tabs[0].group = "日本語";
  h.tabs[0].scroll_fraction = 1.0;
  h.tabs[0].pinned = true;
  const std::string text = qc::handoff_to_json_text(h);
  EXPECT_NE(text.find(R"("title":"a\t\"b\"\\/)"
                      "\x7f"
                      R"(\u0001\b\f\n\r")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("pinned":true,"group":"日本語","scroll_fraction":1.0})"), std::string::npos) << text;
  h.tabs[0].scroll_fraction = std::numeric_limits<double>::infinity();
  EXPECT_NE(qc::handoff_to_json_text(h).find(R"("scroll_fraction":null)"), std::string::npos);
}

TEST(HandoffText, RoundTrips) {
  auto h = one_page();
  h.selected_tab = kId2;
  h.tabs[0].group = "G";
  h.tabs[0].scroll_fraction = 0.3;
  h.tabs.push_back(h.tabs[0]);
  h.tabs[1].title = "ü\u2028";
  h.tabs[1].scroll_fraction = std::nan("");
  auto back = qc::handoff_from_json_text(qc::handoff_to_json_text(h));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  h.tabs[1].scroll_fraction.reset();  // a non-finite value comes back absent
  EXPECT_EQ(*back, h);
}

TEST(HandoffValue, KeysInByteOrder) {
  auto h = one_page();
  h.tabs[0].scroll_fraction = std::nan("");
  EXPECT_EQ(
      qc::compact_json_text(qc::handoff_to_json(h)),
      std::string(R"({"instance_id":")") + kId1 +
          R"(","instance_name":"Work","selected_tab":null,"tabs":[{"group":null,"pinned":false,"scroll_fraction":null,"tab_id":")" +
          kId2 + R"(","title":"Example","url":"https://example.org/"}],"version":1})");
}

TEST(HandoffRead, AcceptsAndRefuses) {
  const std::string page = std::string(R"({"tab_id":"t","url":"u","title":"x","pinned":false})");
  auto doc = [&](std::string tabs, std::string extra = "") {
    return R"({"version":1,"instance_id":"i","instance_name":"n","tabs":)" + tabs + extra + "}";
  };
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {doc("[" + page + "]"), true},
      {" \t\r\n" + doc("[" + page + "]") + " \n", true},
      {doc("[]"), true},  // validation refuses it later
      {R"({"version":2,"instance_id":"i","instance_name":"n","tabs":[]})", true},
      {R"({"version":0,"instance_id":"i","instance_name":"n","tabs":[]})", true},
      {R"({"version":256,"instance_id":"i","instance_name":"n","tabs":[]})", false},
      {R"({"version":-1,"instance_id":"i","instance_name":"n","tabs":[]})", false},
      {R"({"version":1.0,"instance_id":"i","instance_name":"n","tabs":[]})", false},
      {R"({"version":1e0,"instance_id":"i","instance_name":"n","tabs":[]})", false},
      {R"({"version":"1","instance_id":"i","instance_name":"n","tabs":[]})", false},
      {doc("[]", R"(,"extra":1)"), false},                      // sixth member
      {doc("[]", R"(,"version":1)"), false},                    // repeated member
      {R"({"version":1,"instance_id":"i","tabs":[]})", false},  // missing instance_name
      {doc("[]", R"(,"selected_tab":null)"), true},
      {doc("[]", R"(,"selected_tab":5)"), false},
      {doc(R"([{"tab_id":"t","url":"u","title":"x"}])"), false},  // no pinned
      {doc(R"([{"tab_id":"t","url":"u","url":"v","title":"x","pinned":true}])"), false},
      {doc(R"([{"tab_id":"t","url":"u","title":"x","pinned":1}])"), false},
      {doc(R"([{"tab_id":"t","url":"u","title":"x","pinned":true,"scroll_fraction":"0.5"}])"), false},
      {doc(R"([{"tab_id":"t","url":"u","title":"x","pinned":true,"group":7}])"), false},
      {doc(R"([["t","u","x",true,null,0.5]])"), true},
      {doc(R"([["t","u","x",true,null]])"), false},
      {R"([1,"i","n",[],null])", true},
      {R"([1,"i","n",[]])", false},
      {R"([1,"i","n",[],null,null])", false},
      {doc("[" + page + "]") + "x", false},
      {doc("[" + page + ",]"), false},
      {doc("[" + page + "]", ","), false},
      {"\xEF\xBB\xBF" + doc("[]"), false},                // byte order mark
      {doc("[]", R"(,"selected_tab":"\ud800")"), false},  // lone surrogate
      {doc("[]", ",\"selected_tab\":\"\xff\""), false},   // not UTF-8
      {"null", false},
      {"\"text\"", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = qc::handoff_from_json_text(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
  }
}

TEST(HandoffRead, FieldValues) {
  auto r = qc::handoff_from_json_text(
      R"({"tabs":[{"tab_id":"t","url":"u","title":"x","pinned":true,"scroll_fraction":1},["a","b","c",false,"g",null]],"version":2,"instance_name":"n","instance_id":"i"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->version, 2);
  EXPECT_FALSE(r->selected_tab.has_value());
  ASSERT_EQ(r->tabs.size(), 2u);
  EXPECT_FALSE(r->tabs[0].group.has_value());
  ASSERT_TRUE(r->tabs[0].scroll_fraction.has_value());
  EXPECT_EQ(*r->tabs[0].scroll_fraction, 1.0);
  EXPECT_EQ(r->tabs[1].group, std::optional<std::string>("g"));
  EXPECT_FALSE(r->tabs[1].scroll_fraction.has_value());
  EXPECT_TRUE(qc::pages_from_json(parse("[]")).has_value());
  EXPECT_FALSE(qc::pages_from_json(parse("{}")).has_value());
}

TEST(Decoders, IdentityForms) {
  EXPECT_TRUE(qc::decode_identity(kId1).has_value());
  struct Case {
    std::string text;
    std::string_view message;
  } cases[] = {
      {"00000000-0000-0000-0000-000000000000", qc::kNoncanonicalIdentity},
      {"0B7C5C3E-8F0A-4E54-9D6E-1F2A3B4C5D6E", qc::kNoncanonicalIdentity},
      {"0b7c5c3e8f0a4e549d6e1f2a3b4c5d6e", qc::kNoncanonicalIdentity},
      {"{0b7c5c3e-8f0a-4e54-9d6e-1f2a3b4c5d6e}", qc::kNoncanonicalIdentity},
      {"urn:uuid:0b7c5c3e-8f0a-4e54-9d6e-1f2a3b4c5d6e", qc::kNoncanonicalIdentity},
      {"device", qc::kInvalidIdentity},
      {"", qc::kInvalidIdentity},
      {"0b7c5c3e-8f0a-4e54-9d6e-1f2a3b4c5d6g", qc::kInvalidIdentity},
      {"0b7c5c3e-8f0a4-e54-9d6e-1f2a3b4c5d6e", qc::kInvalidIdentity},
  };
  for (const auto& c : cases) {
    auto r = qc::decode_identity(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(Decoders, KeyTexts) {
  const std::string k32(43, 'A');  // 32 zero bytes
  const std::string k64(86, 'A');
  EXPECT_TRUE(qc::decode_key32(k32).has_value());
  EXPECT_TRUE(qc::decode_key64(k64).has_value());
  struct Case {
    std::string text;
    bool wide;
    std::string_view message;
  } cases[] = {
      {k32 + "=", false, qc::kInvalidKeyEncoding},
      {std::string(42, 'A') + "+", false, qc::kInvalidKeyEncoding},
      {std::string(42, 'A') + "/", false, qc::kInvalidKeyEncoding},
      {std::string(41, 'A'), false, qc::kInvalidKeyEncoding},        // 1 modulo 4
      {std::string(42, 'A') + "B", false, qc::kInvalidKeyEncoding},  // unused bits set
      {std::string(42, 'A') + " ", false, qc::kInvalidKeyEncoding},
      {k64, false, qc::kInvalidKeyLength},
      {std::string(22, 'A'), false, qc::kInvalidKeyLength},
      {"", false, qc::kInvalidKeyLength},
      {k32, true, qc::kInvalidKeyLength},
      // Of another length than the key's, a text is judged by its form alone, with the same sentences.
      {std::string(45, 'A'), false, qc::kInvalidKeyEncoding},        // 1 modulo 4
      {std::string(46, 'A') + "B", false, qc::kInvalidKeyEncoding},  // 3 modulo 4, unused bits set
      {std::string(46, 'A') + "E", false, qc::kInvalidKeyLength},
      {std::string(45, 'A') + "B", false, qc::kInvalidKeyEncoding},  // 2 modulo 4, unused bits set
      {std::string(45, 'A') + "Q", false, qc::kInvalidKeyLength},
      {std::string(85, 'A') + "+", false, qc::kInvalidKeyEncoding},
      {std::string(64 << 20, 'A'), false, qc::kInvalidKeyLength},
      {std::string(64 << 20, 'A') + "=", true, qc::kInvalidKeyEncoding},
  };
  for (const auto& c : cases) {
    auto msg = c.wide ? (qc::decode_key64(c.text) ? "" : qc::decode_key64(c.text).error().message)
                      : (qc::decode_key32(c.text) ? "" : qc::decode_key32(c.text).error().message);
    EXPECT_EQ(msg, c.message) << c.text.substr(0, 100) << " (" << c.text.size() << " characters)";
  }
}

namespace {

json certificate_object() {
  return {{"version", 1},          {"account_id", "a"}, {"device_id", "d"}, {"signing_key", "s"},
          {"encryption_key", "e"}, {"issued_at", 1},    {"expires_at", 2},  {"owner_signature", "o"}};
}

json header_array() { return json::array({1, "m", "a", "s", "r", 1, 2, 3}); }

}  // namespace

TEST(RecordRead, ObjectAndArrayForms) {
  json env = json::array({header_array(), certificate_object(), "enc", "ct", "sig"});
  auto e = qc::envelope_param(json{{"envelope", env}});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->header.sequence, 3u);
  EXPECT_EQ(e->sender_certificate.owner_signature, "o");
  EXPECT_EQ(e->ciphertext, "ct");
  // The same envelope written out and read back from its object form.
  auto again = qc::envelope_param(json{{"envelope", qc::envelope_to_json(*e)}});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *e);

  auto reads = [](json v) { return qc::certificate_from_json(v).has_value(); };
  json c = certificate_object();
  EXPECT_TRUE(reads(c));
  c["version"] = 0;
  EXPECT_TRUE(reads(c));
  c["version"] = 2;
  EXPECT_TRUE(reads(c));
  for (json bad : {json(256), json(-1), json(1.0), json("1"), json(nullptr)}) {
    c["version"] = bad;
    EXPECT_FALSE(reads(c)) << bad.dump();
  }
  c = certificate_object();
  c["issued_at"] = json::parse("18446744073709551615");
  EXPECT_TRUE(reads(c));
  for (const char* bad : {"1e9", "18446744073709551616", "-1", "1.5"}) {
    c["issued_at"] = json::parse(bad);
    EXPECT_FALSE(reads(c)) << bad;
  }
  c = certificate_object();
  c["signing_key"] = 5;
  EXPECT_FALSE(reads(c));
  c = certificate_object();
  c["extra"] = "x";
  EXPECT_FALSE(reads(c));
  c = certificate_object();
  c.erase("owner_signature");
  EXPECT_FALSE(reads(c));
  EXPECT_FALSE(reads(json::array({1, "a", "d", "s", "e", 1, 2})));
  EXPECT_FALSE(reads(json("text")));

  auto header = qc::header_from_json(header_array());
  ASSERT_TRUE(header.has_value());
  json created_exp = header_array();
  created_exp[5] = json::parse("1e9");
  EXPECT_FALSE(qc::header_from_json(created_exp).has_value());
}

TEST(RecordRead, RequestMembers) {
  auto msg = [](auto r) { return r ? std::string() : r.error().message; };
  EXPECT_EQ(msg(qc::keys_param(json::object())), "Missing keys");
  EXPECT_EQ(msg(qc::keys_param(json::array({1}))), "Missing keys");
  EXPECT_EQ(msg(qc::envelope_param(json{{"envelope", nullptr}})), "Invalid envelope");
  json env = {{"header", header_array()},
              {"sender_certificate", certificate_object()},
              {"enc", "e"},
              {"ciphertext", "c"},
              {"signature", "s"}};
  EXPECT_EQ(msg(qc::envelope_param(json{{"envelope", env}})), "");
  json sixth = env;
  sixth["x"] = 1;
  EXPECT_EQ(msg(qc::envelope_param(json{{"envelope", sixth}})), "Invalid envelope");
  json no_sig = env;
  no_sig.erase("signature");
  EXPECT_EQ(msg(qc::envelope_param(json{{"envelope", no_sig}})), "Invalid envelope");
  EXPECT_EQ(msg(qc::envelope_param(
                json{{"envelope", json::array({header_array(), certificate_object(), "e", "c", "s", "x"})}})),
            "Invalid envelope");

  qc::DeviceKeys k;
  k.device_id = kId1;
  k.signing_secret = "ss";
  k.encryption_secret = "es";
  k.signing_key = "sk";
  k.encryption_key = "ek";
  json written = qc::device_keys_to_json(k);
  EXPECT_EQ(written.dump(),
            std::string(R"({"device_id":")") + kId1 +
                R"(","encryption_key":"ek","encryption_secret":"es","signing_key":"sk","signing_secret":"ss"})");
  auto back = qc::keys_param(json{{"keys", written}});
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, k);
  EXPECT_EQ(
      qc::certificate_to_json(*qc::certificate_from_json(certificate_object())).dump(),
      R"({"account_id":"a","device_id":"d","encryption_key":"e","expires_at":2,"issued_at":1,"owner_signature":"o","signing_key":"s","version":1})");
}

TEST(Secrets, DeviceKeysAndRequestsAreZeroed) {
  std::string s(100, 'x');
  const char* data = s.data();
  std::size_t cap = s.capacity();
  qc::wipe(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.data(), data);  // same buffer, now zeros
  for (std::size_t i = 0; i < cap; ++i) ASSERT_EQ(data[i], 0);

  qc::DeviceKeys k;
  k.signing_secret = std::string(43, 'S');
  qc::DeviceKeys other;
  other = k;
  k.clear();
  EXPECT_TRUE(k.signing_secret.empty());
  EXPECT_EQ(other.signing_secret, std::string(43, 'S'));

  json request = {{"keys", {{"signing_secret", std::string(60, 'k')}}}, {"list", {std::string(40, 'z')}}};
  qc::wipe_json(request);
  EXPECT_TRUE(request.is_null());
}
