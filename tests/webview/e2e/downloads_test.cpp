// Downloads: responses and links that become downloads, the default destination with numbering, the
// start handler changing or refusing the destination, one report per download, and a file at the
// destination that survives every download that does not finish.
#include <sys/xattr.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "e2e_support.h"
#include "test_support/http_server.h"
#include "webview/partial_download.h"

namespace quorvel::webview::test {
namespace {

using DownloadsTest = ViewTest;

struct Finished {
  std::vector<std::tuple<std::string, bool, bool>> list;  // address, had path, success
  std::vector<DownloadId> ids;
  DownloadFinishHandler handler() {
    return [this](const std::string& a, const std::optional<std::filesystem::path>& p, bool ok, DownloadId id) {
      list.emplace_back(a, p.has_value(), ok);
      ids.push_back(id);
    };
  }
};

void write(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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
  std::vector<DownloadId> start_ids;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_download_finish_handler(fin.handler())
      .set_download_start_handler([&](const std::string& a, std::filesystem::path& dest, DownloadId id) {
        started.emplace_back(a, dest);
        start_ids.push_back(id);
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
  // Two downloads of one address are told apart by their ids, the same at start and finish.
  ASSERT_EQ(start_ids.size(), 2u);
  EXPECT_NE(start_ids[0], 0u);
  EXPECT_NE(start_ids[0], start_ids[1]);
  EXPECT_EQ(fin.ids, start_ids);
  // The engine's own origin mark (the whole address) is taken off; the finish handler decides what to mark.
  char mark[256];
  EXPECT_LT(lgetxattr((downloads() / "report.pdf").c_str(), "user.xdg.origin.url", mark, sizeof mark), 0);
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
      .set_download_start_handler([&](const std::string& a, std::filesystem::path& dest, DownloadId) {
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
  server_.route("/links", {.body = page("L", "<a id=d href='/linked.txt' download='saved.txt'>get</a>"
                                              "<iframe src='/sublinks'></iframe>")});
  server_.route("/sublinks", {.body = page("S", "<a id=s href='/linked.txt' download='inner.txt'>get</a>")});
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
  // A download link of a sub-frame raises no code 5 either; one of the main frame does.
  eval(view, "document.querySelector('iframe').contentDocument.getElementById('s').click(); 1");
  ASSERT_TRUE(wait_until([&] { return fin.list.size() == 2; })) << ev.text() << " finished: " << fin.list.size();
  EXPECT_FALSE(ev.has(5)) << ev.text();
  EXPECT_EQ(read(downloads() / "inner.txt"), "linked");
  eval(view, "document.getElementById('d').click(); 1");
  ASSERT_TRUE(wait_until([&] { return fin.list.size() == 3; })) << ev.text() << " finished: " << fin.list.size();
  EXPECT_TRUE(ev.has(5, server_.url("/linked.txt"))) << ev.text();
  EXPECT_EQ(read(downloads() / "saved.txt"), "linked");
}

// A start handler that confirmed replacing an existing file: the finished download takes its place; one
// that is cut off half way leaves it as it was, and no partial file behind.
TEST_F(DownloadsTest, AnExistingDestinationIsReplacedOnlyByAFinishedDownload) {
  quorvel::test::HttpServer raw;
  raw.route("/whole", [](const quorvel::test::HttpRequest&) {
    return quorvel::test::HttpResponse{.status = 200,
                                       .headers = {{"Content-Type", "application/octet-stream"},
                                                   {"Content-Disposition", "attachment; filename=\"keep.txt\""}},
                                       .body = "new content"};
  });
  raw.route("/cut", [](const quorvel::test::HttpRequest&) {
    quorvel::test::HttpResponse r;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename=\"keep.txt\"\r\nContent-Length: 100000\r\n\r\n" +
            std::string(5000, 'x');
    return r;
  });
  auto folder = dir() / "chosen";
  std::filesystem::create_directories(folder);
  auto target = folder / "keep.txt";
  Finished fin;
  WebViewBuilder b;
  b.set_download_finish_handler(fin.handler())
      .set_download_start_handler([&](const std::string&, std::filesystem::path& dest, DownloadId) {
        dest = target;  // the user confirmed replacing it
        return true;
      });
  WebView view = build(b);

  write(target, "old content");
  ASSERT_TRUE(view.load_url_with_headers(raw.url("/cut")));
  ASSERT_TRUE(wait_until([&] { return fin.list.size() == 1; }));
  settle();
  EXPECT_EQ(fin.list[0], std::make_tuple(raw.url("/cut"), false, false));
  EXPECT_EQ(read(target), "old content");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"keep.txt"});

  ASSERT_TRUE(view.load_url_with_headers(raw.url("/whole")));
  ASSERT_TRUE(wait_until([&] { return fin.list.size() == 2; }));
  settle();
  EXPECT_EQ(fin.list[1], std::make_tuple(raw.url("/whole"), false, true));
  EXPECT_EQ(read(target), "new content");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"keep.txt"});
}

// A body that ends before its announced length, or a chunked body cut inside a chunk, is a failed
// download whichever HTTP version announced it: the file at the destination stays as it was and nothing
// is left beside it. Whole bodies, also one that only the closing connection ends, replace it.
TEST_F(DownloadsTest, ABodyCutShortFailsAndLeavesTheDestinationAsItWas) {
  const std::string part(100000, 'x');
  auto head = [](const char* version, const char* framing) {
    return std::string(version) + " 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  "Content-Disposition: attachment; filename=\"cut.bin\"\r\n" + framing + "\r\n";
  };
  auto chunk = [](const std::string& bytes) { return fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes); };
  struct Case {
    const char* name;
    std::string raw;
    bool whole;
  } cases[] = {
      {"http/1.0 short", head("HTTP/1.0", "Content-Length: 1000000\r\n") + part, false},
      {"http/1.1 short", head("HTTP/1.1", "Content-Length: 1000000\r\n") + part, false},
      {"chunked cut inside a chunk", head("HTTP/1.1", "Transfer-Encoding: chunked\r\n") + chunk(part) +
                                         "186a0\r\n" + part.substr(0, 50000), false},
      {"whole by its length", head("HTTP/1.1", "Content-Length: 100000\r\n") + part, true},
      {"whole chunked", head("HTTP/1.1", "Transfer-Encoding: chunked\r\n") + chunk(part) + chunk(part) + "0\r\n\r\n",
       true},
      {"whole until the connection closes", head("HTTP/1.0", "") + part, true},
  };
  quorvel::test::HttpServer raw;
  for (const auto& c : cases) {
    std::string bytes = c.raw;
    raw.route(std::string("/") + std::to_string(&c - cases), [bytes](const quorvel::test::HttpRequest&) {
      quorvel::test::HttpResponse r;
      r.raw = bytes;
      return r;
    });
  }
  auto folder = dir() / "cut";
  std::filesystem::create_directories(folder);
  auto target = folder / "cut.bin";
  Finished fin;
  WebViewBuilder b;
  b.set_download_finish_handler(fin.handler())
      .set_download_start_handler([&](const std::string&, std::filesystem::path& dest, DownloadId) {
        dest = target;  // the user confirmed replacing it
        return true;
      });
  WebView view = build(b);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(target, "old content");
    std::size_t before = fin.list.size();
    std::string url = raw.url(std::string("/") + std::to_string(&c - cases));
    ASSERT_TRUE(view.load_url_with_headers(url));
    ASSERT_TRUE(wait_until([&] { return fin.list.size() == before + 1; }));
    EXPECT_EQ(fin.list.back(), std::make_tuple(url, false, c.whole));
    std::string expected = !c.whole ? "old content" : c.name == std::string("whole chunked") ? part + part : part;
    EXPECT_TRUE(read(target) == expected) << read(target).size() << " bytes at the destination";
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"cut.bin"});
  }
}

// A partial file the download did not create is neither overwritten nor deleted: the download is refused.
TEST_F(DownloadsTest, AForeignPartialFileRefusesTheDownloadAndSurvives) {
  server_.route("/doc", attachment("fresh", "doc.txt"));
  auto target = dir() / "doc.txt";
  write(target, "mine");
  write(partial_download_path(target), "not the browser's");
  Finished fin;
  WebViewBuilder b;
  b.set_download_finish_handler(fin.handler())
      .set_download_start_handler([&](const std::string&, std::filesystem::path& dest, DownloadId) {
        dest = target;
        return true;
      });
  WebView view = build(b);
  ASSERT_TRUE(view.load_url_with_headers(server_.url("/doc")));
  ASSERT_TRUE(wait_until([&] { return fin.list.size() == 1; }));
  settle();
  EXPECT_EQ(fin.list[0], std::make_tuple(server_.url("/doc"), false, false));
  EXPECT_EQ(read(target), "mine");
  EXPECT_EQ(read(partial_download_path(target)), "not the browser's");
}

}  // namespace
}  // namespace quorvel::webview::test
