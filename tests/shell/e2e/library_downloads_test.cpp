// A real WebKitGTK download from a 127.0.0.1 server through the shell's page download handlers: the name
// chosen in Downloads, the partial file while it runs, the library's download tracker with a real profile
// database, the internet marks on the finished file and the downloads panel's messages.
#include <sys/xattr.h>

#include <fstream>
#include <future>

#include "shell/core/chrome_queue.h"
#include "shell/core/dispatch_entry.h"
#include "shell/core/event_loop.h"
#include "shell/core/services.h"
#include "shell/library/shell_library_host.h"
#include "store/downloads.h"
#include "store/open.h"
#include "test_support/http_server.h"
#include "webview/e2e/e2e_support.h"
#include "webview/partial_download.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using webview::test::wait_until;

std::optional<std::string> xattr(const fs::path& path, const char* name) {
  char buf[512];
  ssize_t n = lgetxattr(path.c_str(), name, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

class LibraryDownloads : public webview::test::ViewTest {
 protected:
  BrowserContext ctx;
  std::unique_ptr<EventLoop> loop;
  std::vector<base::json> messages;
  // Whether the partial file was there when the chrome heard of the start.
  std::vector<bool> partial_at_start;

  void SetUp() override {
    ViewTest::SetUp();
    loop = std::make_unique<EventLoop>(ctx);
    ctx.inst->event_proxy = loop->proxy(0);
    ctx.observe_delivery = [this](const std::vector<std::string>& batch) {
      for (const auto& text : batch) {
        auto m = base::json::parse(text);
        if (m.value("type", "") == "downloads.item" && m["item"]["state"] == "in_progress" && !m.contains("replaces"))
          partial_at_start.push_back(fs::exists(webview::partial_download_path(m["item"]["path"].get<std::string>())));
        messages.push_back(std::move(m));
      }
    };
    auto opened = store::open_profile_store(dir() / "profile", std::make_shared<ProxyPoster>(loop->proxy(0)));
    ASSERT_TRUE(opened) << opened.error().to_string();
    ctx.inst->db = std::move(opened->store);
  }
  void TearDown() override {
    if (ctx.inst->db) store::shutdown_profile_store(*ctx.inst->db);
    ViewTest::TearDown();
  }

  std::vector<base::json> items() {
    std::vector<base::json> out;
    for (const auto& m : messages)
      if (m.value("type", "") == "downloads.item") out.push_back(m);
    return out;
  }
  bool has_toast(const std::string& text) {
    for (const auto& m : messages)
      if (m.value("type", "") == "toast" && m.value("text", "") == text) return true;
    return false;
  }
};

TEST_F(LibraryDownloads, ARealDownloadRunsThroughTheTracker) {
  quorvel::test::HttpServer server;
  const std::string body(8 << 20, 'q');
  // The second half of the body waits until the chrome has heard of the start, so the download is running
  // then on any machine.
  std::promise<void> release;
  std::shared_future<void> released;
  server.route("/files/report.pdf", [&](const quorvel::test::HttpRequest&) {
    return quorvel::test::HttpResponse{.status = 200,
                                       .headers = {{"Content-Type", "application/octet-stream"},
                                                   {"Content-Disposition", "attachment; filename=\"report.pdf\""}},
                                       .body = body,
                                       .hold_at = body.size() / 2,
                                       .release = released};
  });
  struct Case {
    TabId tab;
    bool is_private;
  } cases[] = {{7, false}, {8, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.is_private ? "private" : "ordinary");
    messages.clear();
    partial_at_start.clear();
    release = {};
    released = release.get_future().share();
    ctx.inst->tabs[c.tab] = Tab{};
    auto handlers = page_download_handlers_for(ctx, c.tab, c.is_private);
    webview::WebViewBuilder b;
    b.set_download_start_handler(handlers.start).set_download_finish_handler(handlers.finish);
    webview::WebView view = build(b);
    std::string url = server.url("/files/report.pdf") + "?token=secret#part";
    ASSERT_TRUE(view.load_url_with_headers(url));
    auto finished = [&] {
      for (const auto& m : items())
        if (m["item"]["state"] != "in_progress") return true;
      return false;
    };
    // No bound of their own: CTest's limit stops a download that hangs.
    ASSERT_TRUE(wait_until([&] { return !partial_at_start.empty(); }, std::chrono::hours(1)));
    release.set_value();
    ASSERT_TRUE(wait_until(finished, std::chrono::hours(1)));
    if (!c.is_private) {
      ASSERT_TRUE(wait_until(
          [&] {
            for (const auto& m : items())
              if (m.contains("replaces")) return true;
            return false;
          },
          std::chrono::hours(1)));
    }

    auto all = items();
    ASSERT_GE(all.size(), 2u);
    const base::json& started = all.front()["item"];
    const base::json& done = all.back()["item"];
    fs::path path = done["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), downloads());
    EXPECT_EQ(started["state"], "in_progress");
    EXPECT_EQ(started["id"].get<int64_t>() < 0, true) << "a provisional id until the row exists";
    EXPECT_EQ(partial_at_start, std::vector<bool>{true}) << "the engine writes to the .crdownload partial";
    EXPECT_EQ(done["state"], "completed");
    EXPECT_TRUE(done["exists"].get<bool>());
    EXPECT_EQ(done["host"], "127.0.0.1");
    EXPECT_TRUE(has_toast("Downloading " + path.filename().string()));
    EXPECT_FALSE(fs::exists(webview::partial_download_path(path)));
    EXPECT_EQ(fs::file_size(path), body.size());
    // Marked as from the internet; only an ordinary download says where from (no query, no fragment).
    auto mark = xattr(path, "user.quorvel.quarantine");
    ASSERT_TRUE(mark);
    EXPECT_TRUE(mark->starts_with("0081;")) << *mark;
    EXPECT_TRUE(mark->contains(";Quorvel;")) << *mark;
    if (c.is_private) {
      EXPECT_EQ(xattr(path, "user.xdg.origin.url"), std::nullopt);
      for (const auto& m : all) EXPECT_FALSE(m.contains("replaces")) << "a private download is never stored";
    } else {
      EXPECT_EQ(xattr(path, "user.xdg.origin.url"), server.url("/files/report.pdf"));
      EXPECT_GT(done["id"].get<int64_t>(), 0) << "the row id replaced the provisional one";
    }
  }
  // The downloads panel lists the stored row: one, the ordinary download.
  messages.clear();
  run_entry(ctx, [&] {
    base::json list = {{"cmd", "downloads.list"}};
    install_library_commands(ctx);
    ctx.handlers.namespaces["downloads"](ctx, list);
  });
  const base::json* list = nullptr;
  ASSERT_TRUE(wait_until([&] {
    for (const auto& m : messages)
      if (m.value("type", "") == "downloads") list = &m;
    return list != nullptr;
  }));
  ASSERT_FALSE((*list)["items"].empty()) << list->dump();
  for (const auto& item : (*list)["items"]) EXPECT_EQ(item["state"], "completed") << item.dump();
}

// "downloads.reveal" through the shell for a download this run does not hold: its row is read, and the
// file is shown through the launcher (a stand-in here, no file manager); a row deleted meanwhile does
// nothing at all.
TEST_F(LibraryDownloads, RevealReadsTheRowAndADeletedRowDoesNothing) {
  struct Recorder : library::FileLauncher {
    std::shared_ptr<std::vector<std::string>> shown;
    base::Status open_file(const std::string&) override { return base::fail("not here"); }
    void reveal_file(const std::string& path, RevealDone done) override {
      shown->push_back(path);
      done({});
    }
  };
  auto shown = std::make_shared<std::vector<std::string>>();
  services(ctx).file_launcher = [shown] {
    auto r = std::make_unique<Recorder>();
    r->shown = shown;
    return r;
  };
  install_library_commands(ctx);
  fs::create_directories(downloads());
  const fs::path kept = downloads() / "kept.pdf", gone = downloads() / "gone.pdf";
  std::ofstream(kept) << "k";
  std::ofstream(gone) << "g";
  std::map<std::string, int64_t> ids;
  for (const auto& path : {kept, gone}) {
    store::insert_download_job(*ctx.inst->db, "https://x.test/" + path.filename().string(), path.filename().string(),
                               path.string(), 1'700'000'000'000, [&ids, name = path.filename().string()](
                                                                     store::ContextRef, base::Result<int64_t> id) {
                                 ids[name] = id.value_or(-1);
                               });
  }
  ASSERT_TRUE(wait_until([&] { return ids.size() == 2; }));
  store::delete_download_job(*ctx.inst->db, ids["gone.pdf"]);
  auto reveal = [&](int64_t id) {
    run_entry(ctx, [&] {
      base::json command = {{"cmd", "downloads.reveal"}, {"id", id}};
      ctx.handlers.namespaces["downloads"](ctx, command);
    });
  };
  messages.clear();
  reveal(ids["gone.pdf"]);
  reveal(ids["kept.pdf"]);  // answered after the first: the job queue runs in order
  ASSERT_TRUE(wait_until([&] { return !shown->empty(); }));
  webview::test::settle();
  EXPECT_EQ(*shown, std::vector<std::string>{kept.string()});
  EXPECT_TRUE(messages.empty()) << messages.front().dump();
}

// A start for a tab that no instance owns any more is ignored: nothing reaches the chrome or the tracker.
TEST_F(LibraryDownloads, ADownloadOfAGoneTabIsIgnored) {
  quorvel::test::HttpServer server;
  server.route("/gone.bin", [](const quorvel::test::HttpRequest&) {
    return quorvel::test::HttpResponse{.status = 200,
                                       .headers = {{"Content-Type", "application/octet-stream"},
                                                   {"Content-Disposition", "attachment; filename=\"gone.bin\""}},
                                       .body = "bytes"};
  });
  auto handlers = page_download_handlers_for(ctx, 99, false);
  bool finished = false;
  webview::WebViewBuilder b;
  b.set_download_start_handler(handlers.start)
      .set_download_finish_handler([&](const std::string& a, const std::optional<fs::path>& p, bool ok,
                                       webview::DownloadId id) {
        handlers.finish(a, p, ok, id);
        finished = true;
      });
  webview::WebView view = build(b);
  ASSERT_TRUE(view.load_url_with_headers(server.url("/gone.bin")));
  ASSERT_TRUE(wait_until([&] { return finished; }));
  webview::test::settle();
  EXPECT_TRUE(items().empty());
  EXPECT_TRUE(fs::exists(downloads() / "gone.bin")) << "the file itself still lands";
}

}  // namespace
}  // namespace quorvel::shell
