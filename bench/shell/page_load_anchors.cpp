// Page loads side by side with the engine's own browser and a browser on the same engine, measured from
// outside, in one run with the rounds alternated: Quorvel, MiniBrowser (WebKitGTK 6.0's own) and GNOME Web
// (epiphany-browser, when installed), each with a fresh profile, all on the display this runs under and a
// loopback server. Scenarios: a simple page, a 700 KB documentation page and the 1.7 MB index of the same
// documentation (Debian's python3-doc), and 10 tabs opened from inside the browser (Quorvel through its
// test hook's chrome commands; the peers open the ten addresses given on their command line).
//
// Every browser keeps one shader cache folder through the run, so the counted starts are warm ones (what
// users get from their second launch on); each browser's first start, on the simple page with the cache
// still empty, is given beside them as the cold first launch.
//
// For each browser and scenario: start to load event (process start to the page's report of its load
// event, the last tab's for 10 tabs; p50 and p95), the page's own navigation timing (navigation start to
// DOMContentLoaded and to the load event), PSS of the whole process tree once loaded (summed from
// /proc/PID/smaps_rollup) with the browser's own process, the chrome's web process and the page's apart,
// and for Quorvel the time from navigation start to the verdict (the chrome's "report" message) and whether
// the gate opened before it (the gate's fallback). Medians over the rounds, ratios Quorvel over the peer,
// and the load average of the run.
//
// With 10 tabs Quorvel then rests its inactive tabs, and PSS is taken again once its web processes settle.
//
// Run inside scripts/with-test-display:
//   build/bench/shell/page_load_anchors [--path=default|cairo] [--processes] [--mappings] [--earlier=PATH] [ROUNDS] [DOCS_FOLDER] [SCENARIO...]
// (--path: the drawing path the browsers start on, "default" unless told: GTK's and WebKit's own, as a user
// starts them, GL where the display has it; "cairo": the test display's cairo without compositing)
// (--processes prints each run's processes with their PSS; --mappings adds each one's PSS by kind of mapping;
// --earlier=PATH runs another build of quorvel-testing beside this one; scenarios by name: "simple page",
// "700 KB page", "1.7 MB index", "10 tabs", "new-tab page" (Quorvel alone, started without an address: start
// to the chrome's "ready", PSS once its web processes stay the same); all when none is named). Pin it with
// taskset: the browsers and the display inherit the cores.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "browser_runs.h"
#include "process_pss.h"
#include "test_support/http_server.h"
#include "test_support/process_table.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

using namespace std::chrono;
using namespace std::chrono_literals;
namespace qt = quorvel::test;
namespace fs = std::filesystem;
using quorvel::base::json;
using quorvel::bench::kWebProcess;
using quorvel::bench::median;
using quorvel::bench::ProcessPss;
using quorvel::bench::total_mb;
using quorvel::bench::tree_processes;

