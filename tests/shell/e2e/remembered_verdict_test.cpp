// A page whose host the browser already judged, in the real browser: a host marked AI-built is held back as
// its load starts, before its first script runs, and loads only when the user clicks "See anyway"; a host
// remembered as plain shows its remembered card at once, and the page's own report replaces it.
#include <condition_variable>
#include <mutex>

#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

std::string page(const std::string& title, const std::string& script = "") {
  return "<!doctype html><html><head><title>" + title + "</title>" + script +
         "</head><body><article><h1>Notes from the harbour</h1><p>We walked along the quay on Sunday and "
         "counted the boats; the ferry was late because of the wind, and the fish market had closed early.</p>"
         "</article></body></html>";
}

bool requested(const qt::HttpServer& server, std::string_view path) {
  for (const auto& r : server.requests())
    if (r.path == path) return true;
  return false;
}

TEST(RememberedVerdict, AHostMarkedAiBuiltIsHeldBeforeItsFirstScriptRuns) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  qt::TempDir data;
  server.route("/first", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, page("First"), "text/html"); });
  // The page's very first script tells the server it ran.
  server.route("/held", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, page("Held", "<script>fetch('/ran')</script>"), "text/html");
  });
  server.route("/ran", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "ok", "text/plain"); });
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  take_focus(b, input, display.name());

  std::string first = server.url("/first"), held = server.url("/held");
  b.send(base::json{{"cmd", "navigate"}, {"url", first}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == first;
  }, kPatience)) << b.process().err_so_far();
  b.send(R"({"cmd":"correct","head":"ai_built","label":true})");
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return is_type(m, "gate") && m.value("state", "") == "blocked" && m.value("url", "") == first;
  })) << "the mark holds the page on screen back";

  std::size_t before = b.messages().size();
  b.send(base::json{{"cmd", "navigate"}, {"url", held}}.dump());
  auto gate = b.find_message_after(before, [&](const base::json& m) {
    return is_type(m, "gate") && m.value("url", "") == held;
  }, kPatience);
  ASSERT_TRUE(gate) << b.process().err_so_far();
  EXPECT_EQ(gate->value("state", ""), "blocked") << "held at once, never checking: " << gate->dump();
  EXPECT_EQ(gate->at("fuse").at("sources"), base::json::array({"cache"}));
  EXPECT_EQ(gate->at("fuse").value("verdict_label", ""), "AI-built (you marked this site)");
  for (std::size_t i = before; i < b.messages().size(); ++i)
    EXPECT_FALSE(is_type(b.messages()[i], "report")) << "a held page is never scanned";

  // The held card is on screen; a real click on "See anyway" is what lets the page run.
  auto see = input.wait_centre(b, "document.querySelector('#gateBlocked:not([hidden]) .gate-see')");
  ASSERT_TRUE(see);
  EXPECT_FALSE(requested(server, "/ran")) << "the held page's first script ran while its gate held";
  ASSERT_TRUE(input.click(see->first, see->second));
  EXPECT_TRUE(wait_for_path(server, "/ran")) << "the page runs once it is let through";
  EXPECT_TRUE(b.wait_for_message([&](const base::json& m) {
    return is_type(m, "loaded") && m.value("url", "") == held && m.value("document_ready", true);
  }));

  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// Lets a request through only when the test says so: the page's load stays open meanwhile.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return open; });
  }
};

TEST(RememberedVerdict, APlainHostShowsItsRememberedCardUntilTheScanSpeaks) {
  Latch latch;  // outlives the server, whose thread may wait on it
  qt::HttpServer server;
  struct Release {
    Latch& latch;
    ~Release() { latch.release(); }
  } release_at_end{latch};
  qt::TempDir data;
  server.route_prefix("/p", [](const qt::HttpRequest& r) { return qt::HttpResponse::text(200, page(r.path), "text/html"); });
  server.route("/later", [&](const qt::HttpRequest&) {
    latch.wait();
    return qt::HttpResponse::text(200, page("Later"), "text/html");
  });
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  // Three plain pages make the host plain.
  for (std::string path : {"/p1", "/p2", "/p3"}) {
    std::string address = server.url(path);
    b.send(base::json{{"cmd", "navigate"}, {"url", address}}.dump());
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
      return is_type(m, "report") && m["report"].value("url", "") == address;
    }, kPatience)) << b.process().err_so_far();
  }
  std::string later = server.url("/later");
  std::size_t before = b.messages().size();
  b.send(base::json{{"cmd", "navigate"}, {"url", later}}.dump());
  auto card = b.find_message_after(before, [&](const base::json& m) {
    return is_type(m, "remembered") && m.value("url", "") == later;
  }, kPatience);
  ASSERT_TRUE(card) << b.process().err_so_far();
  EXPECT_EQ(card->at("verdict").value("verdict", ""), "unlikely_ai");
  // The page has not even answered yet, and the read pane already speaks from memory.
  EXPECT_TRUE(eventually([&] { return b.eval("document.getElementById('reportView').dataset.state") == "\"remembered\""; }));
  EXPECT_NE(b.eval("document.querySelector('#meterBlock .verdict-text').textContent").find("Remembered from an earlier visit"),
            std::string::npos);
  EXPECT_EQ(b.eval("document.getElementById('verdictCard').dataset.remembered"), "\"true\"");

  latch.release();
  ASSERT_TRUE(b.wait_for_message_after(before, [&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == later;
  }, kPatience)) << b.process().err_so_far();
  EXPECT_TRUE(eventually([&] { return b.eval("document.getElementById('reportView').dataset.state") == "\"report\""; }));
  EXPECT_EQ(b.eval("document.getElementById('verdictCard').dataset.remembered === undefined"), "true");
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
