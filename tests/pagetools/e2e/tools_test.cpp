// The page tools through the page host over real views: copying to the real clipboard, muting, link
// hints, and what the ruler overlay and the reader view look like.
#include <optional>

#include <gtest/gtest.h>

#include "page_view_test.h"
#include "pagetools/page_commands.h"
#include "pagetools/perf_report.h"

namespace quorvel::pagetools {
namespace {

using test::PageViewTest;
using test::settle;
using test::ViewPageHost;
using test::wait_until;

std::string read_clipboard() {
  std::optional<base::Result<std::string>> got;
  webview::read_clipboard_text([&](base::Result<std::string> r) { got = std::move(r); });
  EXPECT_TRUE(wait_until([&] { return got.has_value(); }));
  if (!got || !*got) return "<unreadable>";
  return **got;
}

bool near(webview::Rgba p, int r, int g, int b) {
  return std::abs(p.r - r) < 12 && std::abs(p.g - g) < 12 && std::abs(p.b - b) < 12;
}

// Whether some pixel of the window's region has the colour now.
// Nothing when no frame could be captured, so a missing frame never reads as "the colour is gone".
std::optional<bool> has_colour(webview::Window& w, int r, int g, int b, int x0, int y0, int x1, int y1) {
  auto img = w.snapshot();
  if (!img) return std::nullopt;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (near(img->pixel(x, y), r, g, b)) return true;
  return false;
}
// Waits until the region shows the colour, or no longer does. The bound only guards against a hang: a busy
// machine can take many seconds to paint and capture a frame.
bool shows_colour(webview::Window& w, int r, int g, int b, int x0, int y0, int x1, int y1, bool wanted = true) {
  return wait_until([&] { return has_colour(w, r, g, b, x0, y0, x1, y1) == std::optional<bool>(wanted); },
                    std::chrono::seconds(120));
}

class Tools : public PageViewTest {
 protected:
  webview::WebView& show(const std::string& path, const std::string& html, const std::string& title) {
    auto& v = open(path, html);
    host.views[1] = &v;
    host.titles[1] = title;
    host.active = 1;
    return v;
  }
  std::string last_toast() {
    for (auto it = host.messages.rbegin(); it != host.messages.rend(); ++it)
      if ((*it)["type"] == "toast") return (*it)["text"].get<std::string>() + "|" + (*it)["level"].get<std::string>();
    return "";
  }
  ViewPageHost host;
};

TEST_F(Tools, CopyAsMarkdownReachesTheClipboard) {
  auto& v = show("/copy", "<!doctype html><p id=q>first<br>second</p><p id=long>" + std::string(25000, 'w') + "</p>",
                 "Notes [draft] C:\\x\nmore");
  eval(v, "getSelection().selectAllChildren(document.getElementById('q')); 1");
  handle_page_command(host, {{"cmd", "page.copy_markdown"}});
  ASSERT_TRUE(wait_until([&] { return !last_toast().empty(); }));
  EXPECT_EQ(last_toast(), "Copied with source link.|info");
  EXPECT_EQ(read_clipboard(),
            "> first\n> second\n\n[Notes \\[draft\\] C:\\\\x more](<" + server_.url("/copy") + ">)");

  eval(v, "getSelection().selectAllChildren(document.getElementById('long')); 1");
  host.messages.clear();
  handle_page_command(host, {{"cmd", "page.copy_url"}});
  ASSERT_TRUE(wait_until([&] { return !last_toast().empty(); }));
  EXPECT_EQ(read_clipboard(), std::string(20000, 'w') + "\n\n" + server_.url("/copy"));

  // The user switched tabs before the answer came: nothing is copied, nothing said.
  ASSERT_TRUE(webview::set_clipboard_text("before"));
  host.messages.clear();
  handle_page_command(host, {{"cmd", "page.copy_url"}});
  host.active = 2;
  settle();
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(read_clipboard(), "before");
}

TEST_F(Tools, MuteTogglesThePageSound) {
  auto& v = show("/sound", "<!doctype html><p>sound</p>", "Sound");
  handle_page_command(host, {{"cmd", "page.mute"}});
  EXPECT_TRUE(v.is_muted());
  EXPECT_EQ(last_toast(), "Tab muted.|info");
  handle_page_command(host, {{"cmd", "page.mute"}});
  EXPECT_FALSE(v.is_muted());
}

TEST_F(Tools, LinkHintsLabelTheFirst81Targets) {
  std::string links;
  for (int i = 0; i < 100; ++i) links += "<a href='#l" + std::to_string(i) + "' style='display:inline-block;width:60px'>l</a>";
  auto& v = show("/links", "<!doctype html><body style='margin:0'>" + links + "</body>", "Links");
  handle_page_command(host, {{"cmd", "page.follow_links"}});
  ASSERT_TRUE(wait_until([&] { return eval(v, "!!document.getElementById('__quorvelLinkHints')") == "true"; }));
  EXPECT_EQ(eval(v, "document.getElementById('__quorvelLinkHints').shadowRoot.querySelectorAll('.hint').length"), "81");
  EXPECT_EQ(eval(v, "document.getElementById('__quorvelLinkHints').shadowRoot.querySelectorAll('.hint')[11].textContent"),
            "\"sd\"");
  handle_page_command(host, {{"cmd", "page.follow_links"}});
  ASSERT_TRUE(wait_until([&] { return eval(v, "!!document.getElementById('__quorvelLinkHints')") == "false"; }));
}

TEST_F(Tools, RulerOverlayAndReaderViewAreDrawn) {
  auto& v = show("/look",
                 "<!doctype html><title>Title</title><body style='margin:0;background:#fff'><article><h1>Title</h1><p id=p style='width:300px'>" +
                     std::string(400, 'a') + " end</p></article></body>",
                 "Look");
  handle_page_command(host, {{"cmd", "page.ruler"}});
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(last_toast(), "") << "the ruler opened";
  EXPECT_EQ(run(v, ruler_script({{"op", "select"}, {"selector", "#p"}}))["tag"], "p");
  // The accent colour of the ticks, the label under the selected paragraph, and the panel at the top right.
  EXPECT_TRUE(shows_colour(window(), 0xD2, 0x3F, 0x1A, 0, 0, 300, 4));
  int label_top = std::stoi(eval(v, "Math.ceil(document.getElementById('p').getBoundingClientRect().bottom) + 6"));
  EXPECT_TRUE(shows_colour(window(), 0xD2, 0x3F, 0x1A, 20, label_top, 120, label_top + 10));
  EXPECT_TRUE(shows_colour(window(), 0xFF, 0xFD, 0xF8, 500, 30, 780, 80));
  EXPECT_EQ(run(v, ruler_script({{"op", "close"}}))["open"], false);
  // The overlay is gone from the document before its pixels are looked for.
  EXPECT_EQ(eval(v, "document.documentElement.children.length"), "2");
  EXPECT_TRUE(shows_colour(window(), 0xD2, 0x3F, 0x1A, 0, 0, 300, 4, false)) << "closed";

  handle_page_command(host, {{"cmd", "page.reader"}});
  ASSERT_TRUE(wait_until([&] { return !last_toast().empty(); }));
  EXPECT_EQ(last_toast(), "Reader mode on. Press Escape to return to the page.|info");
  // As with the ruler, the page is asked first, so its change has been made before its pixels are read.
  EXPECT_EQ(eval(v, "document.readyState"), "\"complete\"");
  EXPECT_TRUE(shows_colour(window(), 0xF7, 0xF5, 0xEF, 390, 500, 410, 520)) << "the light reading background";
  // The page's heading repeats its title: the view shows it once.
  EXPECT_EQ(eval(v, "[...document.querySelectorAll('*')].filter(e => e.shadowRoot && e.shadowRoot.querySelector('article'))"
                    ".map(e => [...e.shadowRoot.querySelectorAll('article h1, article h2')].map(h => h.textContent).join('|')).join()"),
            "\"Title\"");
  host.messages.clear();
  handle_page_command(host, {{"cmd", "page.reader"}});
  settle();
  EXPECT_TRUE(host.messages.empty()) << "closing shows no notice";
  EXPECT_TRUE(shows_colour(window(), 0xF7, 0xF5, 0xEF, 390, 500, 410, 520, false)) << "closed";
}

// This engine offers neither `performance.memory` nor "longtask" entries: a page reports its element
// count, and its heap and busy share stay null however far apart the samples are.
TEST_F(Tools, PerfSampleMeasuresTheRealPage) {
  show("/perf", "<!doctype html><html><head></head><body><p>a</p><p>b</p></body></html>", "Perf");
  app::PerfSampler sampler([](app::PerfSample) { return true; });
  PerfPages perf(host, sampler);
  for (int round = 0; round < 2; ++round) {
    if (round) settle(std::chrono::milliseconds(600));
    perf.handle_command({{"cmd", "perf.sample"}});
    ASSERT_TRUE(wait_until([&] { return perf.pages().contains(1) && perf.pages().at(1).nodes == 5u; })) << round;
    EXPECT_EQ(perf.pages().at(1).heap, std::nullopt);
    EXPECT_EQ(perf.pages().at(1).busy, std::nullopt);
    EXPECT_FALSE(perf.pages().at(1).hidden);
    perf.record_page_measurement(1, std::nullopt);
  }
}

}  // namespace
}  // namespace quorvel::pagetools
