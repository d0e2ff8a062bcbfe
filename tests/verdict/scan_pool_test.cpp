// The scan pool with real worker threads: the analysis and decoder are stand-ins that can hold a worker
// busy, so the channel and the overflow list can be filled on purpose.
#include "verdict/scan_pool.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <map>
#include <condition_variable>
#include <mutex>

#include "base/thread.h"

namespace quorvel::verdict {
namespace {

using namespace std::chrono_literals;

// Collects posted events; waits for them.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ScanEvent> events;
  ScanPoster poster() {
    return [this](ScanEvent e) {
      std::lock_guard lock(mu);
      events.push_back(std::move(e));
      cv.notify_all();
    };
  }
  template <typename T>
  std::vector<T> all() {
    std::lock_guard lock(mu);
    std::vector<T> out;
    for (auto& e : events)
      if (auto* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
  }
  // Counted under the lock the poster notifies under, so an event that arrives between a check and the
  // wait is not missed.
  template <typename T>
  bool wait_for(std::size_t n, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, bound, [&] {
      std::size_t count = 0;
      for (auto& e : events) count += std::holds_alternative<T>(e) ? 1 : 0;
      return count >= n;
    });
  }
};

// A gate the stand-in analysis waits at until opened; counts who is waiting.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void pass() {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  bool wait_waiting(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

ScanJob job(std::string url, uint64_t ticket) {
  ScanJob j;
  j.input.url = std::move(url);
  j.ticket = ticket;
  return j;
}

// Reports every page by its address, and throws on any whose address holds "boom".
analysis::PageAnalyzer throws_on_boom() {
  return [](const analysis::PageInput& in, const analysis::ModelBundle*) -> analysis::ProvenanceReport {
    if (in.url.find("boom") != std::string::npos) throw std::runtime_error("broken page");
    analysis::ProvenanceReport r;
    r.url = in.url;
    return r;
  };
}

analysis::PageAnalyzer gated(Gate& gate, std::vector<std::string>* names = nullptr, std::mutex* mu = nullptr) {
  return [&gate, names, mu](const analysis::PageInput& in, const analysis::ModelBundle*) {
    if (names) {
      std::lock_guard lock(*mu);
      names->push_back(base::current_thread_name());
    }
    if (in.url.find("/hold") != std::string::npos) gate.pass();
    analysis::ProvenanceReport r;
    r.url = in.url;
    return r;
  };
}

// Both workers held inside an analysis of tabs 1 and 2.
void occupy_both(ScanPool& pool, Gate& gate) {
  ASSERT_TRUE(pool.submit_scan_job(1, job("https://a.example/hold", 11), 1));
  ASSERT_TRUE(pool.submit_scan_job(2, job("https://b.example/hold", 12), 1));
  ASSERT_TRUE(gate.wait_waiting(2));
}

std::string snapshot_body(std::size_t size, std::string_view tag) {
  // Padded by a member the decoder ignores, so any size up to the limit decodes.
  std::string head = R"({"kind":"snapshot","url":"https://example.com/","text":")" + std::string(tag) +
                     R"(","html":"<p>","pad":")";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'h') + tail;
}

TEST(ScanQueue, OverflowListKeepsPlacesAndStopsAt200) {
  ScanQueue q;
  for (TabId t = 1; t <= 200; ++t) q.push_latest(t, 1);
  q.push_latest(201, 1);
  EXPECT_EQ(q.entries().size(), 200u);
  EXPECT_EQ(q.entries().back().first, 200u);
  q.push_latest(5, 9);  // updates in place
  EXPECT_EQ(q.entries()[4], (std::pair<TabId, uint64_t>{5, 9}));
  q.drop_tab(5);
  q.push_latest(201, 2);  // room again
  EXPECT_EQ(q.entries().size(), 200u);
  EXPECT_EQ(q.entries().back(), (std::pair<TabId, uint64_t>{201, 2}));
  EXPECT_EQ(q.pop_front(), (std::pair<TabId, uint64_t>{1, 1}));
}

