// The process-wide local inference slot: one local-model job at a time across the page check, canvas
// generation, explanations and image checks. A foreground request goes before background ones; waiting
// threads re-check every 50 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

namespace quorvel::localai {

inline constexpr std::chrono::milliseconds kInferenceRecheck{50};

class InferenceGuard {
 public:
  InferenceGuard() = default;
  InferenceGuard(InferenceGuard&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  InferenceGuard& operator=(InferenceGuard&& other) noexcept;
  ~InferenceGuard();

 private:
  friend std::optional<InferenceGuard> try_acquire_local_inference();
  friend std::optional<InferenceGuard> acquire_local_inference(bool, const std::atomic<bool>*);
  explicit InferenceGuard(bool held) : held_(held) {}
  void release();
  bool held_ = false;
};

// At once: the guard, or nothing while the slot is held or a foreground request waits.
std::optional<InferenceGuard> try_acquire_local_inference();
// Waits for the slot; nothing only when `cancel` is raised while waiting.
std::optional<InferenceGuard> acquire_local_inference(bool foreground, const std::atomic<bool>* cancel = nullptr);

}  // namespace quorvel::localai
