// Tabs through the control service of an "--agent" browser, measured from outside: 30 /v1/open requests sent
// at once by 30 clients (how many were answered, how many with a tab of their own that the strip lists), PSS
// of the process tree once they are all open, then the time until the tabs the agent no longer works in rest
// under the eco setting (5 minutes) and the PSS then, beside the PSS of the same browser started with one tab
// (the floor: what resting can give back at most).
//
// Run inside scripts/with-test-display, pinned with taskset:
//   build/bench/shell/agent_tabs [--path=default|cairo] [TABS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "agent_client.h"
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
using quorvel::base::json;

namespace {

// Eco rests a hidden tab 5 minutes after it was left; the bench waits that long and a minute more.
constexpr auto kRestBound = 360s;

bool g_cairo = false;

bool start_agent(qb::Agent& a) {
  return qb::start_agent(a, g_cairo, {{"performance_mode", "eco"}, {"sleep_tabs", true}});
}

// Waits until the tree's PSS holds within 2 MB for three readings a second apart, at most 30 s.
double settled_pss(pid_t root) {
  double last = qb::total_mb(qb::tree_processes(root));
  int steady = 0;
  for (auto until = steady_clock::now() + 30s; steady_clock::now() < until && steady < 3;) {
    std::this_thread::sleep_for(1s);
    double now = qb::total_mb(qb::tree_processes(root));
    steady = std::abs(now - last) <= 2 ? steady + 1 : 0;
    last = now;
  }
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  int tabs = 30;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--path=cairo") g_cairo = true;
    else if (a == "--path=default") g_cairo = false;
    else tabs = std::clamp(std::atoi(argv[i]), 1, 100);
  }
  qt::HttpServer server;
  server.route_prefix("/page/", [](const qt::HttpRequest& r) {
    return qt::HttpResponse::text(200, "<!doctype html><title>" + r.path.substr(6) + "</title><p>A page of its own: " + r.path +
                                           "</p>", "text/html");
  });
  std::printf("agent_tabs: %d tabs, %s path, load average at start %s\n", tabs, g_cairo ? "cairo" : "default",
              quorvel::bench::load_average().c_str());

  // The floor: the same browser with one tab of a page.
  double one_tab = 0;
  {
    qb::Agent a;
    if (!start_agent(a)) {
      std::fprintf(stderr, "agent_tabs: the agent browser did not start\n");
      return 1;
    }
    qb::post(a.port, a.token, "open", {{"url", server.url("/page/only")}});
    one_tab = settled_pss(a.process->pid());
    a.process->signal(SIGTERM);
    a.process->wait();
  }

  qb::Agent a;
  if (!start_agent(a)) {
    std::fprintf(stderr, "agent_tabs: the agent browser did not start\n");
    return 1;
  }
  std::vector<std::future<json>> answers;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  for (int i = 0; i < tabs; ++i)
    answers.push_back(std::async(std::launch::async, [&, i] {
      start.wait();
      return qb::post(a.port, a.token, "open", {{"url", server.url("/page/" + std::to_string(i))}, {"background", true}});
    }));
  const auto opened_at = steady_clock::now();
  go.set_value();
  int answered = 0, refused = 0;
  std::set<uint64_t> opened;
  for (auto& f : answers) {
    json r = f.get();
    if (!r.is_object()) continue;
    ++answered;
    if (r.value("ok", false) && r["result"].contains("tab")) opened.insert(r["result"]["tab"].get<uint64_t>());
    else ++refused;
  }
  const double open_s = duration<double>(steady_clock::now() - opened_at).count();
  std::set<uint64_t> listed;
  json list = qb::post(a.port, a.token, "tabs", json::object());
  if (list.value("ok", false))
    for (const auto& t : list["result"]) listed.insert(t.value("tab", uint64_t{0}));
  int missing = 0;
  for (uint64_t t : opened) missing += !listed.contains(t);
  const double all_open = settled_pss(a.process->pid());
  std::printf("\n%d of %d opens answered in %.1f s: %zu with a tab of their own, %d refused with a reason, %d of those tabs missing from the strip\n",
              answered, tabs, open_s, opened.size(), refused, missing);

  // Resting: every tab but the agent's own, 5 minutes after it was opened behind the shown one.
  std::optional<double> rested_s;
  std::size_t sleeping = 0;
  for (auto until = opened_at + kRestBound; steady_clock::now() < until; std::this_thread::sleep_for(2s)) {
    json now = qb::post(a.port, a.token, "tabs", {{"discovery", true}});
    sleeping = 0;
    if (now.value("ok", false) && now["result"].contains("tabs"))
      for (const auto& t : now["result"]["tabs"]) sleeping += opened.contains(t.value("tab", uint64_t{0})) && t.value("sleeping", false);
    if (!opened.empty() && sleeping + 1 >= opened.size()) {
      rested_s = duration<double>(steady_clock::now() - opened_at).count();
      break;
    }
  }
  const double rested = settled_pss(a.process->pid());
  a.process->signal(SIGTERM);
  a.process->wait();

  std::printf("\n| | PSS of the tree MB |\n| --- | --- |\n| one tab (the floor) | %.0f |\n| %zu tabs open | %.0f |\n", one_tab,
              opened.size(), all_open);
  std::printf("| %zu of them resting | %.0f |\n\n", sleeping, rested);
  if (rested_s) std::printf("The tabs rested %.0f s after they were opened (eco: 300 s); the tree then held %.0f MB over one tab's (%.2fx).\n",
                            *rested_s, rested - one_tab, one_tab > 0 ? rested / one_tab : 0.0);
  else std::printf("The tabs had not rested %.0f s after they were opened (%zu resting).\n", duration<double>(kRestBound).count(), sleeping);
  std::printf("load average at the end %s\n", quorvel::bench::load_average().c_str());
  return 0;
}
