// A page judged plain and shown, whose own script later renders a builder's app over it: the later report
// raises the verdict, and the gate then holds the page, as it does for a sign-in form that comes late.
#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

// The article is there at once; a while after load the page's script replaces it with an app whose every
// element carries its builder's tagger attribute.
const char* kPage =
    "<!doctype html><html><head><title>Harbour</title></head><body><article><h1>Notes from the harbour</h1>"
    "<p>We walked along the quay on Sunday and counted the boats.</p></article><script>"
    "addEventListener('load', () => setTimeout(() => {"
    "  let app = '<main data-lov-id=\"src/App.tsx:4:2\"><h1 data-lov-id=\"src/App.tsx:5:4\">Harbour tours</h1>';"
    "  for (let i = 0; i < 12; ++i) app += '<p data-lov-id=\"src/App.tsx:' + (6 + i) + ':4\">Tour ' + i +"
    "    ' leaves the quay at ten and comes back before the evening ferry.</p>';"
    "  document.body.innerHTML = app + '</main>';"
    "}, 2500));"
    "</script></body></html>";

TEST(LateBuilderMark, AReportThatRaisesTheVerdictHoldsAShownPage) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  qt::TempDir data;
  server.route("/", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kPage, "text/html"); });
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  const std::string url = server.url("/");
  std::size_t mark = b.messages().size();
  b.send(base::json{{"cmd", "navigate"}, {"url", url}}.dump());

  auto opened = b.find_message_after(mark, [&](const base::json& m) {
    return is_type(m, "gate") && m.value("state", "") == "open" && m.value("url", "") == url;
  }, kPatience);
  ASSERT_TRUE(opened) << b.process().err_so_far();
  std::size_t after_open = b.messages().size();
  auto raised = b.find_message_after(after_open, [&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == url && m["fuse"].value("verdict", "") == "likely_ai";
  }, kPatience);
  ASSERT_TRUE(raised) << b.process().err_so_far();
  EXPECT_EQ((*raised)["fuse"]["platform"], "Lovable");
  EXPECT_TRUE(b.find_message_after(after_open, [&](const base::json& m) {
    return is_type(m, "gate") && m.value("state", "") == "blocked" && m.value("url", "") == url;
  }, kPatience)) << "the page shown before stays shown after its verdict was raised";

  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
