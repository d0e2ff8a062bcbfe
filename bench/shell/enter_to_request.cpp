// Enter to request, measured from outside beside GNOME Web: each browser is started on a page of a
// loopback server, on one display with a window manager (so the new window takes the keyboard as on a
// desktop), and then a person's keys are sent as XTest sends them: Ctrl+L, an address typed, Enter. The
// figure is the time from the Enter to the typed address's request at the server; the next address is
// typed once that page has reported its load event. Rounds alternate the browsers, each start with a fresh
// profile and the drawing path a user's machine takes unless told.
//
// `--hog=CORES,SPINNERS` keeps this process, the display and the browsers on CORES cores beside SPINNERS
// spinning threads (a busy machine); without it nothing is pinned.
//
//   build/bench/shell/enter_to_request [ROUNDS] [--addresses=N] [--path=default|cairo] [--hog=2,4]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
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
#include "test_support/cpu_hog.h"
#include "test_support/http_server.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"
#include "test_support/window_manager.h"

using namespace std::chrono;
using namespace std::chrono_literals;
namespace qt = quorvel::test;
namespace qb = quorvel::bench;
namespace fs = std::filesystem;

namespace {

using quorvel::bench::kEpiphany;
constexpr auto kBound = 60s;

enum class Peer { quorvel, epiphany };
const char* peer_name(Peer p) { return p == Peer::quorvel ? "Quorvel" : "GNOME Web"; }

constexpr const char* kBeacon =
    "<script>addEventListener('load',function(){setTimeout(function(){navigator.sendBeacon('/loaded'+location.pathname)},0)});"
    "</script>";

// Pages under /p/NAME answer at once and report their load event to /loaded/p/NAME; the arrival of each
// page's request and report is kept by name.
class Server {
 public:
  Server() {
    server_.route_prefix("/p/", [this](const qt::HttpRequest& r) {
      note(requested_, r.path);
      return qt::HttpResponse::text(200, "<!doctype html><html><head><title>Page</title></head><body><h1>" + r.path +
                                             "</h1><p>A page typed into the address field.</p>" + kBeacon + "</body></html>",
                                    "text/html");
    });
    server_.route_prefix("/loaded/", [this](const qt::HttpRequest& r) {
      note(loaded_, r.path.substr(std::string("/loaded").size()));
      return qt::HttpResponse::text(204, "");
    });
  }
  std::string url(const std::string& name) const { return server_.url("/p/" + name); }
  std::optional<steady_clock::time_point> wait_requested(const std::string& name) { return wait(requested_, "/p/" + name); }
  bool wait_loaded(const std::string& name) { return wait(loaded_, "/p/" + name).has_value(); }

 private:
  using Seen = std::map<std::string, steady_clock::time_point>;
  void note(Seen& seen, const std::string& path) {
    std::lock_guard lock(mu_);
    seen.emplace(path, steady_clock::now());
    cv_.notify_all();
  }
  std::optional<steady_clock::time_point> wait(Seen& seen, const std::string& path) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kBound, [&] { return seen.contains(path); })) return std::nullopt;
    return seen[path];
  }
  qt::HttpServer server_;
  std::mutex mu_;
  std::condition_variable cv_;
  Seen requested_, loaded_;
};

bool xdotool(const std::string& display, std::vector<std::string> args) {
  qt::ProcessOptions o;
  o.env["DISPLAY"] = display;
  return qt::run_process("xdotool", args, o).exited(0);
}

