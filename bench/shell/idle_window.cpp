// A window at rest, measured from outside beside the engine's own browser and a browser on the same engine:
// each browser opens one simple page from a loopback server; the processor time its whole process tree used
// in its first 6 s is read (the start), and once its load event has been reported and a settling time has
// passed, the processor time the tree uses in the next 10 s; then the private memory of the tree at rest
// (Private_Clean + Private_Dirty of every process, which unlike PSS does not move with what else runs on the
// machine), with the browser's own process, the chrome's web process and the page's apart. Both drawing
// paths in one run (GTK's and WebKit's own, then the test display's cairo without compositing), the rounds
// alternated between the browsers, with a warm shader cache: every browser has a shader cache folder of its
// own for the run, filled by one start that is not counted.
//
// Run inside scripts/with-test-display, pinned with taskset (the browsers and the display inherit the cores):
//   build/bench/shell/idle_window [ROUNDS] [--path=default|cairo|both] [--settle=SECONDS] [--earlier=PATH]
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
  std::string url() const { return server_.url("/simple.html"); }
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
  double idle_ms = 0;  // processor time of the tree in the idle window
  double start_ms = 0;  // processor time of the tree in its first kStartWindow (the load event reported by then)
  // Private memory at the end of the idle window, MB: the tree, the browser's process, the chrome's web
  // process (Quorvel's first web process; none for the peers) and the page's (the last one).
  double tree_mb = 0, browser_mb = 0, chrome_mb = 0, page_mb = 0, tree_pss_mb = 0;
};

Run at_rest(pid_t root, Peer peer, double idle_ms) {
  Run r{idle_ms};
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
  return r;
}

