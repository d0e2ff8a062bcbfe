// Process-wide values that exist once and are shared by every thread. Lazy values are computed at their
// first read and kept for the life of the process; set-once values are given by start-up and can be given
// only once. Every accessor is safe from any thread; reading a filled value takes no lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::app {

// A value that can be set once. Readers see nothing until then and the same value ever after.
template <typename T>
class SetOnce {
 public:
  // False, leaving the first value in place, when a value was already set.
  bool set(T value) {
    std::lock_guard lock(mu_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    storage_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }
  // The value, or nullptr while unset.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*storage_ : nullptr; }

 private:
  std::mutex mu_;
  std::atomic<bool> ready_{false};
  std::optional<T> storage_;
};

// ---- Lazy values ----

// The instant the process started, on the monotonic clock: fixed at the first read, which the process
// entry makes before anything else. The start-up trace reports times relative to it.
std::chrono::steady_clock::time_point start_instant();

// "_x" and 16 lower-case hexadecimal digits from 8 bytes of system entropy (zeros when the entropy source
// fails). Page-script builders put it in place of the "__quorvel" prefix of page globals.
const std::string& script_namespace_once();
// The namespace text for the 8 bytes `bytes`.
std::string script_namespace_from(const uint8_t (&bytes)[8]);

// True exactly when QUORVEL_STARTUP_TRACE is the single character "1" (no earlier prefixes).
bool startup_trace_enabled();
// The rule above for one raw value (nothing when unset).
bool startup_trace_value_enabled(const std::optional<std::string>& value);

// The interface language code, "en" until the localisation layer chooses one.
std::string interface_language();
void set_interface_language(std::string code);

// Raised by the main thread after every event it handled; the agent control service's waits sleep on it.
class PageEventSignal {
 public:
  // Bumps the event counter and wakes every waiter.
  void raise();
  // Marks the main-thread entry running now as one that changed nothing a waiter watches (an agent's look
  // at a tab's load state): every waiter looks again after each wake, so were its own looks to wake the
  // others, a burst of waits would keep the main thread answering looks instead of loading their tabs.
  static void quiet_current_entry();
  // At the end of a main-thread entry: raises when `watched` (some agent may wait) unless the entry was
  // marked quiet, and clears the mark.
  void entry_ended(bool watched);
  uint64_t count() const;
  // Waits until the counter differs from `seen` or `deadline` passes; returns the counter.
  uint64_t wait_past(uint64_t seen, std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  uint64_t counter_ = 0;
};
PageEventSignal& page_event_signal_init();

// ---- Set-once values ----

// The lower-cased name given with "--profile"; nullptr without a named profile.
const std::string* selected_profile_name();
bool set_selected_profile_name(std::string name);

// The open descriptor of the named profile's "profile.lock", holding its exclusive lock until the process
// ends; never closed. -1 while none is held.
int profile_lock();
bool set_profile_lock(int fd);

}  // namespace quorvel::app
