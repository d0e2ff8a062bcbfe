#include "pagetools/perf_report.h"

#include <cmath>
#include <set>

#include "chrome/sensitive.h"
#include "pagetools/scripts.h"

namespace quorvel::pagetools {
namespace {

std::optional<uint64_t> bounded_count(const base::json& v, const char* key, uint64_t max) {
  auto it = v.find(key);
  if (it == v.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    uint64_t n = it->get<uint64_t>();
    if (n <= max) return n;
  } else if (it->is_number_float()) {
    double d = it->get<double>();
    if (d >= 0 && d <= static_cast<double>(max) && std::floor(d) == d) return static_cast<uint64_t>(d);
  }
  return std::nullopt;
}

base::json number_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

}  // namespace

std::optional<PageMeasurement> decode_page_measurement(std::string_view result) {
  base::json v = decode_script_result(result);
  if (!v.is_object()) return std::nullopt;
  PageMeasurement m;
  m.heap = bounded_count(v, "heap", kMaxHeapBytes);
  m.nodes = bounded_count(v, "nodes", kMaxNodes);
  if (auto it = v.find("busy"); it != v.end() && it->is_number()) {
    double d = it->get<double>();
    if (d >= 0 && d <= 100) m.busy = d;
  }
  if (auto it = v.find("hidden"); it != v.end() && it->is_boolean()) m.hidden = it->get<bool>();
  return m;
}

bool PerfPages::tab_perf_target(TabId tab) const {
  if (!host_.has_view(tab)) return false;
  auto url = host_.view_url(tab);
  return url && !chrome::is_sensitive_url(*url);
}

void PerfPages::record_page_process(TabId tab, std::optional<platform::NamespacedPid> id) {
  if (id && host_.has_view(tab)) page_ids_[tab] = *id;
  else page_ids_.erase(tab);
}

std::optional<uint32_t> host_pid_of(const app::PerfSample& sample, const std::optional<platform::NamespacedPid>& id) {
  if (!id) return std::nullopt;
  for (const auto& p : sample.processes)
    if (p.identity == id) return p.pid;
  return std::nullopt;
}

std::map<TabId, uint32_t> page_host_pids(const app::PerfSample& sample,
                                         const std::map<TabId, platform::NamespacedPid>& page_ids) {
  std::map<platform::NamespacedPid, uint32_t> by_identity;
  for (const auto& p : sample.processes)
    if (p.identity) by_identity.emplace(*p.identity, p.pid);
  std::map<TabId, uint32_t> out;
  for (const auto& [tab, id] : page_ids)
    if (auto it = by_identity.find(id); it != by_identity.end()) out.emplace(tab, it->second);
  return out;
}

base::json classify_web_processes(base::json message, const std::map<TabId, uint32_t>& page_pids,
                                  std::optional<uint32_t> chrome_pid) {
  std::set<uint32_t> page_processes;
  for (const auto& [tab, pid] : page_pids) page_processes.insert(pid);
  std::map<uint32_t, const base::json*> by_pid;
  if (auto it = message.find("processes"); it != message.end() && it->is_array()) {
    for (auto& p : *it) {
      if (!p.is_object() || !p.contains("pid") || !p["pid"].is_number_integer() || p["pid"].get<int64_t>() < 0) continue;
      auto pid = p["pid"].get<uint32_t>();
      // The browser's own process is never a page's, whatever a page claims.
      if (p.value("kind", "") == "app") continue;
      if (page_processes.contains(pid)) p["kind"] = "renderer";
      else if (chrome_pid == pid) p["kind"] = "app";
      by_pid[pid] = &p;
    }
  }
  if (auto it = message.find("tabs"); it != message.end() && it->is_array()) {
    for (auto& row : *it) {
      if (!row.is_object() || !row.contains("id") || !row["id"].is_number_integer() || row["id"].get<int64_t>() < 0) continue;
      row["pid"] = nullptr;
      row["memory"] = nullptr;
      row["cpu"] = nullptr;
      auto pid = page_pids.find(row["id"].get<TabId>());
      if (pid == page_pids.end() || row.value("status", "") == "sleeping") continue;
      auto process = by_pid.find(pid->second);
      if (process == by_pid.end()) continue;
      row["pid"] = pid->second;
      row["memory"] = process->second->at("memory");
      row["cpu"] = process->second->at("cpu");
    }
  }
  return message;
}

void PerfPages::record_page_measurement(TabId tab, std::optional<PageMeasurement> m) {
  if (!m) {
    pages_.erase(tab);
    return;
  }
  pages_[tab] = *m;
}

bool PerfPages::handle_command(const base::json& command) {
  if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string()) return false;
  const auto& name = command["cmd"].get_ref<const std::string&>();
  if (name == "perf.rest") {
    rest_inactive_tabs();
    return true;
  }
  if (name == "perf.sample") {
    sample();
    return true;
  }
  return false;
}

// Under an agent session too: the tabs model keeps awake the tab the agent works in.
void PerfPages::rest_inactive_tabs() {
  auto on_screen = host_.tab_on_screen();
  for (TabId tab : host_.tabs_in_strip_order())
    if (tab != on_screen) host_.rest_tab(tab);
  post_toast(host_, "Resting inactive tabs where no work would be lost.", "info");
}

void PerfPages::sample() {
  sampler_.request();
  auto tabs = host_.tabs_in_strip_order();
  std::set<TabId> open(tabs.begin(), tabs.end());
  std::erase_if(pages_, [&](const auto& entry) { return !open.contains(entry.first); });
  std::erase_if(page_ids_, [&](const auto& entry) { return !open.contains(entry.first) || !host_.has_view(entry.first); });
  host_.ask_chrome_process([this](std::optional<platform::NamespacedPid> id) { record_chrome_process(id); });
  for (TabId tab : tabs) {
    if (host_.has_view(tab)) {
      host_.ask_page_process(tab, [this, tab](std::optional<platform::NamespacedPid> id) { record_page_process(tab, id); });
    }
    if (!tab_perf_target(tab)) continue;
    host_.run_script_for_result(tab, perf_page_script(), [this, tab](std::string result) {
      record_page_measurement(tab, decode_page_measurement(result));
    });
  }
}

base::json PerfPages::perf_report(const app::PerfSample& sample) const {
  base::json out = app::perf_sample_json(sample);
  out["type"] = "perf";
  out["coverage"] = kPerfCoverage;
  base::json tabs = base::json::array();
  for (TabId tab : host_.tabs_in_strip_order()) {
    base::json row = {{"id", tab}, {"heap", nullptr}, {"nodes", nullptr}, {"busy", nullptr}, {"hidden", false}};
    if (!host_.has_view(tab)) {
      row["status"] = "sleeping";
    } else if (!tab_perf_target(tab)) {
      row["status"] = "unmeasured";
    } else {
      row["status"] = "measured";
      if (auto it = pages_.find(tab); it != pages_.end()) {
        const auto& m = it->second;
        if (m.heap) row["heap"] = *m.heap;
        if (m.nodes) row["nodes"] = *m.nodes;
        row["busy"] = number_or_null(m.busy);
        row["hidden"] = m.hidden;
      }
    }
    tabs.push_back(std::move(row));
  }
  out["tabs"] = std::move(tabs);
  return classify_web_processes(std::move(out), page_host_pids(sample, page_ids_), host_pid_of(sample, chrome_id_));
}

}  // namespace quorvel::pagetools