TEST(ScanPool, BodySizesChooseThePath) {
  Inbox inbox;
  std::atomic<int> decoded_on_worker{0};
  ScanPoolHooks hooks;
  auto pool = ScanPool::start(inbox.poster(), std::move(hooks));
  const std::string frame = "https://example.com/";
  auto small = pool->submit_page_message(1, 1, frame, snapshot_body(65'535, "s"));
  EXPECT_EQ(small.path, ScanPool::MessagePath::decoded_here);
  ASSERT_TRUE(small.report);
  EXPECT_TRUE(small.page_key);
  EXPECT_EQ(pool->submit_page_message(1, 1, frame, snapshot_body(65'536, "m")).path, ScanPool::MessagePath::handed_over);
  EXPECT_EQ(pool->submit_page_message(2, 1, frame, snapshot_body(4'000'000, "l")).path, ScanPool::MessagePath::handed_over);
  EXPECT_EQ(pool->submit_page_message(3, 1, frame, snapshot_body(4'000'001, "x")).path, ScanPool::MessagePath::dropped);
  ASSERT_TRUE(inbox.wait_for<MessageDecodedEvent>(2));
  auto decoded = inbox.all<MessageDecodedEvent>();
  ASSERT_EQ(decoded.size(), 2u);
  for (const auto& d : decoded) {
    EXPECT_TRUE(pool->is_latest_message(d.tab, d.sequence));
    EXPECT_TRUE(d.page_key);
    EXPECT_NE(d.tab, 3u);
  }
}

TEST(ScanPool, NewestBodyOfATabWinsWithOneToken) {
  Inbox inbox;
  Gate gate;
  std::vector<std::string> seen_texts;
  std::mutex seen_mu;
  ScanPoolHooks hooks;
  hooks.analyzer = gated(gate);
  hooks.decoder = [&](std::string_view frame, std::string_view body) {
    auto r = handle_page_report(frame, body);
    std::lock_guard lock(seen_mu);
    if (r) seen_texts.push_back(std::get<PageSnapshot>(*r).text);
    return r;
  };
  auto pool = ScanPool::start(inbox.poster(), std::move(hooks));
  occupy_both(*pool, gate);
  EXPECT_EQ(pool->submit_page_message(3, 4, "https://example.com/", snapshot_body(70'000, "first")).path,
            ScanPool::MessagePath::handed_over);
  EXPECT_EQ(pool->submit_page_message(3, 4, "https://example.com/", snapshot_body(70'000, "second")).path,
            ScanPool::MessagePath::replaced);
  EXPECT_EQ(pool->tokens_in_channel(), 1u);
  gate.release();
  ASSERT_TRUE(inbox.wait_for<MessageDecodedEvent>(1));
  ASSERT_TRUE(inbox.wait_for<ScanResultEvent>(2));
  std::this_thread::sleep_for(100ms);
  auto decoded = inbox.all<MessageDecodedEvent>();
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].serial, 4u);
  EXPECT_TRUE(pool->is_latest_message(3, decoded[0].sequence));
  std::lock_guard lock(seen_mu);
  EXPECT_EQ(seen_texts, std::vector<std::string>{"second"});
}

TEST(ScanPool, FullChannelQueuesTheTabAndAWorkerAsksForItLater) {
  Inbox inbox;
  Gate gate;
  ScanPoolHooks hooks;
  hooks.analyzer = gated(gate);
  auto pool = ScanPool::start(inbox.poster(), std::move(hooks));
  occupy_both(*pool, gate);
  for (TabId t = 10; t < 18; ++t) ASSERT_TRUE(pool->submit_scan_job(t, job("https://t.example/", 100 + t), 1));
  EXPECT_EQ(pool->tokens_in_channel(), 8u);
  // A ninth tab: no room; its job is dropped and the tab queued with its serial.
  EXPECT_FALSE(pool->submit_scan_job(30, job("https://late.example/", 300), 7));
  EXPECT_EQ(pool->submit_page_message(31, 8, "https://example.com/", snapshot_body(70'000, "q")).path,
            ScanPool::MessagePath::queued);
  EXPECT_EQ(pool->queued_tabs(), (std::vector<std::pair<TabId, uint64_t>>{{30, 7}, {31, 8}}));
  // A new job of a queued tab that fits takes it off the list.
  gate.release();
  ASSERT_TRUE(inbox.wait_for<RescanLaterEvent>(2));
  // Two workers each take one queued tab: the two reports may arrive in either order.
  auto later = inbox.all<RescanLaterEvent>();
  std::sort(later.begin(), later.end(), [](const auto& a, const auto& b) { return a.tab < b.tab; });
  EXPECT_EQ(later[0].tab, 30u);
  EXPECT_EQ(later[0].serial, 7u);
  EXPECT_EQ(later[1].tab, 31u);
  ASSERT_TRUE(inbox.wait_for<ScanResultEvent>(10));
  for (const auto& r : inbox.all<ScanResultEvent>()) EXPECT_NE(r.tab, 30u);
  EXPECT_TRUE(pool->queued_tabs().empty());
}

TEST(ScanPool, JobOfAClosedTabIsDroppedAndANewerJobReplacesTheOlder) {
  Inbox inbox;
  Gate gate;
  ScanPoolHooks hooks;
  hooks.analyzer = gated(gate);
  auto pool = ScanPool::start(inbox.poster(), std::move(hooks));
  occupy_both(*pool, gate);
  ASSERT_TRUE(pool->submit_scan_job(3, job("https://closed.example/", 31), 1));
  pool->forget_scan_tab(3);
  ASSERT_TRUE(pool->submit_scan_job(4, job("https://old.example/", 41), 1));
  ASSERT_TRUE(pool->submit_scan_job(4, job("https://new.example/", 42), 1));
  EXPECT_EQ(pool->tokens_in_channel(), 2u);  // the second job of tab 4 rides the first one's token
  gate.release();
  ASSERT_TRUE(inbox.wait_for<ScanResultEvent>(3));
  std::this_thread::sleep_for(100ms);
  auto results = inbox.all<ScanResultEvent>();
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) {
    EXPECT_NE(r.tab, 3u);
    if (r.tab == 4) {
      EXPECT_EQ(r.ticket, 42u);
      EXPECT_EQ(r.report->url, "https://new.example/");
    }
  }
}

TEST(ScanPool, PanicsCostOnlyThatPage) {
  Inbox inbox;
  ScanPoolHooks hooks;
  hooks.analyzer = throws_on_boom();
  hooks.decoder = [](std::string_view frame, std::string_view body) -> std::optional<PageReport> {
    if (body.find("crash") != std::string_view::npos) throw std::runtime_error("bad body");
    return handle_page_report(frame, body);
  };
  // One worker, so the tokens are taken in order and every line is written before the last result.
  auto pool = ScanPool::start(inbox.poster(), std::move(hooks), 1);
  testing::internal::CaptureStderr();
  ScanJob boom = job("https://boom.example/x", 5);
  boom.sign_in = true;
  ASSERT_TRUE(pool->submit_scan_job(1, std::move(boom), 1));
  ASSERT_TRUE(inbox.wait_for<ScanFailedEvent>(1));
  pool->submit_page_message(2, 1, "https://example.com/", snapshot_body(70'000, "crash"));
  ScanJob fine = job("https://fine.example/", 6);
  fine.sign_in = true;
  ASSERT_TRUE(pool->submit_scan_job(3, std::move(fine), 1));
  ASSERT_TRUE(inbox.wait_for<ScanResultEvent>(1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("detector panicked on https://boom.example/x\n"), std::string::npos) << err;
  EXPECT_NE(err.find("content parse panicked; message dropped\n"), std::string::npos) << err;
  auto failed = inbox.all<ScanFailedEvent>();
  EXPECT_EQ(failed[0].tab, 1u);
  EXPECT_EQ(failed[0].ticket, 5u);
  EXPECT_TRUE(inbox.all<MessageDecodedEvent>().empty());
  EXPECT_TRUE(inbox.all<ScanResultEvent>()[0].report->sign_in);  // the worker sets it from the job
}

// A page with a frame of another site over most of its view: each is analysed under its own address, and the
// report graver for impersonation is the page's, marked as the frame's; a frame that is only more AI-built
// leaves the page its own report; a frame that cannot be analysed costs the page's result.
TEST(ScanPool, ACoveringFramesGraverReportIsThePages) {
  Inbox inbox;
  ScanPoolHooks hooks;
  hooks.analyzer = [](const analysis::PageInput& in, const analysis::ModelBundle*) -> analysis::ProvenanceReport {
    if (in.url.find("boom") != std::string::npos) throw std::runtime_error("broken frame");
    analysis::ProvenanceReport r;
    r.url = in.url;
    r.spoof.warn = in.html.find("brand form") != std::string::npos;
    if (in.html.find("builder's app") != std::string::npos) {
      r.verdict = analysis::Verdict::likely_ai;
      r.score = 75;
      r.slop.level = 2;
    }
    return r;
  };
  auto pool = ScanPool::start(inbox.poster(), std::move(hooks), 1);
  auto framed = [](std::string page_html, std::string frame_url, std::string frame_html, uint64_t ticket) {
    ScanJob j = job("https://top.example/", ticket);
    j.input.html = std::move(page_html);
    j.framed = analysis::PageInput{std::move(frame_url), std::move(frame_html)};
    j.sign_in = true;
    return j;
  };
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pool->submit_scan_job(1, framed("<iframe>", "https://login.free-host.example/", "brand form", 1), 1));
  ASSERT_TRUE(pool->submit_scan_job(2, framed("<iframe>", "https://video.example/embed", "a video", 2), 1));
  ASSERT_TRUE(pool->submit_scan_job(3, framed("brand form", "https://video.example/embed", "a video", 3), 1));
  ASSERT_TRUE(pool->submit_scan_job(4, framed("<iframe>", "https://boom.example/", "brand form", 4), 1));
  ASSERT_TRUE(pool->submit_scan_job(5, framed("<iframe>", "https://cafe-booking.lovable.app/", "builder's app", 5), 1));
  ASSERT_TRUE(inbox.wait_for<ScanResultEvent>(4));
  ASSERT_TRUE(inbox.wait_for<ScanFailedEvent>(1));
  testing::internal::GetCapturedStderr();
  std::map<TabId, std::shared_ptr<analysis::ProvenanceReport>> by_tab;
  for (const auto& r : inbox.all<ScanResultEvent>()) by_tab[r.tab] = r.report;
  EXPECT_EQ(by_tab[1]->url, "https://login.free-host.example/");
  EXPECT_TRUE(by_tab[1]->framed);
  EXPECT_TRUE(by_tab[1]->spoof.warn);
  EXPECT_TRUE(by_tab[1]->sign_in);  // the job's, whoever's report it is
  for (TabId clean_frame : {2u, 3u, 5u}) {
    EXPECT_EQ(by_tab[clean_frame]->url, "https://top.example/");
    EXPECT_FALSE(by_tab[clean_frame]->framed);
  }
  EXPECT_TRUE(by_tab[3]->spoof.warn);
  EXPECT_EQ(inbox.all<ScanFailedEvent>()[0].tab, 4u);
}

TEST(ScanPool, WorkersAreNamedAndOneThatCannotStartIsReported) {
  Inbox inbox;
  Gate gate;
  std::vector<std::string> names;
  std::mutex names_mu;
  {
    ScanPoolHooks hooks;
    hooks.analyzer = gated(gate, &names, &names_mu);
    auto pool = ScanPool::start(inbox.poster(), std::move(hooks));
    EXPECT_EQ(pool->running_workers(), 2);
    occupy_both(*pool, gate);
    gate.release();
    ASSERT_TRUE(inbox.wait_for<ScanResultEvent>(2));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"quorvel-scan-0", "quorvel-scan-1"}));

  ScanPoolHooks failing;
  failing.start_thread = [](std::string name, std::function<void()> body) -> std::thread {
    if (name == "quorvel-scan-1") throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return base::spawn_named_thread(std::move(name), std::move(body));
  };
  testing::internal::CaptureStderr();
  auto pool = ScanPool::start(inbox.poster(), std::move(failing));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(pool->running_workers(), 1);
  EXPECT_EQ(err.rfind("could not start scan worker quorvel-scan-1: ", 0), 0u) << err;

  ScanPoolHooks none;
  none.start_thread = [](std::string, std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  testing::internal::CaptureStderr();
  auto empty = ScanPool::start(inbox.poster(), std::move(none));
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no scan worker is running; pages will not get verdicts"), std::string::npos) << err;
  // With no worker a job is not accepted: the tab is queued instead of waiting forever.
  EXPECT_FALSE(empty->submit_scan_job(1, job("https://x.example/", 1), 3));
}

// A big page's parsed tree is freed on the worker that built it; the worker then gives the free memory back,
// after the verdict is on its way. Small pages, and pages left before their job ran, cost no such call.
TEST(ScanPool, ABigPagesJobGivesItsFreedMemoryBack) {
  Inbox inbox;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::size_t> results_posted_at_give_back;
  ScanPoolHooks hooks;
  hooks.analyzer = throws_on_boom();
  hooks.give_back_memory = [&] {
    std::size_t posted = inbox.all<ScanResultEvent>().size();
    std::lock_guard lock(mu);
    results_posted_at_give_back.push_back(posted);
    cv.notify_all();
  };
  auto wait_give_backs = [&](std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return results_posted_at_give_back.size() >= n; });
  };
  auto sized = [](std::string url, uint64_t ticket, std::size_t html, std::optional<std::size_t> text) {
    ScanJob j = job(std::move(url), ticket);
    j.input.html.assign(html, 'h');
    if (text) j.input.text = std::string(*text, 't');
    return j;
  };
  // One worker, so the jobs run in the order given.
  auto pool = ScanPool::start(inbox.poster(), std::move(hooks), 1);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pool->submit_scan_job(1, sized("https://small.example/", 1, kGiveBackAfterInputBytes - 11, 10), 1));
  ASSERT_TRUE(pool->submit_scan_job(2, sized("https://big.example/", 2, kGiveBackAfterInputBytes - 10, 10), 1));
  ASSERT_TRUE(wait_give_backs(1));
  {
    std::lock_guard lock(mu);
    // Called once, for the big page only, and after both results were posted.
    EXPECT_EQ(results_posted_at_give_back, std::vector<std::size_t>{2});
  }
  ASSERT_TRUE(pool->submit_scan_job(3, sized("https://boom.example/", 3, 0, kGiveBackAfterInputBytes), 1));
  ASSERT_TRUE(inbox.wait_for<ScanFailedEvent>(1));
  ASSERT_TRUE(wait_give_backs(2));
  ASSERT_TRUE(pool->submit_scan_job(4, sized("https://html-only.example/", 4, kGiveBackAfterInputBytes, std::nullopt), 1));
  ASSERT_TRUE(inbox.wait_for<ScanResultEvent>(3));
  ASSERT_TRUE(wait_give_backs(3));
  (void)testing::internal::GetCapturedStderr();
  std::lock_guard lock(mu);
  EXPECT_EQ(results_posted_at_give_back, (std::vector<std::size_t>{2, 2, 3}));
}

}  // namespace
}  // namespace quorvel::verdict
