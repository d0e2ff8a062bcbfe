// A page held back by its gate in the real browser: while it is checked its view is hidden, yet it still
// posts its snapshot and is judged; once judged AI-built the screen shows the chrome's gate, not the page.
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kPagePaint{0xff, 0x00, 0xff};

int count_paint(const Shot& s) { return count_colour(s, 0, 0, s.width, s.height, kPagePaint, 8); }

const char* kPaint = "<style>html,body{background:#ff00ff !important;min-height:100vh}</style>";

std::string builder_page() {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/analysis/builder_site.html");
  std::stringstream s;
  s << in.rdbuf();
  std::string html = s.str();
  const std::string external = "https://cdn.gpteng.co/gptengineer.js";
  if (auto at = html.find(external); at != std::string::npos) html.replace(at, external.size(), "/gptengineer.js");
  if (auto head = html.find("</head>"); head != std::string::npos) html.insert(head, kPaint);
  return html;
}

std::string plain_page() {
  return std::string("<!doctype html><html><head><title>Harbour</title>") + kPaint +
         "</head><body><article><h1>Notes from the harbour</h1><p>We walked along the quay on Sunday and "
         "counted the boats; the ferry was late because of the wind.</p></article></body></html>";
}

std::string gates(Browser& b) {
  std::string out;
  for (const auto& m : b.messages())
    if (!is_type(m, "report") && !is_type(m, "perf")) out += m.dump().substr(0, 200) + "\n";
  return out;
}

TEST(GateE2e, ACheckingPageIsHiddenStillJudgedAndTheGateIsWhatTheScreenShows) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  qt::TempDir data, shots;
  server.route("/", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, builder_page(), "text/html"); });
  server.route("/gptengineer.js", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, "window.built = 1;", "text/javascript");
  });
  server.route("/plain", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, plain_page(), "text/html"); });
  // The fallback is put far off, so that the builder page below stays checking until its verdict however
  // slow the machine: what is looked at is that the held page is judged, not how fast.
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}, {"QUORVEL_TEST_GATE_FALLBACK_MS", "600000"}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  auto report_for = [&](const std::string& url) {
    return b.wait_for_message([&](const base::json& m) {
      return is_type(m, "report") && m["report"].value("url", "") == url;
    }, kPatience);
  };

  // A plain page is shown once judged: the capture sees its paint.
  std::string plain = server.url("/plain"), built = server.url("/");
  b.send(base::json{{"cmd", "navigate"}, {"url", plain}}.dump());
  ASSERT_TRUE(report_for(plain)) << b.process().err_so_far();
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return is_type(m, "gate") && m.value("state", "") == "open" && m.value("url", "") == plain;
  })) << gates(b) << b.process().err_so_far();
  Shot shown = display.capture_when(shots.path() / "plain.ppm", [](const Shot& s) { return count_paint(s) > 10000; });
  ASSERT_GT(shown.width, 0);
  EXPECT_GT(count_paint(shown), 10000) << "the judged plain page is on screen";

  // The builder page: checking (its view hidden), its snapshot still comes, then it is held back.
  b.send(base::json{{"cmd", "navigate"}, {"url", built}, {"where", "new_tab"}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return is_type(m, "gate") && m.value("state", "") == "checking" && m.value("url", "") == built;
  })) << b.process().err_so_far();
  ASSERT_TRUE(report_for(built)) << b.process().err_so_far();
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return is_type(m, "gate") && m.value("state", "") == "blocked" && m.value("url", "") == built;
  }));
  // Nothing opened the gate between the start of the check and the verdict: the snapshot came from the
  // hidden view.
  bool checking = false, opened_before_report = false;
  for (const auto& m : b.messages()) {
    if (is_type(m, "gate") && m.value("url", "") == built) {
      if (m.value("state", "") == "checking") checking = true;
      if (checking && m.value("state", "") == "open") opened_before_report = true;
    }
    if (is_type(m, "report") && m["report"].value("url", "") == built) break;
  }
  EXPECT_TRUE(checking);
  EXPECT_FALSE(opened_before_report) << "the page was shown before it was judged";

  EXPECT_EQ(b.eval_json("JSON.stringify(document.querySelector('#gateBlocked').hidden)"), false)
      << "the chrome draws its gate instead";
  auto card = b.eval_json("const r = document.querySelector('#gateBlocked').getBoundingClientRect();"
                          "JSON.stringify([r.left, r.top, r.right, r.bottom])");
  ASSERT_TRUE(card.is_array()) << card.dump();
  int x0 = card[0].get<int>(), y0 = card[1].get<int>(), x1 = card[2].get<int>(), y1 = card[3].get<int>();
  // The gate's card on its surface colour proves the frame after the verdict came (the chrome starts below
  // the menu bar, at most 40 points high); in that frame the held page is nowhere.
  auto card_drawn = [&](const Shot& s) {
    return count_colour(s, x0, y0, x1, y1 + 40, {247, 242, 232}, 3) > (x1 - x0) * (y1 - y0) / 2;
  };
  Shot held = display.capture_when(shots.path() / "held.ppm", card_drawn);
  ASSERT_GT(held.width, 0);
  EXPECT_TRUE(card_drawn(held)) << "the gate's card is on screen";
  EXPECT_EQ(count_paint(held), 0) << "the held page is not drawn";

  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// About 1.6 MB of documentation-like text and links, whose load event waits on an image the server holds
