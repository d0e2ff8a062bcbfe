/*
 * Table-driven checks of manifest reading, version parsing and the file names built from a
 * version. Most of the work is done by loops that hand each case's text to one parser and compare
 * success, or the parsed value, with what the case expects. Many manifest cases get their input
 * from with_asset, which wraps one asset in a whole document so that only the asset or the closing
 * members vary. The tests share no state, and each loop streams the case's name or text into the
 * failure message to tell the inputs apart.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "update/download.h"
#include "update/version.h"

namespace quorvel::update {
namespace {

constexpr const char* kAsset = R"({"url":"https://downloads.quorvel.app/q.tar.gz","signature":"c2ln"})";

// Both arguments are pasted in as raw JSON, unescaped and unchecked, so a case can pass a broken
// asset. rest must not be empty, or the comma before it would be left dangling. with_asset("[]")
// gives {"platforms":{"linux-x86_64":[]},"version":"0.2.37"}.
std::string with_asset(std::string asset, std::string rest = R"("version":"0.2.37")") {
  return R"({"platforms":{"linux-x86_64":)" + asset + "}," + rest + "}";
}

TEST(Manifest, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  } cases[] = {
      {"minimal", with_asset(kAsset), true},
      {"white space around it", " \t\r\n" + with_asset(kAsset) + "\n\r\t ", true},
      {"extra members ignored", R"({"platforms":{"linux-x86_64":{"url":"u","signature":"s","notes":1}},"version":"1","extra":[1,{}]})", true},
      {"unknown key given twice", R"({"platforms":{},"version":"1","x":1,"x":2})", true},
      {"platform given twice", R"({"platforms":{"a":{"url":"1","signature":"s"},"a":{"url":"2","signature":"s"}},"version":"1"})", true},
      {"asset version null", with_asset(R"({"version":null,"url":"u","signature":"s"})"), true},
      {"no version", R"({"platforms":{"linux-x86_64":{"version":"0.3.0","url":"u","signature":"s"}}})", false},
      {"no platforms", R"({"version":"1"})", false},
      {"version twice", R"({"platforms":{},"version":"1","version":"2"})", false},
      {"asset url twice", with_asset(R"({"url":"a","url":"b","signature":"s"})"), false},
      {"asset pause as a string", with_asset(R"({"url":"u","signature":"s","pause":"yes"})"), false},
      {"manifest pause null", with_asset(kAsset, R"("version":"1","pause":null)"), false},
      {"signature missing", with_asset(R"({"url":"u"})"), false},
      {"url not a string", with_asset(R"({"url":5,"signature":"s"})"), false},
      {"an asset that is not an object", with_asset("[]"), false},
      {"something after the object", with_asset(kAsset) + " x", false},
      {"two objects", with_asset(kAsset) + with_asset(kAsset), false},
      {"not an object", "[]", false},
      {"not UTF-8", "{\"platforms\":{},\"version\":\"\xff\"}", false},
      {"a byte-order mark before it", "\xEF\xBB\xBF" + with_asset(kAsset), false},
      {"nested 100,000 deep", with_asset(R"({"url":"u","signature":"s","notes":)" + std::string(100'000, '[') +
                                         std::string(100'000, ']') + "}"), false},
  };
  // Repeats are refused for version and url but accepted for unknown keys and platform names. The
  // 100,000 brackets sit in notes, a member that is otherwise ignored, and must still end in an
  // error.
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    EXPECT_EQ(m.has_value(), c.readable) << c.name << (m ? "" : ": " + m.error());
  }
  // The table only shows that a repeated platform name is readable. This shows which entry is
  // kept: the later one, so url is "2".
  auto twice = parse_manifest(R"({"platforms":{"a":{"url":"1","signature":"s"},"a":{"url":"2","signature":"s"}},"version":"1"})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->platforms.at("a").url, "2");
}

// An unusable rollout reads as no share and leaves the manifest readable, unlike a pause of the
// wrong type, which fails the document. 30.0 counts because its value is whole; 0 and 100 lie just
// outside the range.
TEST(Manifest, RolloutCountsOnlyAsAWholeShareFromOneTo99) {
  struct Case {
    const char* value;
    std::optional<int> share;
  } cases[] = {{"1", 1}, {"30", 30}, {"99", 99}, {"30.0", 30}, {"0", std::nullopt}, {"100", std::nullopt},
               {"-5", std::nullopt}, {"50.5", std::nullopt}, {"null", std::nullopt}, {"\"30\"", std::nullopt},
               {"[30]", std::nullopt}, {"true", std::nullopt}};
  for (const auto& c : cases) {
    auto m = parse_manifest(with_asset(std::string(R"({"url":"u","signature":"s","rollout":)") + c.value + "}"));
    ASSERT_TRUE(m) << c.value;
    EXPECT_EQ(m->platforms.at("linux-x86_64").rollout, c.share) << c.value;
  }
}

// Parts compare as numbers from the left: 0.10.0 is newer than 0.2.36 because 10 is more than 2,
// though as text it would sort first.
TEST(Version, ParsingAndOrder) {
  const Version running = *parse_version("0.2.36");
  struct Case {
    const char* text;
    std::optional<bool> newer;  // none: no version
  } cases[] = {
      {"0.2.37", true}, {"0.10.0", true}, {"0.2.36", false}, {"0.2.35", false}, {"1.0.0", true},
      {"v0.2.37", true}, {"vv0.2.37", true}, {" 0.2.37\n", true}, {"+0.+2.+37", true},
      {"0.3", std::nullopt}, {"0.2.37.1", std::nullopt}, {"0..37", std::nullopt}, {"0.2.37-beta", std::nullopt},
      {"0.2.x", std::nullopt}, {"18446744073709551616.0.0", std::nullopt}, {"", std::nullopt}, {"0.2.-1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = parse_version(c.text);
    // A mismatch ends the test here, so *c.newer below is read only when the case has a value.
    ASSERT_EQ(v.has_value(), c.newer.has_value()) << c.text;
    if (v) {
      EXPECT_EQ(*v > running, *c.newer) << c.text;
    }
  }
  // The largest major number that fits, one below the value the table refuses, so the limit is
  // pinned from both sides.
  EXPECT_EQ(parse_version("18446744073709551615.0.0")->major, UINT64_MAX);
}

// Stricter than parse_version, which accepts "v0.2.37" and " 0.2.37". The text becomes part of a
// file name, so a slash must not get into it.
TEST(Version, ArchiveNamesTakeOnlyDigitsAndDots) {
  EXPECT_EQ(*installer_archive_name("0.2.37"), "Quorvel-0.2.37.app.tar.gz");
  for (const char* bad : {"", "v0.2.37", "0.2.37-rc1", "0.2.37/../x", " 0.2.37"})
    EXPECT_EQ(installer_archive_name(bad).error(), "the new version number is unreadable") << bad;
  // Only the last extension is replaced, .gz by .part; the directory and the dots in the version
  // stay.
  EXPECT_EQ(partial_download_path("/d/Quorvel-1.2.3.app.tar.gz"), "/d/Quorvel-1.2.3.app.tar.part");
}

}  // namespace
}  // namespace quorvel::update
