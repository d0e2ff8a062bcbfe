/*
 * Exercises saving, reading, editing, linking, listing, removing and exporting saved pages against
 * a real database in a temporary directory. Tests that check the normal path go through save,
 * which yields generated ids; those that depend on known ids or times insert rows with SQL.
 * Refusals are compared by their message constants, because which refusal comes first is part of
 * the behaviour. Later steps in a test build on the rows and revisions left by earlier ones, so
 * their order matters.
 */
#include "store/knowledge/knowledge_pages.h"

#include <fstream>
#include <sstream>

#include "base/files.h"
#include "store_test_support.h"

namespace qs = quorvel::store;
using namespace quorvel::store::test;
using quorvel::base::json;

namespace {

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Knowledge : public testing::Test {
 protected:
  quorvel::test::TempDir dir;
  qs::Connection conn = open_db(dir.path() / "profile.sqlite");

  // A failed save is recorded as a test failure and returns an empty id, so the caller continues
  // instead of dereferencing an error.
  std::string save(const std::string& url, const std::vector<std::string>& tags = {}, const std::string& note = "",
                   const std::string& project = "", const std::string& title = "Title") {
    auto id = qs::save_knowledge_page(conn, url, title, "excerpt", note, project, tags);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().to_string());
    return id.value_or("");
  }

  // Rows written directly, with chosen ids and times.
  void insert(const std::string& id, const std::string& url, int64_t saved_ms, const std::string& tags = "[]") {
    auto s = conn.prepare(
        "INSERT INTO knowledge_pages(id,url,title,excerpt,note,project,saved_ms,tags) VALUES (?1,?2,'t','','','',?3,?4)");
    s->bind(1, id).bind(2, url).bind(3, saved_ms).bind(4, tags);
    ASSERT_TRUE(s->run().has_value());
  }

  // Folds success and failure into one string, so a single EXPECT_EQ shows either an unexpected
  // success or the wrong message.
  std::string error_of(const quorvel::base::Result<json>& r) { return r ? "ok" : r.error().message; }
};

TEST(KnowledgeTags, CleaningRules) {
  using V = std::vector<std::string>;
  // 32 two-byte characters take 64 bytes and must still pass, because the limit of 32 counts
  // characters, not bytes.
  std::string accented32;
  for (int i = 0; i < 32; ++i) accented32 += "\xC3\xA9";
  // The expected value is either the cleaned list or the refusal. The first case trims, lowercases
  // and merges three spellings into "garden"; one blank tag refuses the whole list; nine copies of
  // "same" are too many although they would merge into one, so the count is taken before
  // duplicates go.
  struct Case {
    V raw;
    quorvel::base::Result<V> expected;
  } cases[] = {
      {{" Garden\t", "garden", "GARDEN"}, V{"garden"}},
      {{"b", "a"}, V{"a", "b"}},
      {{}, V{}},
      {{std::string(32, 'x')}, V{std::string(32, 'x')}},
      {{accented32}, V{accented32}},
      {{"\xC3\x89T\xC3\x89"}, V{"\xC3\xA9t\xC3\xA9"}},  // ÉTÉ -> été
      {{std::string(33, 'x')}, quorvel::base::fail(std::string(qs::kBadTag))},
      {{"a,b"}, quorvel::base::fail(std::string(qs::kBadTag))},
      {{"a\x7f"}, quorvel::base::fail(std::string(qs::kBadTag))},
      {{"ok", "  "}, quorvel::base::fail(std::string(qs::kBadTag))},
      {V(9, "same"), quorvel::base::fail(std::string(qs::kTooManyTags))},
  };
  for (const auto& c : cases) {
    auto got = qs::parse_tags(c.raw);
    // Must stop the test on a mismatch, since the branches below read the value or the error of
    // both sides.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (c.raw.empty() ? "" : c.raw[0]);
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error().message, c.expected.error().message);
    }
  }
  EXPECT_EQ(qs::tags_json_text({"a", "b"}), R"(["a","b"])");
  EXPECT_EQ(qs::tags_json_text({}), "[]");
}

