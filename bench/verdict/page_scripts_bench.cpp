// The verdict page scripts in a real engine: one content-filter run on a page of 500 images, how often the
// filter runs on a page that changes a style every frame (and that page's frame rate with and without the
// filter), and one render of the search-results labels on a page of 50 results, split into the script's
// own time and the layout after it, with the frame after it where the chips start to fade in, next to the
// same page changes made with plain elements. Times are taken inside the page with performance.now() (whole
// milliseconds in this engine); each figure is the median of several rounds. Run inside
// scripts/with-test-display (it needs a display); the argument "search" runs only the search-results figures.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "chrome/sensitive.h"
#include "engine_setup.h"
#include "test_support/temp_dir.h"
#include "verdict/page_scripts.h"
#include "webview/host.h"
#include "webview/web_view.h"

using namespace quorvel;
using namespace quorvel::webview;

namespace {

using quorvel::bench::eval;
using quorvel::bench::spin_until;

std::optional<Window> g_window;

// Runs an async page function and returns its JSON text result.
std::string eval_async(WebView& v, const std::string& body) {
  std::optional<std::string> got;
  (void)v.call_async_script(body, "", [&](base::Result<std::string> r) { got = r ? *r : "null"; });
  spin_until([&] { return got.has_value(); });
  return *got;
}

std::string filter_script() {
  std::string s = verdict::content_filter_script_text();
  s.replace(s.find(chrome::kSensitivePlaceholder), chrome::kSensitivePlaceholder.size(), R"({"hosts":[],"suffixes":[]})");
  return s;
}

// Counts the filter's runs: each run ends by re-attaching its observer.
constexpr const char* kRunCounter =
    "window.__runs = 0; (function(){ var o = MutationObserver.prototype.observe;"
    " MutationObserver.prototype.observe = function(t, opts) {"
    "  if (opts && opts.attributeFilter && opts.attributeFilter.indexOf('data-content-origin') >= 0) window.__runs++;"
    "  return o.call(this, t, opts); }; })();";

WebView open(const std::string& html, const std::string& address, const std::vector<std::string>& scripts) {
  bool finished = false;
  WebViewBuilder b;
  b.set_load_event_handler([&](LoadEvent e, const std::string&) { finished |= e == LoadEvent::Finished; })
      .set_ipc_handler([](const IpcRequest&) {});
  for (const auto& s : scripts) b.add_user_script({s, true, ""});
  auto v = b.build_in_window(*g_window);
  if (!v) std::abort();
  (void)v->load_alternate_html(html, address);
  spin_until([&] { return finished; });
  return std::move(*v);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const char* kConfig =
    R"({"enabled":true,"media":true,"content":true,"level":"likely","threshold":0.85,"nav":1,"vision":false,"vision_model":null})";

void five_hundred_images() {
  std::string tiny = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";
  std::string body;
  for (int i = 0; i < 500; ++i) {
    body += "<figure><img src='" + tiny + "' alt='photo " + std::to_string(i) + "'";
    if (i % 10 == 0) body += " data-ai-generated='true'";
    body += "><figcaption>Caption " + std::to_string(i) + " of a normal picture</figcaption></figure>";
  }
  std::string html = "<!doctype html><body>" + body + "</body>";
  WebView v = open(html, "https://bench.example/images", {filter_script()});
  std::vector<double> per_run;
  for (int round = 0; round < 7; ++round) {
    std::string r = eval(v, std::string("(function(){var t=performance.now();for(var i=0;i<20;i++)"
                                         "window.__quorvelContentFilter.configure(") + kConfig +
                                         ");return (performance.now()-t)/20;})()");
    per_run.push_back(std::stod(r));
  }
  std::string hidden = eval(v, "window.__quorvelContentFilter.status().hidden");
  // The same page without the filter: the cost of one pass over its media and marks, for scale.
  WebView plain = open(html, "https://bench.example/images", {});
  std::vector<double> bare;
  for (int round = 0; round < 7; ++round)
    bare.push_back(std::stod(eval(plain, "(function(){var t=performance.now();for(var i=0;i<20;i++){"
                                         "document.querySelectorAll('img,video,audio').forEach(e=>e.getAttribute('alt'));}"
                                         "return (performance.now()-t)/20;})()")));
  std::printf("content filter, 500 images (%s hidden): %.3f ms per run (median of 7 x 20 runs), %.0f runs/s; "
              "a bare pass over the same media: %.3f ms\n",
              hidden.c_str(), median(per_run), 1000.0 / median(per_run), median(bare));
}

void animated_page() {
  std::string html =
      "<!doctype html><body><div id=box style='width:50px;height:50px;background:red'></div>"
      "<img src='data:image/gif;base64,R0lGODlhAQABAAAAACw=' data-ai-generated=true>"
      "<script>var n=0;function f(){document.getElementById('box').style.marginLeft=(n++%200)+'px';"
      "window.__frames=(window.__frames||0)+1;requestAnimationFrame(f);}requestAnimationFrame(f);</script></body>";
  const char* measure =
      "window.__frames = 0; var r0 = window.__runs || 0;"
      "await new Promise(r => setTimeout(r, 3000));"
      "return {frames: window.__frames / 3, runs: ((window.__runs || 0) - r0) / 3, total_runs: window.__runs || 0};";
  WebView with = open(html, "https://bench.example/animated", {kRunCounter, filter_script()});
  eval(with, std::string("window.__quorvelContentFilter.configure(") + kConfig + "); 1");
  std::string a = eval_async(with, measure);
  WebView without = open(html, "https://bench.example/animated", {kRunCounter});
  std::string b = eval_async(without, measure);
  std::printf("animated page (a style change every frame), per second over 3 s: with the filter %s; without %s\n",
              a.c_str(), b.c_str());
}

// `warm_fonts`: the page already shows text in the chips' fonts (as a real results page in the system font
// does), so the figure leaves out the web process's first font lookup.
void fifty_results(bool warm_fonts) {
  std::string items;
  base::json labels = base::json::object();
  for (int i = 0; i < 50; ++i) {
    std::string host = "site" + std::to_string(i) + ".example";
    items += "<li class='b_algo'><h2><a href='https://" + host + "/a'>Result " + std::to_string(i) +
             "</a></h2><div class='b_caption'><p>A snippet of some length for result " + std::to_string(i) +
             ".</p></div></li>";
    if (i % 2 == 0)
      labels[host] = {{"hide", i % 4 == 0}, {"flag", i % 4 != 0}, {"score", 80}, {"verdict_label", "Likely AI-built"},
                      {"platform", nullptr}};
  }
  std::string warm = warm_fonts ? "<p style='font:600 13px system-ui,sans-serif'>warm</p>"
                                 "<p style='font:13px system-ui,sans-serif'>warm</p>" : "";
  std::string html = "<!doctype html><body>" + warm + "<ol id='b_results'>" + items + "</ol></body>";
  // The same page changes made with plain elements and no script: the 25 labelled results each get an
  // element before them holding a line of text, and the 13 hidden ones are taken out of the layout. This is
  // the style and layout work any script that changes the page this much pays, for reading the figure.
  const char* plain_changes =
      "(function(){var t=performance.now();"
      "document.querySelectorAll('#b_results > li').forEach(function(li,i){if(i%2)return;"
      "var w=document.createElement('li');var d=document.createElement('div');"
      "d.textContent='Hidden \u00b7 site'+i+'.example \u00b7 Likely AI-built \u00b7 score 80 Show';"
      "w.appendChild(d);li.parentNode.insertBefore(w,li);if(i%4==0)li.style.display='none';});"
      "document.body.getBoundingClientRect();return performance.now()-t;})()";
  const std::string apply = "window.__quorvelSerp.apply(" + labels.dump() + ",true);";
  std::vector<double> baseline, times, script, next, again;
  for (int round = 0; round < 7; ++round) {
    const std::string script_source = verdict::search_results_script_source("__quorvel");
    WebView v = open(html, "https://www.bing.com/search?q=bench", {script_source});
    spin_until([&] { return eval(v, "document.querySelectorAll('[data-quorvel-host]').length") == "50"; });
    // The page's own layout first, so the figure is the render's.
    eval(v, "document.body.getBoundingClientRect(); 1");
    // The chips' fade starts in the frame after the render; a frame callback queued before the render's
    // and one queued after it time that frame's work with its layout.
    times.push_back(std::stod(eval(v, "(function(){var t=performance.now();"
                                          "requestAnimationFrame(function(){window.__nextStart=performance.now();});" +
                                          apply +
                                          "window.__scriptMs=performance.now()-t;document.body.getBoundingClientRect();"
                                          "requestAnimationFrame(function(){document.body.getBoundingClientRect();"
                                          "window.__nextMs=performance.now()-window.__nextStart;});"
                                          "return performance.now()-t;})()")));
    script.push_back(std::stod(eval(v, "window.__scriptMs")));
    spin_until([&] { return eval(v, "typeof window.__nextMs") == "\"number\""; });
    next.push_back(std::stod(eval(v, "window.__nextMs")));
    again.push_back(std::stod(eval(v, "(function(){var t=performance.now();" + apply +
                                          "document.body.getBoundingClientRect();return performance.now()-t;})()")));
    WebView plain = open(html, "https://www.bing.com/search?q=bench", {script_source});
    spin_until([&] { return eval(plain, "document.querySelectorAll('[data-quorvel-host]').length") == "50"; });
    eval(plain, "document.body.getBoundingClientRect(); 1");
    baseline.push_back(std::stod(eval(plain, plain_changes)));
  }
  std::printf("search labels, 50 results (13 hidden, 12 noted), %s: first render with layout %.1f ms (of it the "
              "script before the layout %.1f ms), the next frame (the fade's start) %.1f ms, the same labels again "
              "%.1f ms; the same page changes made with plain elements and a forced layout, no labels: %.1f ms "
              "(medians of 7 pages)\n",
              warm_fonts ? "fonts in use" : "fonts not yet used", median(times), median(script), median(next),
              median(again), median(baseline));
}

}  // namespace

int main(int argc, char** argv) {
  // "search": only the search-results figures.
  const bool search_only = argc > 1 && std::string(argv[1]) == "search";
  test::TempDir dir;
  if (!bench::start_engine_in(dir.path())) return 1;
  auto w = Window::create({.title = "bench", .width = 1000, .height = 800, .visible = true});
  if (!w) return 1;
  g_window.emplace(std::move(*w));
  if (!search_only) {
    five_hundred_images();
    animated_page();
  }
  fifty_results(false);
  fifty_results(true);
  g_window.reset();
  return 0;
}
