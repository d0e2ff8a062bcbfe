// A scenario kit for the verdict tests: one browser instance's real tab model with its real verdict
// adapter, over a host that records every chrome message in order, keeps the settings, runs timers on a
// manual clock, and keeps the profile's site rules and corrections in a real SQLite file in a fresh folder.
//
//   Scenario s;
//   TabId tab = s.open_page("https://a.test/");       // a foreground tab, its page loaded to the end
//   s.analyse(tab, report);                           // the scan path: snapshot, then the scan result
//   EXPECT_EQ(s.gate(tab), verdict::kGateBlocked);
//   s.host.of_type("gate");                           // what the chrome was told
//
// Engines that come with later work are recorded by ScenarioVerdicts instead (memory, filter, notes).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/report/provenance_report.h"
#include "store/corrections.h"
#include "store/sqlite.h"
#include "tabs/fake_host.h"
#include "tabs/model.h"
#include "tabs/verdict_state.h"
#include "test_support/temp_dir.h"

namespace quorvel::verdict::scenario {

using tabs::TabId;

// The browser around the tab model.
class ScenarioHost : public tabs::testing::FakeHost {
 public:
  explicit ScenarioHost(const std::filesystem::path& profile_dir);

  // The profile database, a real file; rows written here are read back the way the browser reads them.
  store::Connection& db() { return *db_; }
  const std::filesystem::path& db_path() const { return db_path_; }

  bool overlay_open = false;
  bool frontmost = true;
  int chrome_focuses = 0;

  bool chrome_overlay_open() override { return overlay_open; }
  bool app_is_frontmost() override { return frontmost; }
  void focus_chrome() override { ++chrome_focuses; }
  verdict::HostCorrections host_corrections(std::string_view host) override;
  // The "site" message of the active tab, from the rules read back from the profile file.
  void post_site_state(TabId tab) override;
  // A shown tab's report, built as the browser builds it.
  std::optional<base::json> page_report_message(TabId tab) override;
  tabs::TabModel* model = nullptr;
  TabVerdictState* verdicts = nullptr;
  // The instance's verdict memory as the load start reads it.
  VerdictMemory memory;
  const VerdictMemory* verdict_memory() override { return &memory; }

  // Messages since the last clear, and only those of one type.
  void clear_chrome() { messages.clear(); }

 private:
  std::filesystem::path db_path_;
  std::optional<store::Connection> db_;
};

// The verdict adapter of the browser, with the later engines recorded rather than run.
class ScenarioVerdicts : public tabs::TabModelVerdicts {
 public:
  explicit ScenarioVerdicts(tabs::TabModel& model) : TabModelVerdicts([&model] { return &model; }) {}

  struct Remembered {
    TabId tab;
    std::string url;
    SiteVerdict verdict;
  };
  std::vector<Remembered> remembered;
  std::vector<TabId> filter_configured;
  std::vector<TabId> read_counted;  // tabs whose published verdict counted their page as read
  std::vector<std::string> engine_calls;  // "ormik_note <tab>", "cloud_note <tab>", "local_check <tab>"

  void remember_page_verdict(TabId tab, const std::string& url, const SiteVerdict& verdict) override {
    remembered.push_back({tab, url, verdict});
  }
  void configure_content_filter(TabId tab) override { filter_configured.push_back(tab); }
  void count_page_read(TabId tab) override { read_counted.push_back(tab); }
  void prepare_ormik_state(TabId tab) override { engine_calls.push_back("ormik_note " + std::to_string(tab)); }
  void cloud_privacy_note(TabId tab, bool) override { engine_calls.push_back("cloud_note " + std::to_string(tab)); }
  void schedule_local_model_check(TabId tab, bool) override {
    engine_calls.push_back("local_check " + std::to_string(tab));
  }
};

class Scenario {
 public:
  Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  quorvel::test::TempDir folder;
  ScenarioHost host;
  tabs::TabModel tabs;
  ScenarioVerdicts verdicts;

  // A new foreground tab on `url`, its load started, committed and finished.
  TabId open_page(const std::string& url, bool is_private = false);
  // A background tab on `url`, loaded the same way.
  TabId open_background_page(const std::string& url);
  // The tab navigates to `url` and the load starts (the gate is set for it); finish_load ends it.
  void start_load(TabId tab, const std::string& url);
  void finish_load(TabId tab);
  // The page posts a snapshot of its current address and the scan workers answer with `report` (its url
  // set to the page's): the path a real page takes through the tab model and the scan result handler.
  void analyse(TabId tab, analysis::ProvenanceReport report, bool sign_in = false);
  // The local model's answer for the tab's page, then the verdict is published again.
  void local_answer(TabId tab, analysis::ClaudeResult result);

  // Writes a site rule or a correction to the profile database, then reloads what the browser keeps of it.
  void set_site_rule(const std::string& host, const std::string& rule, bool enabled = true);
  void correct(const std::string& host, const std::string& head, std::optional<bool> label);

  // Moves the clock on, running timers and posted tasks that fell due.
  void advance(std::chrono::milliseconds by);

  uint8_t gate(TabId tab);
  tabs::testing::FakeViewState& view(TabId tab) { return *host.views.at(tab); }
  std::vector<base::json> of_type(std::string_view type) const { return host.of_type(type); }
  std::optional<base::json> last(std::string_view type) const;
};

// A report as the analysis would give it for an ordinary page with `words` words and nothing found.
analysis::ProvenanceReport plain_report(uint32_t words = 400);
// One finding of a given weight, for the signal lists of a report.
analysis::EvidenceItem finding(std::string label, int32_t weight,
                               analysis::EvidenceCategory category = analysis::EvidenceCategory::builder_fingerprint,
                               std::optional<std::string_view> builder = std::nullopt);

}  // namespace quorvel::verdict::scenario
