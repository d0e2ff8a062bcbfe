#include "localai/inference_slot.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace quorvel::localai {

namespace {

struct Slot {
  std::mutex mutex;
  std::condition_variable freed;
  bool held = false;
  int foreground_waiting = 0;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

InferenceGuard& InferenceGuard::operator=(InferenceGuard&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

InferenceGuard::~InferenceGuard() { release(); }

void InferenceGuard::release() {
  if (!held_) return;
  held_ = false;
  {
    std::lock_guard lock(slot().mutex);
    slot().held = false;
  }
  slot().freed.notify_all();
}

std::optional<InferenceGuard> try_acquire_local_inference() {
  std::lock_guard lock(slot().mutex);
  if (slot().held || slot().foreground_waiting > 0) return std::nullopt;
  slot().held = true;
  return InferenceGuard(true);
}

std::optional<InferenceGuard> acquire_local_inference(bool foreground, const std::atomic<bool>* cancel) {
  Slot& s = slot();
  std::unique_lock lock(s.mutex);
  if (foreground) ++s.foreground_waiting;
  while (true) {
    bool blocked = s.held || (!foreground && s.foreground_waiting > 0);
    if (!blocked) break;
    if (cancel != nullptr && cancel->load()) {
      if (foreground) --s.foreground_waiting;
      s.freed.notify_all();
      return std::nullopt;
    }
    s.freed.wait_for(lock, kInferenceRecheck);
  }
  if (foreground) --s.foreground_waiting;
  s.held = true;
  return InferenceGuard(true);
}

}  // namespace quorvel::localai
