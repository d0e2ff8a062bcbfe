// A window at rest, measured from outside beside the engine's own browser and a browser on the same engine:
// each browser opens 1, 10 or 30 tabs of a simple page from a loopback server; the processor time its whole
// process tree used in its first 6 s is read (the start, one tab), and once every tab's load event has been
// reported, the processor time the tree uses 5 to 15 s after it (while the page processes still settle) and
// again a minute later, 60 to 70 s after it; then the private memory of the tree at rest (Private_Clean +
// Private_Dirty of every process, which unlike PSS does not move with what else runs on the machine), with
// the browser's own process, the chrome's web process and the last page's apart. Both drawing paths in one
// run (GTK's and WebKit's own, then the test display's cairo without compositing), the rounds alternated
// between the browsers, with a warm shader cache: every browser has a shader cache folder of its own for the
// run, filled by one start that is not counted. MiniBrowser and GNOME Web are given every address on their
// command line; Quorvel the first, and the rest as new tabs through its test hook once its chrome is ready.
// Quorvel starts with its intro tour recorded as dismissed unless --tour is given: then it starts as a new
// user's first start does, the tour coming over the page.
//
// Run inside scripts/with-test-display, pinned with taskset (the browsers and the display inherit the cores):
//   build/bench/shell/idle_window [ROUNDS] [--path=default|cairo|both] [--tabs=1,10,30] [--settle=SECONDS]
//                                 [--later=SECONDS] [--tour] [--earlier=PATH]
// --settle is when the first window begins after the last load (5 s), --later the second (60 s; 0 leaves it
// out).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "browser_runs.h"
#include "process_pss.h"
#include "test_support/http_server.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

using namespace std::chrono;
using namespace std::chrono_literals;
namespace qt = quorvel::test;
namespace qb = quorvel::bench;
namespace fs = std::filesystem;

namespace {

using quorvel::bench::kMiniBrowser;
using quorvel::bench::kEpiphany;
constexpr auto kIdleWindow = 10s;
constexpr auto kStartWindow = 6s;

// `earlier`: another build of Quorvel's test executable (--earlier=PATH), to set a change beside the build it
// changed in the same run.
enum class Peer { quorvel, earlier, minibrowser, epiphany };
const char* peer_name(Peer p) {
  return p == Peer::quorvel ? "Quorvel" : p == Peer::earlier ? "Quorvel, earlier build" : p == Peer::minibrowser ? "MiniBrowser" : "GNOME Web";
}
std::string g_earlier_executable;

// The page reports its load event to the server.
constexpr const char* kPage =
    "<!doctype html><html><head><title>Simple</title></head><body><h1>A simple page</h1>"
    "<p>One paragraph of plain text, nothing else.</p><script>addEventListener('load',function(){"
    "setTimeout(function(){navigator.sendBeacon('/loaded','1');},0);});</script></body></html>";

class Server {
 public:
  Server() {
    server_.route("/simple.html", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kPage, "text/html"); });
    server_.route("/loaded", [this](const qt::HttpRequest&) {
      std::lock_guard lock(mu_);
      ++loaded_;
      return qt::HttpResponse::text(204, "");
    });
  }
  std::string url(int tab) const { return server_.url("/simple.html?tab=" + std::to_string(tab)); }
  int loaded() const {
    std::lock_guard lock(mu_);
    return loaded_;
  }

 private:
  qt::HttpServer server_;
  mutable std::mutex mu_;
  int loaded_ = 0;
};

struct Run {
  double idle_ms = 0;   // processor time of the tree in the window from `settle` after the last load
  double later_ms = 0;  // the same from `later` after it
  double start_ms = 0;  // processor time of the tree in its first kStartWindow (the load event reported by then)
  // Private memory at the end, MB: the tree, the browser's process, the chrome's web process (Quorvel's first
  // web process; none for the peers) and the last page's (the last one).
  double tree_mb = 0, browser_mb = 0, chrome_mb = 0, page_mb = 0, tree_pss_mb = 0;
};

void at_rest(pid_t root, Peer peer, Run& r) {
  auto processes = qb::tree_processes(root);
  r.tree_mb = qb::total_private_mb(processes);
  r.tree_pss_mb = qb::total_mb(processes);
  bool first_web = true;
  for (const auto& proc : processes) {
    if (proc.pid == root) r.browser_mb = proc.private_mb;
    if (proc.name != qb::kWebProcess) continue;
    if ((peer == Peer::quorvel || peer == Peer::earlier) && first_web) r.chrome_mb = proc.private_mb;
    else r.page_mb = proc.private_mb;
    first_web = false;
  }
}

