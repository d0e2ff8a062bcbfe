// The page keys in tabs a pop-up links: a tab opened by a target=_blank link or by window.open from a
// click, and the tab that opened it, take F5, Ctrl+R and the panel keys pressed from the page, also after a
// reload; the opened tab's page is judged at its own address. A download from such a tab leaves its page
// judged as it was: badge and chip keep the verdict.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kOpenerPage{200, 120, 20}, kPoppedPage{40, 70, 200};

class PopupKeys : public Walk {
 protected:
  void serve() {
    server.route("/opener", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(
          200,
          colour_page("Opener", kOpenerPage,
                      "<a id=pop href=\"/popped\" target=\"_blank\" style=\"display:block;height:160px;font-size:40px\">"
                      "Open the other page</a>"
                      "<button id=popjs onclick=\"window.open('/popped')\" style=\"display:block;height:160px;font-size:40px\">"
                      "Open it by script</button>"),
          "text/html");
    });
    server.route("/popped", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, colour_page("Popped", kPoppedPage), "text/html");
    });
  }
  std::size_t hits(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
  // The keyboard in the page: a click low in its area, away from the link. On a busy machine a click now
  // and then leaves the keyboard in the chrome; a person clicks again, and so does the walk.
  void into_page() {
    bool taken = false;
    for (auto end = std::chrono::steady_clock::now() + kPatience; !taken && std::chrono::steady_clock::now() < end;) {
      auto a = page_area();
      ASSERT_TRUE(input->click((a[0] + a[2]) / 2, a[3] - 60));
      taken = eventually([&] { return b->eval("document.hasFocus()") == "false"; }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(taken) << "the page took the keyboard";
  }
  // F5 and Ctrl+R from the page reload it; Ctrl+J from the page opens the downloads panel, and Escape
  // puts it away.
  void keys_work(const std::string& path, const std::string& where) {
    for (const char* reload : {"F5", "ctrl+r"}) {
      std::size_t before = hits(path);
      into_page();
      key(reload);
      EXPECT_TRUE(eventually([&] { return hits(path) > before; })) << reload << " in " << where;
    }
    into_page();
    key("ctrl+j");
    EXPECT_TRUE(eventually_drawn("document.getElementById('libpane-downloads')", [](const std::string& t) { return !t.empty(); }))
        << "Ctrl+J in " << where;
    key("Escape");
  }
  int rail_tabs() {
    auto n = b->eval_json("JSON.stringify(document.querySelectorAll('#sbTabs .tab-item').length)");
    return n.is_number() ? n.get<int>() : -1;
  }
};

struct Opening {
  const char* how;
  int y;                // the control's height in the opener's page area
  const char* address;  // what the opened tab shows
};

const Opening kOpenings[] = {{"link", 140, "/popped"}, {"script", 320, "/popped"}};

class PopupKeysBy : public PopupKeys, public ::testing::WithParamInterface<Opening> {};

TEST_P(PopupKeysBy, BothTabsTakeThePageKeysAndTheOpenedPageIsJudged) {
  serve();
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  std::size_t mark = b->messages().size();
  go(server.url("/opener"));
  ASSERT_TRUE(gate_state("open", server.url("/opener"), mark));
  ASSERT_TRUE(shows(page_shows("opener", kOpenerPage), kOpenerPage));
  // The link or button, clicked as a person clicks it.
  auto a = page_area();
  mark = b->messages().size();
  ASSERT_TRUE(input->click(a[0] + 120, a[1] + GetParam().y));
  ASSERT_TRUE(eventually([&] { return rail_tabs() == 2; })) << "the click opened a tab";
  ASSERT_TRUE(gate_state("open", server.url(GetParam().address), mark));
  ASSERT_TRUE(shows(page_shows("popped", kPoppedPage), kPoppedPage));
  // Judged as any page is, at its own address.
  const std::string chip = "document.querySelector('#readChip .chip-text')";
  EXPECT_TRUE(eventually_drawn(chip, [](const std::string& t) { return !t.empty() && t != "Checking\u2026"; }));
  EXPECT_NE(drawn_text(chip), "Not judged") << drawn_text("document.getElementById('verdictCard')");
  EXPECT_EQ(b->eval_json("JSON.stringify(document.getElementById('address').value)"),
            base::json(server.url(GetParam().address)))
      << "the address field shows the opened page's address";
  // The new tab has nowhere to go back or forward to, and its buttons are drawn so.
  EXPECT_TRUE(eventually([&] {
    return b->eval("['back', 'forward'].every(id => { const e = document.getElementById(id);"
                   " return e.disabled && Number(getComputedStyle(e).opacity) < 0.5; })") == "true";
  })) << "Back and Forward look disabled";
  keys_work("/popped", "the tab the link opened");
  keys_work("/popped", "the tab the link opened, after its reload");
  click("[...document.querySelectorAll('#sbTabs .tab-item')].find(e => e.textContent.includes('Opener'))");
  ASSERT_TRUE(shows(page_shows("opener-again", kOpenerPage), kOpenerPage));
  keys_work("/opener", "the tab that opened it");
}

INSTANTIATE_TEST_SUITE_P(Openings, PopupKeysBy, ::testing::ValuesIn(kOpenings),
                         [](const auto& info) { return std::string(info.param.how); });

// The popped page's links to a file, by a response that says attachment and by a download attribute, each
// clicked as a person clicks it in a tab a link opened: the file is saved, and the tab's badge and the chip
// say what they said before, never "Checking…".
TEST_F(PopupKeys, ADownloadInATabALinkOpenedKeepsItsVerdict) {
  serve();
  const std::string links =
      "<a href=\"/files/a.bin\" style=\"display:block;height:160px;font-size:40px\">Get the file</a>"
      "<a href=\"/files/b.bin\" download style=\"display:block;height:160px;font-size:40px\">Get the other file</a>";
  server.route("/popped", [links](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, colour_page("Popped", kPoppedPage, links), "text/html");
  });
  for (const char* name : {"a.bin", "b.bin"}) {
    server.route(std::string("/files/") + name, [name](const qt::HttpRequest&) {
      return qt::HttpResponse{.status = 200,
                              .headers = {{"Content-Type", "application/octet-stream"},
                                          {"Content-Disposition", std::string("attachment; filename=\"") + name + "\""}},
                              .body = std::string(4096, 'q')};
    });
  }
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  std::size_t mark = b->messages().size();
  go(server.url("/opener"));
  ASSERT_TRUE(gate_state("open", server.url("/opener"), mark));
  ASSERT_TRUE(shows(page_shows("opener", kOpenerPage), kOpenerPage));
  auto a = page_area();
  mark = b->messages().size();
  ASSERT_TRUE(input->click(a[0] + 120, a[1] + 140));
  ASSERT_TRUE(eventually([&] { return rail_tabs() == 2; })) << "the link opened a tab";
  ASSERT_TRUE(gate_state("open", server.url("/popped"), mark));
  ASSERT_TRUE(shows(page_shows("popped", kPoppedPage), kPoppedPage));
  const std::string badge = "document.querySelector('#sbTabs .tab-item.active .tab-badge')";
  const std::string chip = "document.querySelector('#readChip .chip-text')";
  ASSERT_TRUE(eventually_drawn(badge, [](const std::string& t) { return !t.empty(); })) << "the popped page is judged";
  ASSERT_TRUE(eventually_drawn(chip, [](const std::string& t) { return !t.empty() && t != "Checking\u2026"; }));
  const std::string judged_badge = drawn_text(badge), judged_chip = drawn_text(chip);

  struct Case {
    const char* what;
    int y;  // from the page area's top
  } cases[] = {{"a link whose response is an attachment", 140}, {"a link with a download attribute", 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mark = b->messages().size();
    a = page_area();
    ASSERT_TRUE(input->click(a[0] + 120, a[1] + c.y));
    ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) {
      return is_type(m, "downloads.item") && m.contains("item") && m["item"].value("state", "") == "completed";
    })) << "the file was saved";
    // The tab is back at rest: no load left pending, the verdict drawn as before.
    EXPECT_TRUE(eventually([&] { return b->eval("document.querySelector('#sbTabs .tab-item.active.loading') === null") == "true"; }))
        << "the tab is not left loading";
    EXPECT_TRUE(eventually_drawn(chip, [&](const std::string& t) { return t == judged_chip; }))
        << "the chip keeps the verdict: " << drawn_text(chip);
    EXPECT_EQ(drawn_text(badge), judged_badge) << "the badge keeps the verdict";
  }
}

}  // namespace
}  // namespace quorvel::shell::test
