// Page operations of the agent control service beside the engine's own floor, in one headless agent
// browser (this process) and one run, the rounds alternated:
// 1. /v1/snapshot of a 10,000-element page at 30,000 and 400,000 characters, beside /v1/evaluate of
//    `document.body.innerText.length` on the same tab (the floor: one page evaluation over loopback HTTP
//    that walks the whole rendered text). Target: p50 at most 3x the floor.
// 2. A viewport /v1/screenshot, beside a bare webkit_web_view_get_snapshot of the same view encoded by the
//    same PNG codec on the main thread (no HTTP, no base64). Target: at most 1.3x.
// 3. A full-page /v1/screenshot of a 1,280 x 8,000 page, beside WebKitGTK's full-document snapshot of it,
//    encoded the same way. Target: at most 4x.
// The 400,000-character snapshot is also taken apart into its stages: the walk in the page, the page's JSON
// encoding, this side's parse of the answer, and the rest: the page-to-browser transfer, the browser's check
// of the outline it passes on unparsed, and the HTTP answer. The transfer is also timed apart, without HTTP:
// the same page call made on the main thread, from the call to its callback and through the callback's
// conversion of the answer to UTF-8, beside the same call with a one-character answer; and how much of the
// time the main thread was busy in stretches of over 2 ms (a reply that arrives then waits for it).
// The walk itself is taken apart by phases: copies of the bridge, each with one phase left out (names, states,
// whole lines, box checks, paragraph texts, refs, value suffixes), installed beside it under other globals and
// timed alternately by the CPU time of the web process's main thread over a few snapshots each; a phase
// costs about the difference to the whole walk. QUORVEL_PAGE_BENCH_OTHER_BRIDGE names other bridge scripts
// (their "__quorvel" namespace as in the resource), separated by colons, timed the same way beside it.
// Requests go through the browser's own HTTP client from a driver thread; the bare snapshots are posted to
// the main thread from that thread and timed to their encoded PNG. Prints p50 and p95 per side, the
// ratios, the load average and whether each target holds.
//
// Run by hand (it starts its own Xvfb): build/bench/agent/page_bench [ROUNDS]
#include <dirent.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent/scripts.h"
#include "app/http_client.h"
#include "base/json.h"
#include "image/png.h"
#include "main/app_main.h"
#include "main/browser_commands.h"
#include "shell/core/event_proxy.h"
#include "shell/core/test_hook.h"
#include "shell/core/webkit_page_view.h"
#include "shell/tabs/tabs_wiring.h"
#include "tabs/model.h"
#include "test_support/http_server.h"
#include "webview/internal.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using base::json;

