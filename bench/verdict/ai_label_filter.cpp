// The video site's AI-label filter in a real engine: one render (the filter's first run) on a page of 2,000
// cards of which 500 carry the site's AI label, next to a bare script that runs the same card and label
// queries and reads the same texts but changes nothing. Times are taken inside the page with
// performance.now() (whole milliseconds in this engine), each figure the median of 9 fresh pages; the
// render is given without and with the layout that follows it. Run inside scripts/with-test-display (it
// needs a display).
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "chrome/script_namespace.h"
#include "engine_setup.h"
#include "personal/page_mods.h"
#include "test_support/temp_dir.h"
#include "webview/host.h"
#include "webview/web_view.h"

using namespace quorvel;
using namespace quorvel::webview;

namespace {

using quorvel::bench::eval;
using quorvel::bench::spin_until;

std::optional<Window> g_window;

WebView open(const std::string& html, const std::string& address) {
  bool finished = false;
  WebViewBuilder b;
  b.set_load_event_handler([&](LoadEvent e, const std::string&) { finished |= e == LoadEvent::Finished; })
      .set_ipc_handler([](const IpcRequest&) {});
  auto v = b.build_in_window(*g_window);
  if (!v) std::abort();
  (void)v->load_alternate_html(html, address);
  spin_until([&] { return finished; });
  return std::move(*v);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// 2,000 cards in a grid as the site draws them (title, channel link, a badge each); every fourth carries
// the label, the others an ordinary badge.
std::string feed_page() {
  std::string body = "<div id='grid'>";
  for (int i = 0; i < 2000; ++i) {
    std::string n = std::to_string(i);
    body += "<ytd-rich-item-renderer><div class='thumb'><a href='/watch?v=vid" + n + "'><img alt=''></a></div>"
            "<div class='meta'><h3 id='video-title'>A video about topic " + n + " with a long enough title</h3>"
            "<a href='/@channel" + std::to_string(i % 300) + "'>Channel " + std::to_string(i % 300) + "</a>"
            "<span>12K views \u00b7 3 days ago</span>"
            "<ytd-badge-supported-renderer><badge-shape>" + (i % 4 == 0 ? "Altered or synthetic content" : "New") +
            "</badge-shape></ytd-badge-supported-renderer></div></ytd-rich-item-renderer>";
  }
  return "<!doctype html><html><head><title>Feed</title></head><body>" + body + "</div></body></html>";
}

// The filter's card and label queries and text reads, with nothing changed.
const char* kBarePass = R"((function(){
  const CARD = "ytd-rich-item-renderer,ytd-video-renderer,ytd-compact-video-renderer,ytd-grid-video-renderer," +
    "ytd-reel-item-renderer,ytm-shorts-lockup-view-model,ytm-video-with-context-renderer,ytm-compact-video-renderer," +
    "yt-lockup-view-model";
  const PARTS = ["ytd-how-this-was-made-section-view-model", "yt-how-this-was-made-section-view-model", '[class*="how-this-was-made" i]'];
  const HOLDERS = ['ytd-badge-supported-renderer,badge-shape,[class*="badge" i]', PARTS.join(",")].concat(PARTS.map(p => p + " *")).join(",");
  const LABEL = /^(?:altered or synthetic(?: content)?|made with ai|ai[- ]generated(?: content)?|synthetic content)$/i;
  const t = performance.now();
  const labels = new Map();
  for (const h of document.querySelectorAll(HOLDERS)) {
    if (h.closest("[data-quorvel-yt-ai]") || h.closest("#video-title,#video-title-link,ytd-comments")) continue;
    const text = String(h.textContent || "").replace(/\s+/g, " ").trim();
    if (text.length > 48 || !LABEL.test(text)) continue;
    for (let c = h.parentElement && h.parentElement.closest(CARD); c; c = c.parentElement && c.parentElement.closest(CARD))
      if (!labels.has(c)) labels.set(c, text);
  }
  let labelled = 0;
  for (const card of document.querySelectorAll(CARD)) {
    if (card.closest("[data-quorvel-yt-ai]") || (card.parentElement && card.parentElement.closest(CARD))) continue;
    if (!labels.get(card)) continue;
    labelled++;
    for (const a of card.querySelectorAll("a[href]")) { const h = a.getAttribute("href"); if (h.startsWith("/@")) { new URL(h, location.href); break; } }
    for (const a of card.querySelectorAll("a[href]")) { if (a.getAttribute("href").includes("/watch?v=")) break; }
    const title = card.querySelector("#video-title,h3,a[title]");
    if (title) String(title.textContent).replace(/\s+/g, " ").trim().slice(0, 120);
  }
  return JSON.stringify({ms: performance.now() - t, labelled: labelled});
})())";

}  // namespace

int main() {
  test::TempDir dir;
  if (!bench::start_engine_in(dir.path())) return 1;
  auto w = Window::create({.title = "bench", .width = 1200, .height = 900, .visible = true});
  if (!w) return 1;
  g_window.emplace(std::move(*w));
  const std::string html = feed_page();
  const std::string address = "https://www.youtube.com/feed";
  app::Settings settings;
  settings.youtube_ai_labels = true;
  const std::string filter = personal::youtube_ai_script(settings);
  const std::string api = chrome::with_script_namespace("window.__quorvelYoutubeAi");
  std::vector<double> render, with_layout, bare, again;
  std::string hidden;
  for (int round = 0; round < 9; ++round) {
    WebView v = open(html, address);
    eval(v, "document.body.getBoundingClientRect(); 1");
    render.push_back(std::stod(eval(v, "(function(){var t=performance.now();" + filter +
                                           ";window.__renderMs=performance.now()-t;document.body.getBoundingClientRect();"
                                           "return performance.now()-t;})()")));
    with_layout.push_back(render.back());
    render.back() = std::stod(eval(v, "window.__renderMs"));
    hidden = eval(v, api + ".hidden()");
    again.push_back(std::stod(eval(v, "(function(){var t=performance.now();" + api + ".render();return performance.now()-t;})()")));
    WebView plain = open(html, address);
    eval(plain, "document.body.getBoundingClientRect(); 1");
    auto r = base::parse_json(eval(plain, kBarePass));
    if (r && r->is_string()) r = base::parse_json(r->get<std::string>());
    bare.push_back(r && r->is_object() ? (*r)["ms"].get<double>() : -1);
  }
  std::printf("AI-label filter, 2,000 cards (500 labelled, %s hidden): first render %.1f ms, with the layout after it "
              "%.1f ms, a second render %.1f ms; the bare pass of the same queries and texts %.1f ms "
              "(medians of 9 pages)\n",
              hidden.c_str(), median(render), median(with_layout), median(again), median(bare));
  g_window.reset();
  return 0;
}
