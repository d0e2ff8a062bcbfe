// The scan pool: page messages too large to decode on the main thread and the scan jobs of decoded
// snapshots go to two worker threads ("quorvel-scan-0" and "-1") without ever piling up. Each tab has at
// most one undecoded message and one waiting job, the newest replacing the older; a bounded channel of
// 16-byte tokens wakes the workers; when it is full the tab goes to an overflow list (at most 200 tabs)
// whose pages are asked for a fresh snapshot one second after a worker frees up. Every job carries the
// tab's scan ticket and every message the tab's page serial, so work for a page the tab has left is
// dropped. Workers post what they produce through the poster given at start; all tab state stays on the
// main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/pipeline/analyze_page.h"
#include "verdict/page_report.h"
#include "verdict/tab_registry.h"

namespace quorvel::verdict {

inline constexpr std::size_t kMaxInlineDecodeBytes = 65'535;  // decoded at once on the main thread
inline constexpr std::size_t kTokenChannelCapacity = 8;
inline constexpr std::size_t kMaxQueuedTabs = 200;
inline constexpr int kScanWorkerCount = 2;
inline constexpr std::chrono::milliseconds kQueueDrainWait{250};
inline constexpr std::chrono::milliseconds kRescanDelay{1000};
// After analysing a page of this much HTML and text the worker gives back the memory its parse left behind:
// the parse chunks it pooled beyond an ordinary page's, and the malloc arenas' free pages.
inline constexpr std::size_t kGiveBackAfterInputBytes = 262'144;

struct ScanJob {
  analysis::PageInput input;
  // The document of a frame from another site that covers most of the page, judged under its own address;
  // the page's report is the worse of the two.
  std::optional<analysis::PageInput> framed;
  uint64_t ticket = 0;
  bool sign_in = false;
};

// The overflow list: (tab, page serial), at most 200, one entry per tab, in order of arrival.
class ScanQueue {
 public:
  // An entry of the tab keeps its place and takes the new serial; else one is appended unless 200 are held.
  void push_latest(TabId tab, uint64_t serial);
  void drop_tab(TabId tab);
  std::optional<std::pair<TabId, uint64_t>> pop_front();
  bool empty() const { return entries_.empty(); }
  const std::deque<std::pair<TabId, uint64_t>>& entries() const { return entries_; }

 private:
  std::deque<std::pair<TabId, uint64_t>> entries_;
};

// What the workers post back to the main thread.
struct ScanResultEvent {
  std::shared_ptr<analysis::ProvenanceReport> report;
  TabId tab = 0;
  uint64_t ticket = 0;
};
struct ScanFailedEvent {
  TabId tab = 0;
  uint64_t ticket = 0;
};
struct MessageDecodedEvent {
  PageReport report;
  TabId tab = 0;
  uint64_t sequence = 0;
  uint64_t serial = 0;
  std::optional<uint64_t> page_key;
};
struct RescanLaterEvent {
  TabId tab = 0;
  uint64_t serial = 0;
};
using ScanEvent = std::variant<ScanResultEvent, ScanFailedEvent, MessageDecodedEvent, RescanLaterEvent>;
// Called on a worker thread; must only hand the event to the main loop.
using ScanPoster = std::function<void(ScanEvent)>;

// Stand-ins for tests; empty members use the real analysis and decoder.
struct ScanPoolHooks {
  analysis::PageAnalyzer analyzer;
  std::function<std::optional<PageReport>(std::string_view frame_url, std::string_view body)> decoder;
  // The thread starter; a failure to start is reported and the worker skipped.
  std::function<std::thread(std::string name, std::function<void()> body)> start_thread;
  // Called on the worker after a big page's job, once its result is posted and its input freed.
  std::function<void()> give_back_memory;
};

class ScanPool {
 public:
  // Starts the workers. Workers that cannot be started are named in one line on standard error each.
  static std::shared_ptr<ScanPool> start(ScanPoster post, ScanPoolHooks hooks = {}, int workers = kScanWorkerCount);
  ~ScanPool();  // closes the channel and waits for the workers to finish what they hold
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  int running_workers() const { return static_cast<int>(threads_.size()); }

  // ---- main thread ----
  enum class MessagePath { decoded_here, handed_over, replaced, queued, dropped };
  struct Submitted {
    MessagePath path = MessagePath::dropped;
    std::optional<PageReport> report;  // decoded_here only, when it decoded
    std::optional<uint64_t> page_key;
  };
  // One page message of a tab whose page has serial `serial`: up to 65,535 bytes decoded at once, up to
  // 4,000,000 handed to a worker (the newest body of a tab replaces its older one), more dropped.
  Submitted submit_page_message(TabId tab, uint64_t serial, std::string_view frame_url, std::string body);
  // False when the channel was full: the tab is queued for a later rescan, the job dropped; the caller
  // then forgets the page key it remembered for this snapshot.
  bool submit_scan_job(TabId tab, ScanJob job, uint64_t serial);
  // Everything held for a removed tab.
  void forget_scan_tab(TabId tab);
  // Whether `sequence` is still the tab's newest handed-over message.
  bool is_latest_message(TabId tab, uint64_t sequence) const;

  // For inspection.
  std::vector<std::pair<TabId, uint64_t>> queued_tabs() const;
  std::size_t tokens_in_channel() const;

 private:
  struct Token {
    enum Kind : uint8_t { page_message = 0, scan_job = 1 } kind;
    TabId tab;
  };
  struct PendingMessage {
    std::string frame_url;
    std::string body;
    uint64_t serial = 0;
    uint64_t sequence = 0;
  };

  ScanPool(ScanPoster post, ScanPoolHooks hooks);
  bool try_send(Token token);
  // A token, or none after `wait` (none: wait without limit); `closed` set once the channel is closed.
  std::optional<Token> recv(std::optional<std::chrono::milliseconds> wait, bool& closed);
  void run_worker();
  void handle_token(const Token& token);
  // `input_bytes`: the size of the HTML and text the job held, set once it is taken (0 when none was).
  void run_job(TabId tab, std::size_t& input_bytes);
  void decode_message(TabId tab);

  ScanPoster post_;
  ScanPoolHooks hooks_;
  std::vector<std::thread> threads_;

  mutable std::mutex channel_mu_;
  std::condition_variable channel_cv_;
  std::deque<Token> channel_;
  bool closed_ = false;

  mutable std::mutex jobs_mu_;
  std::unordered_map<TabId, ScanJob> jobs_;
  mutable std::mutex tickets_mu_;
  std::unordered_map<TabId, uint64_t> tickets_;
  mutable std::mutex queue_mu_;
  ScanQueue queue_;
  mutable std::mutex messages_mu_;
  std::unordered_map<TabId, PendingMessage> messages_;
  std::unordered_map<TabId, uint64_t> latest_sequence_;
  uint64_t sequence_counter_ = 0;
};

}  // namespace quorvel::verdict