namespace {

int g_rounds = 20;
fs::path g_work;

// ---- the pages ----

// About 10,000 elements of an ordinary long page: navigation, sections with headings, paragraphs with inline
// links, lists, buttons, a table and a form, with some non-ASCII text.
std::string big_page() {
  std::string h = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Big page</title></head><body>";
  h += "<header><h1>Große Übersicht — café stories</h1><nav><ul>";
  for (int i = 0; i < 60; ++i) h += fmt::format("<li><a href=\"/n{0}\">Section {0}</a></li>", i);
  h += "</ul></nav></header><main>";
  for (int s = 0; s < 614; ++s) {
    h += fmt::format(
        "<section id=\"s{0}\"><h2>Chapter {0}: naïve résumé</h2><p>Paragraph {0} talks about <a href=\"/p{0}\">a "
        "linked topic</a> with <em>emphasis</em> and a few plain words that make it a realistic line of text.</p>"
        "<ul><li><a href=\"/a{0}\">first item</a></li><li><a href=\"/b{0}\">second item</a></li><li>third item, "
        "unlinked</li></ul><div class=\"row\"><span>Note {0}</span><button type=\"button\">Open {0}</button></div>"
        "</section>",
        s);
  }
  h += "<table><thead><tr><th>Name</th><th>Value</th><th>Ünit</th></tr></thead><tbody>";
  for (int r = 0; r < 250; ++r) h += fmt::format("<tr><td>row {0}</td><td>{1}</td><td>kg</td></tr>", r, r * 7);
  h += "</tbody></table><form>";
  for (int f = 0; f < 120; ++f) {
    h += fmt::format("<label for=\"f{0}\">Field {0}</label><input id=\"f{0}\" name=\"f{0}\" value=\"v{0}\">", f);
  }
  h += "<select name=\"pick\">";
  for (int o = 0; o < 30; ++o) h += fmt::format("<option>choice {}</option>", o);
  h += "</select></form></main><footer><p>The end.</p></footer></body></html>";
  return h;
}

// 1,280 x 8,000 CSS pixels: a fixed header and 80 coloured bands of text.
std::string tall_page() {
  std::string h = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tall page</title><style>"
                  "html,body{margin:0;width:1280px;overflow-x:hidden}header{position:fixed;top:0;left:0;right:0;"
                  "height:40px;background:#234;color:#fff}div{height:100px;font:16px sans-serif}</style></head><body>"
                  "<header>Fixed header</header>";
  for (int i = 0; i < 80; ++i) {
    h += fmt::format("<div style=\"background:hsl({},60%,85%)\">Band {} of the tall page, with its own words.</div>",
                     (i * 37) % 360, i);
  }
  return h + "</body></html>";
}

// ---- measuring ----

struct Series {
  std::string name;
  std::vector<double> ms;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

template <typename F>
double timed(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "page_bench: %s\n", why.c_str());
  std::error_code ec;
  fs::remove_all(g_work, ec);
  std::_Exit(2);
}

// ---- the control service ----

struct Service {
  std::string url, token;
  std::unique_ptr<app::HttpClient> client =
      app::outbound_http_agent(app::Purpose::LocalControl, std::chrono::seconds(120));
  mutable double parse_ms = 0;  // this side's parse of the last answer