namespace {

using quorvel::bench::kMiniBrowser;
using quorvel::bench::kEpiphany;
constexpr int kTabs = 10;

// Reported by every page once its load event has finished: the navigation timing of the document.
constexpr const char* kBeacon =
    "<script>addEventListener('load',function(){setTimeout(function(){"
    "var n=performance.getEntriesByType('navigation')[0]||{};"
    "navigator.sendBeacon('/loaded'+location.search,JSON.stringify({url:location.href,"
    "dcl:n.domContentLoadedEventStart,load:n.loadEventEnd,response:n.responseEnd,sent:performance.now()}));},0);});</script>";

struct Loaded {
  steady_clock::time_point at;
  json timing;
};

// The loopback server: the documentation folder, the scenario pages with the beacon, and the beacons.
class PageServer {
 public:
  explicit PageServer(const fs::path& docs) {
    server_.serve_folder(docs);
    add_page("/simple.html", "<!doctype html><html><head><title>Simple</title></head><body><h1>A simple page</h1>"
                             "<p>One paragraph of plain text, nothing else.</p></body></html>");
    add_page("/library/stdtypes.html", read(docs / "library/stdtypes.html"));
    add_page("/genindex-all.html", read(docs / "genindex-all.html"));
    server_.route("/loaded", [this](const qt::HttpRequest& r) {
      std::lock_guard lock(mu_);
      loaded_.push_back({steady_clock::now(), json::parse(r.body, nullptr, false)});
      return qt::HttpResponse::text(204, "");
    });
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  void clear() {
    std::lock_guard lock(mu_);
    loaded_.clear();
  }
  std::vector<Loaded> loaded() const {
    std::lock_guard lock(mu_);
    return loaded_;
  }

 private:
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void add_page(const std::string& path, std::string html) {
    auto at = html.rfind("</body>");
    html.insert(at == std::string::npos ? html.size() : at, kBeacon);
    server_.route(path, [html](const qt::HttpRequest&) { return qt::HttpResponse::text(200, html, "text/html; charset=utf-8"); });
  }
  qt::HttpServer server_;
  mutable std::mutex mu_;
  std::vector<Loaded> loaded_;
};

int web_processes(const std::vector<ProcessPss>& processes) {
  return static_cast<int>(std::count_if(processes.begin(), processes.end(),
                                        [](const ProcessPss& p) { return p.name == kWebProcess; }));
}

bool g_print_mappings = false;

// A process's PSS by kind of mapping, MB: the malloc heap, other private anonymous memory (the engine's
// JavaScript heap, thread stacks, malloc arenas of other threads), shared anonymous memory, and files
// (libraries, fonts, caches), each file kind by the folder or suffix that names it.
std::map<std::string, double> pss_by_mapping(pid_t pid) {
  std::map<std::string, double> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string kind = "anonymous";
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode, name;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields >> std::ws, name);
      if (name.empty()) kind = perms.find('s') != std::string::npos ? "anonymous shared" : "anonymous";
      else if (name == "[heap]") kind = "malloc heap";
      else if (name.starts_with("[")) kind = name;
      else if (name.starts_with("/memfd:") || name.starts_with("/dev/shm") || name.find("(deleted)") != std::string::npos)
        kind = "shared memory files";
      else if (name.find(".so") != std::string::npos) kind = "libraries";
      else kind = "other files";
    } else if (line.starts_with("Pss:")) {
      out[kind] += std::stod(line.substr(4)) / 1024.0;
    }
  }
  return out;
}

// One line per process of 1 MB or more: its name, pid and PSS; the first web process of Quorvel is its chrome's (built first).
void print_processes(const char* browser, const char* when, const std::vector<ProcessPss>& processes) {
  std::printf("  %s %s: %.0f MB in %zu processes:", browser, when, total_mb(processes), processes.size());
  for (const auto& p : processes)
    if (p.mb >= 1) std::printf(" %s (%d) %.0f;", p.name.c_str(), p.pid, p.mb);
  std::printf("\n");
  if (!g_print_mappings) return;
  for (const auto& p : processes) {
    if (p.mb < 1) continue;
    std::printf("    %s (%d):", p.name.c_str(), p.pid);
    for (const auto& [kind, mb] : pss_by_mapping(p.pid))
      if (mb >= 0.5) std::printf(" %s %.1f;", kind.c_str(), mb);
    std::printf("\n");
  }
}

struct Round {
  double start_to_load = 0;  // ms
  double nav_to_response = 0, nav_to_dcl = 0, nav_to_load = 0;  // ms, the page's own clock (the last tab's for 10 tabs)
  double pss = 0;  // MB
  double cpu_ms = 0;  // processor time of the tree from its start to the load
  int web_processes = 0;
  std::optional<double> chrome_pss;  // MB, Quorvel: its first web process, the chrome's
  double ui_pss = 0;    // MB, the browser's own process (the tree's root)
  double page_pss = 0;  // MB, the page's web process: the one started last (the chrome's view is built first)
  std::optional<double> rested_pss;  // MB, Quorvel with 10 tabs: once the inactive tabs rested
  int rested_web_processes = 0;
  std::optional<double> nav_to_verdict;  // ms, Quorvel only
  bool fallback = false;  // Quorvel: the gate opened before the verdict
};

