// What the page scripts cost a big page while it loads, in a real engine: the 700 KB documentation page and
// the 1.7 MB index (Debian's python3-doc) from a loopback server, in a view with no scripts (the engine
// alone), with every page script the browser injects, and with each of them left out; and, with every
// script, in a view that is shown, held (the user's page waiting for its verdict) or hidden. For each:
// the page's own navigation timing (navigation start to DOMContentLoaded and to the load event), the CPU
// time of the page's web process from the start of the load to 2 s after its load event (the scans after
// load included), and the time from navigation start to the first snapshot. Medians over the rounds, the
// variants alternated round by round; ratios against the engine alone. A hidden view gets the browser's
// forced scan at "document_ready". A held view is told at its commit that it is held, as the browser tells
// a page under a checking gate (its scan then runs at DOMContentLoaded); with the filter on, the content
// filter is also configured on at the commit, as the browser does with the AI filter on.
//
// A simple page of one paragraph shows what the scripts cost every document, however small. The "fresh
// process" variants load the page as the first document of a new web process, whose engine has compiled none
// of the scripts yet, as in every new tab (their CPU time is not taken: it would include the process's start).
//
// Run inside scripts/with-test-display: build/bench/verdict/parser_path [--earlier-scan=PATH] [ROUNDS] [DOCS_FOLDER]
// [VARIANT|PAGE...] (variants by name, as the tables print them, and pages by path, "/simple.html" among them;
// all when none is named). --earlier-scan gives another version of ui/page/scan.js (an earlier commit's,
// from `git show`), run as the "earlier scan" variants beside this build's in the same rounds.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "chrome/page_init_scripts.h"
#include "chrome/script_namespace.h"
#include "engine_setup.h"
#include "library/page_scripts.h"
#include "platform/proc_info.h"
#include "test_support/http_server.h"
#include "test_support/temp_dir.h"
#include "chrome/sensitive.h"
#include "verdict/engine_hosts.h"
#include "verdict/page_scripts.h"
#include "webview/host.h"
#include "webview/web_view.h"

using namespace quorvel;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

std::optional<webview::Window> g_window;

void spin_until(const std::function<bool()>& done, milliseconds bound = 60s) {
  auto end = steady_clock::now() + bound;
  while (!done() && steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(500);
}

void spin_for(milliseconds span) {
  auto end = steady_clock::now() + span;
  spin_until([&] { return steady_clock::now() >= end; }, span + 1s);
}

enum class Presence { shown, held, hidden };

struct Variant {
  std::string name;
  bool scripts = true;
  std::string left_out;  // a script's name, or empty
  Presence presence = Presence::shown;
  bool filter_on = false;  // the content filter configured on at the commit
  bool fresh = false;  // the page is the first document of a new web process
  bool earlier_scan = false;  // the page scan of --earlier-scan in place of this build's
};

// The page scan of --earlier-scan, prepared as the browser prepares its own; empty when none was given.
std::string g_earlier_scan;

// What the browser's content filter is told on a page it filters, with no local vision model.
constexpr const char* kFilterOn =
    "window.__quorvelContentFilter && window.__quorvelContentFilter.configure({\"enabled\":true,\"media\":true,"
    "\"content\":true,\"level\":\"likely\",\"threshold\":0.85,\"nav\":1,\"vision\":false,\"vision_model\":null})";

// The page's web process as this process sees it: found by its pid inside its own namespace.
std::optional<uint32_t> outside_pid(const webview::WebView::WebProcessId& id) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    uint32_t pid = static_cast<uint32_t>(std::stoul(name));
    auto ns = platform::namespaced_pid(pid);
    if (ns && ns->pid_namespace == id.pid_namespace && ns->pid == id.pid) return pid;
  }
  return std::nullopt;
}

