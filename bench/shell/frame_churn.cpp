// Memory under frame churn beside the engine's own browser: a page that adds a frame every 10 ms and removes
// it 50 ms later, shown by Quorvel, MiniBrowser (WebKitGTK 6.0's own) and GNOME Web (when installed), one
// after the other in each round, each with a fresh profile, on the display this runs under and a loopback
// server. For each: PSS of the whole process tree 5 s after the page's load event and 60 s later, and the
// growth between them; medians over the rounds, and Quorvel's growth against MiniBrowser's as a share of the
// first reading (the target: at most MiniBrowser's + 10 points).
//
// Run inside scripts/with-test-display, pinned with taskset (the browsers and the display inherit the cores):
//   build/bench/shell/frame_churn [--path=default|cairo] [--earlier=PATH] [ROUNDS] [SECONDS]
// --path: the drawing path the browsers start on; "default" (the default) is GTK's and WebKit's own, as a
// user starts them (GL where the display has it); "cairo" is the test display's, cairo without compositing.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
namespace fs = std::filesystem;
namespace qb = quorvel::bench;

namespace {

using quorvel::bench::kMiniBrowser;
using quorvel::bench::kEpiphany;

// A frame every 10 ms, each removed 50 ms after it came; the load event is reported once, to /loaded.
constexpr const char* kChurnPage =
    "<!doctype html><html><head><title>Frame churn</title></head><body><p>Frames come and go.</p><script>"
    "var n = 0;"
    "setInterval(function () {"
    "  var f = document.createElement('iframe');"
    "  f.srcdoc = '<p>frame ' + (++n) + '</p><script>var big = new Array(2000).fill(' + n + ');<\\/script>';"
    "  document.body.appendChild(f);"
    "  setTimeout(function () { f.remove(); }, 50);"
    "}, 10);"
    "addEventListener('load', function () { navigator.sendBeacon('/loaded', 'x'); });"
    "</script></body></html>";

// `earlier`: another build of Quorvel's test executable (--earlier=PATH), to set a change beside the build it
// changed in the same run.
enum class Peer { quorvel, earlier, minibrowser, epiphany };
const char* peer_name(Peer p) {
  return p == Peer::quorvel ? "Quorvel" : p == Peer::earlier ? "Quorvel, earlier build" : p == Peer::minibrowser ? "MiniBrowser" : "GNOME Web";
}
std::string g_earlier_executable;

struct Round {
  double start_mb = 0, end_mb = 0;
  double growth() const { return end_mb - start_mb; }
};

bool g_cairo = false;

std::optional<Round> run_once(Peer peer, qt::HttpServer& server, std::atomic<int>& loads, int seconds) {
  qt::TempDir home;
  qt::ProcessOptions o;
  o.env["XDG_DATA_HOME"] = (home.path() / "data").string();
  o.env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  o.env["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  o.unset_env = {"QUORVEL_PROFILE_DIR"};
  quorvel::bench::set_drawing_path(o, g_cairo);
  o.timeout = seconds * 1s + 180s;
  const std::string url = server.url("/churn.html");
  std::string program;
  std::vector<std::string> args;
  if (peer == Peer::quorvel || peer == Peer::earlier) {
    program = peer == Peer::earlier ? g_earlier_executable : qt::quorvel_testing_executable();
    fs::create_directories(home.path() / "data/quorvel");
    std::ofstream(home.path() / "data/quorvel/state.json") << R"({"tours":{"quorvel-intro":{"version":1,"status":"dismissed"}}})";
    args = {url};
  } else if (peer == Peer::minibrowser) {
    program = kMiniBrowser;
    args = {url};
  } else {
    program = kEpiphany;
    args = {"--profile=" + (home.path() / "epiphany").string(), url};
  }
  const int before = loads.load();
  qt::ChildProcess p(program, args, o);
  std::optional<Round> result;
  for (auto until = steady_clock::now() + 120s; steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    if (loads.load() == before) continue;
    std::this_thread::sleep_for(5s);
    Round r;
    r.start_mb = qb::total_mb(qb::tree_processes(p.pid()));
    std::this_thread::sleep_for(seconds * 1s);
    r.end_mb = qb::total_mb(qb::tree_processes(p.pid()));
    result = r;
    break;
  }
  p.signal(SIGTERM);
  p.wait();
  if (!result) std::fprintf(stderr, "%s: no load event within 120 s\n", peer_name(peer));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--path=cairo") g_cairo = true;
    else if (a == "--path=default") g_cairo = false;
    else if (a.starts_with("--earlier=")) g_earlier_executable = std::string(a.substr(10));
    else positional.emplace_back(a);
  }
  const int rounds = positional.size() > 0 ? std::max(1, std::atoi(positional[0].c_str())) : 3;
  const int seconds = positional.size() > 1 ? std::clamp(std::atoi(positional[1].c_str()), 5, 600) : 60;
  std::vector<Peer> peers{Peer::quorvel, Peer::minibrowser};
  if (!g_earlier_executable.empty()) peers.insert(peers.begin() + 1, Peer::earlier);
  if (fs::exists(kEpiphany)) peers.push_back(Peer::epiphany);

  qt::HttpServer server;
  std::atomic<int> loads{0};
  server.route("/churn.html", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kChurnPage, "text/html"); });
  server.route("/loaded", [&](const qt::HttpRequest&) {
    ++loads;
    return qt::HttpResponse::text(204, "");
  });
  std::printf("frame_churn: %d rounds of %d s, %s path, load average at start %s\n", rounds, seconds,
              g_cairo ? "cairo" : "default", quorvel::bench::load_average().c_str());
  std::map<Peer, std::vector<Round>> all;
  for (int round = 0; round < rounds; ++round)
    for (Peer peer : peers)
      if (auto r = run_once(peer, server, loads, seconds)) {
        std::printf("  round %d %s: %.0f MB -> %.0f MB (%+.0f MB)\n", round + 1, peer_name(peer), r->start_mb, r->end_mb,
                    r->growth());
        std::fflush(stdout);
        all[peer].push_back(*r);
      }
  auto figure = [&](Peer peer, auto field) {
    std::vector<double> v;
    for (const Round& r : all[peer]) v.push_back(field(r));
    return qb::median(v);
  };
  std::printf("\n| browser | tree 5 s after load MB | %d s later MB | growth MB |\n| --- | --- | --- | --- |\n", seconds);
  for (Peer peer : peers)
    if (!all[peer].empty())
      std::printf("| %s | %.0f | %.0f | %+.0f |\n", peer_name(peer), figure(peer, [](const Round& r) { return r.start_mb; }),
                  figure(peer, [](const Round& r) { return r.end_mb; }), figure(peer, [](const Round& r) { return r.growth(); }));
  // The growth as a share of the tree at the first reading: Quorvel's at most MiniBrowser's + 10 points.
  auto share = [](const Round& r) { return r.start_mb > 0 ? 100.0 * r.growth() / r.start_mb : 0.0; };
  if (!all[Peer::quorvel].empty() && !all[Peer::minibrowser].empty()) {
    const double ours = figure(Peer::quorvel, share), mini = figure(Peer::minibrowser, share);
    std::printf("\nGrowth over %d s: Quorvel %+.1f %% (%+.0f MB), MiniBrowser %+.1f %% (%+.0f MB); at most MiniBrowser's + 10 "
                "points: %s\n",
                seconds, ours, figure(Peer::quorvel, [](const Round& r) { return r.growth(); }), mini,
                figure(Peer::minibrowser, [](const Round& r) { return r.growth(); }), ours <= mini + 10 ? "met" : "missed");
  }
  std::printf("load average at the end %s\n", quorvel::bench::load_average().c_str());
  return 0;
}
