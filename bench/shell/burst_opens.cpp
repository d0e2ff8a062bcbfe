// A burst of opens, measured from outside: Quorvel's "--agent" browser, already running with one page, gets N
// /v1/open requests at once from N clients (an assistant's burst); GNOME Web and Chromium are started with the
// same N addresses on their command line (their way of opening many tabs at once; a second start handing
// them to a running GNOME Web left the first one running past its end). Every page reports its load event
// to a loopback server; the figure is the time from the burst (the peers: their start) to the last of the N
// reports, and for Quorvel to the last answer too. Counts 10, 20 and 30 show how the
// cost grows. Both drawing paths in one run, the rounds alternated between the browsers, each browser with a
// shader cache folder of its own that an uncounted start fills first.
//
// Run inside scripts/with-test-display, pinned with taskset:
//   build/bench/shell/burst_opens [ROUNDS] [--path=default|cairo|both] [--counts=10,20,30] [--earlier=PATH]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_client.h"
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
using quorvel::base::json;

namespace {

using quorvel::bench::kEpiphany;
constexpr const char* kChromium = "/usr/bin/chromium";
constexpr auto kBound = 120s;

// `earlier`: another build of Quorvel's test executable (--earlier=PATH), beside this one in the same run.
enum class Peer { quorvel, earlier, epiphany, chromium };
const char* peer_name(Peer p) {
  return p == Peer::quorvel ? "Quorvel" : p == Peer::earlier ? "Quorvel, earlier build" : p == Peer::epiphany ? "GNOME Web" : "Chromium";
}
bool is_quorvel(Peer p) { return p == Peer::quorvel || p == Peer::earlier; }
std::string g_earlier_executable;

// Pages that report their load event with their number; each round's pages have a key of their own, so a
// late report of an earlier round counts for nothing.
class Server {
 public:
  Server() {
    server_.route_prefix("/page/", [](const qt::HttpRequest& r) {
      return qt::HttpResponse::text(
          200,
          "<!doctype html><title>" + r.path.substr(6) + "</title><p>A page of its own: " + r.path +
              "</p><script>addEventListener('load',function(){setTimeout(function(){navigator.sendBeacon('/loaded/" +
              r.path.substr(6) + "','1');},0);});</script>",
          "text/html");
    });
    server_.route_prefix("/loaded/", [this](const qt::HttpRequest& r) {
      std::lock_guard lock(mu_);
      loaded_.try_emplace(r.path.substr(8), steady_clock::now());
      return qt::HttpResponse::text(204, "");
    });
  }
  std::string page(const std::string& key) const { return server_.url("/page/" + key); }
  // When every one of `keys` had reported; nothing while one is missing.
  std::optional<steady_clock::time_point> all_loaded(const std::vector<std::string>& keys) const {
    std::lock_guard lock(mu_);
    steady_clock::time_point last{};
    for (const auto& k : keys) {
      auto it = loaded_.find(k);
      if (it == loaded_.end()) return std::nullopt;
      last = std::max(last, it->second);
    }
    return last;
  }

 private:
  qt::HttpServer server_;
  mutable std::mutex mu_;
  std::map<std::string, steady_clock::time_point> loaded_;
};

struct Burst {
  double last_loaded_s = 0;
  std::optional<double> last_answer_s;  // Quorvel
  int answered = 0;
};

int g_round_key = 0;
std::vector<std::string> keys_for(int count, const std::string& prefix) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) keys.push_back(prefix + "-" + std::to_string(g_round_key) + "-" + std::to_string(i));
  ++g_round_key;
  return keys;
}

std::optional<steady_clock::time_point> wait_loaded(const Server& server, const std::vector<std::string>& keys) {
  for (auto until = steady_clock::now() + kBound; steady_clock::now() < until; std::this_thread::sleep_for(10ms))
    if (auto at = server.all_loaded(keys)) return at;
  return std::nullopt;
}

std::optional<Burst> quorvel_burst(Peer peer, Server& server, int count, bool cairo, const fs::path& shader_cache) {
  qb::Agent a;
  if (!qb::start_agent(a, cairo, json::object(), {{"MESA_SHADER_CACHE_DIR", shader_cache.string()}},
                       peer == Peer::earlier ? g_earlier_executable : std::string())) {
    std::fprintf(stderr, "burst_opens: the agent browser did not start\n");
    return std::nullopt;
  }
  // The browser shows a page of its own first, as the peers do.
  auto first = keys_for(1, "q");
  qb::post(a.port, a.token, "open", {{"url", server.page(first[0])}});
  std::optional<Burst> out;
  if (wait_loaded(server, first)) {
    auto keys = keys_for(count, "q");
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<json>> answers;
    for (const auto& k : keys)
      answers.push_back(std::async(std::launch::async, [&, k] {
        start.wait();
        return qb::post(a.port, a.token, "open", {{"url", server.page(k)}, {"background", true}});
      }));
    const auto t0 = steady_clock::now();
    go.set_value();
    Burst b;
    for (auto& f : answers) b.answered += f.get().value("ok", false);
    b.last_answer_s = duration<double>(steady_clock::now() - t0).count();
    if (auto at = wait_loaded(server, keys)) {
      b.last_loaded_s = duration<double>(*at - t0).count();
      out = b;
    }
  }
  a.process->signal(SIGTERM);
  a.process->wait();
  return out;
}

