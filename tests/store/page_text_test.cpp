#include "store/page_text.h"

#include "store/history.h"
#include "store_test_support.h"

namespace qs = quorvel::store;
using namespace quorvel::store::test;

namespace {

class PageText : public testing::Test {
 protected:
  quorvel::test::TempDir dir;
  qs::Connection conn = open_db(dir.path() / "profile.sqlite");

  void visit(const std::string& url) { ASSERT_TRUE(qs::store_visit(conn, url, "h", "", "link", 1).has_value()); }
  int64_t rows() { return query_int(conn, "SELECT count(*) FROM page_content"); }
};

TEST(PageTextNormalize, JoinsWhiteSpaceAndCutsByCharacters) {
  EXPECT_EQ(qs::normalize_page_text("\t one\n\ntwo \u00a0 three  "), "one two three");
  EXPECT_EQ(qs::normalize_page_text(std::string(7000, 'a')), std::string(6000, 'a'));
  std::string accented;
  for (int i = 0; i < 7000; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(qs::normalize_page_text(accented).size(), 12000u);
  EXPECT_EQ(qs::normalize_page_text(" \n\t "), "");
}

TEST_F(PageText, StoredOnlyForHistoryAddressesAndReplacedInPlace) {
  ASSERT_TRUE(qs::store_page_text(conn, "https://unknown.test/", "text", 1).has_value());
  EXPECT_EQ(rows(), 0);
  visit("https://a.test/");
  ASSERT_TRUE(qs::store_page_text(conn, "https://a.test/", "first", 1).has_value());
  ASSERT_TRUE(qs::store_page_text(conn, "https://a.test/", "second\ttext", 2).has_value());
  EXPECT_EQ(query_text(conn, "SELECT text || '@' || indexed_ms FROM page_content"), "second text@2");
  ASSERT_TRUE(qs::store_page_text(conn, "https://a.test/", "  \n ", 3).has_value());  // white space only: nothing
  EXPECT_EQ(query_text(conn, "SELECT text FROM page_content"), "second text");
  ASSERT_TRUE(qs::clear_page_text(conn).has_value());
  EXPECT_EQ(rows(), 0);
}

TEST_F(PageText, KeepsTheNewestTwoThousand) {
  for (int i = 0; i < 2000; ++i) {
    visit("https://a.test/" + std::to_string(i));
    // Two rows share the oldest time; the smaller url_id goes first.
    ASSERT_TRUE(qs::store_page_text(conn, "https://a.test/" + std::to_string(i), "t", i < 2 ? 5 : 10 + i).has_value());
  }
  EXPECT_EQ(rows(), 2000);
  visit("https://a.test/new");
  ASSERT_TRUE(qs::store_page_text(conn, "https://a.test/new", "t", 100000).has_value());
  EXPECT_EQ(rows(), 2000);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM page_content pc JOIN urls u ON u.id = pc.url_id "
                            "WHERE u.url = 'https://a.test/0'"),
            0);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM page_content pc JOIN urls u ON u.id = pc.url_id "
                            "WHERE u.url = 'https://a.test/1'"),
            1);
}

}  // namespace
