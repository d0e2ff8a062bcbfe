// A builder's page whose HTML holds only a title and a module script is judged in the browser, where its
// address, the files it loads and its rendered DOM are known: served through a loopback proxy under a
// builder's hosting name, its own script adds the builder's badge and runtime after load, and the tab is
// judged likely AI-built, while the same HTML saved alone is not.
#include "analysis/pipeline/provenance.h"
#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

const std::string kPageUrl = "http://tide-notes.macaly.app/";

const char* kShell =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tide Notes</title></head>"
    "<body><div id=\"root\"></div><script type=\"module\" src=\"/assets/index-a1.js\"></script></body></html>";

// The app's bundle: it renders its text, then adds the builder's runtime and its badge, as the builder's
// own script does once the page has loaded.
const char* kBundle =
    "const root = document.getElementById('root');"
    "root.innerHTML = '<main><h1>Tide notes</h1><p>High water at the harbour is at six this evening.</p></main>';"
    "addEventListener('load', () => {"
    "  const runtime = document.createElement('script');"
    "  runtime.src = 'http://cdn.macaly.app/runtime.js';"
    "  document.head.appendChild(runtime);"
    "  const badge = document.createElement('a');"
    "  badge.href = 'http://macaly.com/';"
    "  badge.style.cssText = 'position:fixed;bottom:12px;right:12px';"
    "  badge.textContent = 'Made with AI in Macaly';"
    "  document.body.appendChild(badge);"
    "});";

struct RenderedVerdict : ::testing::Test {
  PrivateDisplay display;
  qt::HttpServer server;
  qt::TempDir data;
  std::unique_ptr<Browser> b;

  void SetUp() override {
    ASSERT_FALSE(display.name().empty());
    server.route(kPageUrl, [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kShell, "text/html"); });
    server.route(kPageUrl + "assets/index-a1.js", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, kBundle, "text/javascript");
    });
    server.route("http://cdn.macaly.app/runtime.js", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, "window.macalyRuntime = 1;", "text/javascript");
    });
    auto env = proxied_env(server.url(""));
    env["DISPLAY"] = display.name();
    b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, env);
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
  }
};

TEST_F(RenderedVerdict, ABuilderShellIsJudgedFromWhatItRenders) {
  // The HTML as saved says nothing of its builder: a saved file has no address, loads nothing and runs no
  // script.
  analysis::PageInput saved;
  saved.html = kShell;
  analysis::ProvenanceReport r = analysis::analyze_provenance(saved);
  EXPECT_EQ(r.verdict, analysis::Verdict::unlikely_ai) << int(r.score);
  EXPECT_FALSE(r.platform.has_value());

  // With the AI filter off the page stays shown and each later snapshot is judged: a page held behind its
  // gate keeps the verdict it was held on until the person chooses.
  b->send(base::json{{"cmd", "settings"}, {"block_ai", false}}.dump());
  std::size_t mark = b->messages().size();
  b->send(base::json{{"cmd", "navigate"}, {"url", kPageUrl}}.dump());
  // The report that saw what the page's script added: the badge in its DOM and the runtime it loaded.
  auto has_signal = [](const base::json& report, std::string_view id) {
    for (const auto& s : report.value("signals", base::json::array()))
      if (s.value("id", "") == id) return true;
    return false;
  };
  auto likely = b->find_message_after(mark, [&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == kPageUrl &&
           has_signal(m["report"], "made with ai in macaly") && has_signal(m["report"], "cdn.macaly.app");
  }, 90s);
  ASSERT_TRUE(likely) << [&] {
    std::string seen;
    for (const auto& m : b->messages())
      if (is_type(m, "report")) seen += m.dump().substr(0, 600) + "\n";
    return seen + b->process().err_so_far();
  }();
  EXPECT_EQ((*likely)["fuse"]["verdict"], "likely_ai");
  EXPECT_EQ((*likely)["fuse"]["platform"], "Macaly");
}

}  // namespace
}  // namespace quorvel::shell::test
