/*
 * Pins down the base helpers: errors, channels, threads, files, JSON, encodings, environment
 * variables and strings. The tests are independent of one another, and many run a table of inputs
 * against expected results. The file tests work in a temporary folder, and several count its
 * entries afterwards, which is how a leftover temporary file is caught. The JSON tests cover two
 * readers, one sorting members and one keeping their order, under shared limits on size, depth and
 * repeated keys. Edge cases such as bad UTF-8, exact limits and empty input carry much of the
 * weight.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/channel.h"
#include "base/env.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/json_text.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "test_support/temp_dir.h"

namespace qb = quorvel::base;
namespace fs = std::filesystem;

TEST(Error, PrintsMessageThenEachCause) {
  qb::Error inner("disk full");
  // The old message becomes the first cause of a new error, so the outermost text is printed
  // first.
  qb::Error mid = inner.wrapped("could not write state.json");
  qb::Error outer = mid.wrapped("could not save settings");
  EXPECT_EQ(outer.to_string(), "could not save settings: could not write state.json: disk full");
  EXPECT_EQ(qb::Error("alone").to_string(), "alone");
  // A whole sentence is not joined to its cause by a colon after its full stop.
  qb::Error sentence("The keyring is unavailable. Unlock it and try again.", {"could not read", "locked"});
  EXPECT_EQ(sentence.to_string(), "The keyring is unavailable. Unlock it and try again. (could not read: locked)");
  EXPECT_EQ(sentence.wrapped("could not save").to_string(),
            "could not save: The keyring is unavailable. Unlock it and try again. (could not read: locked)");
  // A message ending in a full stop, exclamation mark or question mark puts its causes in
  // parentheses. The rule applies again to the causes, which is why the question opens a second
  // pair of its own.
  EXPECT_EQ(qb::Error("Stop!", {"Why?", "because"}).to_string(), "Stop! (Why? (because))");
}

TEST(Channel, ReceiverLearnsWhenEverySenderIsGone) {
  auto [tx, rx] = qb::make_channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([s = tx, p] {
      for (int i = 0; i < 100; ++i) s.send(p * 1000 + i);
    });
  }
  { auto drop = std::move(tx); }
  // recv comes back empty once the queue is drained and all five senders, the four copies and the
  // dropped original, are gone. With the original still alive this loop would never end.
  int count = 0;
  while (auto v = rx.recv()) ++count;
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 400);
  EXPECT_TRUE(rx.disconnected());
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = qb::make_channel<std::string>();
  // A value counts as sent while the receiver exists, whether or not anyone takes it.
  EXPECT_TRUE(tx.send("a"));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("b"));
  EXPECT_FALSE(tx.connected());
}

TEST(Thread, NameIsCutToFifteenBytes) {
  std::string seen;
  // Linux allows 16 bytes for a thread name, the closing NUL included, and refuses a longer one.
  // The 19 characters here are therefore cut to 15.
  auto t = qb::spawn_named_thread("quorvel-db-truncate", [&] { seen = qb::current_thread_name(); });
  t.join();
  EXPECT_EQ(seen, "quorvel-db-trun");
}

TEST(Files, WriteJsonAtomicIsPrivatePrettyAndLeavesNoTemporary) {
  quorvel::test::TempDir dir;
  fs::path target = dir.path() / "state.json";
  qb::ordered_json rec;
  rec["zeta"] = 1;
  rec["alpha"] = "x\xff";  // invalid UTF-8 is replaced, not thrown
  ASSERT_TRUE(qb::write_json_atomic(target, rec));
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Members keep the order in which they were added, the indent is two spaces, and a newline ends
  // the file. The bytes EF BF BD are U+FFFD, put in place of the invalid 0xFF.
  EXPECT_EQ(text, "{\n  \"zeta\": 1,\n  \"alpha\": \"x\xEF\xBF\xBD\"\n}\n");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir.path() / "state.json.tmp"));
}

// A file that cannot be opened reads as empty, so callers compare with non-empty text.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Counts direct children only; a link counts as one entry.
std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(Files, FailedWriteLeavesNoTemporary) {
  quorvel::test::TempDir dir;
  fs::path target = dir.path() / "keep.json";
  // A non-empty folder at the target makes the final rename fail.
  fs::create_directories(target / "inside");
  auto r = qb::write_file_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("could not write"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(Files, LinksAtTemporaryNamesAreNeverFollowed) {
  quorvel::test::TempDir dir;
  fs::path victim = dir.path() / "victim";
  std::ofstream(victim) << "precious";
  ::chmod(victim.c_str(), 0644);
  fs::path target = dir.path() / "state.json";
  // Links where a fixed temporary name would be, next to the target.
  for (const char* name : {"state.json.tmp", "state.tmp", ".state.json.tmp"}) fs::create_symlink(victim, dir.path() / name);
  ASSERT_TRUE(qb::write_file_atomic(target, "{}"));
  EXPECT_EQ(read_all(target), "{}");
  // A write through one of the links would have replaced this text, and a mode set through one
  // would have changed the 0644 below.
  EXPECT_EQ(read_all(victim), "precious");
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The link is also left in place, neither removed nor used up as a temporary.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "state.json.tmp"));
}

// An output file the user names is replaced only by a finished write: dropped unfinished, it leaves the
// earlier file as it was (and no temporary beside it); finished, it keeps the old file's mode and a link.
TEST(Files, AReplacingFileReplacesOnlyOnCommit) {
  quorvel::test::TempDir dir;
  const fs::path out = dir.path() / "rows.jsonl";
  std::ofstream(out) << "earlier rows";
  ::chmod(out.c_str(), 0640);
  {
    auto file = qb::ReplacingFile::open(out);
    ASSERT_TRUE(file);
    ASSERT_EQ(::write(file->fd(), "half", 4), 4);
  }
  EXPECT_EQ(read_all(out), "earlier rows");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  const fs::path link = dir.path() / "link.jsonl";
  fs::create_symlink(out, link);
  auto file = qb::ReplacingFile::open(link);
  ASSERT_TRUE(file);
  ASSERT_EQ(::write(file->fd(), "new rows", 8), 8);
  ASSERT_TRUE(file->commit());
  EXPECT_TRUE(fs::is_symlink(link));
  // The link still points at the real file, and it is that file's contents which changed.
  EXPECT_EQ(read_all(out), "new rows");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries_in(dir.path()), 2u);

  // Nothing to keep at a device: written in place.
  auto null = qb::ReplacingFile::open("/dev/null");
  ASSERT_TRUE(null);
  ASSERT_EQ(::write(null->fd(), "x", 1), 1);
  EXPECT_TRUE(null->commit());
  // A missing parent folder is found at open, before anything is written, and the error is a plain
  // errno value.
  EXPECT_EQ(qb::ReplacingFile::open(dir.path() / "missing" / "rows.jsonl").error(), ENOENT);
}

TEST(Files, ConcurrentSavesEachLandWhole) {
  quorvel::test::TempDir dir;
  fs::path target = dir.path() / "state.json";
  constexpr int kThreads = 4;
  constexpr int kSaves = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own letter and length: 1000 a's, 1100 b's, 1200 c's and 1300 d's. A
      // mixture of two saves is then recognisable.
      const std::string content(1000 + t * 100, static_cast<char>('a' + t));
      for (int i = 0; i < kSaves; ++i) {
        if (!qb::write_file_atomic(target, content)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string final_text = read_all(target);
  ASSERT_GE(final_text.size(), 1000u);
  // The first letter tells who wrote last. A c gives 2, so the whole file must be 1200 c's; a cut
  // or mixed file fails. Which thread wins does not matter.
  const int writer = final_text.front() - 'a';
  EXPECT_EQ(final_text, std::string(1000 + writer * 100, final_text.front()));
  EXPECT_EQ(entries_in(dir.path()), 1u) << "a temporary file was left behind";
}

TEST(Files, ReadsRefuseWhatIsNotARegularFileWithoutBlocking) {
  quorvel::test::TempDir dir;
  fs::path fifo = dir.path() / "state.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir.path() / "link");
  fs::create_directory(dir.path() / "folder");
  // A plain open of a FIFO waits for a writer forever; these must answer at once.
  for (const fs::path& p : {fifo, dir.path() / "link", dir.path() / "folder"}) {
    auto limited = qb::read_file_limited(p, 100);
    ASSERT_FALSE(limited) << p;
    EXPECT_EQ(limited.error().to_string(), p.string() + " is not a regular file");
    auto prefix = qb::read_file_prefix(p, 100);
    ASSERT_FALSE(prefix) << p;
    EXPECT_EQ(qb::file_error_text(prefix.error()), "not a regular file");
  }
}

TEST(Files, APrefixIsTheFilesFirstBytesUpToTheLimitWhateverItsSize) {
  quorvel::test::TempDir dir;
  struct Case {
    std::size_t size, limit;
  };
  // Covers an empty file, sizes one below, at and one above the limit, and a limit one byte past
  // 4096, where reading in blocks could go wrong.
  for (auto [size, limit] : {Case{0, 100}, Case{1, 100}, Case{99, 100}, Case{100, 100}, Case{101, 100},
                             Case{10000, 4096}, Case{10000, 20000}, Case{5000, 4097}}) {
    std::string text;
    // A running alphabet makes a skipped or repeated stretch visible, which a single repeated
    // letter would not.
    for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
    fs::path f = dir.path() / ("f" + std::to_string(size) + "_" + std::to_string(limit));
    ASSERT_TRUE(qb::write_file_atomic(f, text));
    auto prefix = qb::read_file_prefix(f, limit);
    ASSERT_TRUE(prefix) << size << " " << limit;
    EXPECT_EQ(*prefix, text.substr(0, limit)) << size << " " << limit;
  }
  // A file whose size says nothing of its contents (the kernel's files report 0) is still read whole.
  auto status = qb::read_file_prefix("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("\nPid:"), std::string::npos);
  EXPECT_GT(status->size(), 100u);
}

TEST(Files, PrivateDirSetAsideAndSizeLimit) {
  quorvel::test::TempDir dir;
  fs::path sub = dir.path() / "a" / "b";
  ASSERT_TRUE(qb::make_private_dir(sub));
  struct stat st {};
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::path f = sub / "x.json";
  ASSERT_TRUE(qb::write_file_atomic(f, "12345"));
  // The limit is inclusive: 5 bytes pass at 5 and are refused at 4. Unlike the prefix reader, this
  // one does not hand back a shortened text.
  EXPECT_FALSE(qb::read_file_limited(f, 4));
  EXPECT_EQ(*qb::read_file_limited(f, 5), "12345");
  auto bad = qb::set_aside_bad(f);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->filename(), "x.json.bad");
  EXPECT_FALSE(fs::exists(f));
}

// Damaged files set aside one after another (as fast as a loop can, so several fall in one millisecond)
// each keep their own copy with their own bytes.
TEST(Files, SetAsideNeverReplacesAnEarlierCopy) {
  quorvel::test::TempDir dir;
  fs::path f = dir.path() / "session.json";
  std::vector<fs::path> kept;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(qb::write_file_atomic(f, "damaged " + std::to_string(i)));
    auto bad = qb::set_aside_bad(f);
    ASSERT_TRUE(bad) << bad.error().to_string();
    EXPECT_FALSE(fs::exists(f));
    kept.push_back(*bad);
  }
  EXPECT_EQ(kept[0].filename(), "session.json.bad");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(*qb::read_file_limited(kept[i], 100), "damaged " + std::to_string(i)) << kept[i];
    if (i > 0) {
      // The first copy takes the plain .bad name; later ones get a further suffix, since that name
      // is taken.
      EXPECT_TRUE(kept[i].filename().string().starts_with("session.json.bad-")) << kept[i];
    }
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 5u);
  // Nothing to move is an error, and takes no name.
  EXPECT_FALSE(qb::set_aside_bad(f));
}

TEST(Json, StrictReaderMayLetChosenObjectsRepeatKeys) {
  qb::JsonLimits limits{.refuse_duplicate_keys = true};
  // The path lists the keys leading to the object in question. Only the object that is itself
  // member m of the top level qualifies; the top level, an object nested inside m and an m within
  // a list do not.
  limits.keys_may_repeat = [](std::span<const std::string> path) { return path.size() == 1 && path[0] == "m"; };
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"m":{"a":1,"a":2}})", true},
      {R"({"m":{"a":{"x":1,"x":2}}})", false},  // only the chosen object itself
      {R"({"n":{"a":1,"a":2}})", false},
      {R"({"m":1,"m":2})", false},
      {R"({"l":[{"m":{"a":1,"a":2}}]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qb::parse_json(c.text, limits).has_value(), c.ok) << c.text;
  EXPECT_EQ((*qb::parse_json(R"({"m":{"a":1,"a":2}})", limits))["m"]["a"], 2);  // the later one is kept
}

TEST(Json, StrictReaderRefusesDuplicatesDepthAndSize) {
  // Depth counts arrays and objects, not the values in them: [[[1]]] is three levels and passes, a
  // fourth bracket is refused.
  qb::JsonLimits strict{.max_bytes = 100, .max_depth = 3, .refuse_duplicate_keys = true};
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"a":1,"b":[1,{"c":2}]})", true},
      {R"({"a":1,"a":2})", false},
      {R"({"a":{"a":1},"b":{"a":2}})", true},  // same key in sibling objects is fine
      {R"([[[1]]])", true},
      {R"([[[[1]]]])", false},
      {R"({"a":)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qb::parse_json(c.text, strict).has_value(), c.ok) << c.text;
  std::string big(101, ' ');
  EXPECT_FALSE(qb::parse_json(big, strict));
  // Without limits the last duplicate wins, as nlohmann does.
  EXPECT_EQ((*qb::parse_json(R"({"a":1,"a":2})"))["a"], 2);
  // Ordered records keep their order through the strict reader.
  auto rec = qb::parse_ordered_json(R"({"z":1,"a":2})", strict);
  ASSERT_TRUE(rec);
  EXPECT_EQ(qb::dump_compact(*rec), R"({"z":1,"a":2})");
  // A repeated member keeps its first place and takes the last value, in ordered and plain objects alike.
  EXPECT_EQ(qb::dump_compact(*qb::parse_ordered_json(R"({"z":1,"a":2,"z":3,"m":{"y":1,"b":2}})")),
            R"({"z":3,"a":2,"m":{"y":1,"b":2}})");
  EXPECT_EQ(qb::dump_compact(*qb::parse_json(R"({"z":1,"a":2,"z":3})")), R"({"a":2,"z":3})");
  auto broken = qb::parse_ordered_json(R"({"a":[1,2,}")");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "invalid JSON");
  // The message is fixed, and the parser's own wording is kept as the single cause.
  ASSERT_EQ(broken.error().causes.size(), 1u);
  EXPECT_NE(broken.error().causes[0].find("parse error"), std::string::npos) << broken.error().causes[0];
}

TEST(Json, EveryParseIsBoundedInDepthByDefault) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto objects = [](std::size_t depth) {
    std::string t;
    for (std::size_t i = 0; i < depth; ++i) t += R"({"a":)";
    t += "1";
    return t + std::string(depth, '}');
  };
  // At the bound a value reads, and copies, compares, writes and goes away like any other.
  for (const std::string& text : {nested(qb::kMaxJsonDepth), objects(qb::kMaxJsonDepth)}) {
    auto parsed = qb::parse_json(text);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    qb::json copy = *parsed;
    EXPECT_EQ(copy, *parsed);
    EXPECT_EQ(qb::dump_compact(copy), text);
    auto ordered = qb::parse_ordered_json(text);
    ASSERT_TRUE(ordered);
    qb::ordered_json ordered_copy = *ordered;
    EXPECT_EQ(ordered_copy.dump(), text);
  }
  // One level more is refused, whatever the caller asked for besides, and so is a deep value that would
  // overflow the stack of whatever copies it.
  for (const std::string& text : {nested(qb::kMaxJsonDepth + 1), objects(qb::kMaxJsonDepth + 1), nested(1'000'000)}) {
    // The bound is 128, as the message says, so the first two texts have 129 levels.
    auto parsed = qb::parse_json(text);
    ASSERT_FALSE(parsed) << text.size();
    EXPECT_EQ(parsed.error().to_string(), "invalid JSON: nested deeper than 128 levels");
    EXPECT_FALSE(qb::parse_json(text, {.max_bytes = 10'000'000}));
    // Neither a larger byte limit nor a depth of 0 lifts the bound; 0 does not mean unlimited.
    EXPECT_FALSE(qb::parse_json(text, {.max_depth = 0}));
    EXPECT_FALSE(qb::parse_ordered_json(text));
    EXPECT_TRUE(qb::parse_json_or_discarded(text).is_discarded());
  }
  // A format that allows more says so.
  EXPECT_TRUE(qb::parse_json(nested(300), {.max_depth = 300}));
}

TEST(Json, MembersAreReadWithoutCopies) {
  auto value = *qb::parse_json(R"({"device":{"platform":"linux"},"n":1})");
  const qb::json& device = qb::json_member(value, "device");
  // Comparing addresses proves that no copy was made; equal contents would not.
  EXPECT_EQ(&device, &value["device"]) << "the member itself";
  EXPECT_EQ(qb::json_member(device, "platform"), "linux");
  EXPECT_TRUE(qb::json_member(value, "missing").is_null());
  EXPECT_TRUE(qb::json_member(qb::json::array(), "device").is_null());
  // A lookup on something that is not an object gives null instead of failing, so calls can be
  // nested without checks between them.
  EXPECT_TRUE(qb::json_member(qb::json_member(value, "n"), "x").is_null());
}

TEST(Json, AppendedTextIsTheCompactDump) {
  // The lowest 64-bit integer is written as a subtraction because its positive counterpart does
  // not fit the type. The literal "a\x80" "b" is split because a hex escape would otherwise take
  // in the b as a further digit.
  const qb::json values[] = {
      nullptr, true, false, 0, -9223372036854775807LL - 1, 18446744073709551615ULL, 1.5, -0.0, 1e300,
      "", "plain ascii / slash", "quote \" backslash \\ \b\f\n\r\t \x01\x1f \x7f", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      // Ill-formed UTF-8: a lone continuation byte, a cut sequence, an overlong form, a surrogate, 0xFF.
      "a\x80" "b", "cut \xe2\x82", "over \xc0\xaf", "sur \xed\xa0\x80", "\xff\xfe", "\xf4\x90\x80\x80",
      qb::json::array(), qb::json::object(), {{"b", {1, "x\xff", nullptr}}, {"a", {{"n", 2.25}}}},
      {{"k\xff\"", {1.5, {{"", nullptr}, {"\xc3\xa9", qb::json::array({qb::json::object()})}}}}},
  };
  for (const auto& v : values) {
    // Starts with text already in the string, to show that the function adds to it and does not
    // overwrite it.
    std::string out = "prefix:";
    qb::append_compact(out, v);
    EXPECT_EQ(out, "prefix:" + qb::dump_compact(v)) << qb::dump_compact(v);
    if (v.is_string()) {
      std::string text;
      qb::append_compact_string(text, v.get<std::string>());
      EXPECT_EQ(text, qb::dump_compact(v));
    }
  }
}

TEST(Random, Base64UrlIsCanonicalAndUnpadded) {
  std::vector<uint8_t> bytes = {0xfb, 0xff, 0x00, 0x10};
  // Four bytes are 32 bits and six characters hold 36, so the last character has four spare bits
  // that must be zero. The bytes fb ff 00 give -_8A, and 10 gives EA.
  EXPECT_EQ(qb::base64url_encode(bytes), "-_8AEA");
  EXPECT_EQ(*qb::base64url_decode("-_8AEA"), bytes);
  // Refused in turn: padding, spare bits that are not zero (B ends in 1), a lone character with
  // too few bits for a byte, the characters of ordinary base64, and a space.
  for (const char* bad : {"-_8AEA==", "-_8AEB", "a", "ab+/", "ab c"}) EXPECT_FALSE(qb::base64url_decode(bad)) << bad;
  EXPECT_EQ(qb::base64url_decode("")->size(), 0u);
}

TEST(Random, UuidIsCanonicalVersionFour) {
  auto id = qb::random_uuid();
  ASSERT_TRUE(id);
  EXPECT_TRUE(qb::is_canonical_uuid(*id));
  // Groups of 8 and 4 digits with their dashes fill places 0 to 13, so 14 is the version digit.
  EXPECT_EQ((*id)[14], '4');
  EXPECT_FALSE(qb::is_canonical_uuid("ABCDEF01-0000-4000-8000-000000000000"));
}

TEST(Env, LegacyPrefixesAreTriedInOrder) {
  // The environment belongs to the whole process, so a value inherited from outside is removed
  // first.
  unsetenv("QUORVEL_T_X");
  setenv("PLONIX_T_X", "plonix", 1);
  EXPECT_EQ(qb::env_var_with_legacy_prefixes("QUORVEL_T_X"), "plonix");
  // PLONIX_T_X is still set, so this answer shows that TOLVINA comes before it.
  setenv("TOLVINA_T_X", "tolvina", 1);
  EXPECT_EQ(qb::env_var_with_legacy_prefixes("QUORVEL_T_X"), "tolvina");
  setenv("QUORVEL_T_X", "", 1);
  EXPECT_EQ(qb::env_var_with_legacy_prefixes("QUORVEL_T_X"), "");  // empty counts as set here
  unsetenv("QUORVEL_T_X");
  unsetenv("TOLVINA_T_X");
  unsetenv("PLONIX_T_X");
  EXPECT_EQ(qb::env_var_with_legacy_prefixes("QUORVEL_T_X"), std::nullopt);
  setenv("TOLVINA_OTHER", "v", 1);
  // A name without the current prefix has no legacy form: TOLVINA_OTHER is set but not consulted.
  EXPECT_EQ(qb::env_var_with_legacy_prefixes("OTHER"), std::nullopt);
}

TEST(BaseStrings, AsciiCaseOnly) {
  EXPECT_EQ(qb::ascii_lower("MiXed-\xC3\x89Z"), "mixed-\xC3\x89z");  // the bytes of "É" are left alone
  EXPECT_EQ(qb::ascii_upper("a\xC3\xA9z"), "A\xC3\xA9Z");
  EXPECT_TRUE(qb::ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(qb::ascii_iequals("ab", "abc"));
  // A capital and a small accented letter differ here, since only A to Z are folded.
  EXPECT_FALSE(qb::ascii_iequals("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(qb::ascii_istarts_with("HTTPS://x", "https:"));
  EXPECT_FALSE(qb::ascii_istarts_with("htt", "http"));
  EXPECT_TRUE(qb::ascii_icontains("text/HTML; charset", "html"));
  EXPECT_TRUE(qb::ascii_icontains("x", ""));
  EXPECT_FALSE(qb::ascii_icontains("htm", "html"));
  EXPECT_EQ(qb::ascii_hex_value('7'), 7);
  EXPECT_EQ(qb::ascii_hex_value('b'), 11);
  EXPECT_EQ(qb::ascii_hex_value('F'), 15);
  EXPECT_EQ(qb::ascii_hex_value('g'), -1);
  // Where char is signed this byte has a negative value, and it still has to come out as no digit.
  EXPECT_EQ(qb::ascii_hex_value('\xC0'), -1);
  EXPECT_EQ(qb::trim_ascii_isspace(" \t\v\f\r\n a b\n\v"), "a b");
  EXPECT_EQ(qb::trim_ascii_isspace("\xC2\xA0x"), "\xC2\xA0x");  // no-break space is not ASCII
  EXPECT_EQ(qb::trim_ascii_isspace(" \n "), "");
  EXPECT_EQ(qb::replace_all("aXbXXc", "X", "YX"), "aYXbYXYXc");  // replaced text is not searched again
  // Matches are taken from the left and do not overlap: the first two letters become b and the
  // third is left.
  EXPECT_EQ(qb::replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(qb::replace_all("abc", "", "z"), "abc");
}

TEST(BaseUtf8, DecodeLengthsAndRepair) {
  // {input, code point, bytes consumed, valid}: an ill-formed sequence is consumed one maximal subpart at a time.
  struct Case {
    std::string_view in;
    char32_t cp;
    std::size_t len;
    bool valid;
  };
  // F0 9F 98 is a good start of a four-byte character, so its 3 bytes go together. After E0 the
  // byte 80 is not allowed, so only E0 is consumed and decoding can resume at 80. E2 82 followed
  // by x gives 2 and leaves the x alone.
  for (const Case& c : {Case{"\xC3\xA9", 0xE9, 2, true}, Case{"\xF0\x9F\x98\x80", 0x1F600, 4, true},
                        Case{"\xF0\x9F\x98", qb::kReplacementChar, 3, false},
                        Case{"\xE0\x80\x80", qb::kReplacementChar, 1, false},  // overlong
                        Case{"\xED\xA0\x80", qb::kReplacementChar, 1, false},  // surrogate
                        Case{"\xF4\x90\x80\x80", qb::kReplacementChar, 1, false},
                        Case{"\xE2\x82x", qb::kReplacementChar, 2, false}, Case{"\xC1\xBF", qb::kReplacementChar, 1, false}}) {
    qb::Utf8Char d = qb::decode_utf8(c.in, 0);
    EXPECT_EQ(d.cp, c.cp) << c.in;
    EXPECT_EQ(d.len, c.len) << c.in;
    EXPECT_EQ(d.valid, c.valid) << c.in;
    EXPECT_EQ(qb::is_valid_utf8(c.in), c.valid) << c.in;
  }
  EXPECT_EQ(qb::replace_invalid_utf8("a\xE2\x82z\xFF\xF0\x9F\x98\x80"), "a\uFFFDz\uFFFD\U0001F600");
  std::string out;
  // DFFF is a surrogate and 110000 lies just past the last code point, 10FFFF, so both are written
  // as U+FFFD.
  for (char32_t cp : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t{0xDFFF}, char32_t{0x110000}}) qb::append_utf8(out, cp);
  EXPECT_EQ(out, "a\u00E9\u20AC\U0001F600\uFFFD\uFFFD");
}

TEST(Strings, FillPlaceholders) {
  EXPECT_EQ(qb::fill_placeholders("Allow {0} to use {1}?", {"a.example", "your camera"}), "Allow a.example to use your camera?");
  EXPECT_EQ(qb::fill_placeholders("{1} before {0}", {"x", "y"}), "y before x");
  // With one value, index 1 has nothing to show and its placeholder stays as typed.
  EXPECT_EQ(qb::fill_placeholders("{0} of {1}", {"3"}), "3 of {1}");
  // Only a number between closed braces counts as a placeholder; the rest is copied.
  EXPECT_EQ(qb::fill_placeholders("{} {x} {0", {"v"}), "{} {x} {0");
  EXPECT_EQ(qb::fill_placeholders("{0}", {"{1}", "no"}), "{1}");  // values are not read again
}