struct Windows {
  seconds settle{5}, later{60};
  bool measured = true;  // false: a start that only fills the shader cache
};
bool g_tour = false;

// Whether Quorvel's standard output (the test hook's) has said that its chrome is ready.
bool chrome_ready(const fs::path& out) {
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find("chrome-command: {\"cmd\":\"ready\"}") != std::string::npos;
}

// One start of `peer` on `tabs` tabs of the page; the tree's processor time over the windows once every tab
// has loaded.
std::optional<Run> run_once(Peer peer, Server& server, const fs::path& shader_cache, bool cairo, int tabs, Windows w) {
  qt::TempDir home;
  qt::ProcessOptions o;
  o.env["XDG_DATA_HOME"] = (home.path() / "data").string();
  o.env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  o.env["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  o.env["MESA_SHADER_CACHE_DIR"] = shader_cache.string();
  o.unset_env = {"QUORVEL_PROFILE_DIR"};
  qb::set_drawing_path(o, cairo);
  o.timeout = 300s;
  std::vector<std::string> urls;
  for (int i = 0; i < tabs; ++i) urls.push_back(server.url(i));
  std::string program;
  std::vector<std::string> args;
  const bool ours = peer == Peer::quorvel || peer == Peer::earlier;
  const fs::path out = home.path() / "out.txt", fifo = home.path() / "hook";
  int fifo_fd = -1;
  if (ours) {
    fs::create_directories(home.path() / "data/quorvel");
    fs::permissions(home.path() / "data/quorvel", fs::perms::owner_all);
    if (!g_tour)
      std::ofstream(home.path() / "data/quorvel/state.json") << R"({"tours":{"quorvel-intro":{"version":1,"status":"dismissed"}}})";
    program = peer == Peer::earlier ? g_earlier_executable : qt::quorvel_testing_executable();
    args = {urls.front()};
    if (tabs > 1) {
      o.env["QUORVEL_TEST_HOOK"] = "1";
      mkfifo(fifo.c_str(), 0600);
      fifo_fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
      o.env["QUORVEL_TEST_HOOK_INPUT"] = fifo.string();
      std::ofstream(out).flush();
      o.stdout_path = out;
    }
  } else if (peer == Peer::minibrowser) {
    program = kMiniBrowser;
    args = urls;
  } else {
    program = kEpiphany;
    args = {"--profile=" + (home.path() / "epiphany").string()};
    args.insert(args.end(), urls.begin(), urls.end());
  }
  const int before = server.loaded();
  const auto started = steady_clock::now();
  qt::ChildProcess p(program, args, o);
  std::optional<Run> result;
  // The start's processor time is read kStartWindow after the process began, whether or not the page has
  // loaded by then; a load reported later marks the figure as a start that outlasted the window.
  std::optional<double> start_ms;
  bool loaded_in_window = false, sent = tabs == 1 || !ours;
  for (auto until = started + 120s; steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    if (!start_ms && steady_clock::now() >= started + kStartWindow) start_ms = qb::tree_cpu_ms(p.pid());
    if (!sent && chrome_ready(out)) {
      for (std::size_t i = 1; i < urls.size(); ++i) {
        std::string line = R"({"cmd":"navigate","where":"new_tab","url":")" + urls[i] + "\"}\n";
        (void)!write(fifo_fd, line.data(), line.size());
      }
      sent = true;
    }
    if (server.loaded() < before + tabs) continue;
    if (!start_ms) loaded_in_window = true;
    const auto loaded = steady_clock::now();
    if (!start_ms) {
      std::this_thread::sleep_until(started + kStartWindow);
      start_ms = qb::tree_cpu_ms(p.pid());
    }
    Run r;
    if (!w.measured) {
      result = r;
      break;
    }
    std::this_thread::sleep_until(loaded + w.settle);
    double from = qb::tree_cpu_ms(p.pid());
    std::this_thread::sleep_for(kIdleWindow);
    r.idle_ms = qb::tree_cpu_ms(p.pid()) - from;
    if (w.later > 0s) {
      std::this_thread::sleep_until(loaded + w.later);
      from = qb::tree_cpu_ms(p.pid());
      std::this_thread::sleep_for(kIdleWindow);
      r.later_ms = qb::tree_cpu_ms(p.pid()) - from;
    }
    at_rest(p.pid(), peer, r);
    r.start_ms = *start_ms;
    result = r;
    if (!loaded_in_window && tabs == 1)
      std::fprintf(stderr, "idle_window: %s reported its load after the first %lld s\n", peer_name(peer),
                   static_cast<long long>(kStartWindow.count()));
    break;
  }
  p.signal(SIGTERM);
  p.wait();
  if (fifo_fd >= 0) close(fifo_fd);
  if (!result) std::fprintf(stderr, "idle_window: %s reported %d loads within 120 s\n", peer_name(peer), tabs);
  return result;
}

