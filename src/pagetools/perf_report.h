// The page half of the performance panel: the per-tab page measurements the page script reports, their
// prune at every sample request, the "perf." commands, and the "perf" message that joins a process sample
// with the state of every tab.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "app/perf_sampler.h"
#include "base/json.h"
#include "pagetools/page_host.h"

namespace quorvel::pagetools {

inline constexpr uint64_t kMaxHeapBytes = 68'719'476'736ull;
inline constexpr uint64_t kMaxNodes = 10'000'000ull;

struct PageMeasurement {
  std::optional<uint64_t> heap;
  std::optional<uint64_t> nodes;
  std::optional<double> busy;  // 0 to 100
  bool hidden = false;
};

// The page script's result: an object (or a JSON string holding one); anything else is no measurement.
// Figures out of their range are left out.
std::optional<PageMeasurement> decode_page_measurement(std::string_view result);

// WebKitGTK names no process by its role: a web process is told apart by the pages that report it (each
// page names its process as its sandbox sees it; the sample finds that identity again). In a
// "perf" message the processes that show a tab's page are "renderer" (the "Pages" group) and the chrome's
// is "app"; each tab's row carries its process's "pid", "memory" and "cpu" (null when unknown), one
// process's figures shared by every tab it shows.
base::json classify_web_processes(base::json message, const std::map<TabId, uint32_t>& page_pids,
                                  std::optional<uint32_t> chrome_pid);
// The host pids of the identities the pages named, as the sample found them.
std::map<TabId, uint32_t> page_host_pids(const app::PerfSample& sample,
                                         const std::map<TabId, platform::NamespacedPid>& page_ids);
std::optional<uint32_t> host_pid_of(const app::PerfSample& sample, const std::optional<platform::NamespacedPid>& id);

// The sample's "coverage": WebKitGTK's web and network processes are children of the browser, so the
// sampler sees the whole engine (never "app_only_engine_excluded").
inline constexpr std::string_view kPerfCoverage = "full_tree";

class PerfPages {
 public:
  PerfPages(PageHost& host, app::PerfSampler& sampler) : host_(host), sampler_(sampler) {}

  // "perf.rest" and "perf.sample"; false for any other command.
  bool handle_command(const base::json& command);
  // A result of the page script for `tab`: stored, or, without a measurement, the tab's entry removed.
  void record_page_measurement(TabId tab, std::optional<PageMeasurement> measurement);
  // The tab exists, has a view whose address can be read, and is not a sign-in page.
  bool tab_perf_target(TabId tab) const;
  // The "perf" message for one process sample and the tabs of the strip.
  base::json perf_report(const app::PerfSample& sample) const;

  const std::map<TabId, PageMeasurement>& pages() const { return pages_; }
  // What the engine's pages said of the web process that shows them: a tab's is remembered until the tab
  // closes or rests; the chrome's is its own (shown with Quorvel, not with the pages).
  void record_page_process(TabId tab, std::optional<platform::NamespacedPid> id);
  void record_chrome_process(std::optional<platform::NamespacedPid> id) { chrome_id_ = id; }

 private:
  void rest_inactive_tabs();
  void sample();

  PageHost& host_;
  app::PerfSampler& sampler_;
  std::map<TabId, PageMeasurement> pages_;
  std::map<TabId, platform::NamespacedPid> page_ids_;
  std::optional<platform::NamespacedPid> chrome_id_;
};

}  // namespace quorvel::pagetools