TEST_F(Knowledge, SaveReadAndRefusalsInOrder) {
  const std::string id = save("https://a.test/", {"B", "a"}, "note", "Proj");
  // The generated id is 32 lowercase hexadecimal digits.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto page = qs::get_knowledge_page(conn, id);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(page->revision, 1);
  // The column holds the cleaned form: "B" and "a" were given, and the lowercased, sorted list is
  // stored.
  EXPECT_EQ(query_text(conn, "SELECT tags FROM knowledge_pages"), R"(["a","b"])");

  auto dup = qs::save_knowledge_page(conn, "https://a.test/", "t", "", "", "", {});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, qs::kAlreadySaved);
  auto bad_tags = qs::save_knowledge_page(conn, "https://a.test/", "t", "", "", "", {"a,b"});
  EXPECT_EQ(bad_tags.error().message, qs::kBadTag);  // tags are checked before the address

  auto missing = qs::get_knowledge_page(conn, "ffff");
  EXPECT_EQ(missing.error().message, qs::kNoSuchSavedPage);

  // [1] is a valid JSON array, so the database accepts it, but its element is not a string and
  // reading the page must fail rather than skip the tag.
  exec_ok(conn, "UPDATE knowledge_pages SET tags = '[1]'");
  EXPECT_FALSE(qs::get_knowledge_page(conn, id).has_value());
}

TEST_F(Knowledge, TheFiveThousandthPageIsTheLast) {
  // Fills the store to 4999 rows in one statement, so the save that follows is number 5000 and
  // still fits.
  exec_ok(conn, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
                "INSERT INTO knowledge_pages(id,url,title,excerpt,note,project,saved_ms) "
                "SELECT printf('%032d', i), 'https://x.test/' || i, 't', '', '', '', i FROM n");
  save("https://fifth-thousand.test/");
  auto full = qs::save_knowledge_page(conn, "https://one-more.test/", "t", "", "", "", {});
  EXPECT_EQ(full.error().message, qs::kMapFull);
  // With the store full, an address it already holds is reported as saved, not as a full map: the
  // duplicate check wins.
  auto dup = qs::save_knowledge_page(conn, "https://x.test/7", "t", "", "", "", {});
  EXPECT_EQ(dup.error().message, qs::kAlreadySaved);
}

TEST_F(Knowledge, EditsNeedTheCurrentRevision) {
  const std::string id = save("https://a.test/");
  // A new page starts at revision 1 and a successful edit raises it to 2, so the second edit,
  // still naming 1, is refused and leaves "New" in place.
  auto first = qs::update_knowledge_page(conn, id, 1, "New", "n", "p", {"X"});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, json({{"id", id}}));
  auto second = qs::update_knowledge_page(conn, id, 1, "Other", "", "", {});
  EXPECT_EQ(error_of(second), qs::kPageChanged);
  auto page = qs::get_knowledge_page(conn, id);
  EXPECT_EQ(page->title, "New");
  EXPECT_EQ(page->revision, 2);
  // An edit takes no excerpt and must leave the saved one alone.
  EXPECT_EQ(page->excerpt, "excerpt");
  // An unknown id gets the same answer as an outdated revision.
  EXPECT_EQ(error_of(qs::update_knowledge_page(conn, "gone", 1, "t", "", "", {})), qs::kPageChanged);
}

TEST_F(Knowledge, LinksAreStoredOncePerPairAndGoWithTheirPages) {
  insert("aa", "https://a.test/", 1);
  insert("bb", "https://b.test/", 2);
  insert("cc", "https://c.test/", 3);
  EXPECT_EQ(error_of(qs::set_page_link(conn, "aa", "aa", "linked")), qs::kInvalidConnection);
  EXPECT_EQ(error_of(qs::set_page_link(conn, "aa", "bb", "liked")), qs::kInvalidConnection);
  // The answer names the first argument, "bb", although the row is stored with the smaller id
  // first, as aa>bb.
  EXPECT_EQ(*qs::set_page_link(conn, "bb", "aa", "linked"), json({{"id", "bb"}}));
  // The same pair in the other order updates that one row, replacing linked with dismissed.
  ASSERT_TRUE(qs::set_page_link(conn, "aa", "bb", "dismissed"));
  EXPECT_EQ(query_text(conn, "SELECT group_concat(source || '>' || target || ':' || state) FROM knowledge_edges"),
            "aa>bb:dismissed");
  ASSERT_TRUE(qs::set_page_link(conn, "aa", "cc", "reset"));  // no row: still fine
  EXPECT_FALSE(qs::set_page_link(conn, "aa", "zz", "linked"));  // no such page
  ASSERT_TRUE(qs::set_page_link(conn, "cc", "bb", "linked"));
  // Both remaining edges, aa>bb and bb>cc, touch "bb", so removing it must leave none.
  EXPECT_EQ(*qs::remove_knowledge_page(conn, "bb"), json({{"removed", "bb"}}));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM knowledge_edges"), 0);
  // Removing a page that is already gone succeeds.
  ASSERT_TRUE(qs::remove_knowledge_page(conn, "bb"));
}