std::string rounds_text(const std::vector<double>& v) {
  std::string each;
  for (double x : v) each += (each.empty() ? "" : ", ") + std::to_string(std::lround(x));
  return each;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  Windows w;
  std::vector<bool> paths{false, true};
  std::vector<int> tab_counts{1, 10, 30};
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--path=default") paths = {false};
    else if (a == "--path=cairo") paths = {true};
    else if (a == "--path=both") paths = {false, true};
    else if (a == "--tour") g_tour = true;
    else if (a.starts_with("--earlier=")) g_earlier_executable = argv[i] + 10;
    else if (a.starts_with("--settle=")) w.settle = seconds(std::max(0, std::atoi(argv[i] + 9)));
    else if (a.starts_with("--later=")) w.later = seconds(std::max(0, std::atoi(argv[i] + 8)));
    else if (a.starts_with("--tabs=")) {
      tab_counts.clear();
      std::stringstream list{std::string(a.substr(7))};
      for (std::string n; std::getline(list, n, ',');)
        if (std::atoi(n.c_str()) > 0) tab_counts.push_back(std::atoi(n.c_str()));
      if (tab_counts.empty()) tab_counts = {1};
    } else rounds = std::max(1, std::atoi(argv[i]));
  }
  if (w.later > 0s && w.later < w.settle + kIdleWindow) w.later = w.settle + kIdleWindow;
  std::vector<Peer> peers{Peer::quorvel, Peer::minibrowser};
  if (!g_earlier_executable.empty()) peers.insert(peers.begin() + 1, Peer::earlier);
  if (fs::exists(kEpiphany)) peers.push_back(Peer::epiphany);
  else std::fprintf(stderr, "idle_window: %s is not installed; GNOME Web is left out\n", kEpiphany);
  Server server;
  qt::TempDir caches;
  std::printf("idle_window: %d rounds; after the last load, %lld s at rest from %lld s%s; Quorvel %s; "
              "load average at start %s\n",
              rounds, static_cast<long long>(kIdleWindow.count()), static_cast<long long>(w.settle.count()),
              w.later > 0s ? (" and from " + std::to_string(w.later.count()) + " s").c_str() : "",
              g_tour ? "with its intro tour" : "with its tour dismissed", qb::load_average().c_str());
  std::map<std::tuple<bool, int, Peer>, std::vector<Run>> runs;
  for (bool cairo : paths) {
    auto cache_of = [&](Peer peer) {
      return caches.path() / (std::string(cairo ? "cairo-" : "default-") + std::to_string(int(peer)));
    };
    // One uncounted start per browser and path fills its shader cache.
    for (Peer peer : peers) {
      fs::create_directories(cache_of(peer));
      (void)run_once(peer, server, cache_of(peer), cairo, 1, Windows{0s, 0s, false});
    }
    for (int tabs : tab_counts)
      for (int round = 0; round < rounds; ++round)
        for (Peer peer : peers)
          if (auto r = run_once(peer, server, cache_of(peer), cairo, tabs, w)) runs[{cairo, tabs, peer}].push_back(*r);
  }
  auto values = [&](bool cairo, int tabs, Peer peer, double Run::*field) {
    std::vector<double> v;
    for (const Run& r : runs[{cairo, tabs, peer}]) v.push_back(r.*field);
    return v;
  };
  auto median_of = [&](bool cairo, int tabs, Peer peer, double Run::*field) {
    return qb::median(values(cairo, tabs, peer, field));
  };
  auto have = [&](bool cairo, int tabs, Peer peer) { return !runs[{cairo, tabs, peer}].empty(); };

  const std::string later_column =
      w.later > 0s ? std::to_string(w.later.count()) + "-" + std::to_string((w.later + kIdleWindow).count()) + " s after it"
                   : "later (not taken)";
  std::printf("\n| path | tabs | browser | processor time %lld-%lld s after the load, ms (median; rounds) | over MiniBrowser's |"
              " %s | over MiniBrowser's |\n",
              static_cast<long long>(w.settle.count()), static_cast<long long>((w.settle + kIdleWindow).count()),
              later_column.c_str());
  std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
  for (bool cairo : paths)
    for (int tabs : tab_counts)
      for (Peer peer : peers) {
        if (!have(cairo, tabs, peer)) continue;
        auto over = [&](double Run::*field) {
          if (peer == Peer::minibrowser || !have(cairo, tabs, Peer::minibrowser)) return std::string("-");
          const double d = median_of(cairo, tabs, peer, field) - median_of(cairo, tabs, Peer::minibrowser, field);
          return (d >= 0 ? "+" : "") + std::to_string(std::lround(d)) + " ms";
        };
        std::printf("| %s | %d | %s | %.0f (%s) | %s | %s | %s |\n", cairo ? "cairo" : "default", tabs, peer_name(peer),
                    median_of(cairo, tabs, peer, &Run::idle_ms), rounds_text(values(cairo, tabs, peer, &Run::idle_ms)).c_str(),
                    over(&Run::idle_ms).c_str(),
                    w.later > 0s ? (std::to_string(std::lround(median_of(cairo, tabs, peer, &Run::later_ms))) + " (" +
                                    rounds_text(values(cairo, tabs, peer, &Run::later_ms)) + ")").c_str()
                                 : "-",
                    w.later > 0s ? over(&Run::later_ms).c_str() : "-");
      }
  if (std::ranges::find(tab_counts, 1) != tab_counts.end()) {
    std::printf("\n| path | browser | processor time in the first %lld s, one tab, ms (median; rounds) | over MiniBrowser's |\n",
                static_cast<long long>(kStartWindow.count()));
    std::printf("| --- | --- | --- | --- |\n");
    for (bool cairo : paths)
      for (Peer peer : peers) {
        if (!have(cairo, 1, peer)) continue;
        const double ms = median_of(cairo, 1, peer, &Run::start_ms);
        std::string ratio = "-";
        if (peer != Peer::minibrowser && have(cairo, 1, Peer::minibrowser)) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "%.2fx", ms / median_of(cairo, 1, Peer::minibrowser, &Run::start_ms));
          ratio = buf;
        }
        std::printf("| %s | %s | %.0f (%s) | %s |\n", cairo ? "cairo" : "default", peer_name(peer), ms,
                    rounds_text(values(cairo, 1, peer, &Run::start_ms)).c_str(), ratio.c_str());
      }
  }
  std::printf("\n| path | tabs | browser | tree private MB at rest (rounds) | over MiniBrowser's, MB | browser process |"
              " chrome's web process | last page's web process | tree PSS MB |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
  for (bool cairo : paths)
    for (int tabs : tab_counts)
      for (Peer peer : peers) {
        if (!have(cairo, tabs, peer)) continue;
        const double tree = median_of(cairo, tabs, peer, &Run::tree_mb);
        std::string over = "-";
        if (peer != Peer::minibrowser && have(cairo, tabs, Peer::minibrowser))
          over = std::to_string(std::lround(tree - median_of(cairo, tabs, Peer::minibrowser, &Run::tree_mb)));
        const bool ours = peer == Peer::quorvel || peer == Peer::earlier;
        std::printf("| %s | %d | %s | %.0f (%s) | %s | %.0f | %s | %.0f | %.0f |\n", cairo ? "cairo" : "default", tabs,
                    peer_name(peer), tree, rounds_text(values(cairo, tabs, peer, &Run::tree_mb)).c_str(), over.c_str(),
                    median_of(cairo, tabs, peer, &Run::browser_mb),
                    ours ? std::to_string(std::lround(median_of(cairo, tabs, peer, &Run::chrome_mb))).c_str() : "-",
                    median_of(cairo, tabs, peer, &Run::page_mb), median_of(cairo, tabs, peer, &Run::tree_pss_mb));
      }
  std::printf("\nload average at the end %s (private memory does not move with the load; PSS does)\n", qb::load_average().c_str());
  return 0;
}
