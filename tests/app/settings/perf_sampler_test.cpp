/*
 * Runs the process sampler first on hand-built process tables, then on the real system. The table
 * tests put entries in a map and check how a process is classified, which pids a tree walk reaches
 * and how memory and CPU add up. The fork test reads the live table, and the thread tests drive a
 * channel and a handle whose callbacks share results with the test thread under a mutex. The last
 * tests cover the JSON message and the reading of namespaced pids, where a bad or missing number
 * must give no value.
 */
#include "app/perf_sampler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "base/channel.h"
#include "base/thread.h"

namespace quorvel::app {
namespace {

using platform::ProcessEntry;
using platform::ProcessTable;

// The pid is both the map key and a field of the entry, so the two can't differ; adding a pid
// twice replaces the first entry. The cpu value is a percentage of one CPU and may exceed 100.
void add(ProcessTable& t, uint32_t pid, std::optional<uint32_t> parent, std::string name, uint64_t memory,
         float cpu = 0, std::vector<std::string> args = {}) {
  t[pid] = ProcessEntry{pid, parent, std::move(name), std::move(args), memory, cpu};
}

TEST(PerfSampler, KindsByNameAndFirstTypeArgument) {
  ProcessTable t;
  add(t, 10, 1, "WebKitBrowser", 1);  // our own process
  struct Case {
    std::string name;
    std::vector<std::string> args;
    ProcessKind kind;
  };
  // The type argument must match in full: gpu-process and renderer count, while gpu and renderers
  // fall back to Utility. The first --type= argument decides, so network followed by renderer is
  // not a Renderer. A bare --type without a value is no type at all, and bwrap stays a Helper
  // whatever its arguments say.
  std::vector<Case> cases = {
      {"WebKitGPU", {"x", "--type=gpu-process"}, ProcessKind::Gpu},
      {"webkitwebproce", {"x", "--type=renderer"}, ProcessKind::Renderer},
      {"WebKitNet", {"--type=gpu"}, ProcessKind::Utility},
      {"WebKitNet", {"--type=renderers"}, ProcessKind::Utility},
      {"WebKitNet", {"--type=network", "--type=renderer"}, ProcessKind::Utility},
      {"WebKitWebProcess", {"WebKitWebProcess", "7", "9"}, ProcessKind::Engine},
      {"MyWebView", {"--type"}, ProcessKind::Engine},
      {"bwrap", {"--type=renderer"}, ProcessKind::Helper},
  };
  uint32_t pid = 100;
  // Pids run from 100 in list order under parent 10. The checking loop below restarts at 100 and
  // relies on the same numbering.
  for (const auto& c : cases) add(t, pid++, 10, c.name, 1, 0, c.args);
  // Being the root pid outweighs the name: entry 10 has a WebKit-like name and is still the App.
  EXPECT_EQ(describe_process(t, 10, 10, 1)->kind, ProcessKind::App);
  pid = 100;
  for (const auto& c : cases) {
    auto s = describe_process(t, pid++, 10, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, c.kind) << c.name << " " << (c.args.empty() ? "" : c.args.back());
  }
  EXPECT_FALSE(describe_process(t, 999, 10, 1)) << "a vanished pid yields nothing";
}

TEST(PerfSampler, TreeWalkOrderCpuAndTotals) {
  ProcessTable t;
  add(t, 10, 1, "quorvel", 500, 50);
  add(t, 20, 10, "child", 300, 250);
  add(t, 21, 10, "twin", 300, 10);
  add(t, 30, 20, "grandchild", 100, 0);
  add(t, 40, 40, "self-parent", 100);   // names itself as its parent
  add(t, 50, 1, "WebKitOther", 9000);   // outside the tree
  add(t, 60, 30, "cycle-a", 1);         // 60 <-> 30 would not loop: 30's parent is 20
  add(t, 31, 1, "init-child", 1);
  // The walk goes level by level: 10, then its children 20 and 21, then 30 under 20, then 60 under
  // 30. A depth-first walk would have put 30 and 60 before 21. Pids 31, 40 and 50 have no chain of
  // parents leading to 10.
  auto walk = process_tree(t, 10);
  EXPECT_EQ(walk, (std::vector<uint32_t>{10, 20, 21, 30, 60}));

  // CPU shares are divided by the 4 CPUs: 50 becomes 12.5, 250 becomes 62.5 and 10 becomes 2.5,
  // which sum to 77.5. Process 20 is at index 1 because its 300 bytes tie with process 21 and the
  // lower pid goes first.
  auto s = sample_process_tree(t, 10, 4, 16000);
  std::vector<uint32_t> order;
  for (const auto& p : s.processes) order.push_back(p.pid);
  EXPECT_EQ(order, (std::vector<uint32_t>{10, 20, 21, 30, 60})) << "memory descending, equal memory by pid";
  EXPECT_FLOAT_EQ(s.processes[1].cpu, 62.5f) << "250% of one CPU on 4 CPUs";
  EXPECT_EQ(s.memory, 500u + 300 + 300 + 100 + 1);
  EXPECT_EQ(s.total_memory, 16000u);
  EXPECT_EQ(s.cpus, 4u);
  EXPECT_FLOAT_EQ(s.cpu, 12.5f + 62.5f + 2.5f);

  // With one CPU nothing is divided, so 250 is cut to 100 for the process, and the sum over the
  // tree is cut to 100 as well.
  auto one_cpu = sample_process_tree(t, 10, 1, 0);
  EXPECT_FLOAT_EQ(one_cpu.processes[1].cpu, 100.0f) << "capped at 100";
  EXPECT_FLOAT_EQ(one_cpu.cpu, 100.0f) << "the total is capped too";
}

TEST(PerfSampler, CyclesInTheTableEnd) {
  ProcessTable t;
  add(t, 1, 2, "a", 1);
  add(t, 2, 1, "b", 1);
  // Each process names the other as its parent, so the walk ends only if it skips pids it has
  // already visited.
  EXPECT_EQ(process_tree(t, 1), (std::vector<uint32_t>{1, 2}));
}

TEST(PerfSampler, InvalidNameBytesAreReplaced) {
  ProcessTable t;
  add(t, 5, std::nullopt, std::string("bad\xFFname"), 1);
  // The byte FF can't occur in UTF-8; it becomes U+FFFD, which is the three bytes EF BF BD, and
  // the text around it is kept.
  EXPECT_EQ(describe_process(t, 5, 5, 1)->name, "bad\xEF\xBF\xBDname");
}

// The real /proc table: a child and a grandchild of this test process are found, an unrelated process
// (our parent) is not.
TEST(PerfSampler, RealChildProcessTree) {
  // Both descendants report through this pipe, so the table is read only once they exist.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) {
      close(ready[0]);
      (void)!write(ready[1], "g", 1);
      // The process has to stay alive to be found in the table; it sleeps here until the SIGKILL
      // below.
      pause();
      _exit(0);
    }
    (void)!write(ready[1], "c", 1);
    pause();
    _exit(0);
  }
  // With the parent's write end closed, the reads below return 0 if both descendants die early,
  // instead of blocking forever.
  close(ready[1]);
  char buf[2];
  // One byte comes from each descendant. They may arrive in either order, so the values are not
  // compared.
  ASSERT_EQ(read(ready[0], buf, 1), 1);
  ASSERT_EQ(read(ready[0], buf + 1, 1), 1);
  close(ready[0]);

