// A tab switch as the read pane meets it: the real chrome page is handed what the browser sends when a judged
// tab becomes the shown one ("tabs", the page state, its "report", the gate, "nav" and "zoom"), and the time
// runs until the card, the engine rows and the evidence of that tab are laid out. Against it, the same page
// redrawing the card it already holds (the same "report" again). 200 switches among 20 judged tabs, timed
// inside the page; p50 and p95 of each and of the difference. Run inside scripts/with-test-display.
//
//   report_switch [SWITCHES]
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "chrome/chrome_page.h"
#include "chrome_page_bench.h"

using namespace quorvel;
using chrome_bench::eval;
using chrome_bench::percentile;
using chrome_bench::spin_until;
using base::json;

namespace {

constexpr int kTabs = 20;

// A judged page's report as the browser sends it: 24 findings across the three judgements, engine states.
json report_of(int tab) {
  std::string url = "https://site" + std::to_string(tab) + ".example/some/path?q=" + std::to_string(tab);
  auto findings = [&](const std::string& category, int n) {
    json list = json::array();
    for (int i = 0; i < n; ++i)
      list.push_back({{"id", category + std::to_string(i)},
                      {"label", "Finding " + std::to_string(i) + " of " + category},
                      {"evidence", "seen at " + url + " in element " + std::to_string(i * 7) + " of the page's markup"},
                      {"weight", (i * 13) % 40 - 5},
                      {"category", category}});
    return list;
  };
  bool spoof = tab % 5 == 0;
  return {{"type", "report"},
          {"tab", tab},
          {"seq", tab},
          {"nav", tab},
          {"sign_in", spoof},
          {"private", false},
          {"corrections", json::object()},
          {"report", {{"url", url}, {"score", (tab * 17) % 100}, {"signals", findings("ai_builder_fingerprint", 12)},
                      {"spoof", {{"warn", spoof}, {"level", spoof ? "high" : "none"}, {"brand", spoof ? json("PayPal") : json(nullptr)},
                                 {"score", spoof ? 95 : 0}, {"label", spoof ? "Likely impersonation" : "No impersonation signs"},
                                 {"signals", spoof ? findings("spoof", 6) : json::array()}}},
                      {"slop", {{"level", "some"}, {"score", 41}, {"label", "Some mass-produced signs"}, {"signals", findings("slop", 6)}}}}},
          {"ormik", {{"state", "off"}}},
          {"claude", {{"state", "skipped"}, {"reason", "Local only is on: nothing leaves this computer"}}},
          {"openai", {{"state", "no_key"}}},
          {"local", {{"state", "ready"}, {"result", {{"probability", 0.4}, {"verdict", "unlikely_ai"}, {"model", "m"}}}}},
          {"fuse", {{"score", (tab * 17) % 100}, {"verdict", tab % 3 == 0 ? "likely_ai" : "unlikely_ai"},
                    {"verdict_label", tab % 3 == 0 ? "Likely AI-built" : "No strong AI signs"},
                    {"platform", tab % 3 == 0 ? json("Lovable") : json(nullptr)}}},
          {"pending", false}};
}

// What the browser posts when `tab` becomes the shown tab, in its order.
json switch_messages(int tab) {
  json list = json::array(), strip = json::array();
  for (int i = 1; i <= kTabs; ++i)
    strip.push_back({{"id", i}, {"url", "https://site" + std::to_string(i) + ".example/"}, {"title", "Site " + std::to_string(i)},
                     {"loading", false}, {"verdict", "unlikely_ai"}, {"score", 10}, {"spoof_warn", false}, {"private", false},
                     {"host", "site" + std::to_string(i) + ".example"}, {"icon", nullptr}, {"pinned", false}});
  json r = report_of(tab);
  list.push_back({{"type", "tabs"}, {"tabs", strip}, {"active", tab}, {"groups", json::array()}, {"recent", json::array()},
                  {"can_reopen", false}});
  list.push_back({{"type", "loaded"}, {"tab", tab}, {"url", r["report"]["url"]}, {"navigation_error", nullptr},
                  {"error_document", false}, {"document_ready", true}});
  list.push_back(r);
  list.push_back({{"type", "gate"}, {"tab", tab}, {"state", "open"}, {"url", r["report"]["url"]}});
  list.push_back({{"type", "nav"}, {"tab", tab}, {"can_back", true}, {"can_forward", false}});
  list.push_back({{"type", "zoom"}, {"tab", tab}, {"level", 1.0}});
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  int switches = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  auto bench = chrome_bench::open_bench_window("report_switch", "report switch");
  if (!bench) return 1;
  webview::Window* window = &bench->window;
  auto view = chrome_bench::open_page_view(*window, chrome::render_chrome_html(false, "en"), "report_switch");
  if (!view) return 1;

  json all = json::array();
  for (int t = 1; t <= kTabs; ++t) all.push_back(switch_messages(t));
  eval(*view, "window.__switches = " + all.dump() + "; 1");
  // In the page: deliver the messages, then read the layout of what a person sees (the card, its rows and
  // the evidence), which makes the engine lay it out before the clock stops.
  std::string pass =
      "(() => { const n = " + std::to_string(switches) + ", sw = [], redraw = [];"
      " const laid = () => document.getElementById('reportView').getBoundingClientRect().height +"
      "   document.getElementById('signals').getBoundingClientRect().height + readChip.getBoundingClientRect().width;"
      " let k = 0, sink = 0;"
      " for (let i = 0; i < n; ++i) {"
      "   k = (k + 7) % " + std::to_string(kTabs) + ";"
      "   const list = window.__switches[k];"
      "   let t0 = performance.now();"
      "   for (const m of list) window.quorvel.receive(JSON.parse(JSON.stringify(m)));"
      "   sink += laid(); sw.push(performance.now() - t0);"
      "   if (Quorvel.report.current().tab !== k + 1) throw new Error('card of another tab');"
      "   const again = list[2];"
      "   t0 = performance.now(); window.quorvel.receive(JSON.parse(JSON.stringify(again)));"
      "   sink += laid(); redraw.push(performance.now() - t0);"
      " }"
      " window.__sink = sink; return JSON.stringify({sw, redraw}); })()";
  eval(*view, pass);  // warm-up round: the engine compiles the code paths first
  json got = json::parse(json::parse(eval(*view, pass)).get<std::string>());
  std::vector<double> sw = got["sw"].get<std::vector<double>>(), redraw = got["redraw"].get<std::vector<double>>();
  std::vector<double> extra;
  for (std::size_t i = 0; i < sw.size(); ++i) extra.push_back(sw[i] - redraw[i]);
  std::printf("%d switches among %d judged tabs (ms, timed in the page until laid out)\n", switches, kTabs);
  std::printf("%-34s %8s %8s\n", "", "p50", "p95");
  std::printf("%-34s %8.2f %8.2f\n", "switch to a tab's card", percentile(sw, 0.5), percentile(sw, 0.95));
  std::printf("%-34s %8.2f %8.2f\n", "redraw of the card held", percentile(redraw, 0.5), percentile(redraw, 0.95));
  std::printf("%-34s %8.2f %8.2f\n", "switch beyond the redraw", percentile(extra, 0.5), percentile(extra, 0.95));
  view.reset();
  std::error_code ec;
  std::filesystem::remove_all(bench->data_dir, ec);
  return 0;
}
