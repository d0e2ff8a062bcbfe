// How long a page of millions of empty elements holds its own thread, in Quorvel and in MiniBrowser (the
// engine's own browser) on the same page, in one run with the rounds alternated, each with a fresh
// profile, on the display this runs under and a loopback server. The page makes 2,000,000 empty elements
// from its script, then runs a timer every 10 ms for 20 s and reports the longest gap between two of its
// runs: the engine's own work on such a page (layout, style) and, in Quorvel, what the browser runs in the
// page on top of it (the scan's snapshots and sign-in checks). Medians over the rounds, the ratio Quorvel
// over MiniBrowser, and the load average of the run.
//
// Run inside scripts/with-test-display, pinned with taskset (the browsers inherit the cores):
//   build/bench/shell/page_stall [--path=default|cairo] [--earlier=PATH] [ROUNDS]
// (--earlier=PATH runs another build of quorvel-testing beside this one.)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "browser_runs.h"
#include "process_pss.h"
#include "test_support/http_server.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

using namespace std::chrono;
using namespace std::chrono_literals;
namespace qt = quorvel::test;
namespace fs = std::filesystem;
using quorvel::base::json;

namespace {

using quorvel::bench::kMiniBrowser;

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Many empty elements</title></head><body>"
    "<p>A page of many empty elements.</p><div id=pad></div><script>"
    "const pad = document.getElementById('pad'); const many = document.createDocumentFragment();"
    "for (let i = 0; i < 2000000; ++i) many.appendChild(document.createElement('i'));"
    "pad.appendChild(many);"
    "const built = performance.now(); let last = built, longest = 0;"
    "const tick = () => { const now = performance.now(); longest = Math.max(longest, now - last); last = now;"
    "  if (now - built < 20000) return setTimeout(tick, 10);"
    "  navigator.sendBeacon('/stall', JSON.stringify({longest, built})); };"
    "setTimeout(tick, 10);"
    "</script></body></html>";

struct Round {
  double longest_ms = 0;
  double built_ms = 0;
};

enum class Peer { quorvel, earlier, minibrowser };
const char* peer_name(Peer p) {
  return p == Peer::quorvel ? "Quorvel" : p == Peer::earlier ? "Quorvel, earlier build" : "MiniBrowser";
}

std::string g_earlier;
bool g_cairo = false;

std::optional<Round> run_once(Peer peer, qt::HttpServer& server, std::mutex& m, std::optional<json>& report) {
  {
    std::lock_guard lock(m);
    report.reset();
  }
  qt::TempDir home;
  qt::ProcessOptions o;
  o.env["XDG_DATA_HOME"] = (home.path() / "data").string();
  o.env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  o.env["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  o.unset_env = {"QUORVEL_PROFILE_DIR"};
  quorvel::bench::set_drawing_path(o, g_cairo);
  o.timeout = 300s;
  const std::string url = server.url("/many");
  std::string program = kMiniBrowser;
  if (peer != Peer::minibrowser) {
    program = peer == Peer::earlier ? g_earlier : qt::quorvel_testing_executable();
    fs::create_directories(home.path() / "data/quorvel");
    std::ofstream(home.path() / "data/quorvel/state.json")
        << R"({"tours":{"quorvel-intro":{"version":1,"status":"dismissed"}}})";
    o.stdout_path = home.path() / "out.txt";
  }
  qt::ChildProcess p(program, {url}, o);
  std::optional<Round> result;
  // The page's 20 s of ticks after a build that may take a minute on a busy machine.
  for (auto until = steady_clock::now() + 180s; steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(m);
    if (!report) continue;
    result = Round{report->value("longest", 0.0), report->value("built", 0.0)};
    break;
  }
  p.signal(SIGTERM);
  p.wait();
  if (!result) std::fprintf(stderr, "%s: no report within 180 s\n", peer_name(peer));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--path=cairo") g_cairo = true;
    else if (a == "--path=default") g_cairo = false;
    else if (a.starts_with("--earlier=")) g_earlier = a.substr(10);
    else rounds = std::max(1, std::atoi(a.c_str()));
  }
  qt::HttpServer server;
  std::mutex m;
  std::optional<json> report;
  server.route("/many", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kPage, "text/html"); });
  server.route("/stall", [&](const qt::HttpRequest& r) {
    std::lock_guard lock(m);
    report = json::parse(r.body, nullptr, false);
    if (!report->is_object()) report.reset();
    return qt::HttpResponse::text(200, "ok");
  });
  std::vector<Peer> peers{Peer::quorvel, Peer::minibrowser};
  if (!g_earlier.empty()) peers.push_back(Peer::earlier);
  std::map<Peer, std::vector<Round>> got;
  const std::string load_start = quorvel::bench::load_average();
  for (int r = 0; r < rounds; ++r) {
    for (Peer peer : peers) {
      if (auto one = run_once(peer, server, m, report)) {
        got[peer].push_back(*one);
        std::printf("round %d %s: longest gap %.0f ms, elements built %.0f ms after navigation\n", r + 1,
                    peer_name(peer), one->longest_ms, one->built_ms);
        std::fflush(stdout);
      }
    }
  }
  std::printf("\n%s path, load average at the start %s, at the end %s\n", g_cairo ? "cairo" : "default",
              load_start.c_str(), quorvel::bench::load_average().c_str());
  std::printf("| browser | longest gap ms (median) | elements built ms | vs MiniBrowser |\n| --- | --- | --- | --- |\n");
  auto field = [&](Peer p, double Round::*f) {
    std::vector<double> v;
    for (const auto& r : got[p]) v.push_back(r.*f);
    return quorvel::bench::median(v);
  };
  const double mini = field(Peer::minibrowser, &Round::longest_ms);
  for (Peer peer : peers) {
    if (got[peer].empty()) continue;
    const double longest = field(peer, &Round::longest_ms);
    std::printf("| %s | %.0f | %.0f | %s |\n", peer_name(peer), longest, field(peer, &Round::built_ms),
                mini > 0 ? (std::to_string(longest / mini).substr(0, 4) + "x").c_str() : "-");
  }
  return 0;
}
