// Page icons over the tab model and a real profile database: inline icons shown and stored (not for
// private tabs), other icon addresses only bring back a host's stored icon, restored tabs take theirs.
#include <gtest/gtest.h>

#include "store/favicons.h"
#include "store/open.h"
#include "tabs/fake_host.h"
#include "tabs/page_favicon.h"
#include "test_support/temp_dir.h"

namespace quorvel::tabs {
namespace {

const std::string kGifHref = "data:image/png;base64,R0lGODlhAQABAAAAAAA=";  // declared PNG, really a GIF
const std::string kGifIcon = "data:image/gif;base64,R0lGODlhAQABAAAAAAA=";
const std::string kStored = "data:image/png;base64,iVBORw0KGgo=";

// The fake host with the favicons table of a real database file; reads answer as posted tasks.
struct DbHost : testing::FakeHost {
  quorvel::test::TempDir dir;
  store::Connection conn = std::move(store::open_and_migrate(dir.path() / "profile.sqlite").value());
  int reads = 0;
  bool db_down = false;

  bool store_favicon(std::string host, std::string data_url) override {
    EXPECT_TRUE(store::store_favicon(conn, host, data_url, 1).has_value());
    return FakeHost::store_favicon(std::move(host), std::move(data_url));
  }
  bool read_favicon(std::string host,
                    std::move_only_function<void(TabModel&, base::Result<std::optional<std::string>>)> done) override {
    if (db_down) return false;
    ++reads;
    tasks.push_back([row = store::load_favicon(conn, host), done = std::move(done)](TabModel& m) mutable {
      done(m, std::move(row));
    });
    return true;
  }
  int64_t stored_rows() {
    auto stmt = conn.prepare("SELECT count(*) FROM favicons");
    (void)stmt->step();
    return stmt->column_int64(0);
  }
};

struct PageFavicon : ::testing::Test {
  DbHost host;
  TabModel model{host};

  TabId open(const std::string& url, bool is_private = false) {
    TabId id = *model.open_tab(TabPlacement::top(), is_private, url, false, NavTransition::Typed);
    model.handle_page_load(id, url, kLoadStarted);
    model.handle_page_load(id, url, kLoadCommitted);
    model.handle_page_load(id, url, kLoadFinished);
    return id;
  }
  std::optional<std::string> icon(TabId id) { return model.tab_entry(id)->icon; }
};

TEST_F(PageFavicon, InlineIconIsRebuiltShownAndStoredExceptForPrivateTabs) {
  TabId priv = open("https://icons.example/a", true);
  handle_page_favicon(model, priv, kGifHref);
  EXPECT_EQ(icon(priv), kGifIcon);
  EXPECT_EQ(host.stored_rows(), 0);

  TabId plain = open("https://icons.example/b");
  host.messages.clear();
  handle_page_favicon(model, plain, kGifHref);
  EXPECT_EQ(icon(plain), kGifIcon);
  EXPECT_FALSE(host.of_type("tab").empty());
  EXPECT_EQ(store::load_favicon(host.conn, "icons.example").value(), kGifIcon);

  // An icon that fails its checks, and a page without an http(s) host, change nothing.
  handle_page_favicon(model, plain, "data:image/gif;base64,R0lGODlhAQABAAAAAAA");
  EXPECT_EQ(icon(plain), kGifIcon);
  TabId blank = *model.open_tab(TabPlacement::top(), false, std::nullopt, false, NavTransition::Typed);
  handle_page_favicon(model, blank, kGifHref);
  EXPECT_FALSE(icon(blank).has_value());
  EXPECT_EQ(host.stored_rows(), 1);

  // While history recording is off an icon is shown but not kept.
  host.prefs.history_enabled = false;
  TabId unrecorded = open("https://quiet.example/");
  handle_page_favicon(model, unrecorded, kGifHref);
  EXPECT_EQ(icon(unrecorded), kGifIcon);
  EXPECT_EQ(host.stored_rows(), 1);
  EXPECT_FALSE(store::load_favicon(host.conn, "quiet.example").value().has_value());
}

TEST_F(PageFavicon, OtherAddressesOnlyBringBackTheHostsStoredIcon) {
  ASSERT_TRUE(store::store_favicon(host.conn, "stored.example", kStored, 1).has_value());
  TabId with = open("https://stored.example/");
  handle_page_favicon(model, with, "https://stored.example/favicon.ico");
  EXPECT_EQ(host.reads, 1);
  host.run_tasks(model);
  EXPECT_EQ(icon(with), kStored);
  EXPECT_EQ(host.stored_rows(), 1);  // an icon from the store is not written again

  // A tab that already shows an icon asks nothing.
  handle_page_favicon(model, with, "https://stored.example/other.ico");
  EXPECT_EQ(host.reads, 1);

  // A host without a stored icon stays without; a tab that got its own icon meanwhile keeps it.
  TabId none = open("https://none.example/");
  handle_page_favicon(model, none, "https://none.example/favicon.ico");
  host.run_tasks(model);
  EXPECT_FALSE(icon(none).has_value());
  TabId raced = open("https://stored.example/raced");
  handle_page_favicon(model, raced, "https://stored.example/favicon.ico");
  handle_page_favicon(model, raced, kGifHref);
  host.run_tasks(model);
  EXPECT_EQ(icon(raced), kGifIcon);

  // Without a database the lookup is dropped with one line on standard error.
  host.db_down = true;
  TabId down = open("https://stored.example/down");
  ::testing::internal::CaptureStderr();
  handle_page_favicon(model, down, "https://stored.example/favicon.ico");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "database thread is not running; dropped a job\n");
  EXPECT_FALSE(icon(down).has_value());
}

TEST_F(PageFavicon, RestoredTabsTakeTheStoredIconUnlessTheyHaveOne) {
  TabId a = open("https://same.example/1"), b = open("https://same.example/2"), c = open("https://same.example/3");
  TabId own = open("https://same.example/own");
  model.tab_entry(own)->icon = kGifIcon;
  TabId other = open("https://other.example/");
  ASSERT_TRUE(store::store_favicon(host.conn, "same.example", kStored, 1).has_value());
  auto found = store::load_favicons(host.conn, {"same.example", "other.example"});
  host.messages.clear();
  apply_stored_favicons(model, found);
  for (TabId id : {a, b, c}) EXPECT_EQ(icon(id), kStored);
  EXPECT_EQ(icon(own), kGifIcon);
  EXPECT_FALSE(icon(other).has_value());
  EXPECT_EQ(host.of_type("tab").size(), 3u);
  EXPECT_EQ(host.stored_rows(), 1);

  model.tab_entry(a)->icon.reset();
  apply_stored_favicons(model, std::unexpected(base::Error("no database")));
  EXPECT_FALSE(icon(a).has_value());
}

}  // namespace
}  // namespace quorvel::tabs
