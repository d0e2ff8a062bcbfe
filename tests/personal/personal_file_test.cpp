/*
 * Checks the rules for saved names and addresses, the strict reader and the compact writer of the
 * personal file, loading and saving on disk, and the list message. The inputs are mostly JSON put
 * together by hand, so the reader is tested against fixed text and not only against its own
 * writer. Disk tests look at the folder as well as the result, because a failed save must leave
 * neither a changed file nor a temporary one.
 */
#include "personal/personal_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support/permissions.h"
#include "test_support/temp_dir.h"

namespace quorvel::personal {
namespace {

namespace fs = std::filesystem;

// The default setup exactly as the writer prints it, 265 characters long. The expected output and
// one error column below depend on that length and on the member order.
constexpr std::string_view kSetup =
    R"({"quiet_youtube":false,"quiet_reddit":false,"reader_style":false,"theme":"system",)"
    R"("performance_mode":"balanced","block_ai":true,"ai_filter_level":"likely","block_ai_content":true,)"
    R"("block_ai_media":true,"spoof_warn":true,"search_engine":"duckduckgo","read_auto":true})";

// Doubled braces stand for single ones in fmt. The name goes in without JSON escaping, so it must
// not hold quotes or backslashes.
std::string preset(std::string_view name) {
  return fmt::format(R"({{"name":"{}","setup":{}}})", name, kSetup);
}

std::string file_with_presets(std::size_t n) {
  std::string out = R"({"presets":[)";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + preset("s" + std::to_string(i));
  return out + "]}";
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the next call reads them.
void put_text(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The right length for a workspace id. The letter decides whether it is valid: 'a' is a hex digit,
// 'g' is not.
std::string id(char c = 'a') { return std::string(32, c); }

TEST(PersonalNames, Rules) {
  const std::string three_byte = "\xE3\x81\x82";  // one character, three bytes
  std::string chars64, chars65;
  // 64 characters take 192 bytes here, so the valid row shows that the limit counts characters and
  // not bytes.
  for (int i = 0; i < 64; ++i) chars64 += three_byte;
  chars65 = chars64 + three_byte;
  // Blanks at either end are refused, a no-break space included, as are control characters and
  // bytes that are not UTF-8. Some literals are split before "b" because a hex escape would
  // otherwise take that letter as one more digit.
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"Work", true},  {chars64, true},  {chars65, false}, {"", false},         {"   ", false},
      {" Work", false}, {"Work\u00A0", false}, {"a\tb", false}, {"a\x7f" "b", false}, {"a\xC2\x85" "b", false},
      {"a b", true},   {"caf\xE9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_personal_name(c.name), c.valid) << c.name;

  auto names = [](std::initializer_list<std::string> list) {
    std::vector<Preset> out;
    for (const auto& n : list) out.push_back({n, {}});
    return setup_names_valid(out);
  };
  EXPECT_TRUE(names({"a", "b"}));
  EXPECT_EQ(names({"Work", "work"}).error().message, kBadSetupNames);
  EXPECT_EQ(names({"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}).error().message, kBadSetupNames);  // "Été", "été"
  EXPECT_EQ(names({"ok", " bad"}).error().message, kBadSetupNames);
  // The 33 names all differ and are valid, so only the count can be refused. Taking one away makes
  // the same list pass.
  std::vector<Preset> many(33);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].name = "s" + std::to_string(i);
  EXPECT_EQ(setup_names_valid(many).error().message, kTooManySetups);
  many.pop_back();
  EXPECT_TRUE(setup_names_valid(many));
}

TEST(PersonalNames, SavableAddresses) {
  const std::string base = "https://example.org/";
  // The base is 20 bytes, so 2028 letters reach the limit of 2048 and one more goes past it.
  EXPECT_TRUE(is_savable_url(base + std::string(2048 - base.size(), 'a')));
  EXPECT_FALSE(is_savable_url(base + std::string(2049 - base.size(), 'a')));
  EXPECT_TRUE(is_savable_url("http://example.org/x?y#z"));
  EXPECT_FALSE(is_savable_url("ftp://example.org/"));
  EXPECT_FALSE(is_savable_url("https://user@example.org/"));
  // A password without a user name is enough to refuse the address.
  EXPECT_FALSE(is_savable_url("https://:pw@example.org/"));
  EXPECT_FALSE(is_savable_url("https://accounts.google.com/signin"));
  EXPECT_FALSE(is_savable_url("/relative"));
}

TEST(PersonalFile, ReadRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Ids in upper-case hex digits are read too, although saving a workspace makes lower-case ones.
  const std::string ws_ok = R"({"id":")" + id('A') + R"(","name":"W","urls":["https://example.org/"]})";
  // A column is where the reader stood when it gave up. For the extra member that is 32 characters
  // up to the setup, 265 for the setup, a comma and the 7 of "extra" in quotes: 305. In the deep
  // nesting row 9 characters come before the brackets, so column 137 is the 128th bracket: a
  // member that is otherwise ignored still counts towards the depth limit.
  const Case cases[] = {
      {"{}", ""},
      {R"({"other":[1,{"x":2}],"presets":[],"sync_folder":null})", ""},
      {R"({"workspaces":[)" + ws_ok + "]}", ""},
      {R"({"presets":[],"presets":[]})", "duplicate field `presets` at line 1 column 23"},
      {R"({"other":1,"other":2})", "duplicate field `other` at line 1 column 18"},
      {R"({"presets":[{"name":"a","setup":)" + std::string(kSetup) + R"(,"extra":1}]})",
       "unknown field `extra`, expected one of `name`, `setup` at line 1 column 305"},
      {R"({"presets":[{"name":"a"}]})", "missing field `setup` at line 1 column 24"},
      {R"({"presets":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"sync_folder":1})", "invalid type: integer `1`, expected a string at line 1 column 16"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {file_with_presets(33), std::string(kTooManySetups)},
      {R"({"presets":[)" + preset("Work") + "," + preset("wORK") + "]}", std::string(kBadSetupNames)},
      {R"({"workspaces":[{"id":")" + id().substr(1) + R"(","name":"W","urls":[]}]})", std::string(kBadWorkspaces)},
      {R"({"workspaces":[{"id":")" + id('g') + R"(","name":"W","urls":[]}]})", std::string(kBadWorkspaces)},
      {R"({"workspaces":[{"id":")" + id() + R"(","name":"W","urls":["ftp://x/"]}]})", std::string(kBadWorkspaces)},
      {R"({"workspaces":[{"id":")" + id() + R"(","name":"W","urls":[],"project_dir":5}]})",
       "invalid type: integer `5`, expected a string at line 1 column 92"},
      {R"({"workspaces":[{"id":")" + id() + R"(","name":"W"}]})", "missing field `urls` at line 1 column 67"},
      {R"({"other":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "recursion limit exceeded at line 1 column 137"},
      // The import mark an earlier build wrote is a member like any other it does not know.
      {R"({"last_import_ms":1797573600000})", ""},
      {R"({"last_import_ms":-1})", ""},
  };
  for (const Case& c : cases) {
    // Faults of syntax or type carry a place, while broken rules such as kBadWorkspaces give their
    // text alone.
    auto data = parse_personal_data(c.text);
    EXPECT_EQ(data ? std::string() : data.error().to_string(), c.error) << c.text;
  }
  std::string urls;
  // One address more than the 100 that saving a workspace keeps. The reader refuses the whole file
  // and does not shorten the list.
  for (int i = 0; i < 101; ++i) urls += std::string(i ? "," : "") + "\"https://example.org/\"";
  EXPECT_EQ(parse_personal_data(R"({"workspaces":[{"id":")" + id() + R"(","name":"W","urls":[)" + urls + "]}]}")
                .error()
                .message,
            kBadWorkspaces);
}

TEST(PersonalFile, WritesCompactInWriterOrder) {
  PersonalData data;
  data.presets.push_back({"caf\xC3\xA9 \"1\"", {}});
  data.workspaces.push_back({id('b'), "W", {"https://example.org/"}, std::nullopt});
  data.workspaces.push_back({id('c'), "W", {}, "/home/u/proj"});
  auto text = personal_data_text(data);
  ASSERT_TRUE(text);
  // Members come in the writer's own order, with workspaces before sync_folder, and absent values
  // are written as null.
  EXPECT_EQ(*text, R"({"presets":[{"name":"café \"1\"","setup":)" + std::string(kSetup) +
                       R"(}],"workspaces":[{"id":")" + id('b') +
                       R"(","name":"W","urls":["https://example.org/"],"project_dir":null},{"id":")" + id('c') +
                       R"(","name":"W","urls":[],"project_dir":"/home/u/proj"}],"sync_folder":null})");
  auto back = parse_personal_data(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, data);

  // The byte 0xFF cannot occur in UTF-8, so the writer reports an error instead of producing text
  // that is not valid JSON.
  data.sync_folder = std::string("/bad\xFF");
  EXPECT_FALSE(personal_data_text(data));
}

TEST(PersonalFile, LoadAndSaveOnDisk) {
  test::TempDir dir;
  // The folder "sub" does not exist yet. Loading must not create it, and the first save must.
  const fs::path path = dir.path() / "sub" / "personal.json";
  // No file: empty data, nothing created.
  auto empty = load_personal_file(path);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, PersonalData{});
  EXPECT_FALSE(fs::exists(path));

  PersonalData data;
  data.presets.push_back({"One", {}});
  ASSERT_TRUE(save_personal_file(path, data));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);  // no temporary
  auto loaded = load_personal_file(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, data);

  // An unknown top-level member is dropped at the next write.
  put_text(path, R"({"future":{"a":1},"presets":[)" + preset("One") + "]}");
  loaded = load_personal_file(path);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(save_personal_file(path, *loaded));
  EXPECT_EQ(text_of(path).find("future"), std::string::npos);

  // A 33rd setup is refused before anything is written.
  const std::string before = text_of(path);
  PersonalData many;
  for (int i = 0; i < 33; ++i) many.presets.push_back({"s" + std::to_string(i), {}});
  EXPECT_EQ(save_personal_file(path, many).error().message, kTooManySetups);
  EXPECT_EQ(text_of(path), before);
}

TEST(PersonalFile, SizeLimitAtItsEdge) {
  test::TempDir dir;
  const fs::path path = dir.path() / "personal.json";
  const std::string body = "{}";
  std::string exact = body + std::string(kMaxPersonalFileBytes - body.size(), ' ');
  put_text(path, exact);
  EXPECT_TRUE(load_personal_file(path));
  // One blank more than the limit. The JSON is still valid, so only the size can be the reason.
  put_text(path, exact + " ");
  EXPECT_EQ(load_personal_file(path).error().message, kPersonalFileTooLarge);
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto fifo = load_personal_file(path);  // refused at once, never waits for a writer
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().to_string().find("not a regular file"), std::string::npos);
}

TEST(PersonalFile, UnsearchableFolderIsAnErrorNotAnEmptyFile) {
  test::PermissionsApply permissions;
  if (!permissions.applies()) GTEST_SKIP() << "permissions cannot be made to apply";
  test::TempDir dir;
  const fs::path folder = dir.path() / "profile";
  const fs::path path = folder / "personal.json";
  PersonalData data;
  data.presets.push_back({"Keep me", {}});
  ASSERT_TRUE(save_personal_file(path, data));
  const std::string before = text_of(path);
  // Without search permission, looking up the file fails with a permission error, not with "no
  // such file". Taking that for a missing file would give empty data, and the next save would then
  // replace the stored setups.
  ASSERT_EQ(::chmod(folder.c_str(), 0600), 0);  // readable, not searchable
  auto loaded = load_personal_file(path);
  ::chmod(folder.c_str(), 0700);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "Permission denied");
  EXPECT_EQ(text_of(path), before);
}