  platform::ProcessInfo info;
  info.refresh();
  uint32_t own = static_cast<uint32_t>(getpid());
  // Arguments are loaded for the listed pids after the refresh, here for this process alone.
  info.load_args({own});
  const auto& table = info.processes();
  ASSERT_TRUE(table.contains(own));
  EXPECT_GT(table.at(own).memory, 0u);
  EXPECT_FALSE(table.at(own).args.empty());
  auto walk = process_tree(table, own);
  EXPECT_NE(std::find(walk.begin(), walk.end(), static_cast<uint32_t>(child)), walk.end());
  EXPECT_EQ(walk.size(), 3u) << "this process, its child and its grandchild";
  EXPECT_EQ(std::find(walk.begin(), walk.end(), static_cast<uint32_t>(getppid())), walk.end());

  // Killing the child orphans the grandchild; kill both through the walk.
  for (uint32_t pid : walk) {
    // The walk starts with this process itself, which must be skipped or the test would kill its
    // own runner.
    if (pid != own) kill(static_cast<pid_t>(pid), SIGKILL);
  }
  // Only a direct child can be waited for; the orphaned grandchild is reaped by whichever process
  // adopts it.
  waitpid(child, nullptr, 0);
}

TEST(PerfSampler, BurstOfRequestsGivesOneSampleAndClosingEndsTheThread) {
  auto [tx, rx] = base::make_channel<PerfRequest>();
  // The five requests are queued before the thread exists, so it finds them all waiting and
  // answers them with one sample.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.send(PerfRequest{}));
  std::vector<PerfSample> samples;
  std::mutex mu;
  std::thread t = start_perf_sampler(std::move(rx), [&](PerfSample s) {
    std::lock_guard lock(mu);
    samples.push_back(std::move(s));
    return false;  // the loop is gone: the sample is dropped and the thread goes on
  });
  // Dropping the last sender closes the channel. Without this the join below would wait forever.
  // After the join the samples can be read without the lock.
  tx = base::Sender<PerfRequest>();  // the main thread's sender goes away: the thread ends
  t.join();
  ASSERT_EQ(samples.size(), 1u);
  const auto& s = samples[0];
  ASSERT_FALSE(s.processes.empty());
  auto own = std::find_if(s.processes.begin(), s.processes.end(),
                          [](const ProcessSample& p) { return p.pid == static_cast<uint32_t>(getpid()); });
  ASSERT_NE(own, s.processes.end());
  EXPECT_EQ(own->kind, ProcessKind::App);
  EXPECT_GT(s.total_memory, 0u);
  EXPECT_GE(s.cpus, 1u);
}

