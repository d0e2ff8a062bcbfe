// One-shot reply channels between a worker and the main thread: the worker waits with a deadline, the
// main thread answers at most once, and a reply dropped unanswered (its task or callback destroyed, the
// loop gone) closes the channel at once instead of leaving the worker to wait it out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace quorvel::localai {

template <typename T>
class ReplyChannel {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool closed = false;
  };

 public:
  // The answering end; copies share it, and the last copy dropped without an answer closes the channel.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { finish(std::nullopt); }
    void send(T value) { finish(std::move(value)); }

   private:
    void finish(std::optional<T> value) {
      std::lock_guard lock(state_->mutex);
      if (state_->closed || state_->value) return;
      if (value) state_->value = std::move(value);
      else state_->closed = true;
      state_->changed.notify_all();
    }
    std::shared_ptr<State> state_;
  };

  enum class Wait { answered, closed, timed_out };

  ReplyChannel() : state_(std::make_shared<State>()), sender_(std::make_shared<Sender>(state_)) {}

  // The answering end to hand to the main thread. Take it once: the channel keeps no copy.
  std::shared_ptr<Sender> take_sender() { return std::exchange(sender_, nullptr); }

  // Waits until answered, closed or `timeout` has passed.
  Wait wait_for(std::chrono::steady_clock::duration timeout) {
    sender_.reset();
    std::unique_lock lock(state_->mutex);
    bool done = state_->changed.wait_for(lock, timeout, [&] { return state_->value.has_value() || state_->closed; });
    if (!done) return Wait::timed_out;
    return state_->value ? Wait::answered : Wait::closed;
  }
  T& value() { return *state_->value; }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Sender> sender_;
};

}  // namespace quorvel::localai
