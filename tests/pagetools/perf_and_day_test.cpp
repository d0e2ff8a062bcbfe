// The performance panel's page half ("perf.rest", "perf.sample", the "perf" message) and the day's counters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pagetools/day_counts.h"
#include "pagetools/perf_report.h"
#include "fake_host.h"

namespace quorvel::pagetools {
namespace {

using test::FakeHost;

class Perf : public ::testing::Test {
 protected:
  void SetUp() override {
    host.add(1, "https://a.test/");
    host.add(2, "https://accounts.google.com/");  // sign-in: unmeasured
    host.add(3, "https://c.test/").view = false;   // resting: sleeping
    host.add(4, "https://d.test/");
    host.active = host.on_screen = 4;
  }
  FakeHost host;
  std::atomic<int> published{0};
  app::PerfSampler sampler{[this](app::PerfSample) {
    ++published;
    return true;
  }};
  PerfPages perf{host, sampler};
};

TEST_F(Perf, RestNeverRestsTheTabOnScreen) {
  ASSERT_TRUE(perf.handle_command({{"cmd", "perf.rest"}}));
  EXPECT_EQ(host.rested, (std::vector<TabId>{1, 2, 3}));
  EXPECT_EQ(host.toasts().back()["text"], "Resting inactive tabs where no work would be lost.");
  host.rested.clear();
  host.agent = true;
  perf.handle_command({{"cmd", "perf.rest"}});
  EXPECT_EQ(host.rested, (std::vector<TabId>{1, 2, 3})) << "an agent session's tabs are asked too";
  EXPECT_FALSE(perf.handle_command({{"cmd", "perf.other"}}));
  EXPECT_FALSE(perf.handle_command(base::json::object()));
}

TEST_F(Perf, SampleMeasuresTargetsAndPrunesClosedTabs) {
  perf.record_page_measurement(99, PageMeasurement{});  // a tab closed since
  ASSERT_TRUE(perf.handle_command({{"cmd", "perf.sample"}}));
  EXPECT_FALSE(perf.pages().contains(99));
  ASSERT_EQ(host.runs.size(), 2u) << "only tabs 1 and 4 are measured";
  EXPECT_EQ(host.runs[0].tab, 1u);
  EXPECT_EQ(host.runs[1].tab, 4u);
  host.answer(R"({"heap":null,"nodes":42,"busy":12.5,"hidden":true})");
  host.answer(R"({"heap":1024,"nodes":20000000,"busy":"x","hidden":false})");
  ASSERT_TRUE(perf.pages().contains(1));
  EXPECT_EQ(perf.pages().at(4).heap, 1024u);
  EXPECT_EQ(perf.pages().at(4).nodes, std::nullopt) << "beyond 10,000,000";

  app::PerfSample sample;
  sample.cpu = std::numeric_limits<float>::infinity();
  base::json report = perf.perf_report(sample);
  EXPECT_EQ(report["type"], "perf");
  EXPECT_EQ(report["coverage"], "full_tree");
  EXPECT_EQ(report["cpu"], nullptr);
  ASSERT_EQ(report["tabs"].size(), 4u);
  EXPECT_EQ(report["tabs"][0], base::json({{"id", 1}, {"status", "measured"}, {"heap", nullptr}, {"nodes", 42},
                                           {"busy", 12.5}, {"hidden", true}, {"pid", nullptr},
                                           {"memory", nullptr}, {"cpu", nullptr}}));
  EXPECT_EQ(report["tabs"][1], base::json({{"id", 2}, {"status", "unmeasured"}, {"heap", nullptr},
                                           {"nodes", nullptr}, {"busy", nullptr}, {"hidden", false},
                                           {"pid", nullptr}, {"memory", nullptr}, {"cpu", nullptr}}));
  EXPECT_EQ(report["tabs"][2]["status"], "sleeping");
  EXPECT_EQ(report["tabs"][2]["nodes"], nullptr);
  EXPECT_EQ(report["tabs"][3]["heap"], 1024);

  // A page whose script returns null loses its earlier measurement.
  perf.handle_command({{"cmd", "perf.sample"}});
  host.answer("null");
  EXPECT_FALSE(perf.pages().contains(1));
}

// WebKit's processes carry no role of their own: the pages that name their process make it a page's.
TEST(WebProcessClassification, Table) {
  base::json message = {
      {"processes",
       {{{"pid", 10}, {"kind", "app"}, {"name", "quorvel"}, {"memory", 100}, {"cpu", 1.0}},
        {{"pid", 20}, {"kind", "engine"}, {"name", "WebKitWebProcess"}, {"memory", 300}, {"cpu", 2.5}},
        {{"pid", 21}, {"kind", "engine"}, {"name", "WebKitWebProcess"}, {"memory", 200}, {"cpu", nullptr}},
        {{"pid", 30}, {"kind", "engine"}, {"name", "WebKitWebProcess"}, {"memory", 50}, {"cpu", 0.0}},
        {{"pid", 40}, {"kind", "engine"}, {"name", "WebKitNetworkProcess"}, {"memory", 40}, {"cpu", 0.0}}}},
      {"tabs",
       {{{"id", 1}, {"status", "measured"}},
        {{"id", 2}, {"status", "measured"}},
        {{"id", 3}, {"status", "measured"}},
        {{"id", 4}, {"status", "sleeping"}},
        {{"id", 5}, {"status", "measured"}}}}};
  // Tabs 1 and 2 share one process (a pop-up beside its opener), tab 3 has its own; tab 4 rests, though a
  // stale id is still known; tab 5's process is gone from the sample; a page naming the browser's own
  // process changes nothing; pid 30 is the chrome's.
  std::map<TabId, uint32_t> pids = {{1, 20}, {2, 20}, {3, 21}, {4, 21}, {5, 99}, {6, 10}};
  base::json out = classify_web_processes(message, pids, 30);
  std::vector<std::string> kinds;
  for (const auto& p : out["processes"]) kinds.push_back(p["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"app", "renderer", "renderer", "app", "engine"}));
  struct Row {
    TabId id;
    base::json pid, memory, cpu;
  };
  for (const Row& r : std::vector<Row>{{1, 20, 300, 2.5},
                                       {2, 20, 300, 2.5},
                                       {3, 21, 200, nullptr},
                                       {4, nullptr, nullptr, nullptr},
                                       {5, nullptr, nullptr, nullptr}}) {
    const auto& row = out["tabs"][r.id - 1];
    EXPECT_EQ(row["pid"], r.pid) << r.id;
    EXPECT_EQ(row["memory"], r.memory) << r.id;
    EXPECT_EQ(row["cpu"], r.cpu) << r.id;
  }
  // Without a chrome process known, the chrome's stays an engine process.
  EXPECT_EQ(classify_web_processes(message, {}, std::nullopt)["processes"][3]["kind"], "engine");
}

// A page names its process as its sandbox sees it; the sample knows each web process by the same name.
TEST(WebProcessClassification, PagesFindTheirProcessesByTheNameTheirSandboxGives) {
  app::PerfSample sample;
  auto web = [](uint32_t pid, uint64_t ns, uint32_t inner) {
    app::ProcessSample p;
    p.pid = pid;
    p.kind = app::ProcessKind::Engine;
    p.identity = platform::NamespacedPid{ns, inner};
    return p;
  };
  sample.processes = {web(500, 7001, 2), web(501, 7002, 2), web(502, 7003, 2)};
  app::ProcessSample network;
  network.pid = 503;
  sample.processes.push_back(network);
  // Every sandbox numbers its own processes alike: only the namespace tells two pid 2s apart.
  std::map<TabId, platform::NamespacedPid> pages = {{1, {7002, 2}}, {2, {7001, 2}}, {3, {7001, 3}}, {4, {9999, 2}}};
  EXPECT_EQ(page_host_pids(sample, pages), (std::map<TabId, uint32_t>{{1, 501}, {2, 500}}));
  EXPECT_EQ(host_pid_of(sample, platform::NamespacedPid{7003, 2}), 502u);
  EXPECT_EQ(host_pid_of(sample, std::nullopt), std::nullopt);
}

TEST(PerfSamplerSlot, QuickRequestsShareOneThreadAndAnEndedOneIsReplaced) {
  std::atomic<int> samples{0};
  std::atomic<bool> fail_next{false};
  app::PerfSampler sampler([&](app::PerfSample) {
    ++samples;
    return !fail_next.load();  // false: the loop is gone, the thread ends
  });
  sampler.request();
  sampler.request();
  for (int i = 0; i < 500 && samples.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int after_burst = samples.load();
  EXPECT_GE(after_burst, 1);
  EXPECT_LE(after_burst, 2) << "a burst is answered once or twice, never more";
  fail_next = true;
  sampler.request();
  for (int i = 0; i < 500 && samples.load() == after_burst; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  fail_next = false;
  int before = samples.load();
  sampler.request();  // the old thread has ended: a new one answers
  for (int i = 0; i < 500 && samples.load() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(samples.load(), before + 1);
}

TEST(PageMeasurementDecoding, Table) {
  EXPECT_FALSE(decode_page_measurement(""));
  EXPECT_FALSE(decode_page_measurement("null"));
  EXPECT_FALSE(decode_page_measurement("[1]"));
  auto m = decode_page_measurement(R"("{\"nodes\":3,\"busy\":101,\"heap\":68719476737}")");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->nodes, 3u);
  EXPECT_EQ(m->busy, std::nullopt);
  EXPECT_EQ(m->heap, std::nullopt);
  m = decode_page_measurement(R"({"heap":68719476736,"busy":100})");
  EXPECT_EQ(m->heap, 68719476736u);
  EXPECT_EQ(m->busy, 100.0);
}

TEST(DayCounts, DayBeginsAtLocalMidnight) {
  using namespace std::chrono;
  auto at = [](int hour, int minute) {
    return duration_cast<milliseconds>((sys_days{2026y / December / 16} + hours(hour) + minutes(minute)).time_since_epoch())
        .count();
  };
  // UTC+2: the new day starts at 22:00 UTC.
  EXPECT_EQ(local_day_number(at(21, 59), 120) + 1, local_day_number(at(22, 0), 120));
  // UTC-5: at 05:00 UTC.
  EXPECT_EQ(local_day_number(at(4, 59), -300) + 1, local_day_number(at(5, 0), -300));
  EXPECT_EQ(local_day_number(-5, 0), 0) << "a clock before 1970 counts as 0";
  EXPECT_EQ(local_day_number(0, -1), -1) << "rounded towards negative infinity";

  app::DayCounts today{.day = local_day_number(at(21, 0), 120), .read = 7, .hidden = 2, .warned = 1, .results_hidden = 3};
  CountedPage page{.load_gen = 5};
  EXPECT_TRUE(count_page_day(today, page, false, at(21, 59), 120));
  EXPECT_EQ(today.hidden, 3u);
  EXPECT_EQ(today.read, 7u);
  EXPECT_FALSE(count_page_day(today, page, false, at(21, 59), 120)) << "a page counts once";
  page.load_gen = 6;
  EXPECT_TRUE(count_page_day(today, page, true, at(22, 0), 120));
  EXPECT_EQ(today, (app::DayCounts{.day = local_day_number(at(22, 0), 120), .warned = 1}));
  CountedPage secret{.load_gen = 9, .is_private = true};
  EXPECT_FALSE(count_page_day(today, secret, false, at(22, 1), 120));
  EXPECT_EQ(today.hidden, 0u);
  EXPECT_EQ(secret.counted_page_sequence, 9u);
}

}  // namespace
}  // namespace quorvel::pagetools
