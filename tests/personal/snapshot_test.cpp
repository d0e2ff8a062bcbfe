// The encrypted snapshot file: the key derivation and the cipher against values made elsewhere, a file
// sealed with a fixed salt and nonce kept byte for byte, the strict reader and the limits, every refusal of
// opening, and a writer that never replaces a file.
#include "personal/snapshot_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/random.h"
#include "support/sync_random_hook.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace quorvel::personal {
namespace {

namespace fs = std::filesystem;

// Takes two digits at a time, so "8f" becomes 143. A single digit left at the end is dropped, and
// text that is not hex makes stoi throw.
std::vector<uint8_t> unhex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string snapshot_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> bytes_of(const fs::path& p) {
  std::string s = snapshot_bytes(p);
  return {s.begin(), s.end()};
}

// The length comes from the span, so zero bytes inside the data are written like the others.
void write_bytes(const fs::path& p, std::span<const uint8_t> bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

fs::path fixture(std::string_view name) { return fs::path(QUORVEL_FIXTURES) / "personal" / name; }

// A fixed stream of "random" bytes: a printable salt, then the nonce 0x10..0x27, then 0x40, 0x41, ...
std::atomic<std::size_t> g_drawn{0};
// Must be 16 characters, since fixed_source indexes it with positions 0 to 15.
constexpr std::string_view kFixedSalt = "quorvelsyncsalt1";
// What comes out depends on how many bytes were drawn before, not on the call. A test therefore
// sets g_drawn first: 0 to get the salt and then the nonce, 40 to start at 0x40.
bool fixed_source(std::span<uint8_t> out) {
  for (uint8_t& b : out) {
    std::size_t i = g_drawn++;
    // Positions 16 to 39 give their own value, 0x10 to 0x27. From 40 on the values run from 0x40
    // to 0x7F and start again, so position 104 gives 0x40 once more.
    b = i < 16 ? static_cast<uint8_t>(kFixedSalt[i]) : static_cast<uint8_t>(i < 40 ? i : 0x40 + (i - 40) % 64);
  }
  return true;
}
// Each draw looks the same, so drawing again can never lead to a different name.
bool same_bytes_source(std::span<uint8_t> out) {
  std::memset(out.data(), 7, out.size());
  return true;
}
// Reports failure and leaves the buffer untouched.
bool failing_source(std::span<uint8_t>) { return false; }

// The salt must hold at least 16 bytes, because the fixed-size span is built from its pointer
// without looking at its length.
std::string hex_key(std::string_view pass, std::string_view salt) {
  SnapshotKey key;
  std::span<const uint8_t, kSnapshotSaltBytes> s(reinterpret_cast<const uint8_t*>(salt.data()), kSnapshotSaltBytes);
  auto st = derive_snapshot_key(pass, s, key);
  EXPECT_TRUE(st.has_value());
  return base::hex_encode(key.bytes);
}

TEST(SnapshotCrypto, KeyDerivationMatchesTheArgon2Tool) {
  // Expected keys from Debian's reference tool:
  //   printf %s PASS | argon2 SALT -id -t 2 -k 19456 -p 1 -l 32 -r
  struct Case {
    std::string pass, salt, key;
  };
  const std::vector<Case> cases = {
      {"correct horse battery staple", "quorvelsyncsalt1", "8f8af6a9cdb66330dcd5ba6567c53be438f50f43b7346956a4ede9cf95add4b2"},
      {"P\u00e4ssw\u00f6rd \u00fcn\u00efcode \U0001F511", "salt-with-16byte", "6b701b0f06d0b897d07e26945e1da8ae163438b28cc64085b6f8594a575d3619"},
  };
  // The tool is optional. The pinned keys are checked on each machine, and where the tool is
  // installed it confirms the pinned keys as well.
  const bool tool = std::system("command -v argon2 >/dev/null 2>&1") == 0;
  for (const Case& c : cases) {
    EXPECT_EQ(hex_key(c.pass, c.salt), c.key) << c.pass;
    if (!tool) continue;
    test::ProcessOptions o;
    // The passphrase goes in without a newline, as with printf %s; a newline would count as part
    // of it and give another key.
    o.stdin_text = c.pass;
    auto r = test::run_process("argon2", {c.salt, "-id", "-t", "2", "-k", "19456", "-p", "1", "-l", "32", "-r"}, o);
    ASSERT_TRUE(r.exited(0)) << r.err;
    // The 32 key bytes are 64 hex digits, and cutting there leaves out the line end that the tool
    // prints.
    EXPECT_EQ(r.out.substr(0, 64), c.key) << "the pinned key no longer matches the tool";
  }
  // Passphrases are taken byte for byte: a trailing blank is a different key.
  EXPECT_NE(hex_key("correct horse battery staple ", "quorvelsyncsalt1"), cases[0].key);
}

TEST(SnapshotCrypto, CipherGivesTheDraftsVectorA31) {
  auto v = base::json::parse(snapshot_bytes(fixture("xchacha20_poly1305_a31.json")));
  auto key = unhex(v["key"].get<std::string>()), nonce = unhex(v["nonce"].get<std::string>());
  auto aad = unhex(v["aad"].get<std::string>()), plain = unhex(v["plaintext"].get<std::string>());
  // The cipher writes one buffer with the tag straight after the ciphertext, so the two expected
  // parts are joined in that order.
  const std::string expected = v["ciphertext"].get<std::string>() + v["tag"].get<std::string>();
  // The fixed-size spans below trust these lengths. A shorter fixture would make them read past
  // the end, so the test stops here instead.
  ASSERT_EQ(key.size(), 32u);
  ASSERT_EQ(nonce.size(), 24u);
  std::vector<uint8_t> sealed(plain.size() + kSnapshotTagBytes);
  ASSERT_TRUE(detail::xchacha_seal(std::span<const uint8_t, 32>(key.data(), 32), std::span<const uint8_t, 24>(nonce.data(), 24),
                                   aad, plain, sealed.data()));
  EXPECT_EQ(base::hex_encode(sealed), expected);
  std::vector<uint8_t> opened(plain.size());
  ASSERT_TRUE(detail::xchacha_open(std::span<const uint8_t, 32>(key.data(), 32), std::span<const uint8_t, 24>(nonce.data(), 24),
                                   aad, sealed, opened.data()));
  EXPECT_EQ(opened, plain);
  // One flipped bit in the ciphertext must make the tag check fail, although key, nonce and
  // associated data are still right.
  sealed[5] ^= 1;
  EXPECT_FALSE(detail::xchacha_open(std::span<const uint8_t, 32>(key.data(), 32), std::span<const uint8_t, 24>(nonce.data(), 24),
                                    aad, sealed, opened.data()));
}

// Brings together values that are easy to lose on the way: settings that differ from the defaults,
// quotes, a tab and non-ASCII letters in a title, an escaped address, and a bookmark with neither
// title nor folders. The golden file and the plaintext expected below are made from it, so a
// change here means changing both.
Snapshot sample() {
  Snapshot s;
  // A fixed time and not the clock, because it becomes part of the golden bytes.
  s.created_ms = 1'765'000'000'123;
  s.setup.theme = app::Theme::Moss;
  s.setup.quiet_reddit = true;
  s.presets.push_back({"Reading", {}});
  s.bookmarks.push_back({"Caf\u00e9 \"menu\"\ttonight", "https://example.org/caf%C3%A9?a=1#top", {"Bookmarks", "Food \u00e0 la carte"}});
  s.bookmarks.push_back({"", "http://example.com/", {}});
  return s;
}

// The same passphrase as in the first key derivation case, so together with kFixedSalt it gives
// the key pinned there.
constexpr std::string_view kPass = "correct horse battery staple";

TEST(SnapshotFile, SealedWithAFixedSaltAndNonceIsGolden) {
  // Set before sealing, so that the first 16 bytes drawn are the salt and the next 24 the nonce.
  g_drawn = 0;
  testing::ScopedSyncRandom fixed(fixed_source);
  auto sealed = seal_snapshot(sample(), kPass);
  ASSERT_TRUE(sealed) << sealed.error().to_string();
  // With the variable set, the fixture is rewritten just before it is compared, so that comparison
  // cannot fail. The layout checks after it do not use the fixture and still hold the format in
  // place.
  if (std::getenv("QUORVEL_WRITE_GOLDEN")) write_bytes(fixture("golden.quosync"), *sealed);
  EXPECT_EQ(*sealed, bytes_of(fixture("golden.quosync")));

  // The layout, read without our reader: magic, salt, nonce, then the plaintext under the tool's key.
  const std::vector<uint8_t>& f = *sealed;
  // The smallest file is 64 bytes: 8 of magic, 16 of salt, 24 of nonce and a 16-byte tag around an
  // empty text. The subtraction that sizes the plaintext below would wrap around for anything
  // shorter.
  ASSERT_GT(f.size(), kMinSnapshotFileBytes);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "QUOSYNC1");
  EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 24), kFixedSalt);
  // The nonce starts at byte 24 with 0x10, which is 24 - 8, and ends at byte 47 with 0x27.
  for (std::size_t i = 24; i < 48; ++i) EXPECT_EQ(f[i], i - 8);
  auto key = unhex("8f8af6a9cdb66330dcd5ba6567c53be438f50f43b7346956a4ede9cf95add4b2");
  std::vector<uint8_t> plain(f.size() - kMinSnapshotFileBytes);
  const std::string_view magic = "QUOSYNC1";
  // The magic goes in as associated data, so the tag covers it too. The sealed part starts at byte
  // 48 and runs to the end of the file, tag included.
  ASSERT_TRUE(detail::xchacha_open(std::span<const uint8_t, 32>(key.data(), 32), std::span<const uint8_t, 24>(f.data() + 24, 24),
                                   std::span(reinterpret_cast<const uint8_t*>(magic.data()), magic.size()),
                                   std::span(f.data() + 48, f.size() - 48), plain.data()));
  // Members stand in the writer's order. Letters outside ASCII are written as they are, while
  // quotes and the tab are escaped.
  EXPECT_EQ(std::string(plain.begin(), plain.end()),
            R"({"version":1,"created_ms":1765000000123,"setup":{"quiet_youtube":false,"quiet_reddit":true,)"
            R"("reader_style":false,"theme":"moss","performance_mode":"balanced","block_ai":true,)"
            R"("ai_filter_level":"likely","block_ai_content":true,"block_ai_media":true,"spoof_warn":true,)"
            R"("search_engine":"duckduckgo","read_auto":true},"presets":[{"name":"Reading","setup":{)"
            R"("quiet_youtube":false,"quiet_reddit":false,"reader_style":false,"theme":"system",)"
            R"("performance_mode":"balanced","block_ai":true,"ai_filter_level":"likely","block_ai_content":true,)"
            R"("block_ai_media":true,"spoof_warn":true,"search_engine":"duckduckgo","read_auto":true}}],)"
            "\"bookmarks\":[{\"title\":\"Caf\u00e9 \\\"menu\\\"\\ttonight\",\"url\":\"https://example.org/caf%C3%A9?a=1#top\","
            "\"folders\":[\"Bookmarks\",\"Food \u00e0 la carte\"]},{\"title\":\"\",\"url\":\"http://example.com/\",\"folders\":[]}]}");

  // And it opens to the record it was made from.
  test::TempDir dir;
  write_bytes(dir.path() / "golden.quosync", *sealed);
  auto opened = open_snapshot(dir.path() / "golden.quosync", base::SecretText(std::string(kPass)));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(*opened, sample());
}