// Quorvel's chrome messages as its test hook prints them, read from the file its output goes to.
class HookOutput {
 public:
  explicit HookOutput(fs::path file) : file_(std::move(file)) {}
  // Reads what is new; each "report" and "gate" message is noted with the time it was seen.
  void poll() {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto now = steady_clock::now();
    pending_ += chunk;
    offset_ += chunk.size();
    std::size_t pos = 0;
    for (std::size_t end; (end = pending_.find('\n', pos)) != std::string::npos; pos = end + 1) {
      std::string_view line(pending_.data() + pos, end - pos);
      if (line == "chrome-command: {\"cmd\":\"ready\"}") ready = true;
      constexpr std::string_view prefix = "chrome-message: ";
      if (!line.starts_with(prefix)) continue;
      if (line.find("\"report\"") == std::string_view::npos && line.find("\"gate\"") == std::string_view::npos) continue;
      json m = json::parse(line.substr(prefix.size()), nullptr, false);
      if (!m.is_object()) continue;
      std::string type = m.value("type", "");
      if (type == "report" && m.contains("report")) reports.try_emplace(m["report"].value("url", ""), now);
      // The fallback's opening: an open after the page's check began and before its report, in the order the
      // messages came (a verdict posts its report before it opens the gate).
      if (type == "gate" && m.value("state", "") == "checking") checking.insert(m.value("url", ""));
      if (type == "gate" && m.value("state", "") == "open") {
        std::string url = m.value("url", "");
        if (checking.contains(url) && !reports.contains(url)) opened.try_emplace(url, now);
      }
    }
    pending_.erase(0, pos);
  }
  bool ready = false;
  std::map<std::string, steady_clock::time_point> reports, opened;
  std::set<std::string> checking;

 private:
  fs::path file_;
  std::size_t offset_ = 0;
  std::string pending_;
};

// `earlier`: another build of Quorvel's test executable (--earlier=PATH), to set a change beside the build
// it changed in the same run.
enum class Peer { quorvel, earlier, minibrowser, epiphany };
const char* peer_name(Peer p) {
  return p == Peer::quorvel ? "Quorvel" : p == Peer::earlier ? "Quorvel, earlier build" : p == Peer::minibrowser ? "MiniBrowser" : "GNOME Web";
}
bool is_quorvel(Peer p) { return p == Peer::quorvel || p == Peer::earlier; }
std::string g_earlier_executable;

void write_quorvel_state(const fs::path& data_home) {
  fs::create_directories(data_home / "quorvel");
  fs::permissions(data_home / "quorvel", fs::perms::owner_all);
  std::ofstream(data_home / "quorvel/state.json") << R"({"tours":{"quorvel-intro":{"version":1,"status":"dismissed"}}})";
}

bool g_print_processes = false;

// Quorvel rests its inactive tabs ("perf.rest"); the figure is taken once the tree's web processes have
// stayed the same for three seconds (a tab rests after its busy check's answer), at most 60 s.
void rest_and_measure(pid_t root, int fifo_fd, Round& r, const char* browser) {
  std::string line = json{{"cmd", "perf.rest"}}.dump() + "\n";
  (void)!write(fifo_fd, line.data(), line.size());
  int count = web_processes(tree_processes(root));
  auto stable_since = steady_clock::now();
  for (auto until = steady_clock::now() + 60s; steady_clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
    int now = web_processes(tree_processes(root));
    if (now != count) {
      count = now;
      stable_since = steady_clock::now();
    } else if (steady_clock::now() - stable_since >= 3s) {
      break;
    }
  }
  auto processes = tree_processes(root);
  r.rested_pss = total_mb(processes);
  r.rested_web_processes = web_processes(processes);
  if (g_print_processes) print_processes(browser, "10 tabs, inactive ones rested", processes);
}

// Waits until the tree's web processes have stayed the same for two seconds, at most `limit`.
void settle_web_processes(pid_t root, steady_clock::duration limit) {
  int count = web_processes(tree_processes(root));
  auto stable_since = steady_clock::now();
  for (auto until = steady_clock::now() + limit; steady_clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
    int now = web_processes(tree_processes(root));
    if (now != count) {
      count = now;
      stable_since = steady_clock::now();
    } else if (steady_clock::now() - stable_since >= 2s) {
      break;
    }
  }
}

// The tree's PSS, and its browser process, the chrome's web process (Quorvel's first) and the page's (the last).
void measure_processes(pid_t root, Peer peer, Round& r, const char* when) {
  auto processes = tree_processes(root);
  r.pss = total_mb(processes);
  r.web_processes = web_processes(processes);
  for (const auto& proc : processes) {
    if (proc.pid == root) r.ui_pss = proc.mb;
    if (proc.name != kWebProcess) continue;
    if (is_quorvel(peer) && !r.chrome_pss) r.chrome_pss = proc.mb;
    r.page_pss = proc.mb;
  }
  if (g_print_processes) print_processes(peer_name(peer), when, processes);
}