// back: the document is parsed, yet the page's load does not finish until the test lets it.
std::string big_page() {
  std::string html = "<!doctype html><html><head><title>Index</title></head><body><h1>Index</h1>";
  for (int i = 0; i < 9000; ++i) {
    std::string n = std::to_string(i);
    html += "<dl><dt><a href=\"/entry" + n + ".html#id" + n + "\">entry " + n +
            " (module)</a></dt><dd><p>Reference notes for entry " + n +
            ", the section it appears in and the functions that use it.</p></dd></dl>\n";
  }
  return html + "<img src=\"/held.png\" alt=\"\"></body></html>";
}

// The fault this guards: a held page's view is hidden, and a scan refused a hidden page, so a big page was
// shown by the fallback before it was judged. With the fallback put far off, only the page's own scan can
// decide its gate; its load is kept unfinished, so no scan at the load event helps either.
TEST(GateE2e, ABigHeldPageIsJudgedWhileHiddenBeforeItsLoadEnds) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  qt::TempDir data;
  const std::string page = big_page();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.route("/index", [&](const qt::HttpRequest&) { return qt::HttpResponse::text(200, page, "text/html"); });
  server.route("/held.png", [&](const qt::HttpRequest&) {
    return qt::HttpResponse{.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = std::string(64, 'x'),
                            .hold_at = 0, .release = released};
  });
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}, {"QUORVEL_TEST_GATE_FALLBACK_MS", "600000"}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  const std::string url = server.url("/index");
  b.send(base::json{{"cmd", "navigate"}, {"url", url}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return is_type(m, "gate") && m.value("state", "") == "checking" && m.value("url", "") == url;
  })) << b.process().err_so_far();
  bool judged = b.wait_for_message([&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == url;
  }, kPatience);
  bool loaded_before = false, opened_before = false;
  for (const auto& m : b.messages()) {
    if (is_type(m, "report") && m["report"].value("url", "") == url) break;
    if (is_type(m, "loaded") && m.value("url", "") == url) loaded_before = true;
    if (is_type(m, "gate") && m.value("state", "") == "open" && m.value("url", "") == url) opened_before = true;
  }
  release.set_value();
  ASSERT_TRUE(judged) << gates(b) << b.process().err_so_far();
  EXPECT_FALSE(loaded_before) << "the verdict came from the scan at the load event, not from the held page's own";
  EXPECT_FALSE(opened_before) << "the page was shown before it was judged";
  // The plain page's verdict is what opens its gate.
  EXPECT_TRUE(b.wait_for_message([&](const base::json& m) {
    return is_type(m, "gate") && m.value("state", "") == "open" && m.value("url", "") == url;
  })) << gates(b);

  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// A page held while its answer is slow: the user goes back to the address field and types; when the page is
// judged and shown, the typing goes on in the field instead of landing in the page.
TEST(GateE2e, AHeldPageThatOpensLeavesTheKeyboardInTheAddressFieldTheUserWentBackTo) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  qt::TempDir data;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.route("/slow", [&](const qt::HttpRequest&) {
    return qt::HttpResponse{.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = plain_page(),
                            .hold_at = 0, .release = released};
  });
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}, {"QUORVEL_TEST_GATE_FALLBACK_MS", "600000"}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  take_focus(b, input, display.name());
  const std::string url = server.url("/slow");
  click_in_view(b, input, "#address");
  ASSERT_TRUE(input.run({"type", "--delay", "20", url}));
  std::size_t mark = b.messages().size();
  ASSERT_TRUE(input.run({"key", "--clearmodifiers", "Return"}));
  ASSERT_TRUE(b.wait_for_message_after(mark, [&](const base::json& m) {
    return is_type(m, "gate") && m.value("state", "") == "checking" && m.value("url", "") == url;
  })) << gates(b) << b.process().err_so_far();

  click_in_view(b, input, "#address");
  ASSERT_TRUE(input.run({"key", "--clearmodifiers", "ctrl+a"}));
  ASSERT_TRUE(input.run({"type", "--delay", "20", "harb"}));
  ASSERT_TRUE(eventually([&] { return b.eval("document.getElementById('address').value === 'harb'") == "true"; }, kPatience));
  mark = b.messages().size();
  release.set_value();
  ASSERT_TRUE(b.wait_for_message_after(mark, [&](const base::json& m) {
    return is_type(m, "gate") && m.value("state", "") == "open" && m.value("url", "") == url;
  })) << gates(b);
  ASSERT_TRUE(input.run({"type", "--delay", "20", "our"}));
  EXPECT_TRUE(eventually([&] { return b.eval("document.getElementById('address').value === 'harbour'") == "true"; }, kPatience))
      << "the shown page took the keyboard: " << b.eval("document.getElementById('address').value");

  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