TEST(PersonalFile, FailedRenameLeavesNoTemporaryAndTheOldFile) {
  test::TempDir dir;
  const fs::path path = dir.path() / "personal.json";
  // A folder at the file's name makes the rename fail after the temporary was written.
  fs::create_directory(path);
  // With a file inside, the folder cannot be cleared away by a plain remove either.
  put_text(path / "inside", "x");
  PersonalData data;
  data.presets.push_back({"One", {}});
  EXPECT_FALSE(save_personal_file(path, data));
  EXPECT_TRUE(fs::is_directory(path));
  // The one entry left is the folder itself, so the temporary file was removed after the failed
  // rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PersonalFile, ListMessage) {
  PersonalData data;
  data.presets.push_back({"A", {}});
  data.workspaces.push_back({id(), "W", {"https://example.org/"}, std::nullopt});
  const base::json message = personal_list_message(data);
  // The message sorts its members by name and adds "type", so its text differs from the file's
  // although the data is the same.
  EXPECT_EQ(base::dump_compact(message),
            R"({"presets":[{"name":"A","setup":{"ai_filter_level":"likely","block_ai":true,"block_ai_content":true,)"
            R"("block_ai_media":true,"performance_mode":"balanced","quiet_reddit":false,"quiet_youtube":false,)"
            R"("read_auto":true,"reader_style":false,"search_engine":"duckduckgo","spoof_warn":true,"theme":"system"}}],)"
            R"("sync_folder":null,"type":"personal","workspaces":[{"id":")" + id() +
                R"(","name":"W","project_dir":null,"urls":["https://example.org/"]}]})");
}

}  // namespace
}  // namespace quorvel::personal