TEST_F(Knowledge, ListingSearchesFieldsAndTagsWithFilters) {
  save("https://one.test/", {"ai"}, "", "Research");
  save("https://two.test/", {}, "made by AI", "research");
  save("https://three.test/", {"garden"}, "\xC3\x89t\xC3\xA9", "Research");
  // A project of nullopt means no project filter; a given string is compared exactly.
  auto list = [&](const std::string& q, const std::string& tag = "", std::optional<std::string> project = {},
                  int64_t offset = 0) { return *qs::list_knowledge_pages(conn, q, tag, project, offset); };
  auto urls = [](const json& result) {
    std::vector<std::string> out;
    for (const auto& p : result["pages"]) out.push_back(p["url"]);
    return out;
  };

  // Matches the tag "ai" on the first page and "AI" in the note of the second, whatever the case
  // of the ASCII letters.
  json ai = list("Ai");
  EXPECT_EQ(ai["total"], 2);
  EXPECT_EQ(ai["pages"][0]["note"], "");  // lists carry neither note nor excerpt
  EXPECT_EQ(ai["pages"][0]["excerpt"], "");
  EXPECT_EQ(list("\xC3\xA9t\xC3\xA9")["total"], 0);  // lower() folds ASCII only
  EXPECT_EQ(list("")["total"], 3);
  EXPECT_EQ(urls(list("", "garden")), (std::vector<std::string>{"https://three.test/"}));
  // Unlike the text search, the project filter tells "Research" from "research", as does the
  // project list below.
  EXPECT_EQ(list("", "", "Research")["total"], 2);
  EXPECT_EQ(list("", "", "research")["total"], 1);
  // An offset past the last match gives an empty page, while total still counts the three matches.
  json past = list("", "", std::nullopt, 50);
  EXPECT_TRUE(past["pages"].empty());
  EXPECT_EQ(past["total"], 3);
  EXPECT_EQ(list("")["projects"], json({"Research", "research"}));
}

TEST_F(Knowledge, ExportMatchesTheGoldenFileAndReplacesAnEarlierOne) {
  const auto target = dir.path() / "knowledge-map.json";
  // An empty store still exports a complete document, with sorted keys, two-space indentation and
  // no newline at the end.
  ASSERT_TRUE(qs::write_knowledge_export(conn, target).has_value());
  EXPECT_EQ(read_file(target),
            "{\n  \"edges\": [],\n  \"format\": \"quorvel-knowledge\",\n  \"pages\": [],\n  \"version\": 2\n}");

  // Non-ASCII letters, embedded quotes, tags and a revision above 1 put escaping and the optional
  // fields to the test.
  exec_ok(conn, "INSERT INTO knowledge_pages(id,url,title,excerpt,note,project,saved_ms,revision,tags) VALUES "
                "('0b','https://b.test/\xC3\xBC','Beta \xC3\xA9','','','',20,1,'[]'),"
                "('0a','https://a.test/','Alpha','Ex \"q\"','N','P',10,2,'[\"ai\",\"garden\"]')");
  ASSERT_TRUE(qs::set_page_link(conn, "0b", "0a", "linked"));
  ASSERT_TRUE(qs::write_knowledge_export(conn, target).has_value());
  EXPECT_EQ(read_file(target), read_file(std::filesystem::path(QUORVEL_FIXTURES) / "store/knowledge-map-export.json"));
  // Neither a temporary file nor an open transaction may outlast the export.
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
  EXPECT_FALSE(conn.in_transaction());

  // A failed export leaves the earlier file as it was.
  const std::string before = read_file(target);
  // The unreadable tags make the export fail on a page, with the earlier file already in place.
  exec_ok(conn, "UPDATE knowledge_pages SET tags = '[1]' WHERE id = '0b'");
  EXPECT_FALSE(qs::write_knowledge_export(conn, target).has_value());
  EXPECT_EQ(read_file(target), before);
  EXPECT_FALSE(conn.in_transaction());
}

TEST(KnowledgeJobs, ExportAnswersWithTheRequest) {
  quorvel::test::TempDir dir;
  auto loop = std::make_shared<TestLoop>();
  auto opened = qs::open_profile_store(dir.path(), loop);
  ASSERT_TRUE(opened);
  // The callback refers to this local promise, and get() below blocks until it is fulfilled, which
  // keeps the promise alive long enough. It can be set only once, so a second answer would throw.
  std::promise<std::pair<json, bool>> answer;
  // The parent folder does not exist, so writing fails; the request value must come back with the
  // failed status.
  qs::export_knowledge_map_job(opened->store, dir.path() / "no-such-folder" / "map.json", json("r1"),
                               [&](quorvel::shell::BrowserContext&, json req, quorvel::base::Status s) {
                                 answer.set_value({req, s.has_value()});
                               });
  EXPECT_EQ(answer.get_future().get(), std::make_pair(json("r1"), false));
}

}  // namespace