  json post(const std::string& op, const json& body) const {
    auto request = app::send_checked_request(*client, url + "/v1/" + op);
    if (!request) give_up("refused: " + request.error().message());
    request->header("Authorization", "Bearer " + token).header("Content-Type", "application/json");
    request->max_response_bytes(64u << 20);
    auto reply = request->send(body.dump());
    if (!reply) give_up("/v1/" + op + ": " + reply.error().to_string());
    const auto parse_start = Clock::now();
    json answer = json::parse(reply->body, nullptr, false);
    parse_ms = std::chrono::duration<double, std::milli>(Clock::now() - parse_start).count();
    if (!answer.is_object() || answer.value("ok", false) != true) give_up("/v1/" + op + " failed: " + reply->body.substr(0, 300));
    return answer["result"];
  }
};

Service wait_for_service(const fs::path& record) {
  for (int i = 0; i < 1200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ifstream in(record);
  json r = json::parse(in, nullptr, false);
  if (!r.is_object()) give_up("no control record at " + record.string());
  Service s;
  s.url = r.value("url", "");
  s.token = r.value("token", "");
  return s;
}

uint64_t open_and_load(const Service& s, const std::string& url, const std::string& title) {
  const uint64_t tab = s.post("open", {{"url", url}})["tab"].get<uint64_t>();
  for (int i = 0; i < 1200; ++i) {
    json t = s.post("evaluate", {{"tab", tab}, {"expression", "document.readyState === 'complete' && document.title"}});
    if (t == title) return tab;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  give_up("the page " + url + " did not load");
}

// ---- the walk's phases ----

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The parent process id from /proc/PID/stat (after the parenthesised name), or 0.
int parent_of(int pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 4 >= stat.size() ? 0 : std::atoi(stat.c_str() + close + 4);
}

// The web processes started below this one (through the sandbox's own processes).
std::vector<int> web_processes() {
  std::vector<int> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  for (dirent* e; (e = ::readdir(dir));) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0 || read_text("/proc/" + std::to_string(pid) + "/comm").rfind("WebKitWebProces", 0) != 0) continue;
    for (int up = parent_of(pid), steps = 0; up > 1 && steps < 8; up = parent_of(up), ++steps) {
      if (up == ::getpid()) {
        out.push_back(pid);
        break;
      }
    }
  }
  ::closedir(dir);
  return out;
}

// CPU time of the processes' main threads in ms (schedstat's first field is nanoseconds on the CPU).
double main_thread_cpu_ms(const std::vector<int>& pids) {
  double ns = 0;
  for (int pid : pids) {
    const std::string p = std::to_string(pid);
    ns += std::atof(read_text("/proc/" + p + "/task/" + p + "/schedstat").c_str());
  }
  return ns / 1e6;
}

struct Phase {
  std::string name, anchor, replacement;
};

// Each phase left out by a change at one place of the bridge's text; a phase whose place is not found any
// more is reported and skipped.
const std::vector<Phase>& phases() {
  static const std::vector<Phase> list = {
      {"names", "  function nameOf(el, role, cs, bare) {\n", "  function nameOf(el, role, cs, bare) {\n    if (cs !== undefined) return \"\";\n"},
      {"states", "  function statesOf(el, role, focused, inert, bare) {\n", "  function statesOf(el, role, focused, inert, bare) {\n    return \"\";\n"},
      {"whole lines", "  function lineOf(el, role, cs, focused, inert, bare) {\n",
       "  function lineOf(el, role, cs, focused, inert, bare) {\n    return role;\n"},
      {"box checks", "const shown = shownOnce(el);", "const shown = true;"},
      {"paragraph texts", "const text = clip(el.innerText, 400);", "const text = \"x\";"},
      {"refs", "  function assignRef(el) {\n", "  function assignRef(el) {\n    return \"e1\";\n"},
      {"value suffixes", "  function valueSuffix(el, role) {\n", "  function valueSuffix(el, role) {\n    return \"\";\n"},
  };
  return list;
}

void walk_phases(const Service& s, uint64_t tab) {
  const std::vector<int> pids = web_processes();
  if (pids.empty()) {
    std::printf("  (no web process found below this one: phases not timed)\n");
    return;
  }
  const std::string global = agent::bridge_global().substr(std::string("window.").size());
  const std::string bridge = agent::agent_bridge_script();
  // Variant 0 is the whole walk under its own global, installed the same way as the others.
  std::vector<std::pair<std::string, std::string>> variants{{"whole walk", bridge}};
  // Other bridges to weigh against this one in the same run (earlier versions of the script, say), named by
  // QUORVEL_PAGE_BENCH_OTHER_BRIDGE, separated by colons.
  const char* others = std::getenv("QUORVEL_PAGE_BENCH_OTHER_BRIDGE");
  std::stringstream other_list(others ? others : "");
  const std::string ns = global.substr(0, global.size() - std::string("Agent").size());
  for (std::string other; std::getline(other_list, other, ':');) {
    if (other.empty()) continue;
    std::string text = read_text(other);
    for (std::size_t at = 0; (at = text.find("__quorvel", at)) != std::string::npos; at += ns.size()) text.replace(at, 9, ns);
    if (text.empty()) std::printf("  the other bridge %s could not be read, not timed\n", other.c_str());
    else variants.emplace_back(std::string("nothing, but the bridge of ") + other, std::move(text));
  }
  for (const Phase& phase : phases()) {
    const auto at = bridge.find(phase.anchor);
    if (at == std::string::npos) {
      std::printf("  without %s: its place in the bridge is gone, not timed\n", phase.name.c_str());
      continue;
    }
    std::string text = bridge;
    text.replace(at, phase.anchor.size(), phase.replacement);
    variants.emplace_back(phase.name, std::move(text));
  }
  std::vector<std::string> globals;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    std::string text = variants[i].second;
    const std::string name = global + "Phase" + std::to_string(i);
    for (std::size_t at = 0; (at = text.find(global, at)) != std::string::npos; at += name.size()) text.replace(at, global.size(), name);
    (void)s.post("evaluate", {{"tab", tab}, {"expression", "(() => { " + text + "; return 0; })()"}});
    globals.push_back("window." + name);
  }
  // Another bridge is weighed only if it writes this bridge's outline byte for byte.
  for (std::size_t i = 1; i < variants.size() && variants[i].first.starts_with("nothing, but"); ++i) {
    const json same = s.post("evaluate", {{"tab", tab},
                                          {"expression", "(() => { const o = { maxChars: 400000 }; const a = " + globals[0] +
                                                             ".snapshot(o).snapshot.split(\"\\n\"), b = " + globals[i] +
                                                             ".snapshot(o).snapshot.split(\"\\n\"); let k = 0; "
                                                             "while (k < a.length && a[k] === b[k]) k++; "
                                                             "return k === a.length && a.length === b.length ? \"the same outline\" : "
                                                             "\"OUTLINE DIFFERS at line \" + (k + 1) + \": \" + a[k] + \" | \" + b[k]; })()"}});
    std::printf("  %s: %s\n", variants[i].first.c_str(), same.dump().c_str());
  }
  constexpr int kPerMeasure = 3;
  std::map<std::size_t, std::vector<double>> cpu;
  const int rounds = std::max(5, g_rounds / 2);
  for (int r = 0; r < rounds + 1; ++r) {
    // Each round starts one variant later, so that none is always the first after another's garbage.
    for (std::size_t k = 0; k < globals.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(r)) % globals.size();
      const double t0 = main_thread_cpu_ms(pids);
      (void)s.post("evaluate", {{"tab", tab},
                                {"expression", "(() => { for (let i = 0; i < " + std::to_string(kPerMeasure) + "; i++) " + globals[i] +
                                                   ".snapshot({maxChars: 400000}); return 0; })()"}});
      if (r > 0) cpu[i].push_back((main_thread_cpu_ms(pids) - t0) / kPerMeasure);
    }
  }
  const double whole = percentile(cpu[0], 0.5);
  std::printf("  the walk's phases (CPU of the page's main thread per 400,000-character snapshot, %d rounds):\n", rounds);
  std::printf("    %-50s p50 %8.1f ms\n", "whole walk", whole);
  for (std::size_t i = 1; i < globals.size(); ++i) {
    const double without = percentile(cpu[i], 0.5);
    std::printf("    without %-42s p50 %8.1f ms  (the phase about %.1f ms)\n", variants[i].first.c_str(), without, whole - without);
  }
}