// utime + stime of a process, in ms.
double cpu_ms(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Scripts {
  std::vector<std::pair<std::string, std::string>> browser_world;  // name, text
  std::vector<std::pair<std::string, std::string>> page_world;
  std::map<std::string, std::vector<std::string>> allow_lists;  // name -> the documents it is injected into, where given
  std::vector<std::string> allow_list(const std::string& name) const {
    auto it = allow_lists.find(name);
    return it == allow_lists.end() ? std::vector<std::string>{} : it->second;
  }
};

Scripts page_scripts() {
  chrome::PageScriptTexts texts = chrome::builtin_page_scripts();
  texts.page_scan = verdict::scan_script_text();
  texts.content_filter = verdict::content_filter_script_text();
  texts.search_labels = verdict::search_results_script_text();
  texts.search_labels_allow_list = verdict::search_results_allow_list();
  texts.highlight_bar = library::highlight_toolbar_script();
  chrome::PreparedPageScripts p = chrome::prepare_page_scripts(texts, false);
  const char* names[] = {"page scan", "content filter", "search labels", "tab script", "highlight bar"};
  Scripts s;
  for (std::size_t i = 0; i < p.scripts.size() && i < std::size(names); ++i) {
    s.browser_world.emplace_back(names[i], p.scripts[i]);
    if (i < p.allow_lists.size() && !p.allow_lists[i].empty()) s.allow_lists[names[i]] = p.allow_lists[i];
  }
  std::string keys = p.shortcut_script;
  auto at = keys.find("/*@KEYTOKEN@*/null");
  if (at != std::string::npos) keys.replace(at, 18, "\"0123456789abcdef0123456789abcdef\"");
  s.browser_world.emplace_back("shortcuts", keys);
  const char* page_names[] = {"close hook", "globals probe"};
  for (std::size_t i = 0; i < p.page_world_scripts.size() && i < std::size(page_names); ++i)
    s.page_world.emplace_back(page_names[i], p.page_world_scripts[i]);
  return s;
}

struct Figures {
  double dcl = 0, load = 0, cpu = 0, snapshot = -1;
};

// The page's own navigation timing: navigation start to DOMContentLoaded and to the load event.
std::optional<Figures> page_timing(webview::WebView& view) {
  std::optional<std::string> timing;
  (void)view.evaluate_script_with_reply(
      "(function(){var n=performance.getEntriesByType('navigation')[0];"
      "return JSON.stringify([n.domContentLoadedEventStart,n.loadEventEnd]);})()",
      [&](const std::string& r) { timing = r; });
  spin_until([&] { return timing.has_value(); });
  auto outer = base::json::parse(*timing, nullptr, false);
  auto pair = outer.is_string() ? base::json::parse(outer.get<std::string>(), nullptr, false) : outer;
  if (!pair.is_array() || pair.size() != 2) return std::nullopt;
  Figures f;
  f.dcl = pair[0].get<double>();
  f.load = pair[1].get<double>();
  return f;
}

// The page as the first document of the view's new web process, whose engine has compiled none of the
// scripts yet, as for every new tab: its timing only (the process's CPU time includes its own start).
std::optional<Figures> load_fresh(webview::WebView& view, const std::string& url, bool& finished) {
  (void)view.load_url_with_headers(url);
  spin_until([&] { return finished; });
  auto f = page_timing(view);
  if (f) f->cpu = -1;
  return f;
}

std::optional<Figures> load_once(const Variant& v, const Scripts& scripts, const std::string& url) {
  webview::WebViewBuilder b;
  b.set_bounds({webview::LogicalPoint{0, 0}, webview::LogicalSize{1024, 768}});
  if (v.scripts) {
    for (const auto& [name, text] : scripts.browser_world)
      if (name != v.left_out)
        b.add_user_script({.source = v.earlier_scan && name == "page scan" ? g_earlier_scan : text,
                           .main_frame_only = true, .world = std::string(webview::kPageWorld),
                           .allow_list = scripts.allow_list(name)});
    for (const auto& [name, text] : scripts.page_world)
      if (name != v.left_out) b.add_user_script({.source = text, .main_frame_only = true});
  }
  bool finished = false, ready = false;
  std::optional<steady_clock::time_point> snapshot_at;
  std::optional<webview::WebView>* built = nullptr;
  bool measuring = false;
  b.set_load_event_handler([&](webview::LoadEvent e, const std::string&) {
    finished |= e == webview::LoadEvent::Finished;
    if (e != webview::LoadEvent::Committed || !measuring || built == nullptr || !*built) return;
    const std::string world(webview::kPageWorld);
    if (v.presence == Presence::held)
      (void)(*built)->evaluate_script_in_world(world, chrome::with_script_namespace("window.__quorvelHeld && window.__quorvelHeld()"), {});
    if (v.filter_on) (void)(*built)->evaluate_script_in_world(world, chrome::with_script_namespace(kFilterOn), {});
  });
  b.set_ipc_handler([&](const webview::IpcRequest& r) {
    if (r.body.find("\"kind\":\"snapshot\"") != std::string::npos && !snapshot_at) snapshot_at = steady_clock::now();
    if (r.body.find("\"kind\":\"document_ready\"") != std::string::npos) ready = true;
  });
  auto made = b.build_in_window(*g_window);
  if (!made) return std::nullopt;
  std::optional<webview::WebView> view_slot(std::move(*made));
  built = &view_slot;
  webview::WebView* view = &*view_slot;
  if (v.presence == Presence::held) (void)view->hold();
  if (v.presence == Presence::hidden) (void)view->set_visible(false);
  if (v.fresh) return load_fresh(*view, url, finished);
  // The web process exists once the view has loaded something.
  (void)view->load_html("<!doctype html><p>start</p>");
  spin_until([&] { return finished; });
  std::optional<uint32_t> pid;
  bool asked = false;
  view->web_process_id([&](std::optional<webview::WebView::WebProcessId> id) {
    asked = true;
    if (id) pid = outside_pid(*id);
  });
  spin_until([&] { return asked; });
  if (!pid) return std::nullopt;
  finished = false;
  measuring = true;
  double cpu0 = cpu_ms(*pid);
  auto t0 = steady_clock::now();
  (void)view->load_url_with_headers(url);
  bool forced = false;
  spin_until([&] {
    if (ready && !forced && v.presence == Presence::hidden) {
      forced = true;
      (void)view->evaluate_script_in_world(std::string(webview::kPageWorld),
                                           chrome::with_script_namespace("window.__quorvelScan && window.__quorvelScan(true)"), {});
    }
    return finished;
  });
  spin_for(2s);
  Figures f;
  f.cpu = cpu_ms(*pid) - cpu0;
  if (snapshot_at) f.snapshot = duration<double, std::milli>(*snapshot_at - t0).count();
  auto timing = page_timing(*view);
  if (!timing) return std::nullopt;
  f.dcl = timing->dcl;
  f.load = timing->load;
  return f;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]).starts_with("--earlier-scan=")) {
    std::ifstream in(argv[1] + 15, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || text.str().empty()) {
      std::fprintf(stderr, "parser_path: cannot read %s\n", argv[1] + 15);
      return 2;
    }
    g_earlier_scan = chrome::with_script_namespace(chrome::fill_sensitive_placeholder(verdict::with_engine_hosts(text.str())));
    --argc;
    ++argv;
  }
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fs::path docs = argc > 2 ? fs::path(argv[2]) : fs::path("/usr/share/doc/python3/html");
  if (!fs::exists(docs / "genindex-all.html")) {
    std::fprintf(stderr, "parser_path: no documentation at %s (install python3-doc)\n", docs.c_str());
    return 2;
  }
  test::TempDir dir;
  if (!bench::start_engine_in(dir.path())) return 1;
  auto window = webview::Window::create({.title = "parser path", .width = 1024, .height = 768});
  if (!window) return 1;
  g_window.emplace(std::move(*window));
  test::HttpServer server;
  server.serve_folder(docs);
  server.route("/simple.html", [](const test::HttpRequest&) {
    return test::HttpResponse::text(200, "<!doctype html><html><head><title>Simple</title></head><body><h1>A simple page</h1>"
                                         "<p>One paragraph of plain text, nothing else.</p></body></html>",
                                    "text/html; charset=utf-8");
  });

  Scripts scripts = page_scripts();
  std::vector<Variant> variants{{"engine alone", false}, {"every script", true}};
  for (const auto& [name, text] : scripts.browser_world) variants.push_back({"without " + name, true, name});
  for (const auto& [name, text] : scripts.page_world) variants.push_back({"without " + name, true, name});
  variants.push_back({"every script, held", true, "", Presence::held});
  variants.push_back({"every script, held, filter on", true, "", Presence::held, true});
  variants.push_back({"every script, hidden", true, "", Presence::hidden});
  if (!g_earlier_scan.empty()) {
    variants.push_back({"every script, earlier scan", true, "", Presence::shown, false, false, true});
    variants.push_back({"every script, held, earlier scan", true, "", Presence::held, false, false, true});
    variants.push_back({"every script, held, filter on, earlier scan", true, "", Presence::held, true, false, true});
  }
  // The same in a new web process, as every new tab meets them.
  variants.push_back({"engine alone, fresh process", false, "", Presence::shown, false, true});
  variants.push_back({"every script, fresh process", true, "", Presence::shown, false, true});
  for (const auto& [name, text] : scripts.browser_world)
    variants.push_back({"without " + name + ", fresh process", true, name, Presence::shown, false, true});
  for (const auto& [name, text] : scripts.page_world)
    variants.push_back({"without " + name + ", fresh process", true, name, Presence::shown, false, true});

  std::vector<std::string> pages{"/simple.html", "/library/stdtypes.html", "/genindex-all.html"};
  std::set<std::string> wanted_pages, wanted_variants;
  for (int i = 3; i < argc; ++i) (argv[i][0] == '/' ? wanted_pages : wanted_variants).insert(argv[i]);
  if (!wanted_pages.empty()) std::erase_if(pages, [&](const std::string& p) { return !wanted_pages.contains(p); });
  if (!wanted_variants.empty()) {
    std::vector<Variant> kept{variants.front()};  // the engine alone: every ratio is taken against it
    for (std::size_t i = 1; i < variants.size(); ++i)
      if (wanted_variants.contains(variants[i].name)) kept.push_back(variants[i]);
    variants = std::move(kept);
  }
  std::ifstream loadavg_in("/proc/loadavg");
  std::string loadavg;
  std::getline(loadavg_in, loadavg);
  std::printf("parser_path: %d rounds, load average %s\n", rounds, loadavg.c_str());
  for (const std::string& page : pages) {
    std::vector<std::vector<Figures>> got(variants.size());
    for (int r = 0; r < rounds; ++r)
      for (std::size_t i = 0; i < variants.size(); ++i)
        if (auto f = load_once(variants[i], scripts, server.url(page))) got[i].push_back(*f);
    std::printf("\n%s\n| variant | to DOMContentLoaded ms | to load ms | web process CPU ms | CPU vs engine alone | to snapshot ms |\n"
                "| --- | --- | --- | --- | --- | --- |\n", page.c_str());
    double base_cpu = 0;
    for (std::size_t i = 0; i < variants.size(); ++i) {
      auto pick = [&](auto field) {
        std::vector<double> v;
        for (const Figures& f : got[i]) v.push_back(field(f));
        return median(v);
      };
      double cpu = pick([](const Figures& f) { return f.cpu; });
      if (i == 0) base_cpu = cpu;
      double snap = pick([](const Figures& f) { return f.snapshot; });
      std::string cpu_text = cpu < 0 ? "-" : std::to_string(static_cast<int>(cpu));
      std::string ratio = cpu < 0 || base_cpu <= 0 ? "-" : std::to_string(cpu / base_cpu).substr(0, 4) + "x";
      std::printf("| %s | %.1f | %.1f | %s | %s | %s |\n", variants[i].name.c_str(),
                  pick([](const Figures& f) { return f.dcl; }), pick([](const Figures& f) { return f.load; }),
                  cpu_text.c_str(), ratio.c_str(), snap < 0 ? "-" : std::to_string(static_cast<int>(snap)).c_str());
    }
  }
  return 0;
}
