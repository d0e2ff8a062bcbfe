/*
 * Holds process-wide values in function-local statics, which C++ initialises once, at the first
 * call, even when several threads arrive together. The start instant, script namespace and trace
 * switch are fixed from then on, the profile name and lock go through SetOnce cells, and the
 * interface language stays changeable behind a shared mutex. The page event signal is a counter
 * with a condition variable: raise() moves it on, and wait_past() sleeps until it differs from a
 * count the caller read earlier.
 */
#include "app/once_values.h"

#include <algorithm>
#include <shared_mutex>
#include <span>

#include "base/env.h"
#include "base/random.h"

namespace quorvel::app {

std::chrono::steady_clock::time_point start_instant() {
  static const auto instant = std::chrono::steady_clock::now();
  return instant;
}

std::string script_namespace_from(const uint8_t (&bytes)[8]) {
  return "_x" + base::hex_encode(std::span<const uint8_t>(bytes, 8));
}

const std::string& script_namespace_once() {
  static const std::string ns = [] {
    uint8_t bytes[8] = {};
    // Overwrites whatever a failed fill left behind, so the fallback is the fixed text "_x"
    // followed by sixteen zeros.
    if (!base::fill_random(bytes)) std::fill(std::begin(bytes), std::end(bytes), uint8_t{0});
    return script_namespace_from(bytes);
  }();
  return ns;
}

bool startup_trace_value_enabled(const std::optional<std::string>& value) { return value && *value == "1"; }

bool startup_trace_enabled() {
  static const bool on = startup_trace_value_enabled(base::env_var("QUORVEL_STARTUP_TRACE"));
  return on;
}

namespace {

struct InterfaceLanguage {
  std::shared_mutex mu;
  std::string code = "en";
};

InterfaceLanguage& language_cell() {
  static InterfaceLanguage cell;
  return cell;
}

SetOnce<std::string>& profile_name_cell() {
  static SetOnce<std::string> cell;
  return cell;
}

SetOnce<int>& profile_lock_cell() {
  static SetOnce<int> cell;
  return cell;
}

}  // namespace

// Returns a copy made under the shared lock, because a reference could be read while
// set_interface_language replaces the string.
std::string interface_language() {
  auto& cell = language_cell();
  std::shared_lock lock(cell.mu);
  return cell.code;
}

void set_interface_language(std::string code) {
  auto& cell = language_cell();
  std::unique_lock lock(cell.mu);
  cell.code = std::move(code);
}

// The counter changes under the mutex, so a waiter cannot test the old count and then miss the
// wake before it sleeps.
void PageEventSignal::raise() {
  {
    std::lock_guard lock(mu_);
    ++counter_;
  }
  cv_.notify_all();
}

namespace {
// Kept per thread, so the mark only reaches an entry_ended() call on the thread that set it.
thread_local bool tl_quiet_entry = false;
}  // namespace

void PageEventSignal::quiet_current_entry() { tl_quiet_entry = true; }

void PageEventSignal::entry_ended(bool watched) {
  const bool quiet = tl_quiet_entry;
  // Cleared even when nobody is watching, or the mark would silence a later entry.
  tl_quiet_entry = false;
  if (watched && !quiet) raise();
}

uint64_t PageEventSignal::count() const {
  std::lock_guard lock(mu_);
  return counter_;
}

// Pass the count read before looking at the state: if an event came in between, the test is
// already true and the call returns at once. A result equal to `seen` means the deadline passed.
uint64_t PageEventSignal::wait_past(uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return counter_ != seen; });
  return counter_;
}

PageEventSignal& page_event_signal_init() {
  static PageEventSignal signal;
  return signal;
}

const std::string* selected_profile_name() { return profile_name_cell().get(); }
bool set_selected_profile_name(std::string name) { return profile_name_cell().set(std::move(name)); }

int profile_lock() {
  const int* fd = profile_lock_cell().get();
  return fd ? *fd : -1;
}
// False means an earlier descriptor was kept; the one passed in is neither stored nor closed here.
bool set_profile_lock(int fd) { return profile_lock_cell().set(fd); }

}  // namespace quorvel::app