// ---- the bare engine path, on the main thread ----

struct BareShot {
  std::promise<std::size_t> png_bytes;
};

void on_bare_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BareShot> shot(static_cast<BareShot*>(data));
  GError* error = nullptr;
  GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!texture) {
    std::fprintf(stderr, "page_bench: bare snapshot failed: %s\n", error ? error->message : "no image");
    if (error) g_error_free(error);
    shot->png_bytes.set_value(0);
    return;
  }
  webview::Image pixels = webview::image_of_texture(texture);
  g_object_unref(texture);
  auto png = image::encode_png(image::Rgba8{pixels.width, pixels.height, std::move(pixels.rgba)});
  shot->png_bytes.set_value(png ? png->size() : 0);
}

// The tab's view snapshot of `region`, decoded from the texture and encoded as PNG; answers the PNG's size.
std::size_t bare_snapshot(const shell::EventProxy& proxy, uint64_t tab, WebKitSnapshotRegion region) {
  auto* shot = new BareShot;
  auto done = shot->png_bytes.get_future();
  shell::post_task_to_main(proxy, [tab, region, shot](shell::BrowserContext& ctx) {
    tabs::TabModel* model = shell::tab_model(ctx);
    tabs::Tab* entry = model ? model->tab_entry(tab) : nullptr;
    auto* page = entry ? dynamic_cast<shell::WebKitPageView*>(entry->webview.get()) : nullptr;
    if (!page) {
      shot->png_bytes.set_value(0);
      delete shot;
      return;
    }
    webkit_web_view_get_snapshot(page->web_view().inner().view.get(), region, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_bare_snapshot, shot);
  });
  return done.get();
}