TEST(SnapshotFile, EmptyListsAndRandomFailure) {
  Snapshot empty;
  auto sealed = seal_snapshot(empty, kPass);
  ASSERT_TRUE(sealed);
  test::TempDir dir;
  write_bytes(dir.path() / "e.quosync", *sealed);
  auto opened = open_snapshot(dir.path() / "e.quosync", base::SecretText(std::string(kPass)));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(*opened, empty);
  // Installed only now, because the first seal in this test needs a source that works. Sealing
  // must then fail as a whole and not go on with a salt or nonce that was never filled.
  testing::ScopedSyncRandom failing(failing_source);
  auto refused = seal_snapshot(empty, kPass);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Random source unavailable");
}

// Every way a file on disk is refused, in one table over one sealed file.
TEST(SnapshotFile, OpeningRefusesChangedShortLongAndForeignFiles) {
  test::TempDir dir;
  auto sealed = seal_snapshot(sample(), kPass);
  ASSERT_TRUE(sealed);
  const std::vector<uint8_t> good = *sealed;
  // Works on a copy, so each case differs from the good file by a single bit.
  auto changed = [&](std::size_t at) {
    auto f = good;
    f[at] ^= 0x01;
    return f;
  };
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  std::vector<uint8_t> short63(good.begin(), good.begin() + 63), exact64(good.begin(), good.begin() + 64);
  // A failed tag cannot tell a wrong passphrase from a changed byte, so both share this text.
  const std::string wrong = "Wrong passphrase, or the snapshot was changed or damaged";
  const std::string foreign = "Not a supported encrypted Quorvel snapshot";
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string pass;
    std::string error;
  };
  // The offsets follow the layout: 3 lies in the magic, 8 is the first salt byte, 30 lies in the
  // nonce, 60 in the ciphertext, and the last byte belongs to the tag. A bad magic or fewer than
  // 64 bytes makes the file foreign. The first 64 bytes of a good file pass that test, but their
  // last 16 are no valid tag.
  const std::vector<Case> cases = {
      {"right", good, std::string(kPass), ""},
      {"wrong passphrase", good, "correct horse battery stapler", wrong},
      {"salt byte", changed(8), std::string(kPass), wrong},
      {"nonce byte", changed(30), std::string(kPass), wrong},
      {"ciphertext byte", changed(60), std::string(kPass), wrong},
      {"tag byte", changed(good.size() - 1), std::string(kPass), wrong},
      {"last byte cut", cut, std::string(kPass), wrong},
      {"magic byte", changed(3), std::string(kPass), foreign},
      {"63 bytes", short63, std::string(kPass), foreign},
      {"64 bytes", exact64, std::string(kPass), wrong},
  };
  for (const Case& c : cases) {
    write_bytes(dir.path() / "f.quosync", c.bytes);
    auto r = open_snapshot(dir.path() / "f.quosync", base::SecretText(c.pass));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
  }
  auto missing = open_snapshot(dir.path() / "none.quosync", base::SecretText(std::string(kPass)));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory");
  // A folder can be opened for reading on Linux, so the kind of file has to be checked, not just
  // whether opening worked.
  auto folder = open_snapshot(dir.path(), base::SecretText(std::string(kPass)));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().to_string(), "not a regular file");
}

