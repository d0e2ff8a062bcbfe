#include "store/evidence_board.h"
#include "store_test_support.h"

namespace qs = quorvel::store;
using quorvel::base::json;
using namespace quorvel::store::test;

namespace {

class Board : public testing::Test {
 protected:
  quorvel::test::TempDir dir;
  qs::Connection conn = open_db(dir.path() / "profile.sqlite");

  std::vector<json> save(const json& item) {
    auto board = qs::save_board_item(conn, item);
    EXPECT_TRUE(board.has_value()) << board.error().to_string();
    return board.value_or(std::vector<json>{});
  }
  static std::vector<std::string> ids(const std::vector<json>& board) {
    std::vector<std::string> out;
    for (const auto& item : board) out.push_back(item["id"]);
    return out;
  }
};

}  // namespace

TEST_F(Board, KeepsTheTwoHundredNewestItems) {
  for (int i = 1; i <= 201; ++i) save({{"id", "item" + std::to_string(i)}, {"saved", i}});
  auto board = qs::list_board_items(conn).value();
  ASSERT_EQ(board.size(), 200u);
  EXPECT_EQ(board.front()["id"], "item201");
  EXPECT_EQ(board.back()["id"], "item2");
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM evidence_board"), 200);
}

TEST_F(Board, SavingAKnownIdReplacesItAndTiesAreOrderedById) {
  save({{"id", "b"}, {"saved", 5}});
  save({{"id", "a"}, {"saved", 5}});
  save({{"id", "c"}, {"saved", 1}, {"note", "old"}});
  auto board = save({{"id", "c"}, {"saved", 9}, {"note", "new"}});
  EXPECT_EQ(ids(board), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(board[0]["note"], "new");
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM evidence_board"), 3);
}

TEST_F(Board, StoresCompactJsonWithSortedKeys) {
  json item = json::parse(R"({"saved": 3, "id": "x", "z": {"b": 1, "a": [1, 2]}})");
  auto board = save(item);
  EXPECT_EQ(query_text(conn, "SELECT item FROM evidence_board"), R"({"id":"x","saved":3,"z":{"a":[1,2],"b":1}})");
  EXPECT_EQ(board.at(0), item);
}

TEST_F(Board, InvalidItemsAreRefusedAndChangeNothing) {
  save({{"id", "keep"}, {"saved", 1}});
  for (json bad : {json{{"id", "no-time"}}, json{{"id", "fraction"}, {"saved", 1.5}}, json{{"saved", 2}},
                   json{{"id", 7}, {"saved", 2}}, json::array({1, 2}), json("text")}) {
    auto refused = qs::save_board_item(conn, bad);
    EXPECT_FALSE(refused.has_value()) << bad.dump();
  }
  EXPECT_EQ(qs::save_board_item(conn, json{{"saved", 2}}).error().message, "invalid board item: it has no string id");
  EXPECT_EQ(ids(qs::list_board_items(conn).value()), (std::vector<std::string>{"keep"}));
}

TEST_F(Board, RowsWithoutAnIdFromAnEarlierReleaseCannotLiftTheCap) {
  exec_ok(conn, "INSERT INTO evidence_board (id, item, saved_ms) VALUES (NULL, '{\"old\":1}', 0), (NULL, '{\"old\":2}', 0)");
  for (int i = 1; i <= 200; ++i) save({{"id", "n" + std::to_string(i)}, {"saved", 100 + i}});
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM evidence_board"), 200);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM evidence_board WHERE id IS NULL"), 0);
}

TEST_F(Board, RemoveAndClear) {
  save({{"id", "a"}, {"saved", 1}});
  save({{"id", "b"}, {"saved", 2}});
  EXPECT_EQ(ids(qs::remove_board_item(conn, "missing").value()), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(ids(qs::remove_board_item(conn, "b").value()), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(qs::clear_board_items(conn).value().empty());
  EXPECT_TRUE(qs::list_board_items(conn).value().empty());
}

TEST_F(Board, ABrokenStoredItemFailsTheListUntilItIsRemoved) {
  save({{"id", "a"}, {"saved", 1}});
  exec_ok(conn, "INSERT INTO evidence_board VALUES ('broken', '{not json', 5)");
  EXPECT_FALSE(qs::list_board_items(conn).has_value());
  EXPECT_FALSE(qs::save_board_item(conn, {{"id", "c"}, {"saved", 3}}).has_value());
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM evidence_board"), 2);  // the failed save was rolled back
  EXPECT_EQ(ids(qs::remove_board_item(conn, "broken").value()), (std::vector<std::string>{"a"}));
}