// The main thread's handle starts the thread on demand and starts a new one after the old one failed.
TEST(PerfSampler, HandleRestartsAnEndedThread) {
  std::mutex mu;
  std::condition_variable cv;
  int published = 0;
  bool fail_next = true;
  // The callback captures these variables by reference; they are declared outside the block so
  // that they outlive the sampler.
  std::vector<std::string> threads;
  {
    PerfSampler sampler([&](PerfSample) {
      std::unique_lock lock(mu);
      threads.push_back(base::current_thread_name());
      ++published;
      cv.notify_all();
      // The first call throws after it has counted and notified, so the test sees the sample
      // although the thread then fails.
      if (fail_next) {
        fail_next = false;
        throw std::runtime_error("sampler failure");
      }
      return true;
    });
    // The predicate is checked before waiting, so a sample published earlier still counts. After
    // ten seconds the result is false and the test fails instead of hanging.
    auto wait_for = [&](int n) {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, std::chrono::seconds(10), [&] { return published >= n; });
    };
    // Capturing starts before the first request because the failing thread may write its message
    // at any moment after it.
    testing::internal::CaptureStderr();
    sampler.request();
    ASSERT_TRUE(wait_for(1));
    // The failed thread ends; a request sent meanwhile may be lost with it, the next one restarts.
    for (int i = 0; i < 200 && published < 2; ++i) {
      sampler.request();
      std::unique_lock lock(mu);
      // Up to 200 rounds of 50 ms give the restart about ten seconds.
      cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return published >= 2; });
    }
    ASSERT_TRUE(wait_for(2));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the perf sampler stopped: sampler failure"),
              std::string::npos);
  }
  EXPECT_EQ(threads.front(), "perf");
}

TEST(PerfSampler, MessageJson) {
  PerfSample s;
  s.processes.push_back(ProcessSample{"quorvel", 10, 7, 1.5f, ProcessKind::App});
  // JSON has no NaN, so this CPU value must come out as null. The other value, 1.5, is exact in a
  // float and compares equal to the parsed number.
  s.processes.push_back(ProcessSample{"WebKitWebProcess", 5, 8, std::nanf(""), ProcessKind::Engine});
  s.memory = 15;
  s.cpu = 1.5f;
  s.total_memory = 100;
  s.cpus = 2;
  auto j = perf_sample_json(s);
  EXPECT_EQ(j, base::json::parse(R"({"processes": [
      {"pid": 7, "kind": "app", "name": "quorvel", "memory": 10, "cpu": 1.5},
      {"pid": 8, "kind": "engine", "name": "WebKitWebProcess", "memory": 5, "cpu": null}],
    "memory": 15, "cpu": 1.5, "total_memory": 100, "cpus": 2})"));
}

}  // namespace
}  // namespace quorvel::app

namespace quorvel::platform {
namespace {

// The line lists pids from the outermost namespace to the innermost, so 5252 and 2 give 2. A
// missing final newline is fine. One field that isn't a number voids the line even after a good
// 12, and so do zero and a value that doesn't fit 32 bits.
TEST(NamespacedPid, TheInnermostPidOfTheStatusLine) {
  struct Case {
    const char* status;
    std::optional<uint32_t> pid;
  } cases[] = {
      {"Name:\tWebKitWebProces\nNSpid:\t5252\t2\nNSpgid:\t1\n", 2},
      {"NSpid:\t77\n", 77},
      {"NSpid:\t900 14 3", 3},
      {"Name:\tx\n", std::nullopt},
      {"NSpid:\t", std::nullopt},
      {"NSpid:\t12\tx\n", std::nullopt},
      {"NSpid:\t0\n", std::nullopt},
      {"NSpid:\t99999999999\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(innermost_ns_pid(c.status), c.pid) << c.status;
}

TEST(NamespacedPid, AProcessSeenFromOutsideIsWhoItSaysItIs) {
  auto inside = own_namespaced_pid();
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->pid, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(namespaced_pid(static_cast<uint32_t>(::getpid())), inside);
  // No Linux process can have a pid this high, so the lookup finds nothing.
  EXPECT_EQ(namespaced_pid(UINT32_MAX), std::nullopt);
}

}  // namespace
}  // namespace quorvel::platform