TEST(SnapshotFile, SixteenMebibytesAreReadAndOneByteMoreIsTooLarge) {
  test::TempDir dir;
  for (std::size_t size : {kMaxSnapshotFileBytes, kMaxSnapshotFileBytes + 1}) {
    // Sparse: the magic, then zeros up to the size.
    const fs::path p = dir.path() / ("big-" + std::to_string(size));
    // Without the magic the file would be refused as foreign, and the size limit would not show in
    // the result.
    write_bytes(p, std::span(reinterpret_cast<const uint8_t*>("QUOSYNC1"), 8));
    fs::resize_file(p, size);
    auto r = open_snapshot(p, base::SecretText(std::string(kPass)));
    ASSERT_FALSE(r);
    // Neither file can open. At exactly 16 MiB, 16,777,216 bytes, the error comes from the failed
    // tag, which shows that the size was accepted; one byte more is refused for the size itself.
    EXPECT_EQ(r.error().to_string(), size == kMaxSnapshotFileBytes ? "Wrong passphrase, or the snapshot was changed or damaged"
                                                                   : "Snapshot too large")
        << size;
  }
}

// A plaintext that the reader or the limits refuse, sealed as a publisher never would.
std::vector<uint8_t> seal_text(std::string_view plaintext) {
  // The salt and nonce are not copied into the file below. Its bytes 8 to 47 keep the zeros the
  // vector was made with, which match these arrays, so other values here would have to be copied
  // in as well.
  const std::array<uint8_t, 16> salt{};
  const std::array<uint8_t, 24> nonce{};
  SnapshotKey key;
  EXPECT_TRUE(derive_snapshot_key(kPass, salt, key));
  // 48 bytes of header, the text, and 16 bytes for the tag.
  std::vector<uint8_t> f(48 + plaintext.size() + 16);
  // Has to come before sealing, because the associated data is read from these same bytes of the
  // buffer.
  std::memcpy(f.data(), "QUOSYNC1", 8);
  std::span<const uint8_t> magic(f.data(), 8);
  EXPECT_TRUE(detail::xchacha_seal(key.bytes, nonce, magic, std::span(reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size()),
                                   f.data() + 48));
  return f;
}