// One start of `peer` on a first page, then `addresses` addresses typed; the Enter-to-request times, s.
std::vector<double> run_once(Peer peer, Server& server, const std::string& display, const std::string& key, int addresses,
                             bool cairo) {
  qt::TempDir home;
  qt::ProcessOptions o;
  o.env["DISPLAY"] = display;
  o.env["HOME"] = home.path().string();
  o.env["XDG_DATA_HOME"] = (home.path() / "data").string();
  o.env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  o.env["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  o.unset_env = {"QUORVEL_PROFILE_DIR", "WAYLAND_DISPLAY"};
  qb::set_drawing_path(o, cairo);
  o.timeout = 600s;
  const std::string first = key + "-first";
  std::string program;
  std::vector<std::string> args;
  if (peer == Peer::quorvel) {
    fs::create_directories(home.path() / "data/quorvel");
    fs::permissions(home.path() / "data/quorvel", fs::perms::owner_all);
    std::ofstream(home.path() / "data/quorvel/state.json") << R"({"tours":{"quorvel-intro":{"version":1,"status":"dismissed"}}})";
    program = qt::quorvel_testing_executable();
  } else {
    program = kEpiphany;
    args = {"--profile=" + (home.path() / "epiphany").string()};
  }
  args.push_back(server.url(first));
  qt::ChildProcess browser(program, args, o);
  std::vector<double> out;
  if (!server.wait_loaded(first)) {
    std::fprintf(stderr, "enter_to_request: %s did not load its first page\n", peer_name(peer));
  } else {
    // Whatever the browser does after its first load (the judge, the session file) settles first.
    std::this_thread::sleep_for(2s);
    for (int i = 0; i < addresses; ++i) {
      const std::string name = key + "-" + std::to_string(i);
      xdotool(display, {"key", "--clearmodifiers", "ctrl+l"});
      std::this_thread::sleep_for(300ms);
      xdotool(display, {"type", "--delay", "15", server.url(name)});
      std::this_thread::sleep_for(300ms);
      const auto enter = steady_clock::now();
      xdotool(display, {"key", "Return"});
      auto at = server.wait_requested(name);
      if (!at) {
        std::fprintf(stderr, "enter_to_request: %s never asked for address %d\n", peer_name(peer), i);
        break;
      }
      out.push_back(duration<double>(*at - enter).count());
      if (!server.wait_loaded(name)) {
        std::fprintf(stderr, "enter_to_request: %s never loaded address %d\n", peer_name(peer), i);
        break;
      }
      std::this_thread::sleep_for(500ms);
    }
  }
  browser.signal(SIGTERM);
  browser.wait();
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3, addresses = 5, hog_cores = 0, hog_spinners = 0;
  bool cairo = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--path=cairo") cairo = true;
    else if (a == "--path=default") cairo = false;
    else if (a.starts_with("--addresses=")) addresses = std::max(1, std::atoi(argv[i] + 12));
    else if (a.starts_with("--hog=") && std::sscanf(argv[i] + 6, "%d,%d", &hog_cores, &hog_spinners) == 2) {
    } else rounds = std::max(1, std::atoi(argv[i]));
  }
  if (!fs::exists(kEpiphany)) {
    std::fprintf(stderr, "enter_to_request: %s is not installed; there is nothing to compare with\n", kEpiphany);
    return 1;
  }
  auto openbox = qt::find_openbox();
  if (!openbox) {
    std::fprintf(stderr, "enter_to_request: %s\n", qt::kNoOpenbox);
    return 1;
  }
  // Pinned before the display starts, so that it and the browsers share the hog's cores.
  std::optional<qt::CpuHog> hog;
  if (hog_cores > 0) hog.emplace(hog_cores, hog_spinners);
  auto managed = qt::ManagedDisplay::start(*openbox, 3600s, "1366x768x24");
  if (!managed) {
    std::fprintf(stderr, "enter_to_request: no display: %s\n", managed.error().to_string().c_str());
    return 1;
  }
  const std::string display = (*managed)->display();
  Server server;
  std::printf("enter_to_request: %d rounds of %d addresses, %s drawing path, %s; load average at start %s\n", rounds,
              addresses, cairo ? "cairo" : "default",
              hog ? ("pinned to " + std::to_string(hog_cores) + " cores beside " + std::to_string(hog_spinners) + " spinners").c_str()
                  : "not pinned",
              qb::load_average().c_str());
  std::map<Peer, std::vector<double>> times;
  for (int round = 0; round < rounds; ++round)
    for (Peer peer : {Peer::quorvel, Peer::epiphany}) {
      const std::string key = "r" + std::to_string(round) + (peer == Peer::quorvel ? "q" : "e");
      auto t = run_once(peer, server, display, key, addresses, cairo);
      times[peer].insert(times[peer].end(), t.begin(), t.end());
    }
  std::printf("\n| browser | Enter to request, ms: median | p90 | addresses |\n| --- | --- | --- | --- |\n");
  for (Peer peer : {Peer::quorvel, Peer::epiphany}) {
    const auto& v = times[peer];
    std::printf("| %s | %.0f | %.0f | %zu |\n", peer_name(peer), 1000 * qb::median(v), 1000 * percentile(v, 0.9), v.size());
  }
  const auto& q = times[Peer::quorvel];
  const auto& e = times[Peer::epiphany];
  if (!q.empty() && !e.empty() && qb::median(e) > 0)
    std::printf("\nQuorvel over GNOME Web (medians): %.2fx\n", qb::median(q) / qb::median(e));
  std::printf("load average at the end %s\n", qb::load_average().c_str());
  return 0;
}
