/*
 * Checks how site icons are stored and looked up, first directly on a SQLite connection and then
 * through the job functions. The direct tests write with store_favicon and read back through the
 * load functions or plain SQL, on a fixture built anew for each test. The job test posts its work
 * to an opened profile store and waits on a promise for the answer.
 */
#include "store/favicons.h"

#include "store_test_support.h"

namespace qs = quorvel::store;
using namespace quorvel::store::test;

namespace {

class Favicons : public testing::Test {
 protected:
  quorvel::test::TempDir dir;
  // Must stay declared after dir: members are initialised in declaration order, and the database
  // path comes from dir.
  qs::Connection conn = open_db(dir.path() / "profile.sqlite");
};

// Both limits are tried on each side: 253 host bytes are stored and 254 refused, 32,768 data bytes
// including the prefix are stored and 32,769 refused. The data:image/ prefix must be in lower
// case.
TEST_F(Favicons, HostAndDataBounds) {
  const std::string png = "data:image/png;base64,";
  struct Case {
    std::string host;
    std::string data;
    const char* error;  // nullptr: stored
  } cases[] = {
      {std::string(253, 'h'), png + "AA", nullptr},
      {std::string(254, 'h'), png + "AA", "bad favicon host"},
      {"", png, "bad favicon host"},
      {"a.test", "data:image/", nullptr},
      {"a.test", png + std::string(32'768 - png.size(), 'A'), nullptr},
      {"a.test", png + std::string(32'769 - png.size(), 'A'), "bad favicon data"},
      {"a.test", "data:text/plain,hello", "bad favicon data"},
      {"a.test", "DATA:IMAGE/png;base64,AA", "bad favicon data"},
      {"a.test", "data:image", "bad favicon data"},
  };
  for (const auto& c : cases) {
    auto stored = qs::store_favicon(conn, c.host, c.data, 1);
    if (c.error) {
      ASSERT_FALSE(stored.has_value()) << c.host.size() << " " << c.data.size();
      EXPECT_EQ(stored.error().message, c.error);
    } else {
      EXPECT_TRUE(stored.has_value()) << c.host.size() << " " << c.data.size();
    }
  }
}

TEST_F(Favicons, HostsAreFoldedAndANewerIconReplaces) {
  ASSERT_TRUE(qs::store_favicon(conn, "WWW.Example.TEST", "data:image/png;base64,AA", 1).has_value());
  ASSERT_TRUE(qs::store_favicon(conn, "www.example.test", "data:image/png;base64,BB", 2).has_value());
  EXPECT_EQ(query_text(conn, "SELECT host || ' ' || data_url || ' ' || fetched_ms FROM favicons"),
            "www.example.test data:image/png;base64,BB 2");
  auto one = qs::load_favicon(conn, "Www.EXAMPLE.test");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ(**one, "data:image/png;base64,BB");
  auto none = qs::load_favicon(conn, "other.test");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // Hosts without an icon are left out of the result, and the host that comes back is the folded
  // one, not the spelling asked for.
  auto bulk = qs::load_favicons(conn, {"a.test", "WWW.EXAMPLE.TEST", "b.test"});
  ASSERT_TRUE(bulk);
  ASSERT_EQ(bulk->size(), 1u);
  EXPECT_EQ((*bulk)[0].first, "www.example.test");
}

TEST(FaviconJobs, ALookupAnswersWithItsHostAndTab) {
  quorvel::test::TempDir dir;
  auto loop = std::make_shared<TestLoop>();
  auto opened = qs::open_profile_store(dir.path(), loop);
  ASSERT_TRUE(opened);
  qs::store_favicon_job(opened->store, "a.test", "data:image/png;base64,AA");
  // The callback writes to this local by reference, so the test has to wait on the future before
  // it returns.
  std::promise<std::tuple<std::string, uint64_t, bool>> answer;
  qs::load_favicon_job(opened->store, "A.test", 7,
                       [&](quorvel::shell::BrowserContext&, std::string host, uint64_t tab,
                           quorvel::base::Result<std::optional<std::string>> icon) {
                         answer.set_value({host, tab, icon && icon->has_value()});
                       });
  EXPECT_EQ(answer.get_future().get(), std::make_tuple(std::string("A.test"), uint64_t{7}, true));
}

}  // namespace