TEST(SnapshotFile, OpeningReportsTheReadersAndTheLimitsTexts) {
  test::TempDir dir;
  const fs::path p = dir.path() / "s.quosync";
  // The file decrypts without trouble, so the error comes from the JSON reader and reaches the
  // caller with its own text.
  write_bytes(p, seal_text(R"({"version":1,"created_ms":5,"presets":[],"bookmarks":[],"setup":{"x":1}})"));
  auto r = open_snapshot(p, base::SecretText(std::string(kPass)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("unknown field `x`, expected one of `quiet_youtube`")) << r.error().to_string();
  Snapshot deep = sample();
  // One folder more than the 98 allowed. Sealing does not look at this limit and succeeds; opening
  // applies it after the text has been read.
  deep.bookmarks[0].folders.assign(99, "F");
  auto sealed = seal_snapshot(deep, kPass);
  ASSERT_TRUE(sealed);
  write_bytes(p, *sealed);
  r = open_snapshot(p, base::SecretText(std::string(kPass)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Invalid bookmark in snapshot");
}

std::string text_of(const Snapshot& s) {
  std::string out;
  base::TextOut to(out);
  write_snapshot_text(to, s);
  return out;
}

TEST(SnapshotRecord, StrictReaderRefusesWithPlaces) {
  // Cuts the default setup out of the writer's output so that its members need not be listed here
  // again. The 8 skips the text "setup": with its quotes and colon, and the 1 in the next line
  // keeps the closing brace.
  const std::string setup = text_of(Snapshot{}).substr(text_of(Snapshot{}).find("\"setup\":") + 8);
  const std::string setup_object = setup.substr(0, setup.find("},\"presets\"") + 1);
  // Leaves the outer object open, so each case has to supply the other members and the last brace.
  auto with = [&](std::string_view rest) { return R"({"version":1,"created_ms":2,"setup":)" + setup_object + std::string(rest); };
  struct Case {
    std::string text;
    std::string error;  // empty: it reads
  };
  // Order is free and blanks may follow, but an unknown member is refused, where the personal file
  // skips one at its top level. The short texts fail on their first value, before missing members
  // matter: 256 is one past the range of u8, and 18446744073709551616 is one past that of u64.
  const std::vector<Case> cases = {
      {with(R"(,"presets":[],"bookmarks":[]})"), ""},
      {with(R"(,"presets":[],"bookmarks":[]}  )" "\n"), ""},
      {with(R"(,"bookmarks":[],"presets":[]})"), ""},
      {with(R"(,"presets":[],"bookmarks":[],"extra":0})"),
       "unknown field `extra`, expected one of `version`, `created_ms`, `setup`, `presets`, `bookmarks`"},
      {with(R"(,"bookmarks":[]})"), "missing field `presets`"},
      {with(R"(,"presets":[],"presets":[],"bookmarks":[]})"), "duplicate field `presets`"},
      {with(R"(,"presets":[],"bookmarks":[{"title":"a","url":"https://a.example/","folders":[],"icon":""}]})"),
       "unknown field `icon`, expected one of `title`, `url`, `folders`"},
      {with(R"(,"presets":[],"bookmarks":[{"title":"a","folders":[]}]})"), "missing field `url`"},
      {with(R"(,"presets":[],"bookmarks":[{"title":"a","url":"https://a.example/","folders":[1]}]})"), "invalid type: integer `1`, expected a string"},
      {with(R"(,"presets":[{"name":"A","setup":)" + setup_object + R"(,"x":1}],"bookmarks":[]})"), "unknown field `x`, expected one of `name`, `setup`"},
      {with(R"(,"presets":[],"bookmarks":[]} x)"), "trailing characters"},
      {R"({"version":256})", "invalid value: integer `256`, expected u8"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"created_ms":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected u64"},
      {R"([1])", "invalid type: sequence, expected struct Snapshot"},
      {with(R"(,"presets":[],"bookmarks":[)" + std::string(100'000, '[') + std::string(100'000, ']') + "]}"),
       "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    auto r = parse_snapshot(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << "\n" << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    // Only the start is compared: the text must be followed by a place, but the column itself is
    // left open.
    EXPECT_TRUE(r.error().to_string().starts_with(c.error + " at line 1 column ")) << r.error().to_string();
  }
  // The largest created_ms reads.
  auto top = parse_snapshot(R"({"version":1,"created_ms":18446744073709551615,"setup":)" + setup_object + R"(,"presets":[],"bookmarks":[]})");
  ASSERT_TRUE(top) << top.error().to_string();
  // 2^64 - 1 must arrive exactly; a detour through a double or a signed number would change it.
  EXPECT_EQ(top->created_ms, UINT64_MAX);
}

TEST(SnapshotRecord, LimitsInTheirOrder) {
  // Builds a snapshot that is valid except for what its one bookmark holds, so a refusal can only
  // come from there.
  auto one = [](std::string title, std::string url, std::vector<std::string> folders) {
    Snapshot s;
    s.bookmarks.push_back({std::move(title), std::move(url), std::move(folders)});
    return s;
  };
  const std::string ok_url = "https://example.org/page";
  std::vector<std::string> f98(98, "Folder"), f99(99, "Folder");
  struct Case {
    std::string name;
    Snapshot snapshot;
    std::string error;
  };
  // Lengths count characters: 510 letters and two accented ones make 512, though they take 514
  // bytes. Addresses count bytes: 20 for the start and 2029 letters make 2049, one too many. A tab
  // is fine in a bookmark's title but not in a folder's, and a folder made only of blanks, the
  // ideographic space included, is refused.
  std::vector<Case> cases = {
      {"98 folders", one("t", ok_url, f98), ""},
      {"99 folders", one("t", ok_url, f99), "Invalid bookmark in snapshot"},
      {"blank folder", one("t", ok_url, {"Bookmarks", " \u3000 "}), "Invalid bookmark in snapshot"},
      {"empty folder", one("t", ok_url, {""}), "Invalid bookmark in snapshot"},
      {"tab in a folder title", one("t", ok_url, {"a\tb"}), "Invalid bookmark in snapshot"},
      {"C1 control in a folder title", one("t", ok_url, {"a\u0085b"}), "Invalid bookmark in snapshot"},
      {"tab in a title", one("a\tb", ok_url, {"Bookmarks"}), ""},
      {"512-character title", one(std::string(510, 'x') + "\u00e9\u00e9", ok_url, {}), ""},
      {"513-character title", one(std::string(513, 'x'), ok_url, {}), "Invalid bookmark in snapshot"},
      {"512-character folder", one("t", ok_url, {std::string(512, 'f')}), ""},
      {"513-character folder", one("t", ok_url, {std::string(513, 'f')}), "Invalid bookmark in snapshot"},
      {"other scheme", one("t", "ftp://example.org/", {}), "Invalid bookmark in snapshot"},
      {"user name", one("t", "https://me@example.org/", {}), "Invalid bookmark in snapshot"},
      {"2049-byte address", one("t", "https://example.org/" + std::string(2029, 'a'), {}), "Invalid bookmark in snapshot"},
  };
  // The address and the folder count are wrong as well, so the expected text shows that the
  // version is checked first.
  Snapshot v2 = one("t", "ftp://bad/", f99);
  v2.version = 2;
  cases.push_back({"version 2 with bad bookmarks", v2, "Unsupported snapshot version"});
  Snapshot clash;
  // The names clash by case and the bookmark below is bad too; the names are reported, so setups
  // are checked before bookmarks.
  clash.presets = {{"Work", {}}, {"WORK", {}}};
  clash.bookmarks.push_back({"t", "ftp://bad/", {}});
  cases.push_back({"setup names clash", clash, "Setup names must be unique and 1\u201364 characters"});
  Snapshot many;
  many.presets.assign(33, Preset{});
  // Different names keep the clash rule out of it, so only the count of 33 is wrong.
  for (std::size_t i = 0; i < many.presets.size(); ++i) many.presets[i].name = "S" + std::to_string(i);
  cases.push_back({"33 setups", many, "Keep at most 32 saved setups"});
  Snapshot full;
  full.bookmarks.assign(50'000, {"t", ok_url, {"Bookmarks"}});
  // The case takes its own copy of the snapshot, so the changes made to full afterwards do not
  // reach it.
  cases.push_back({"50,000 bookmarks", full, ""});
  full.bookmarks.push_back({"t", ok_url, {}});
  full.bookmarks[0].url = "ftp://bad/";  // the count is refused before any bookmark is looked at
  cases.push_back({"50,001 bookmarks", full, "Too many bookmarks"});
  for (const Case& c : cases) {
    auto r = validate_snapshot(c.snapshot);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
  }
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory entries come in no fixed order, so they are sorted before being compared with a
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SnapshotWriter, FreshNamesModeAndNoReplacement) {
  test::TempDir dir;
  // Too short to be a real snapshot. The writer stores the bytes as given and does not check them.
  const std::vector<uint8_t> bytes = {'Q', 'U', 'O', 'S', 'Y', 'N', 'C', '1', 1, 2, 3};
  // A new file with mode 0666 under this mask ends up as 0640, the mode expected below. The mask
  // belongs to the whole process, so it is put back right after the two writes.
  const mode_t old = ::umask(027);
  // Two files of the same millisecond.
  ASSERT_TRUE(write_snapshot_file(dir.path(), 1700, bytes));
  ASSERT_TRUE(write_snapshot_file(dir.path(), 1700, bytes));
  ::umask(old);
  auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  // The time alone would give both files the same name. The 16 hex digits are 8 random bytes that
  // keep them apart.
  const std::regex pattern("quorvel-1700-[0-9a-f]{16}\\.quosync");
  for (const std::string& n : names) {
    EXPECT_TRUE(std::regex_match(n, pattern)) << n;
    EXPECT_EQ(bytes_of(dir.path() / n), bytes);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / n).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << n;
  }

  // A link planted at the name the writer draws is neither followed nor replaced.
  test::TempDir planted;
  const fs::path victim = planted.path() / "victim";
  write_bytes(victim, std::span(reinterpret_cast<const uint8_t*>("keep"), 4));
  {
    g_drawn = 40;  // the name's 8 bytes are then 0x40..0x47
    testing::ScopedSyncRandom fixed(fixed_source);
    // The link uses the final name, so the collision comes when the finished file is put in place.
    // It also fixes the order of the draws: the 8 bytes of the name come before those of the
    // temporary file.
    fs::create_symlink(victim, planted.path() / "quorvel-5-4041424344454647.quosync");
    auto r = write_snapshot_file(planted.path(), 5, bytes);
    ASSERT_FALSE(r);
    // The writer reports the clash and does not draw another name.
    EXPECT_EQ(r.error().to_string(), "File exists");
  }
  EXPECT_EQ(snapshot_bytes(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(planted.path() / "quorvel-5-4041424344454647.quosync"));
  EXPECT_EQ(names_in(planted.path()), (std::vector<std::string>{"quorvel-5-4041424344454647.quosync", "victim"}))
      << "the temporary file is gone";

  // Failures leave nothing behind.
  auto missing = write_snapshot_file(dir.path() / "gone", 1, bytes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory");
  {
    testing::ScopedSyncRandom failing(failing_source);
    auto r = write_snapshot_file(dir.path(), 1, bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Random source unavailable");
  }
  // Still the two files from the start of the test: a failed random source leaves no partly
  // written or temporary file in the folder.
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(SnapshotWriter, GivesUpAfterEveryTemporaryNameIsTaken) {
  test::TempDir dir;
  testing::ScopedSyncRandom same(same_bytes_source);
  // Every draw gives the same six letters: the one name taken is taken for all 65,536 attempts.
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // There are 62 letters, so the byte 7 picks index 7, which is "h", and the name is .tmphhhhhh.
  const std::string taken = ".tmp" + std::string(6, letters[7 % letters.size()]);
  write_bytes(dir.path() / taken, std::span(reinterpret_cast<const uint8_t*>("x"), 1));
  auto r = write_snapshot_file(dir.path(), 1, std::vector<uint8_t>{1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "too many temporary files exist");
  // The file that was in the way is still there, and nothing was added beside it.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{taken});
}

}  // namespace
}  // namespace quorvel::personal