// ---- the page call without HTTP, on the main thread ----

struct DirectAnswer {
  double reached_ms = 0;    // from the call to its callback
  double converted_ms = 0;  // the callback's conversion of the answer to UTF-8
  double page_ms = -1;      // the page's own time, when the answer starts with it and a line feed
};

struct DirectCall {
  std::promise<DirectAnswer> done;
  Clock::time_point start;
};

void on_direct_called(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DirectCall> call(static_cast<DirectCall*>(data));
  const auto reached = Clock::now();
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  char* text = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const auto converted = Clock::now();
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (!text || !*text) give_up("a direct page call gave no text");
  DirectAnswer answer{std::chrono::duration<double, std::milli>(reached - call->start).count(),
                      std::chrono::duration<double, std::milli>(converted - reached).count(), -1};
  if (std::strchr(text, '\n')) answer.page_ms = std::atof(text);
  g_free(text);
  call->done.set_value(answer);
}

// Calls `body` as the engine's async function in the tab's page, from the main thread.
DirectAnswer direct_page_call(const shell::EventProxy& proxy, uint64_t tab, const std::string& body) {
  auto* call = new DirectCall;
  auto done = call->done.get_future();
  shell::post_task_to_main(proxy, [tab, body, call](shell::BrowserContext& ctx) {
    tabs::TabModel* model = shell::tab_model(ctx);
    tabs::Tab* entry = model ? model->tab_entry(tab) : nullptr;
    auto* page = entry ? dynamic_cast<shell::WebKitPageView*>(entry->webview.get()) : nullptr;
    if (!page) give_up("the tab has no page view");
    call->start = Clock::now();
    webkit_web_view_call_async_javascript_function(page->web_view().inner().view.get(), body.data(),
                                                   static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
                                                   on_direct_called, call);
  });
  return done.get();
}

// How long the main thread was busy in stretches of over 2 ms: a 1 ms timer on the main thread counts how
// late it comes.
struct MainThreadWatch {
  std::atomic<int64_t> late_us{0};
  std::atomic<bool> on{false};
  int64_t last_us = 0;
};
MainThreadWatch g_watch;

void start_main_thread_watch(const shell::EventProxy& proxy) {
  shell::post_task_to_main(proxy, [](shell::BrowserContext&) {
    g_watch.last_us = g_get_monotonic_time();
    g_timeout_add_full(G_PRIORITY_HIGH, 1, +[](gpointer) -> gboolean {
      const int64_t now = g_get_monotonic_time();
      if (g_watch.on && now - g_watch.last_us > 2000) g_watch.late_us += now - g_watch.last_us;
      g_watch.last_us = now;
      return G_SOURCE_CONTINUE;
    }, nullptr, nullptr);
  });
}

// ---- the run ----

void report(const Series& s) {
  std::printf("  %-52s p50 %8.1f ms  p95 %8.1f ms  (n=%zu)\n", s.name.c_str(), percentile(s.ms, 0.5),
              percentile(s.ms, 0.95), s.ms.size());
}

void verdict(const char* what, const Series& ours, const Series& floor, double limit) {
  const double ratio = percentile(ours.ms, 0.5) / percentile(floor.ms, 0.5);
  std::printf("  %-52s %.2fx  (%s, at most %.1fx)\n", what, ratio, ratio <= limit ? "target met" : "TARGET MISSED", limit);
}

