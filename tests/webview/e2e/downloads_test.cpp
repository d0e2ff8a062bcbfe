// Downloads: responses and links that become downloads, the default destination with numbering, the
// start handler changing or refusing the destination, and one report per download.
#include <fstream>
#include <sstream>

#include "e2e_support.h"

namespace quorvel::webview::test {
namespace {

using DownloadsTest = ViewTest;

struct Finished {
  std::vector<std::tuple<std::string, bool, bool>> list;  // address, had path, success
  DownloadFinishHandler handler() {
    return [this](const std::string& a, const std::optional<std::filesystem::path>& p, bool ok) {
      list.emplace_back(a, p.has_value(), ok);
    };
  }
};

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Reply attachment(const std::string& body, const std::string& name) {
  return {.content_type = "application/octet-stream",
          .body = body,
          .headers = {{"Content-Disposition", "Attachment ; filename=\"" + name + "\""}}};
}

TEST_F(DownloadsTest, AttachmentsLandInDownloadsWithFreeNumberedNames) {
  server_.route("/report", attachment("first", "report.pdf"));
  Events ev;
  Finished fin;
  std::vector<std::pair<std::string, std::filesystem::path>> started;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_download_finish_handler(fin.handler())
      .set_download_start_handler([&](const std::string& a, std::filesystem::path& dest) {
        started.emplace_back(a, dest);
        return true;
      });
  WebView view = build(b);
  std::string url = server_.url("/report");
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(view.load_url_with_headers(url));
    ASSERT_TRUE(wait_until([&] { return fin.list.size() == static_cast<std::size_t>(round + 1); }));
  }
  settle();
  ASSERT_EQ(fin.list.size(), 2u);
  EXPECT_EQ(fin.list[0], std::make_tuple(url, false, true));
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0], std::make_pair(url, downloads() / "report.pdf"));
  EXPECT_EQ(started[1].second, downloads() / "report (1).pdf");
  EXPECT_EQ(read(downloads() / "report.pdf"), "first");
  EXPECT_EQ(read(downloads() / "report (1).pdf"), "first");
  // Each main-frame download raised code 5 with its address, and no page load finished.
  std::vector<std::pair<int, std::string>> fives;
  for (const auto& e : ev.list)
    if (e.first == 5) fives.push_back(e);
  EXPECT_EQ(fives, (std::vector<std::pair<int, std::string>>{{5, url}, {5, url}})) << ev.text();
  EXPECT_FALSE(ev.has(2)) << ev.text();
  EXPECT_FALSE(ev.has(3)) << ev.text();
}

TEST_F(DownloadsTest, HandlerMayMoveOrRefuseAndTheEndIsReportedOnce) {
  server_.route("/a", attachment("moved", "a.txt"));
  server_.route("/b", attachment("refused", "b.txt"));
  Finished fin;
  auto elsewhere = dir() / "elsewhere.txt";
  WebViewBuilder b;
  b.set_download_finish_handler(fin.handler())
      .set_download_start_handler([&](const std::string& a, std::filesystem::path& dest) {
        if (a.ends_with("/b")) return false;
        dest = elsewhere;
        return true;
      });
  WebView view = build(b);
  ASSERT_TRUE(view.load_url_with_headers(server_.url("/a")));
  ASSERT_TRUE(wait_until([&] { return fin.list.size() == 1; }));
  ASSERT_TRUE(view.load_url_with_headers(server_.url("/b")));
  ASSERT_TRUE(wait_until([&] { return fin.list.size() == 2; }));
  settle();
  ASSERT_EQ(fin.list.size(), 2u);
  EXPECT_EQ(fin.list[0], std::make_tuple(server_.url("/a"), false, true));
  EXPECT_EQ(fin.list[1], std::make_tuple(server_.url("/b"), false, false));
  EXPECT_EQ(read(elsewhere), "moved");
  EXPECT_FALSE(std::filesystem::exists(downloads() / "b.txt"));
}

TEST_F(DownloadsTest, UnshowableTypesAndDownloadLinksBecomeDownloads) {
  server_.route("/blob", {.content_type = "application/x-quorvel-unknown", .body = "blob"});
  server_.route("/linked.txt", {.content_type = "text/plain", .body = "linked"});
  server_.route("/frame", {.body = page("F", "<iframe src='/blob'></iframe>")});
  server_.route("/links", {.body = page("L", "<a id=d href='/linked.txt' download='saved.txt'>get</a>")});
  Events ev;
  Finished fin;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_download_finish_handler(fin.handler()).set_url(server_.url("/frame"));
  WebView view = build(b);
  // A sub-frame's download raises no code 5 but is still a download.
  ASSERT_TRUE(wait_until([&] { return fin.list.size() == 1; }));
  EXPECT_FALSE(ev.has(5)) << ev.text();
  EXPECT_EQ(read(downloads() / "blob"), "blob");
  // The frame page may still be finishing; its late FINISHED carries the view's new address, so wait for it
  // before the next load.
  ASSERT_TRUE(wait_until([&] { return ev.has(2); })) << ev.text();
  ev.list.clear();
  ASSERT_TRUE(view.load_url_with_headers(server_.url("/links")));
  ASSERT_TRUE(wait_until([&] { return ev.has(2, server_.url("/links")); })) << ev.text();
  eval(view, "document.getElementById('d').click(); 1");
  ASSERT_TRUE(wait_until([&] { return fin.list.size() == 2; })) << ev.text() << " finished: " << fin.list.size();
  EXPECT_TRUE(ev.has(5)) << ev.text();
  EXPECT_EQ(read(downloads() / "saved.txt"), "linked");
}

}  // namespace
}  // namespace quorvel::webview::test