// One start of `peer` on the page; the tree's processor time over the idle window once it has settled.
std::optional<Run> run_once(Peer peer, Server& server, const fs::path& shader_cache, bool cairo, seconds settle) {
  qt::TempDir home;
  qt::ProcessOptions o;
  o.env["XDG_DATA_HOME"] = (home.path() / "data").string();
  o.env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  o.env["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  o.env["MESA_SHADER_CACHE_DIR"] = shader_cache.string();
  o.unset_env = {"QUORVEL_PROFILE_DIR"};
  qb::set_drawing_path(o, cairo);
  o.timeout = 300s;
  std::string program;
  std::vector<std::string> args;
  if (peer == Peer::quorvel || peer == Peer::earlier) {
    fs::create_directories(home.path() / "data/quorvel");
    fs::permissions(home.path() / "data/quorvel", fs::perms::owner_all);
    std::ofstream(home.path() / "data/quorvel/state.json") << R"({"tours":{"quorvel-intro":{"version":1,"status":"dismissed"}}})";
    program = peer == Peer::earlier ? g_earlier_executable : qt::quorvel_testing_executable();
    args = {server.url()};
  } else if (peer == Peer::minibrowser) {
    program = kMiniBrowser;
    args = {server.url()};
  } else {
    program = kEpiphany;
    args = {"--profile=" + (home.path() / "epiphany").string(), server.url()};
  }
  const int before = server.loaded();
  const auto started = steady_clock::now();
  qt::ChildProcess p(program, args, o);
  std::optional<Run> result;
  // The start's processor time is read kStartWindow after the process began, whether or not the page has
  // loaded by then; a load reported later marks the figure as a start that outlasted the window.
  std::optional<double> start_ms;
  bool loaded_in_window = false;
  for (auto until = started + 120s; steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    if (!start_ms && steady_clock::now() >= started + kStartWindow) start_ms = qb::tree_cpu_ms(p.pid());
    if (server.loaded() <= before) continue;
    if (!start_ms) loaded_in_window = true;
    const auto settled = steady_clock::now() + settle;
    if (!start_ms) {
      std::this_thread::sleep_until(started + kStartWindow);
      start_ms = qb::tree_cpu_ms(p.pid());
    }
    std::this_thread::sleep_until(settled);
    const double start = qb::tree_cpu_ms(p.pid());
    std::this_thread::sleep_for(kIdleWindow);
    result = at_rest(p.pid(), peer, qb::tree_cpu_ms(p.pid()) - start);
    result->start_ms = *start_ms;
    if (!loaded_in_window)
      std::fprintf(stderr, "idle_window: %s reported its load after the first %lld s\n", peer_name(peer),
                   static_cast<long long>(kStartWindow.count()));
    break;
  }
  p.signal(SIGTERM);
  p.wait();
  if (!result) std::fprintf(stderr, "idle_window: %s reported no load event within 120 s\n", peer_name(peer));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  seconds settle = 5s;
  std::vector<bool> paths{false, true};
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--path=default") paths = {false};
    else if (a == "--path=cairo") paths = {true};
    else if (a == "--path=both") paths = {false, true};
    else if (a.starts_with("--earlier=")) g_earlier_executable = argv[i] + 10;
    else if (a.starts_with("--settle=")) settle = seconds(std::max(0, std::atoi(argv[i] + 9)));
    else rounds = std::max(1, std::atoi(argv[i]));
  }
  std::vector<Peer> peers{Peer::quorvel, Peer::minibrowser};
  if (!g_earlier_executable.empty()) peers.insert(peers.begin() + 1, Peer::earlier);
  if (fs::exists(kEpiphany)) peers.push_back(Peer::epiphany);
  else std::fprintf(stderr, "idle_window: %s is not installed; GNOME Web is left out\n", kEpiphany);
  Server server;
  qt::TempDir caches;
  std::printf("idle_window: %d rounds, %lld s of settling, then %lld s at rest; load average at start %s\n", rounds,
              static_cast<long long>(settle.count()), static_cast<long long>(duration_cast<seconds>(kIdleWindow).count()),
              qb::load_average().c_str());
  std::map<std::pair<bool, Peer>, std::vector<double>> idle;
  std::map<std::pair<bool, Peer>, std::vector<Run>> runs;
  for (bool cairo : paths) {
    // One uncounted start per browser and path fills its shader cache.
    for (Peer peer : peers) {
      fs::path cache = caches.path() / (std::string(cairo ? "cairo-" : "default-") + std::to_string(int(peer)));
      fs::create_directories(cache);
      (void)run_once(peer, server, cache, cairo, 0s);
    }
    for (int round = 0; round < rounds; ++round)
      for (Peer peer : peers) {
        fs::path cache = caches.path() / (std::string(cairo ? "cairo-" : "default-") + std::to_string(int(peer)));
        if (auto r = run_once(peer, server, cache, cairo, settle)) {
          idle[{cairo, peer}].push_back(r->idle_ms);
          runs[{cairo, peer}].push_back(*r);
        }
      }
  }
  std::printf("\n| path | browser | processor time in 10 s at rest, ms (median; rounds) | over MiniBrowser's, ms |\n");
  std::printf("| --- | --- | --- | --- |\n");
  for (bool cairo : paths)
    for (Peer peer : peers) {
      const auto& v = idle[{cairo, peer}];
      if (v.empty()) continue;
      std::string each;
      for (double ms : v) each += (each.empty() ? "" : ", ") + std::to_string(static_cast<int>(ms));
      const auto& mini = idle[{cairo, Peer::minibrowser}];
      std::string over = "-";
      if (peer != Peer::minibrowser && !mini.empty()) over = std::to_string(static_cast<int>(qb::median(v) - qb::median(mini)));
      std::printf("| %s | %s | %.0f (%s) | %s |\n", cairo ? "cairo" : "default", peer_name(peer), qb::median(v), each.c_str(),
                  over.c_str());
    }
  // Private memory at rest: medians of each figure over the rounds.
  auto median_of = [&](bool cairo, Peer peer, double Run::*field) {
    std::vector<double> v;
    for (const Run& r : runs[{cairo, peer}]) v.push_back(r.*field);
    return qb::median(v);
  };
  std::printf("\n| path | browser | processor time in the first %lld s, ms (median; rounds) | over MiniBrowser's |\n",
              static_cast<long long>(kStartWindow.count()));
  std::printf("| --- | --- | --- | --- |\n");
  for (bool cairo : paths)
    for (Peer peer : peers) {
      const auto& v = runs[{cairo, peer}];
      if (v.empty()) continue;
      std::string each;
      for (const Run& r : v) each += (each.empty() ? "" : ", ") + std::to_string(static_cast<int>(r.start_ms));
      const double ms = median_of(cairo, peer, &Run::start_ms);
      std::string ratio = "-";
      if (peer != Peer::minibrowser && !runs[{cairo, Peer::minibrowser}].empty()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2fx", ms / median_of(cairo, Peer::minibrowser, &Run::start_ms));
        ratio = buf;
      }
      std::printf("| %s | %s | %.0f (%s) | %s |\n", cairo ? "cairo" : "default", peer_name(peer), ms, each.c_str(), ratio.c_str());
    }
  std::printf("\n| path | browser | tree private MB at rest (rounds) | over MiniBrowser's, MB | browser process | chrome's web process | page's web process | tree PSS MB |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- | --- |\n");
  for (bool cairo : paths)
    for (Peer peer : peers) {
      const auto& v = runs[{cairo, peer}];
      if (v.empty()) continue;
      std::string each;
      for (const Run& r : v) each += (each.empty() ? "" : ", ") + std::to_string(static_cast<int>(r.tree_mb + 0.5));
      const double tree = median_of(cairo, peer, &Run::tree_mb);
      std::string over = "-";
      if (peer != Peer::minibrowser && !runs[{cairo, Peer::minibrowser}].empty())
        over = std::to_string(std::lround(tree - median_of(cairo, Peer::minibrowser, &Run::tree_mb)));
      const bool ours = peer == Peer::quorvel || peer == Peer::earlier;
      std::printf("| %s | %s | %.0f (%s) | %s | %.0f | %s | %.0f | %.0f |\n", cairo ? "cairo" : "default", peer_name(peer), tree,
                  each.c_str(), over.c_str(), median_of(cairo, peer, &Run::browser_mb),
                  ours ? std::to_string(static_cast<int>(median_of(cairo, peer, &Run::chrome_mb) + 0.5)).c_str() : "-",
                  median_of(cairo, peer, &Run::page_mb), median_of(cairo, peer, &Run::tree_pss_mb));
    }
  std::printf("\nload average at the end %s (private memory does not move with the load; PSS does)\n", qb::load_average().c_str());
  return 0;
}