void drive(shell::EventProxy proxy) {
  test::HttpServer pages;
  pages.route("/big", [](const test::HttpRequest&) { return test::HttpResponse::text(200, big_page(), "text/html; charset=utf-8"); });
  pages.route("/tall", [](const test::HttpRequest&) { return test::HttpResponse::text(200, tall_page(), "text/html; charset=utf-8"); });
  const Service s = wait_for_service(g_work / "data" / "quorvel" / "agent" / "control.json");

  const uint64_t big = open_and_load(s, pages.url("/big"), "Big page");
  s.post("activate", {{"tab", big}});
  const json facts = s.post("evaluate", {{"tab", big},
                                         {"expression", "({elements: document.getElementsByTagName('*').length, text: "
                                                        "document.body.innerText.length, width: innerWidth, height: "
                                                        "innerHeight, ratio: devicePixelRatio})"}});
  std::printf("load average at start: %s", [] {
    std::ifstream in("/proc/loadavg");
    std::string l;
    std::getline(in, l);
    return l + "\n";
  }().c_str());
  std::printf("big page: %s\n", facts.dump().c_str());

  Series floor{"/v1/evaluate document.body.innerText.length", {}};
  Series snap30{"/v1/snapshot max_chars 30,000", {}};
  Series snap400{"/v1/snapshot max_chars 400,000", {}};
  Series walk400{"  of which the page's own walk (context.stats.elapsed_ms)", {}};
  // The same rounds without the client's parse of each answer (the 400,000-character one takes a few ms).
  Series floor_unparsed{"/v1/evaluate, the client's parse left out", {}}, snap400_unparsed{"/v1/snapshot 400,000, the client's parse left out", {}};
  std::size_t chars30 = 0, chars400 = 0;
  const json evaluate = {{"tab", big}, {"expression", "document.body.innerText.length"}};
  for (int i = 0; i < g_rounds + 2; ++i) {
    const bool warm = i < 2;
    double a = timed([&] { (void)s.post("evaluate", evaluate); });
    const double a_parse = s.parse_ms;
    json r30, r400;
    double b = timed([&] { r30 = s.post("snapshot", {{"tab", big}, {"max_chars", 30000}}); });
    double c = timed([&] { r400 = s.post("snapshot", {{"tab", big}, {"max_chars", 400000}}); });
    const double c_parse = s.parse_ms;
    chars30 = r30.value("snapshot", "").size();
    chars400 = r400.value("snapshot", "").size();
    if (warm) continue;
    floor.ms.push_back(a);
    snap30.ms.push_back(b);
    snap400.ms.push_back(c);
    floor_unparsed.ms.push_back(a - a_parse);
    snap400_unparsed.ms.push_back(c - c_parse);
    walk400.ms.push_back(r400.value(base::json::json_pointer("/context/stats/elapsed_ms"), 0.0));
  }
  std::printf("snapshots: %zu and %zu bytes of outline\n", chars30, chars400);

  // The stages of the 400,000-character snapshot: the walk (the page's own figure), the page's encoding of
  // the answer in its two parts, this side's parse of the answer, and the rest (the transfer from the page,
  // the browser's check of the outline and its answer over HTTP), each round's whole less the others.
  const std::string bridge = agent::bridge_global();
  const json stages_call = {
      {"tab", big},
      {"expression", "(() => { const v = " + bridge + ".snapshot({maxChars: 400000}); const t0 = performance.now(); "
                     "const text = v.snapshot; delete v.snapshot; const answer = JSON.stringify({ok: v}) + '\\n' + "
                     "JSON.stringify(String(text).toWellFormed()); return {encode: performance.now() - t0, bytes: answer.length}; })()"}};
  Series walk{"  walk in the page", {}}, encode{"  JSON encoding in the page", {}},
      carry{"  transfer, outline check and HTTP of the answer", {}}, cxx{"  the client's parse of the answer", {}},
      check{"  (of which the outline check in the browser)", {}};
  std::size_t answer_bytes = 0;
  start_main_thread_watch(proxy);
  double watched_ms = 0;
  for (int i = 0; i < g_rounds + 1; ++i) {
    json st = s.post("evaluate", stages_call);
    json r;
    g_watch.on = i > 0;
    const double whole = timed([&] { r = s.post("snapshot", {{"tab", big}, {"max_chars", 400000}}); });
    g_watch.on = false;
    if (i > 0) watched_ms += whole;
    const double parsed = s.parse_ms;
    const double walked = r.value(base::json::json_pointer("/context/stats/elapsed_ms"), 0.0);
    const std::string outline = r.value("snapshot", json("")).dump();
    bool checked = false;
    const double c = timed([&] { checked = agent::is_json_string_text(outline); });
    if (!checked) give_up("the outline's JSON string did not pass its own check");
    answer_bytes = r.dump().size();
    if (i == 0) continue;
    walk.ms.push_back(walked);
    encode.ms.push_back(st.value("encode", 0.0));
    cxx.ms.push_back(parsed);
    carry.ms.push_back(std::max(0.0, whole - walked - parsed - st.value("encode", 0.0)));
    check.ms.push_back(c);
  }
  std::printf("snapshot answer: %zu bytes of JSON\n", answer_bytes);
  const double busy_share = watched_ms > 0 ? static_cast<double>(g_watch.late_us.load()) / 1000.0 / watched_ms : 0;

  // The page call without HTTP: the split snapshot's own body, with the page's own time (walk and encoding)
  // in front of its answer, so the rest of the time to the callback is the engine's way back to the browser;
  // beside it the same kind of call answering one character.
  const std::string timed_body = "const t0 = performance.now(); const answer = (() => { " +
                                 agent::bridge_split_snapshot_body(false, "{maxChars: 400000}") +
                                 " })(); return String(performance.now() - t0) + '\\n' + answer;";
  Series to_callback{"  the page call to its callback, no HTTP", {}}, back{"  of which the way back (less the page's own time)", {}},
      conversion{"  the callback's conversion of the answer to UTF-8", {}}, bare_call{"  a page call answering one character", {}};
  for (int i = 0; i < g_rounds + 1; ++i) {
    const DirectAnswer full = direct_page_call(proxy, big, timed_body);
    const DirectAnswer tiny = direct_page_call(proxy, big, "return '1';");
    if (full.page_ms < 0) give_up("the timed page call did not report its own time");
    if (i == 0) continue;
    to_callback.ms.push_back(full.reached_ms);
    back.ms.push_back(full.reached_ms - full.page_ms);
    conversion.ms.push_back(full.converted_ms);
    bare_call.ms.push_back(tiny.reached_ms);
  }
  walk_phases(s, big);

  Series shot{"/v1/screenshot (viewport)", {}};
  Series bare{"bare webkit_web_view_get_snapshot + PNG", {}};
  std::size_t shot_bytes = 0, bare_bytes = 0;
  for (int i = 0; i < g_rounds + 2; ++i) {
    const bool warm = i < 2;
    json r;
    double a = timed([&] { r = s.post("screenshot", {{"tab", big}}); });
    double b = timed([&] { bare_bytes = bare_snapshot(proxy, big, WEBKIT_SNAPSHOT_REGION_VISIBLE); });
    shot_bytes = r.value("bytes", 0);
    if (warm) continue;
    shot.ms.push_back(a);
    bare.ms.push_back(b);
  }
  std::printf("viewport PNG: %zu bytes through the service, %zu bare\n", shot_bytes, bare_bytes);

  const uint64_t tall = open_and_load(s, pages.url("/tall"), "Tall page");
  s.post("activate", {{"tab", tall}});
  std::printf("tall page: %s\n",
              s.post("evaluate", {{"tab", tall},
                                  {"expression", "({width: document.documentElement.scrollWidth, height: "
                                                 "document.documentElement.scrollHeight, vw: innerWidth, vh: innerHeight})"}})
                  .dump()
                  .c_str());
  Series full{"/v1/screenshot full_page (no resize)", {}};
  Series document{"bare full-document snapshot + PNG", {}};
  const json full_args = {{"tab", tall}, {"full_page", true}, {"max_width", 8192}, {"max_height", 8192}, {"max_bytes", 8388608}};
  const int full_rounds = std::max(3, g_rounds / 2);
  for (int i = 0; i < full_rounds + 1; ++i) {
    const bool warm = i < 1;
    json r;
    double a = timed([&] { r = s.post("screenshot", full_args); });
    double b = timed([&] { bare_bytes = bare_snapshot(proxy, tall, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT); });
    shot_bytes = r.value("bytes", 0);
    if (i == 0) std::printf("full page: %s x %s, %zu bytes; bare %zu bytes\n", r.value("width", json()).dump().c_str(),
                            r.value("height", json()).dump().c_str(), shot_bytes, bare_bytes);
    if (warm) continue;
    full.ms.push_back(a);
    document.ms.push_back(b);
  }

  std::printf("\nsnapshot of %s elements (%d rounds):\n", facts.value("elements", json()).dump().c_str(), g_rounds);
  for (const Series* x : {&floor, &snap30, &snap400, &walk400}) report(*x);
  std::printf("  stages of the 400,000-character snapshot, measured apart:\n");
  for (const Series* x : {&walk, &encode, &carry, &check, &cxx}) report(*x);
  std::printf("  the transfer from the page, timed apart (page's time to 1 ms):\n");
  for (const Series* x : {&to_callback, &back, &conversion, &bare_call}) report(*x);
  std::printf("  the main thread was busy in stretches of over 2 ms for %.0f%% of the 400,000-character rounds\n",
              100.0 * busy_share);
  verdict("snapshot 30,000 / floor", snap30, floor, 3.0);
  verdict("snapshot 400,000 / floor", snap400, floor, 3.0);
  report(floor_unparsed);
  report(snap400_unparsed);
  const double unparsed = percentile(snap400_unparsed.ms, 0.5) / percentile(floor_unparsed.ms, 0.5);
  std::printf("  %-52s %.2fx  (for comparison only)\n", "snapshot 400,000 / floor, the client's parse left out", unparsed);
  std::printf("viewport screenshot (%d rounds):\n", g_rounds);
  report(shot);
  report(bare);
  verdict("/v1/screenshot / bare", shot, bare, 1.3);
  std::printf("full page (%d rounds):\n", full_rounds);
  report(full);
  report(document);
  verdict("full page / full-document snapshot", full, document, 4.0);
  std::ifstream in("/proc/loadavg");
  std::string l;
  std::getline(in, l);
  std::printf("load average at end: %s (%u cores)\n", l.c_str(), std::thread::hardware_concurrency());
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(g_work, ec);
  std::_Exit(0);
}

