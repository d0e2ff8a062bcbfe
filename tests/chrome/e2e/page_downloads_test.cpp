// Page downloads in a real view: the page download handler chooses, reserves and releases the name.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "chrome/download_names.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::chrome {
namespace {

using namespace webview;
using webview::test::Reply;
using webview::test::wait_until;

class PageDownloads : public webview::test::ViewTest {};

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(PageDownloads, TheBrowserNamesTheFile) {
  server_.route("/get", {.content_type = "application/octet-stream",
                         .body = "payload",
                         .headers = {{"Content-Disposition", "attachment; filename=\"aux.txt\""}}});
  std::filesystem::path folder = dir() / "home" / "Downloads";
  ASSERT_EQ(download_folder(), folder);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "_aux.txt") << "earlier";

  std::vector<PageDownloadStarted> started;
  std::vector<bool> finished;
  auto handlers = page_download_handlers(7, false, [&](PageDownloadStarted s) { started.push_back(std::move(s)); });
  WebViewBuilder b;
  b.set_download_start_handler(handlers.start)
      .set_download_finish_handler([&](const std::string& a, const std::optional<std::filesystem::path>& p, bool ok, DownloadId id) {
        handlers.finish(a, p, ok, id);
        finished.push_back(ok);
      });
  WebView view = build(b);
  ASSERT_TRUE(view.load_url_with_headers(server_.url("/get")));
  ASSERT_TRUE(wait_until([&] { return !finished.empty(); }));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].path, folder / "_aux (1).txt");  // device name guarded, then numbered
  EXPECT_EQ(started[0].tab, 7u);
  EXPECT_TRUE(finished[0]);
  EXPECT_EQ(read(folder / "_aux (1).txt"), "payload");
  EXPECT_EQ(read(folder / "_aux.txt"), "earlier");
  EXPECT_FALSE(is_download_path_reserved(started[0].path));
}

}  // namespace
}  // namespace quorvel::chrome
