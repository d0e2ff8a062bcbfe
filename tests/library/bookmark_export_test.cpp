#include "library/bookmark_export.h"

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "library/fixture.h"

namespace quorvel::library {
namespace {

using base::json;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

store::BookmarkNode folder(std::string guid, std::string title, std::vector<store::BookmarkNode> children = {}) {
  store::BookmarkNode n;
  n.guid = std::move(guid);
  n.kind = "folder";
  n.title = std::move(title);
  n.children = std::move(children);
  return n;
}

store::BookmarkNode link(std::string url, std::string title, int64_t added_ms) {
  store::BookmarkNode n;
  n.guid = "0123456789abcdef";
  n.kind = "url";
  n.title = std::move(title);
  n.url = std::move(url);
  n.added_ms = added_ms;
  return n;
}

TEST(BookmarkExportText, EscapingDatesKindsAndTheLevelCut) {
  EXPECT_EQ(escape_bookmark_html("Tom & Jerry's <b> \"q\" &amp;"), "Tom &amp; Jerry&#39;s &lt;b&gt; &quot;q&quot; &amp;amp;");
  store::BookmarkNode sep;
  sep.kind = "separator";
  store::BookmarkNode other = folder("other", "Bookmarks",
                                     {link("https://a.test/?x=1&y=2", "Tom & Jerry's <b>", 1'700'000'000'999), sep,
                                      link("ftp://a.test/", "ftp", 5), link("https://b.test/", "old", -5)});
  std::string out;
  write_bookmark_html(other, out, 1);
  EXPECT_EQ(out,
            "<DT><H3 ADD_DATE=\"0\">Bookmarks</H3>\n<DL><p>\n"
            "<DT><A HREF=\"https://a.test/?x=1&amp;y=2\" ADD_DATE=\"1700000000\">Tom &amp; Jerry&#39;s &lt;b&gt;</A>\n"
            "<HR>\n"
            "<DT><A HREF=\"https://b.test/\" ADD_DATE=\"0\">old</A>\n"
            "</DL><p>\n");

  // A folder at level 100 is written with its list; the one inside it (level 101) is not, with its link.
  store::BookmarkNode deepest = folder("0000000000000101", "level 101", {link("https://deep.test/", "deep", 0)});
  store::BookmarkNode chain = folder("0000000000000100", "level 100", {deepest});
  for (int level = 99; level >= 1; --level) chain = folder("x", "level " + std::to_string(level), {chain});
  out.clear();
  write_bookmark_html(chain, out, 1);
  EXPECT_NE(out.find(">level 100</H3>\n<DL><p>\n</DL><p>\n"), std::string::npos);
  EXPECT_EQ(out.find("level 101"), std::string::npos);
  EXPECT_EQ(out.find("deep.test"), std::string::npos);
  std::size_t opened = 0, closed = 0;
  for (std::size_t at = 0; (at = out.find("<DL><p>", at)) != std::string::npos; ++at) ++opened;
  for (std::size_t at = 0; (at = out.find("</DL><p>", at)) != std::string::npos; ++at) ++closed;
  EXPECT_EQ(opened, 100u);
  EXPECT_EQ(closed, 100u);
}

class Export : public ::testing::Test {
 protected:
  Export() { host.db = &profile.db; }
  // Runs the export through the dialog's reply.
  void export_to(std::optional<std::filesystem::path> path) {
    exporter->start();
    ASSERT_EQ(host.export_dialogs.size(), 1u);
    auto done = std::move(host.export_dialogs.front());
    host.export_dialogs.clear();
    done(std::move(path));
    profile.settle();
  }
  test::Profile profile;
  test::FakeHost host;
  std::shared_ptr<BookmarkExport> exporter = BookmarkExport::create(host);
};

TEST_F(Export, EmptyProfileMatchesTheGoldenFile) {
  auto target = profile.dir.path() / "bookmarks.html";
  { std::ofstream(target) << std::string(5000, 'o'); }  // an existing, longer file is replaced whole
  export_to(target);
  EXPECT_EQ(read_file(target), read_file(std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests/library/data/empty_profile_bookmarks.html"));
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0], json({{"type", "toast"}, {"text", "Bookmarks exported."}, {"level", "info"}}));
}

TEST_F(Export, CancelAndLostDatabaseAndUnwritableFolder) {
  export_to(std::nullopt);
  EXPECT_TRUE(host.sent.empty());

  host.db = nullptr;  // closed while the dialog was open
  export_to(profile.dir.path() / "x.html");
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0]["text"], "Unavailable: couldn't open Quorvel's data file");

  host.db = &profile.db;
  host.sent.clear();
  export_to(profile.dir.path() / "missing-folder" / "x.html");
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0], json({{"type", "toast"}, {"text", "Couldn't export bookmarks."}, {"level", "error"}}));
}

TEST_F(Export, AFailedWriteKeepsTheOldFile) {
  auto target = profile.dir.path() / "bookmarks.html";
  { std::ofstream(target) << "the old export"; }
  profile.settle();
  // The file size limit makes the write fail part-way, as a full disk would.
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The database thread only reads during the export, so the limit touches nothing but the new file.
  auto written = profile.query([target](store::Connection& c) { return export_bookmark_file(c, target); });
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(written.has_value());
  EXPECT_EQ(read_file(target), "the old export");
  for (const auto& entry : std::filesystem::directory_iterator(profile.dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("bookmarks.html."), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace quorvel::library