std::optional<Burst> peer_burst(Peer peer, Server& server, int count, bool cairo, const fs::path& shader_cache) {
  qt::TempDir home;
  qt::ProcessOptions o;
  o.env["XDG_DATA_HOME"] = (home.path() / "data").string();
  o.env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  o.env["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  o.env["HOME"] = home.path().string();
  o.env["MESA_SHADER_CACHE_DIR"] = shader_cache.string();
  qb::set_drawing_path(o, cairo);
  o.timeout = 300s;
  std::string program = peer == Peer::epiphany ? kEpiphany : kChromium;
  std::vector<std::string> base;
  if (peer == Peer::epiphany) {
    base = {"--profile=" + (home.path() / "epiphany").string()};
  } else {
    base = {"--user-data-dir=" + (home.path() / "chromium").string(), "--no-first-run", "--no-default-browser-check",
            "--disable-background-networking", "--password-store=basic"};
    if (::geteuid() == 0) base.push_back("--no-sandbox");  // Chromium refuses to start as root with its sandbox
  }
  auto keys = keys_for(count, "p");
  std::vector<std::string> args = base;
  for (const auto& k : keys) args.push_back(server.page(k));
  const auto t0 = steady_clock::now();
  qt::ChildProcess browser(program, args, o);
  std::optional<Burst> out;
  if (auto at = wait_loaded(server, keys)) {
    Burst b;
    b.answered = count;
    b.last_loaded_s = duration<double>(*at - t0).count();
    out = b;
  } else {
    std::fprintf(stderr, "burst_opens: %s loaded not all %d pages\n", peer_name(peer), count);
  }
  browser.signal(SIGTERM);
  browser.wait();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::vector<bool> paths{false, true};
  std::vector<int> counts{10, 20, 30};
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--path=default") paths = {false};
    else if (a == "--path=cairo") paths = {true};
    else if (a == "--path=both") paths = {false, true};
    else if (a.starts_with("--earlier=")) g_earlier_executable = argv[i] + 10;
    else if (a.starts_with("--counts=")) {
      counts.clear();
      std::stringstream list{std::string(a.substr(9))};
      for (std::string n; std::getline(list, n, ',');) counts.push_back(std::clamp(std::atoi(n.c_str()), 1, 100));
    } else rounds = std::max(1, std::atoi(argv[i]));
  }
  std::vector<Peer> peers{Peer::quorvel};
  if (!g_earlier_executable.empty()) peers.push_back(Peer::earlier);
  for (auto [peer, path] : {std::pair{Peer::epiphany, kEpiphany}, std::pair{Peer::chromium, kChromium}})
    if (fs::exists(path)) peers.push_back(peer);
    else std::fprintf(stderr, "burst_opens: %s is not installed; %s is left out\n", path, peer_name(peer));
  Server server;
  qt::TempDir caches;
  std::printf("burst_opens: %d rounds; load average at start %s\n", rounds, qb::load_average().c_str());
  std::map<std::tuple<bool, int, Peer>, std::vector<Burst>> all;
  for (bool cairo : paths) {
    auto cache = [&](Peer peer) {
      fs::path p = caches.path() / (std::string(cairo ? "cairo-" : "default-") + std::to_string(int(peer)));
      fs::create_directories(p);
      return p;
    };
    for (Peer peer : peers)  // fills each shader cache; not counted
      (void)(is_quorvel(peer) ? quorvel_burst(peer, server, 1, cairo, cache(peer)) : peer_burst(peer, server, 1, cairo, cache(peer)));
    for (int round = 0; round < rounds; ++round)
      for (int count : counts)
        for (Peer peer : peers) {
          auto b = is_quorvel(peer) ? quorvel_burst(peer, server, count, cairo, cache(peer))
                                         : peer_burst(peer, server, count, cairo, cache(peer));
          if (b) all[{cairo, count, peer}].push_back(*b);
        }
  }
  std::printf("\n| path | opens | browser | burst to the last load event s (median; rounds) | to the last answer s | vs GNOME Web |\n");
  std::printf("| --- | --- | --- | --- | --- | --- |\n");
  for (bool cairo : paths)
    for (int count : counts)
      for (Peer peer : peers) {
        const auto& v = all[{cairo, count, peer}];
        if (v.empty()) continue;
        std::vector<double> loaded, answered;
        std::string each;
        for (const Burst& b : v) {
          loaded.push_back(b.last_loaded_s);
          if (b.last_answer_s) answered.push_back(*b.last_answer_s);
          char buf[32];
          std::snprintf(buf, sizeof buf, "%s%.2f", each.empty() ? "" : ", ", b.last_loaded_s);
          each += buf;
        }
        std::string vs = "-";
        const auto& web = all[{cairo, count, Peer::epiphany}];
        if (peer != Peer::epiphany && !web.empty()) {
          std::vector<double> w;
          for (const Burst& b : web) w.push_back(b.last_loaded_s);
          char buf[32];
          std::snprintf(buf, sizeof buf, "%.2fx", qb::median(loaded) / qb::median(w));
          vs = buf;
        }
        char ans[32] = "-";
        if (!answered.empty()) std::snprintf(ans, sizeof ans, "%.2f", qb::median(answered));
        std::printf("| %s | %d | %s | %.2f (%s) | %s | %s |\n", cairo ? "cairo" : "default", count, peer_name(peer),
                    qb::median(loaded), each.c_str(), ans, vs.c_str());
      }
  std::printf("\nload average at the end %s\n", qb::load_average().c_str());
  return 0;
}