// The drawing path the browsers start on (--path=cairo: the test display's cairo without compositing).
bool g_cairo = false;

// Each browser's shader cache for the run (a folder of its own, kept between its starts as a user's is): the
// first start fills it, and every start after it finds it warm, as every launch after a user's first does.
fs::path g_shader_caches;
fs::path shader_cache(Peer peer) {
  fs::path p = g_shader_caches / std::to_string(static_cast<int>(peer));
  fs::create_directories(p);
  return p;
}

std::optional<Round> run_once(Peer peer, PageServer& pages, const std::vector<std::string>& urls, bool from_inside) {
  qt::TempDir home;
  pages.clear();
  qt::ProcessOptions o;
  o.env["XDG_DATA_HOME"] = (home.path() / "data").string();
  o.env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  o.env["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  o.env["MESA_SHADER_CACHE_DIR"] = shader_cache(peer).string();
  o.unset_env = {"QUORVEL_PROFILE_DIR"};
  quorvel::bench::set_drawing_path(o, g_cairo);
  o.timeout = 300s;
  std::vector<std::string> args;
  std::string program;
  fs::path out = home.path() / "out.txt", fifo = home.path() / "hook";
  int fifo_fd = -1;
  if (is_quorvel(peer)) {
    program = peer == Peer::earlier ? g_earlier_executable : qt::quorvel_testing_executable();
    write_quorvel_state(home.path() / "data");
    o.env["QUORVEL_TEST_HOOK"] = "1";
    mkfifo(fifo.c_str(), 0600);
    fifo_fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    o.env["QUORVEL_TEST_HOOK_INPUT"] = fifo.string();
    std::ofstream(out).flush();
    o.stdout_path = out;
    if (!from_inside && !urls.empty()) args = {urls.front()};
  } else if (peer == Peer::minibrowser) {
    program = kMiniBrowser;
    args = urls;
  } else {
    program = kEpiphany;
    args = {"--profile=" + (home.path() / "epiphany").string()};
    args.insert(args.end(), urls.begin(), urls.end());
  }
  HookOutput hook(out);
  auto t0 = steady_clock::now();
  qt::ChildProcess p(program, args, o);
  auto deadline = t0 + 120s;
  bool sent = false;
  std::optional<Round> result;
  while (steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    if (is_quorvel(peer)) {
      hook.poll();
      if (urls.empty()) {
        // The new-tab page: start to the chrome's "ready", then PSS once the web processes stay the same.
        if (!hook.ready) continue;
        Round r;
        r.start_to_load = duration<double, std::milli>(steady_clock::now() - t0).count();
        r.cpu_ms = quorvel::bench::tree_cpu_ms(p.pid());
        settle_web_processes(p.pid(), 20s);
        measure_processes(p.pid(), peer, r, "new-tab page");
        result = r;
        break;
      }
      if (from_inside && hook.ready && !sent) {
        for (const auto& u : urls) {
          std::string line = json{{"cmd", "navigate"}, {"url", u}, {"where", "new_tab"}}.dump() + "\n";
          (void)!write(fifo_fd, line.data(), line.size());
        }
        sent = true;
      }
    }
    auto loaded = pages.loaded();
    if (loaded.size() < urls.size()) continue;
    const Loaded& last = *std::max_element(loaded.begin(), loaded.end(),
                                           [](const Loaded& a, const Loaded& b) { return a.at < b.at; });
    Round r;
    r.start_to_load = duration<double, std::milli>(last.at - t0).count();
    r.cpu_ms = quorvel::bench::tree_cpu_ms(p.pid());
    r.nav_to_response = last.timing.value("response", 0.0);
    r.nav_to_dcl = last.timing.value("dcl", 0.0);
    r.nav_to_load = last.timing.value("load", 0.0);
    if (is_quorvel(peer) && urls.size() == 1) {
      // The verdict, or 10 s without one.
      // The page's clock at the beacon's sending: a held or busy page may send it long after its load event.
      double sent = last.timing.value("sent", r.nav_to_load);
      auto nav_start = last.at - duration_cast<steady_clock::duration>(duration<double, std::milli>(sent));
      std::string url = last.timing.value("url", "");
      for (auto until = steady_clock::now() + 10s; !hook.reports.contains(url) && steady_clock::now() < until;) {
        std::this_thread::sleep_for(5ms);
        hook.poll();
      }
      if (auto it = hook.reports.find(url); it != hook.reports.end()) {
        r.nav_to_verdict = duration<double, std::milli>(it->second - nav_start).count();
        auto opened = hook.opened.find(url);
        r.fallback = opened != hook.opened.end() && opened->second <= it->second;
      }
    }
    // Settled: what the engine keeps once the page is up, not the peak of its load.
    std::this_thread::sleep_for(1s);
    measure_processes(p.pid(), peer, r, urls.size() == 1 ? urls.front().c_str() : "10 tabs");
    if (is_quorvel(peer) && from_inside) rest_and_measure(p.pid(), fifo_fd, r, peer_name(peer));
    result = r;
    break;
  }
  p.signal(SIGTERM);
  p.wait();
  if (fifo_fd >= 0) close(fifo_fd);
  if (!result) std::fprintf(stderr, "%s: no load event within 120 s\n", peer_name(peer));
  return result;
}

std::string fmt_ratio(double r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2fx", r);
  return buf;
}

// Nearest rank: of 5 rounds, the slowest.
double p95(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t rank = (v.size() * 95 + 99) / 100;
  return v[std::max<std::size_t>(rank, 1) - 1];
}

struct Scenario {
  std::string name;
  std::vector<std::string> urls;
  bool from_inside = false;
  bool quorvel_only = false;  // the new-tab page: the peers have none to compare
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--processes") g_print_processes = true;
    else if (std::string_view(argv[i]) == "--mappings") g_print_processes = g_print_mappings = true;
    else if (std::string_view(argv[i]).starts_with("--earlier=")) g_earlier_executable = argv[i] + 10;
    else if (std::string_view(argv[i]) == "--path=cairo") g_cairo = true;
    else if (std::string_view(argv[i]) == "--path=default") g_cairo = false;
    else positional.emplace_back(argv[i]);
  }
  int rounds = positional.size() > 0 ? std::max(1, std::atoi(positional[0].c_str())) : 5;
  fs::path docs = positional.size() > 1 ? fs::path(positional[1]) : fs::path("/usr/share/doc/python3/html");
  if (!fs::exists(docs / "genindex-all.html")) {
    std::fprintf(stderr, "page_load_anchors: no documentation at %s (install python3-doc)\n", docs.c_str());
    return 2;
  }
  std::vector<Peer> peers{Peer::quorvel, Peer::minibrowser};
  if (!g_earlier_executable.empty()) peers.insert(peers.begin() + 1, Peer::earlier);
  if (fs::exists(kEpiphany)) peers.push_back(Peer::epiphany);
  else std::fprintf(stderr, "page_load_anchors: %s is not installed; GNOME Web is left out\n", kEpiphany);
  PageServer pages(docs);
  std::vector<Scenario> scenarios{
      {"simple page", {pages.url("/simple.html")}},
      {"700 KB page", {pages.url("/library/stdtypes.html")}},
      {"1.7 MB index", {pages.url("/genindex-all.html")}},
      {"10 tabs", {}, true},
      {"new-tab page", {}, false, true},
  };
  for (int i = 0; i < kTabs; ++i) scenarios[3].urls.push_back(pages.url("/simple.html?tab=" + std::to_string(i)));
  if (positional.size() > 2) {
    std::set<std::string> wanted(positional.begin() + 2, positional.end());
    std::erase_if(scenarios, [&](const Scenario& s) { return !wanted.contains(s.name); });
    if (scenarios.empty()) {
      std::fprintf(stderr, "page_load_anchors: no such scenario\n");
      return 2;
    }
  }

  std::printf("page_load_anchors: %d rounds, %s path, load average at start %s\n", rounds, g_cairo ? "cairo" : "default",
              quorvel::bench::load_average().c_str());

  qt::TempDir caches;
  g_shader_caches = caches.path();
  // The first start of each browser, with its shader cache still empty, on the simple page: a user's first
  // launch, given beside the warm starts that the figures below are.
  std::map<Peer, Round> cold;
  for (Peer peer : peers)
    if (auto r = run_once(peer, pages, {pages.url("/simple.html")}, false)) cold[peer] = *r;
  std::map<std::pair<std::size_t, Peer>, std::vector<Round>> all;
  for (int round = 0; round < rounds; ++round)
    for (std::size_t s = 0; s < scenarios.size(); ++s)
      for (Peer peer : peers)
        if (scenarios[s].quorvel_only && !is_quorvel(peer)) continue;
        else if (auto r = run_once(peer, pages, scenarios[s].urls, scenarios[s].from_inside)) all[{s, peer}].push_back(*r);

  auto figure = [&](std::size_t s, Peer peer, auto field) {
    std::vector<double> v;
    for (const Round& r : all[{s, peer}]) v.push_back(field(r));
    return median(v);
  };
  auto slowest = [&](std::size_t s, Peer peer, auto field) {
    std::vector<double> v;
    for (const Round& r : all[{s, peer}]) v.push_back(field(r));
    return p95(v);
  };
  auto ran = [&](std::size_t s, Peer peer) { return !all[{s, peer}].empty(); };
  std::printf("\nThe figures below are warm starts (each browser's shader cache filled by a start before them).\n");
  std::printf("\n| first start, empty shader cache, simple page | start to load event ms | vs MiniBrowser | processor time ms | vs MiniBrowser |\n");
  std::printf("| --- | --- | --- | --- | --- |\n");
  for (Peer peer : peers) {
    if (!cold.contains(peer)) continue;
    const bool mini = cold.contains(Peer::minibrowser);
    const Round& r = cold[peer];
    std::printf("| %s | %.0f | %s | %.0f | %s |\n", peer_name(peer), r.start_to_load,
                mini ? fmt_ratio(r.start_to_load / cold[Peer::minibrowser].start_to_load).c_str() : "-", r.cpu_ms,
                mini ? fmt_ratio(r.cpu_ms / cold[Peer::minibrowser].cpu_ms).c_str() : "-");
  }
  auto start = [](const Round& r) { return r.start_to_load; };
  auto nav = [](const Round& r) { return r.nav_to_load; };
  auto pss = [](const Round& r) { return r.pss; };
  std::printf("\n| scenario | browser | start to load event ms p50 | p95 | navigation to response end ms | navigation to DOMContentLoaded ms | navigation to load ms | PSS MB |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- | --- |\n");
  for (std::size_t s = 0; s < scenarios.size(); ++s)
    for (Peer peer : peers)
      if (ran(s, peer))
        std::printf("| %s | %s | %.0f | %.0f | %.1f | %.0f | %.0f | %.0f |\n", scenarios[s].name.c_str(), peer_name(peer),
                    figure(s, peer, start), slowest(s, peer, start),
                    figure(s, peer, [](const Round& r) { return r.nav_to_response; }),
                    figure(s, peer, [](const Round& r) { return r.nav_to_dcl; }), figure(s, peer, nav),
                    figure(s, peer, pss));
  const bool epiphany = std::find(peers.begin(), peers.end(), Peer::epiphany) != peers.end();
  std::printf("\n| scenario | start to load vs MiniBrowser p50 | p95 | navigation to load vs MiniBrowser | PSS Quorvel / GNOME Web | Quorvel navigation to verdict ms | verdicts after the gate's fallback |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
  for (std::size_t s = 0; s < scenarios.size(); ++s) {
    if (!ran(s, Peer::minibrowser)) continue;
    auto ratio = [&](auto stat, auto field) {
      double b = stat(s, Peer::minibrowser, field);
      return b > 0 ? stat(s, Peer::quorvel, field) / b : 0.0;
    };
    std::string tree = "-";
    if (epiphany) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.0f / %.0f MB", figure(s, Peer::quorvel, pss), figure(s, Peer::epiphany, pss));
      tree = buf;
    }
    std::vector<double> verdicts;
    int late = 0, judged = 0;
    for (const Round& r : all[{s, Peer::quorvel}])
      if (r.nav_to_verdict) {
        verdicts.push_back(*r.nav_to_verdict);
        ++judged;
        late += r.fallback;
      }
    std::string verdict = verdicts.empty() ? "-" : std::to_string(static_cast<int>(median(verdicts)));
    std::string after = judged ? std::to_string(late) + " of " + std::to_string(judged) : "-";
    std::printf("| %s | %.2fx | %.2fx | %.2fx | %s | %s | %s |\n", scenarios[s].name.c_str(), ratio(figure, start),
                ratio(slowest, start), ratio(figure, nav), tree.c_str(), verdict.c_str(), after.c_str());
  }
  // Where the memory goes: each browser's own process, the chrome's web process (Quorvel's first, its view
  // being built before any tab's), the page's (the last started) and the rest (the network process and any
  // other web process), medians of each.
  std::printf("\n| scenario | browser | web processes | browser process MB | chrome web process MB | page web process MB | tree MB |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
  for (std::size_t s = 0; s < scenarios.size(); ++s)
    for (Peer peer : peers) {
      if (!ran(s, peer)) continue;
      std::string chrome = "-";
      if (is_quorvel(peer)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", figure(s, peer, [](const Round& r) { return r.chrome_pss.value_or(0); }));
        chrome = buf;
      }
      std::printf("| %s | %s | %.0f | %.0f | %s | %.0f | %.0f |\n", scenarios[s].name.c_str(), peer_name(peer),
                  figure(s, peer, [](const Round& r) { return double(r.web_processes); }),
                  figure(s, peer, [](const Round& r) { return r.ui_pss; }), chrome.c_str(),
                  figure(s, peer, [](const Round& r) { return r.page_pss; }), figure(s, peer, pss));
    }
  std::printf("\n| scenario | browser | processor time start to load ms | vs MiniBrowser |\n| --- | --- | --- | --- |\n");
  for (std::size_t s = 0; s < scenarios.size(); ++s)
    for (Peer peer : peers) {
      if (!ran(s, peer)) continue;
      auto cpu = [](const Round& r) { return r.cpu_ms; };
      const double mini = ran(s, Peer::minibrowser) ? figure(s, Peer::minibrowser, cpu) : 0;
      std::printf("| %s | %s | %.0f | %s |\n", scenarios[s].name.c_str(), peer_name(peer), figure(s, peer, cpu),
                  mini > 0 ? fmt_ratio(figure(s, peer, cpu) / mini).c_str() : "-");
    }
  std::printf("\n| scenario | page web process vs MiniBrowser's | tree minus GNOME Web's MB |\n| --- | --- | --- |\n");
  for (std::size_t s = 0; s < scenarios.size(); ++s) {
    if (!ran(s, Peer::minibrowser) || scenarios[s].urls.size() != 1) continue;
    auto page = [](const Round& r) { return r.page_pss; };
    double mini = figure(s, Peer::minibrowser, page);
    std::string over = "-";
    if (epiphany) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%+.0f", figure(s, Peer::quorvel, pss) - figure(s, Peer::epiphany, pss));
      over = buf;
    }
    std::printf("| %s | %.2fx (%.0f / %.0f MB) | %s |\n", scenarios[s].name.c_str(),
                mini > 0 ? figure(s, Peer::quorvel, page) / mini : 0.0, figure(s, Peer::quorvel, page), mini,
                over.c_str());
  }
  for (std::size_t s = 0; s < scenarios.size(); ++s) {
    if (scenarios[s].name == "new-tab page" && ran(s, Peer::quorvel))
      std::printf("\nQuorvel on its new-tab page: the chrome's web process %.0f MB, tree %.0f MB in %.0f web processes\n",
                  figure(s, Peer::quorvel, [](const Round& r) { return r.chrome_pss.value_or(0); }),
                  figure(s, Peer::quorvel, pss), figure(s, Peer::quorvel, [](const Round& r) { return double(r.web_processes); }));
    if (scenarios[s].name != "10 tabs") continue;
    for (Peer peer : peers) {
      std::vector<double> rested, count;
      for (const Round& r : all[{s, peer}])
        if (r.rested_pss) {
          rested.push_back(*r.rested_pss);
          count.push_back(r.rested_web_processes);
        }
      if (!rested.empty())
        std::printf("\n%s, 10 tabs with the inactive ones rested: %.0f MB, %.0f web processes (medians of %zu)\n",
                    peer_name(peer), median(rested), median(count), rested.size());
    }
  }
  std::printf("\nload average at the end %s\n", quorvel::bench::load_average().c_str());
  return 0;
}
