#include "agent/settle.h"

#include <algorithm>
#include <chrono>

#include "app/once_values.h"
#include "base/time.h"

namespace quorvel::agent {
namespace {

uint64_t unsigned_member(const base::json& record, const char* key) {
  if (!record.is_object()) return 0;
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return 0;
  return it->is_number_unsigned() || it->get<int64_t>() >= 0 ? it->get<uint64_t>() : 0;
}

bool flag(const base::json& record, const char* key, bool value) {
  if (!record.is_object()) return false;
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>() == value;
}

}  // namespace

int64_t operation_timeout_ms(const base::json& args) {
  if (!args.is_object()) return kDefaultOperationTimeoutMs;
  auto it = args.find("timeout_ms");
  if (it == args.end() || !it->is_number_integer()) return kDefaultOperationTimeoutMs;
  if (it->is_number_unsigned()) {
    return static_cast<int64_t>(std::clamp<uint64_t>(it->get<uint64_t>(), kMinOperationTimeoutMs,
                                                     kMaxOperationTimeoutMs));
  }
  const int64_t n = it->get<int64_t>();
  return n < 0 ? kDefaultOperationTimeoutMs : std::clamp(n, kMinOperationTimeoutMs, kMaxOperationTimeoutMs);
}

std::pair<uint64_t, uint64_t> nav_load_counters(const base::json& record) {
  return {unsigned_member(record, "nav"), unsigned_member(record, "loads")};
}

base::json as_object_result(base::json value) {
  if (value.is_object()) return value;
  return base::json{{"result", std::move(value)}};
}

int64_t settle_pause_ms(int64_t elapsed_ms, bool busy_or_expected, int64_t timeout_ms) {
  // Page events wake the wait at once; the pause only bounds how late a change no event announced is seen,
  // and each look is a main-thread round trip that thirty waits at once would make a burden of.
  int64_t pause = 100;
  if (busy_or_expected && elapsed_ms < 1000) pause = 50;
  return std::max<int64_t>(0, std::min(pause, timeout_ms - elapsed_ms));
}

CommandResult settle_wait(const UiCall& ui, const SettleParams& p) {
  const app::PageEventSignal& signal = app::page_event_signal_init();
  const int64_t start = base::monotonic_ms();
  // When the new document was first seen parsed while its load went on; -1 while not.
  int64_t ready_since = -1;
  bool confirming = false;
  for (;;) {
    // Read before the round trip: an event during it cuts the following pause short.
    const uint64_t seen = signal.count();
    auto state = ui("load_state", base::json{{"tab", p.tab}});
    if (!state) return state;
    base::json record = std::move(*state);
    const bool loading = flag(record, "loading", true);
    const auto [nav, loads] = nav_load_counters(record);
    const bool moved = nav > p.nav_before;
    const bool loaded = loads > p.loads_before;
    const int64_t now = base::monotonic_ms();
    const int64_t elapsed = now - start;
    // A new document that has been parsed and has stayed so for a moment is settled, though some of its
    // resources (an image that never finishes) keep the load going.
    if (loading && moved && flag(record, "document_ready", true)) {
      if (ready_since < 0) ready_since = now;
    } else {
      ready_since = -1;
    }
    const bool document_settled = ready_since >= 0 && now - ready_since >= kDocumentQuietMs;
    if (document_settled) {
      record["resources_pending"] = true;
      record["note"] = kResourcesPendingNote;
      return record;
    }
    const bool busy = loading || flag(record, "viewport_ready", false);
    // A link's new address can reach the tab a moment before its load does, and looks like a move within
    // the page then: a move without a load is taken once a second look, a moment later, agrees.
    if (!busy && moved && !loaded && !confirming && elapsed < p.start_wait_ms) {
      confirming = true;
      (void)signal.wait_past(seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(kMoveConfirmMs));
      if (auto message = check_current_request()) return std::unexpected(*message);
      continue;
    }
    if (!busy && (moved || loaded || elapsed >= p.start_wait_ms)) return record;
    confirming = false;
    if (elapsed >= p.timeout_ms) {
      record["timed_out"] = true;
      record["note"] = busy ? kStillLoadingNote : kNotStartedNote;
      return record;
    }
    if (auto message = check_current_request()) return std::unexpected(*message);
    const int64_t pause = settle_pause_ms(elapsed, busy || p.navigation_expected, p.timeout_ms);
    (void)signal.wait_past(seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(pause));
    if (auto message = check_current_request()) return std::unexpected(*message);
  }
}

}  // namespace quorvel::agent
