// The shell's seams and services without a window: the start-up and exit calls into later subsystems in
// their order, the corrections and site rules read from a real profile database, the library's and the
// local AI's hosts answering as for unknown tabs until the tab model fills its seam, pre-written messages
// under the hidden-instance filter, and the performance panel's message.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/perf_sampler.h"
#include "handoff/support/fake_host.h"
#include "handoff/support/keyring_scope.h"
#include "library/library.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/event_loop.h"
#include "shell/core/services.h"
#include "shell/core/shutdown.h"
#include "shell/handoff/shell_handoff_host.h"
#include "shell/library/shell_library_host.h"
#include "shell/localai/shell_local_ai_host.h"
#include "shell/pagetools/perf_panel.h"
#include "shell/startup_steps.h"
#include "store/corrections.h"
#include "store/open.h"
#include "test_support/temp_dir.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

std::vector<base::json> queued(BrowserContext& ctx) {
  std::vector<base::json> out;
  auto lists = ctx.chrome_queue.borrow();
  for (const auto& text : lists->main) out.push_back(base::json::parse(text));
  lists->main.clear();
  return out;
}

TEST(SubsystemCalls, StartUpAndExitCallThemInOrder) {
  struct Case {
    std::optional<std::string> url;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt,
       {"restore_session()", "restore_instances", "restore_instance_on_start", "schedule_update_check",
        "load_continuity_state"}},
      {"https://a.test/",
       {"restore_session(https://a.test/)", "restore_instances", "activate_instance(0)", "restore_instance_on_start",
        "schedule_update_check", "load_continuity_state"}},
  };
  for (const auto& c : cases) {
    BrowserContext ctx;
    std::vector<std::string> calls;
    auto& slots = services(ctx).calls;
    slots.restore_session = [&](BrowserContext&, const std::optional<std::string>& url) {
      calls.push_back("restore_session(" + url.value_or("") + ")");
    };
    slots.restore_instances = [&](BrowserContext&) { calls.push_back("restore_instances"); };
    slots.activate_instance = [&](BrowserContext&, uint64_t id) {
      calls.push_back("activate_instance(" + std::to_string(id) + ")");
    };
    slots.restore_instance_on_start = [&](BrowserContext&) { calls.push_back("restore_instance_on_start"); };
    slots.schedule_update_check = [&](BrowserContext&) { calls.push_back("schedule_update_check"); };
    slots.load_continuity_state = [&](BrowserContext&) { calls.push_back("load_continuity_state"); };
    run_restore_steps(ctx, c.url);  // no database: the corrections and rules reads are skipped
    EXPECT_EQ(calls, c.expected);

    calls.clear();
    slots.save_instances_on_exit = [&](BrowserContext&) { calls.push_back("save_instances_on_exit"); };
    slots.unregister_control_files = [&](BrowserContext&) { calls.push_back("unregister_control_files"); };
    install_exit_steps(ctx);
    int ended = -1;
    ctx.end_loop = [&](int status) { ended = status; };
    shut_down(ctx);
    shut_down(ctx);
    EXPECT_EQ(calls, (std::vector<std::string>{"save_instances_on_exit", "unregister_control_files"}));
    EXPECT_EQ(ended, 0);
  }
  // Empty slots do nothing.
  BrowserContext bare;
  run_restore_steps(bare, "https://a.test/");
  install_exit_steps(bare);
  shut_down(bare);
}

// A continuity.json that cannot be read is set aside at start-up and said there, after what was already
// to be said; a sound one says nothing.
TEST(SubsystemCalls, ADamagedContinuityFileIsToldAtStartUp) {
  const std::string sound =
      R"({"profiles":{},"bindings":{},"tab_ids":{},"aliases":{},"sequence":0,"receipts":{},"outbox":[],"revoked":[]})";
  struct Case {
    const char* name;
    std::string text;
    bool damaged;
  } cases[] = {
      {"sound", sound, false},
      {"cut off", sound.substr(0, 40), true},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    handoff::test::KeyringScope keyring;
    handoff::test::FakeHost host;
    std::ofstream(host.dir.path() / "continuity.json", std::ios::binary) << c.text;
    BrowserContext ctx;
    add_startup_notice(*ctx.inst, "Earlier notice.");
    handoff::Continuity continuity(host);
    testing::internal::CaptureStderr();
    load_continuity_at_start(ctx, continuity);
    testing::internal::GetCapturedStderr();
    std::string expected = "Earlier notice.";
    if (c.damaged) expected += " " + std::string(handoff::kContinuityFileSetAside);
    EXPECT_EQ(ctx.inst->startup_notice.value_or(""), expected) << c.name;
    EXPECT_EQ(std::filesystem::exists(host.dir.path() / "continuity.json.bad"), c.damaged) << c.name;
  }
}

