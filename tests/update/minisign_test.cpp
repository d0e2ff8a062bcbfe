/*
 * Checks update signatures and key lists against two signers: the minisign tool run as a process,
 * and TestSigner, which builds the same formats with libsodium. A signer's key_line goes through
 * load_update_keys to become the list of keys that verification takes. Files are checked with
 * verify_update_signature on the base64 text, while data in memory needs parse_minisign_text first
 * and then verify_bytes. Failures are compared by their exact message, so rewording an error in
 * the code under test breaks these cases. Tests that create a MinisignTool assert ok() first,
 * because signing needs the key its constructor generates.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "test_support/run_process.h"
#include "test_support/temp_dir.h"
#include "update/signing.h"

namespace quorvel::update {
namespace {

using testing::base64;
using testing::MinisignTool;
using testing::read_text;
using testing::TestSigner;
using testing::write_text;

// A fatal ASSERT cannot be used in a function that returns a value, so a failed load is recorded
// and an empty list returned; the calling test goes on.
std::vector<UpdateKey> keys_of(const std::string& list) {
  auto keys = load_update_keys(list);
  EXPECT_TRUE(keys) << keys.error();
  return keys ? *keys : std::vector<UpdateKey>{};
}

// The trusted comment's line changed after signing.
std::string with_comment(const std::string& signature_text, std::string_view comment) {
  // The decoded text is taken without a check, so signature_text must be valid base64 from a
  // signer that succeeded.
  std::string file = *decode_base64_text(signature_text);
  // 18 is the length of the searched text with its newline, which puts start on the comment's
  // first character. Without that newline the search would match inside "untrusted comment: " on
  // the first line.
  std::size_t start = file.find("\ntrusted comment: ") + 18;
  std::size_t end = file.find('\n', start);
  // The last line, the signature that covers the trusted comment, is kept as it was and so no
  // longer fits the new comment.
  return base64(file.substr(0, start) + std::string(comment) + file.substr(end));
}

TEST(Minisign, FilesSignedByTheMinisignToolCheckAsMinisignSays) {
  MinisignTool tool, other;
  ASSERT_TRUE(tool.ok() && other.ok());
  test::TempDir dir;
  auto file = dir.path() / "archive.tar.gz";
  write_text(file, std::string(200'000, 'q') + "tail");
  // All three signatures are written to the same archive.tar.gz.minisig. Each call returns the
  // contents as text before the next one replaces the file.
  std::string valid = tool.sign(file, "timestamp:1 file:archive.tar.gz");
  std::string legacy = tool.sign(file, "legacy", true);
  std::string by_other = other.sign(file, "other");
  // sign returns an empty string when the tool fails, and unpadded.back() below needs at least one
  // character.
  ASSERT_FALSE(valid.empty() || legacy.empty() || by_other.empty());
  auto keys = keys_of(tool.key_line());
  // The bad padding case needs valid to end in '='. The trusted comment's length affects that, so
  // a comment of another length could leave nothing to strip, and unpadded would then verify.
  std::string unpadded = valid;
  while (unpadded.back() == '=') unpadded.pop_back();

  struct Case {
    const char* name;
    std::string signature;
    std::string expected;  // empty: verifies
  } cases[] = {
      {"valid", valid, ""},
      {"valid with white space around it", "\n  " + valid + " \r\n", ""},
      {"legacy", legacy, "the signature cannot check a file this way"},
      {"another key", by_other, "the signature cannot check a file this way"},
      {"changed trusted comment", with_comment(valid, "timestamp:2 file:archive.tar.gz"), "the signature does not match"},
      {"bad padding", unpadded, "not base64"},
      {"not UTF-8", base64("\xff\xfe signature"), "not text"},
      {"not a signature file", base64("hello\n"), "unreadable signature: fewer than four lines"},
  };
  for (const auto& c : cases) {
    auto result = verify_update_signature(keys, file, c.signature);
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      // Stops before error() is read from a result that holds no error.
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.expected) << c.name;
    }
  }

  // One changed byte anywhere in the file.
  std::string bytes = read_text(file);
  // Flipping the lowest bit turns this 'q' into 'p' and leaves the length alone, so only the
  // content differs.
  bytes[123'456] ^= 1;
  write_text(file, bytes);
  auto changed = verify_update_signature(keys, file, valid);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "the signature does not match");
  // The file on disk is still the changed one, yet the message is about the keys: an empty list is
  // reported ahead of any mismatch.
  EXPECT_EQ(verify_update_signature({}, file, valid).error(), "no update key is trusted");
  EXPECT_EQ(verify_update_signature(keys, dir.path() / "gone", valid).error(), "No such file or directory");
}

// Both signatures get "the signature does not match" here, while the file check answers the same
// two kinds with "the signature cannot check a file this way".
TEST(Minisign, DataChecksRefuseLegacyAndForeignSignaturesAlike) {
  MinisignTool tool, other;
  ASSERT_TRUE(tool.ok() && other.ok());
  test::TempDir dir;
  auto file = dir.path() / "latest.json";
  write_text(file, R"({"version":"1.0.0","platforms":{}})");
  auto keys = keys_of(tool.key_line());
  std::string data = read_text(file);
  // The legacy signature comes from a listed key over these very bytes, so it is refused for its
  // form alone. Both texts must parse, which places the refusal in verify_bytes.
  for (const auto& sig : {tool.sign(file, "legacy", true), other.sign(file, "other")}) {
    auto parsed = parse_minisign_text(sig);
    ASSERT_TRUE(parsed) << parsed.error();
    auto result = verify_bytes(keys, data, *parsed);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the signature does not match");
  }
  auto good = parse_minisign_text(tool.sign(file, "good"));
  ASSERT_TRUE(good);
  EXPECT_TRUE(verify_bytes(keys, data, *good));
  // The second key of the list signs: the first is passed over.
  auto both = keys_of(other.key_line() + "\n" + tool.key_line());
  EXPECT_TRUE(verify_bytes(both, data, *good));
}

// Here the tool judges TestSigner, so that signer is not measured only against the code it helps
// to test.
TEST(Minisign, OurSignerMakesSignaturesTheMinisignToolAccepts) {
  TestSigner signer;
  test::TempDir dir;
  auto file = dir.path() / "data.bin";
  write_text(file, "some installer bytes");
  write_text(dir.path() / "k.pub", signer.public_file());
  // The name matters: without -x, minisign looks for the signature at the file's name plus
  // ".minisig".
  write_text(dir.path() / "data.bin.minisig", signer.signature_file(read_text(file), "made by the test signer"));
  // -H refuses legacy signatures, so passing it means the pre-hashed form is right.
  auto checked = test::run_process("/usr/bin/minisign",
                                   {"-V", "-H", "-p", (dir.path() / "k.pub").string(), "-m", file.string()});
  EXPECT_TRUE(checked.exited(0)) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("made by the test signer"), std::string::npos);
  // Key and data are unchanged, so the legacy form is what makes -H refuse this one.
  write_text(dir.path() / "data.bin.minisig", signer.signature_file(read_text(file), "legacy", true));
  EXPECT_FALSE(test::run_process("/usr/bin/minisign",
                                 {"-V", "-H", "-p", (dir.path() / "k.pub").string(), "-m", file.string()}).exited(0));
}

TEST(Minisign, KeyListLinesAndTheirFailures) {
  MinisignTool tool;
  ASSERT_TRUE(tool.ok());
  TestSigner a, b, c, d, e;
  // The base64 of a whole .pub file, comment line and key line. (Its length varies: minisign writes the key
  // id in the comment without leading zeros.)
  const std::string key = tool.key_line();
  ASSERT_TRUE(read_text(tool.pub()).starts_with("untrusted comment: minisign public key "));
  struct Case {
    const char* name;
    std::string list;
    std::string expected;  // empty: loads
    // Compared only when the list loads; failing cases leave it at 0.
    std::size_t count = 0;
  } cases[] = {
      {"one key", key, "", 1},
      {"comments, blanks and CRLF", "# release keys\r\n\r\n" + key + "\r\n  \n# old\n" + a.key_line() + "\n", "", 2},
      {"four keys", a.key_line() + "\n" + b.key_line() + "\n" + c.key_line() + "\n" + d.key_line(), "", 4},
      {"no key line", "# none yet\n\n   \n", "the built-in update key list is empty"},
      {"nothing", "", "the built-in update key list is empty"},
      {"five keys", a.key_line() + "\n" + b.key_line() + "\n" + c.key_line() + "\n" + d.key_line() + "\n" + e.key_line(),
       "the built-in update key list holds 5 keys, and 4 is the most it may hold"},
      {"five lines counted before any is read", "x\ny\nz\nw\nv", "the built-in update key list holds 5 keys, and 4 is the most it may hold"},
      {"bad line after a comment, a blank and a CRLF line", "# c\r\n\r\n" + key + "\r\nnot base64!\n",
       "line 4 of the built-in update key list: not base64"},
      {"bytes that are not text", key + "\n" + base64("\xc3\x28"), "line 2 of the built-in update key list: not text"},
      {"text that is not a key", base64("untrusted comment: x\nhello\n"),
       "line 1 of the built-in update key list: the update key is unreadable: the key line is not base64"},
      {"a signature's blob as the key", base64("untrusted comment: x\n" + base64(std::string(74, 'E')) + "\n"),
       "line 1 of the built-in update key list: the update key is unreadable: the key line has the wrong length"},
  };
  for (const auto& cs : cases) {
    auto keys = load_update_keys(cs.list);
    if (cs.expected.empty()) {
      ASSERT_TRUE(keys) << cs.name << ": " << keys.error();
      EXPECT_EQ(keys->size(), cs.count) << cs.name;
    } else {
      ASSERT_FALSE(keys) << cs.name;
      EXPECT_EQ(keys.error(), cs.expected) << cs.name;
    }
  }
}

}  // namespace
}  // namespace quorvel::update
