/*
 * Checks which saved pages are related to a given one, in what order and for what reason, and
 * which words of a page count towards a match. The fixture writes page rows directly in SQL, so
 * ids and save times are chosen, while links go through set_page_link. Results come back through
 * build_knowledge_map, flattened to short strings so that order, state and reason are compared at
 * once.
 */
#include "store/knowledge/knowledge_map.h"

#include "store_test_support.h"

namespace qs = quorvel::store;
using namespace quorvel::store::test;
using quorvel::base::json;

namespace {

class KnowledgeMap : public testing::Test {
 protected:
  // Declared before conn, whose initializer needs its path; destruction runs in reverse, so the
  // database closes before the directory object goes.
  quorvel::test::TempDir dir;
  qs::Connection conn = open_db(dir.path() / "profile.sqlite");

  void insert(const std::string& id, int64_t saved_ms, const std::string& title, const std::string& project = "",
              const std::string& tags = "[]", const std::string& note = "") {
    auto s = conn.prepare(
        "INSERT INTO knowledge_pages(id,url,title,excerpt,note,project,saved_ms,tags) "
        "VALUES (?1,'https://' || ?1 || '.test/',?2,'',?5,?3,?4,?6)");
    s->bind(1, id).bind(2, title).bind(3, project).bind(4, saved_ms).bind(5, note).bind(6, tags);
    ASSERT_TRUE(s->run().has_value());
  }

  // "id:state:reason" for every related entry, in order.
  std::vector<std::string> related(const std::string& id) {
    auto map = qs::build_knowledge_map(conn, id);
    EXPECT_TRUE(map.has_value()) << (map ? "" : map.error().to_string());
    std::vector<std::string> out;
    if (map) {
      for (const auto& e : (*map)["related"]) {
        out.push_back(e["page"]["id"].get<std::string>() + ":" + e["state"].get<std::string>() + ":" +
                      e["reason"].get<std::string>());
      }
    }
    return out;
  }
};

TEST(KnowledgeWords, WordSetRules) {
  qs::SavedPage p;
  p.title = "The web WITH This Which compost";
  p.excerpt = "Compost, soil-biology; 2024 \xC3\x84pfel";
  p.note = "and abc";
  // Three-letter pieces (The, web, and, abc) and the longer stop words (WITH, This, Which) drop
  // out, the hyphen splits soil-biology, and both spellings of compost fold into one entry.
  EXPECT_EQ(qs::page_word_set(p),
            (std::set<std::string>{"2024", "biology", "compost", "soil", "\xC3\xA4pfel"}));
  EXPECT_TRUE(qs::page_word_set(qs::SavedPage{}).empty());

  // Only the first 1000 long pieces count, stop words among them.
  qs::SavedPage many;
  for (int i = 0; i < 999; ++i) many.title += "with ";
  // "alpha" is piece 1000 and "beta" piece 1001, so only the first is kept.
  many.title += "alpha beta";
  EXPECT_EQ(qs::page_word_set(many), (std::set<std::string>{"alpha"}));
}

TEST_F(KnowledgeMap, LinksFirstThenSuggestionsByScore) {
  insert("p", 100, "Compost soil biology notes", "garden", R"(["ai","garden"])");
  insert("same-project", 90, "Nothing alike", "garden");
  insert("tags", 80, "Different text", "other", R"(["garden","ai"])");
  // A single shared word is not enough for a suggestion, so this page must be absent below.
  insert("one-word", 70, "compost only");
  insert("two-words", 60, "soil and compost");
  insert("dismissed", 50, "Compost soil biology notes", "garden");
  insert("linked", 1, "Unrelated");
  insert("project-empty", 40, "Empty project");
  ASSERT_TRUE(qs::set_page_link(conn, "p", "dismissed", "dismissed"));
  // Here "p" is the second argument, yet the link must show on its map too.
  ASSERT_TRUE(qs::set_page_link(conn, "linked", "p", "linked"));

  EXPECT_EQ(related("p"), (std::vector<std::string>{
                              "dismissed:dismissed:Dismissed by you",
                              "linked:linked:Connected by you",
                              "same-project:suggested:Same project: garden",
                              "tags:suggested:Shared tags: ai, garden",
                              "two-words:suggested:Shared words: compost, soil",
                          }));
  auto map = qs::build_knowledge_map(conn, "p");
  ASSERT_TRUE(map);
  EXPECT_EQ((*map)["partial"], false);
  EXPECT_EQ((*map)["page"]["id"], "p");
  EXPECT_EQ((*map)["related"][0]["page"]["note"], "");
}

TEST_F(KnowledgeMap, PartialAboveFiveHundredAndLinkedPagesStillListed) {
  insert("p", 10'000, "Anchor page", "");
  insert("ancient", 0, "Unrelated");
  ASSERT_TRUE(qs::set_page_link(conn, "p", "ancient", "linked"));
  // 498 fillers plus "p" and "ancient" make exactly 500 pages, saved at 101 to 598.
  exec_ok(conn, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 498) "
                "INSERT INTO knowledge_pages(id,url,title,excerpt,note,project,saved_ms) "
                "SELECT printf('f%04d', i), 'https://f.test/' || i, 'filler', '', '', '', 100 + i FROM n");
  auto partial = [&] { return (*qs::build_knowledge_map(conn, "p"))["partial"].get<bool>(); };
  EXPECT_FALSE(partial());  // 500 pages
  insert("newest", 20'000, "Another");
  EXPECT_TRUE(partial());  // 501
  // "ancient" is no longer among the 500 newest, but its link keeps it on the map.
  EXPECT_EQ(related("p"), (std::vector<std::string>{"ancient:linked:Connected by you"}));

  auto gone = qs::build_knowledge_map(conn, "missing");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, qs::kNoSuchSavedPage);
}

}  // namespace
