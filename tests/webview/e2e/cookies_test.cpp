// Cookies a page writes are kept in the store's folder: a later host process on the same folder, after
// the first one has closed, sends them again. Each host is a child process running this test program in
// its helper mode, against one HTTP server in this process.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "e2e_support.h"
#include "test_support/http_server.h"
#include "test_support/run_process.h"

namespace quorvel::webview::test {
namespace {

constexpr const char* kHelperEnv = "QUORVEL_COOKIE_HOST";

// Helper mode, in a child: a host on the folder $QUORVEL_COOKIE_DIR loads $QUORVEL_COOKIE_URL, writes a
// cookie when told "write", and prints the cookies the page sees.
TEST(CookieHost, Helper) {
  const char* mode = std::getenv(kHelperEnv);
  if (!mode) GTEST_SKIP() << "runs only as the child of CookiesTest";
  std::filesystem::path folder = std::getenv("QUORVEL_COOKIE_DIR");
  HostConfig config;
  config.default_data_dir = folder / "web";
  config.default_cache_dir = folder / "cache";
  ASSERT_TRUE(start_host(config));
  auto w = Window::create({.title = "cookies", .width = 400, .height = 300, .visible = true});
  ASSERT_TRUE(w);
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_url(std::getenv("QUORVEL_COOKIE_URL"));
  auto view = b.build_in_window(*w);
  ASSERT_TRUE(view);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); })) << ev.text();
  auto run = [&](const std::string& script) {
    std::optional<std::string> got;
    EXPECT_TRUE(view->evaluate_script_with_reply(script, [&](const std::string& r) { got = r; }));
    EXPECT_TRUE(wait_until([&] { return got.has_value(); }));
    return got.value_or("");
  };
  if (std::string(mode) == "write") run("document.cookie = 'kept=yes; max-age=3600'; 1");
  std::printf("cookies=%s\n", run("document.cookie").c_str());
  std::fflush(stdout);
}

TEST(CookiesTest, CookiesOfAPageOutliveTheirHost) {
  quorvel::test::TempDir dir;
  quorvel::test::HttpServer server;
  server.route("/c", [](const quorvel::test::HttpRequest&) {
    return quorvel::test::HttpResponse::text(200, "<!doctype html><title>C</title>", "text/html");
  });
  auto host = [&](const std::string& mode) {
    quorvel::test::ProcessOptions options;
    options.env = {{kHelperEnv, mode},
                   {"QUORVEL_COOKIE_DIR", dir.path().string()},
                   {"QUORVEL_COOKIE_URL", server.url("/c")},
                   {"HOME", dir.path().string()},
                   {"XDG_DATA_HOME", (dir.path() / "xdg-data").string()},
                   {"XDG_CACHE_HOME", (dir.path() / "xdg-cache").string()}};
    auto result = quorvel::test::run_process("/proc/self/exe", {"--gtest_filter=CookieHost.Helper"}, options);
    EXPECT_TRUE(result.exited(0)) << result.out << result.err;
    return result.out;
  };
  EXPECT_NE(host("write").find("cookies=\"kept=yes\""), std::string::npos);
  EXPECT_NE(host("read").find("cookies=\"kept=yes\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "web" / "cookies.sqlite"));
}

}  // namespace
}  // namespace quorvel::webview::test