void start_driver(shell::BrowserContext&, const shell::EventProxy& proxy, shell::ChromeWebView&) {
  std::thread([proxy] { drive(proxy); }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_rounds = std::max(1, std::atoi(argv[1]));
  char tmpl[] = "/tmp/quorvel-page-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 2;
  g_work = tmpl;
  fs::create_directories(g_work / "home");
  // The agent profile has its first-run tour behind it, so nothing covers the page.
  const fs::path agent = g_work / "data" / "quorvel" / "agent";
  fs::create_directories(agent);
  fs::permissions(g_work / "data" / "quorvel", fs::perms::owner_all);
  fs::permissions(agent, fs::perms::owner_all);
  std::ofstream(agent / "state.json") << R"({"tours":{"quorvel-intro":{"version":1,"status":"dismissed"}}})";
  fs::permissions(agent / "state.json", fs::perms::owner_read | fs::perms::owner_write);
  ::setenv("XDG_DATA_HOME", (g_work / "data").c_str(), 1);
  ::setenv("HOME", (g_work / "home").c_str(), 1);
  for (const char* name : {"QUORVEL_PROFILE_DIR", "QUORVEL_MCP_LEASED"}) ::unsetenv(name);
  shell::set_test_hook(shell::TestHook{.at_start = nullptr, .at_chrome = start_driver});
  return main::app_main(std::vector<std::string>{"--agent", "--headless"}, main::browser_commands());
}