TEST(SubsystemCalls, CorrectionsAndSiteRulesAreReadIntoTheInstance) {
  quorvel::test::TempDir dir;
  BrowserContext ctx;
  EventLoop loop(ctx);
  auto opened = store::open_profile_store(dir.path(), std::make_shared<ProxyPoster>(loop.proxy(0)));
  ASSERT_TRUE(opened) << opened.error().to_string();
  ctx.inst->db = std::move(opened->store);
  store::set_correction_job(*ctx.inst->db, "a.test", "ai_built", true, 5, std::nullopt);
  store::set_site_rule_job(*ctx.inst->db, "b.test", "no_score", true);
  run_restore_steps(ctx, std::nullopt);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((ctx.inst->site_rule_hosts.no_score.empty() || ctx.inst->corrections.hosts.empty()) && std::chrono::steady_clock::now() < deadline) {
    loop.dispatch_pending(std::chrono::steady_clock::now());
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(ctx.inst->site_rule_hosts.no_score, std::unordered_set<std::string>{"b.test"});
  ASSERT_TRUE(ctx.inst->corrections.hosts.contains("a.test"));
  EXPECT_EQ(ctx.inst->corrections.hosts["a.test"].ai_built, true);
  // Clearing all history forgets both in memory.
  library_of(ctx);
  ctx.inst->services->library_host->forget_site_rules_and_corrections();
  EXPECT_TRUE(ctx.inst->site_rule_hosts.no_score.empty());
  EXPECT_TRUE(ctx.inst->corrections.hosts.empty());
  store::shutdown_profile_store(*ctx.inst->db);
}

TEST(ShellHosts, UnknownTabsUntilTheTabModelFillsTheSeam) {
  BrowserContext ctx;
  library_of(ctx);
  auto& lib = *ctx.inst->services->library_host;
  auto& local = local_ai_of(ctx);
  EXPECT_EQ(lib.tab(7), std::nullopt);
  EXPECT_FALSE(lib.has_active_tab());
  EXPECT_EQ(lib.active_tab_url(), std::nullopt);
  EXPECT_TRUE(lib.tab_candidates().empty());
  EXPECT_EQ(local.current_page(), std::nullopt);
  EXPECT_EQ(local.tab_page(7), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<analysis::EngineOff>(local.tab_local_state(7)));
  local.set_tab_local_state(7, analysis::EnginePending{});  // nowhere to go: nothing happens

  services(ctx).tabs.tab_facts = [](BrowserContext&, TabId id) -> std::optional<library::TabFacts> {
    if (id != 7) return std::nullopt;
    return library::TabFacts{.is_private = true, .title = "Seven"};
  };
  auto facts = lib.tab(7);
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->is_private);
  EXPECT_EQ(lib.tab(8), std::nullopt);
}

// A download keeps tabs awake whichever instance runs it: one in a parked instance counts as much as one
// in the instance on screen.
TEST(ShellHosts, ADownloadInAnyInstanceCounts) {
  BrowserContext ctx;
  library_of(ctx);
  add_parked_instance(ctx, 5, "Work");
  EXPECT_FALSE(download_in_progress_anywhere(ctx));
  ASSERT_TRUE(run_in_instance(ctx, 5, [&] {
    library_of(ctx).downloads().on_download_started(library::DownloadStart{.tab = 3, .url = "https://a.test/f.bin", .destination = "/tmp/f.bin", .key = 1});
  }));
  ASSERT_EQ(ctx.current_instance, 0u);
  EXPECT_FALSE(library_of(ctx).downloads().any_download_in_progress()) << "the instance on screen has none";
  EXPECT_TRUE(download_in_progress_anywhere(ctx)) << "the parked instance's download counts";
}

TEST(ShellHosts, SelectingALocalModelSavesLaterAndTellsTheChrome) {
  BrowserContext ctx;
  ctx.inst->app_state.settings.explain_engine = app::ExplainEngine::Claude;
  ctx.inst->app_state.settings.local_auto = true;
  local_ai_of(ctx).select_local_model("quorvel-qwen:0.8b");
  EXPECT_EQ(ctx.inst->app_state.settings.local_model, "quorvel-qwen:0.8b");
  EXPECT_EQ(ctx.inst->app_state.settings.explain_engine, app::ExplainEngine::Local);
  EXPECT_FALSE(ctx.inst->app_state.settings.local_auto);
  EXPECT_TRUE(ctx.inst->state_save.pending());
  EXPECT_EQ(ctx.timers.size(), 1u) << "one deferred save armed";
  auto sent = queued(ctx);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["type"], "settings");
  EXPECT_EQ(sent[0]["settings"]["local_model"], "quorvel-qwen:0.8b");
}

TEST(ChromeQueue, PreWrittenMessagesKeepTheHiddenInstanceFilter) {
  BrowserContext ctx;
  add_parked_instance(ctx, 1);
  post_text_to_chrome(ctx, "bookmarks", R"({"type":"bookmarks","tree":null})");
  ASSERT_TRUE(switch_instance(ctx, 1));
  post_text_to_chrome(ctx, "bookmarks", R"({"type":"bookmarks","tree":1})");
  post_text_to_chrome(ctx, "continuity", R"({"type":"continuity"})");
  auto sent = queued(ctx);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["tree"], nullptr);
  EXPECT_EQ(sent[1]["type"], "continuity");
}

TEST(PerfPanel, TheSampleBecomesThePerfMessageWithTheTabs) {
  BrowserContext ctx;
  app::PerfSample sample;
  sample.processes.push_back({.name = "quorvel", .memory = 1000, .pid = 42, .cpu = 2.5f, .kind = app::ProcessKind::App});
  sample.memory = 1000;
  sample.total_memory = 8000;
  sample.cpus = 8;
  publish_perf_sample(ctx, sample);
  services(ctx).tabs.perf_tabs = [](BrowserContext&) { return base::json::array({{{"id", 3}}}); };
  publish_perf_sample(ctx, sample);
  auto sent = queued(ctx);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["type"], "perf");
  EXPECT_EQ(sent[0]["tabs"], base::json::array());
  EXPECT_EQ(sent[0]["processes"][0]["pid"], 42);
  EXPECT_EQ(sent[0]["processes"][0]["kind"], "app");
  EXPECT_EQ(sent[0]["cpus"], 8);
  EXPECT_EQ(sent[1]["tabs"][0]["id"], 3);
}

}  // namespace
}  // namespace quorvel::shell
