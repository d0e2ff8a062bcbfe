// A queue of byte chunks between one thread that puts and one that takes, bounded to a number of chunks,
// with either end able to leave: the terminal's input and output queues.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel::assistants {

class ChunkQueue {
 public:
  explicit ChunkQueue(std::size_t capacity) : capacity_(capacity) {}

  enum class Put { Ok, Full, Gone };
  enum class Take { Chunk, Empty, Ended };

  // Waits while the queue is full; false once the taking end has left.
  bool put_waiting(std::string chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return taker_gone_ || chunks_.size() < capacity_; });
    if (taker_gone_) return false;
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
  }
  Put put_now(std::string chunk) {
    std::lock_guard lock(mutex_);
    if (taker_gone_) return Put::Gone;
    if (chunks_.size() >= capacity_) return Put::Full;
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
    return Put::Ok;
  }
  // Waits for a chunk; none once the putting end has left and every chunk is taken.
  std::optional<std::string> take_waiting() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return putter_gone_ || !chunks_.empty(); });
    if (chunks_.empty()) return std::nullopt;
    return pop();
  }
  Take take_now(std::string& out) {
    std::lock_guard lock(mutex_);
    if (!chunks_.empty()) {
      out = pop();
      return Take::Chunk;
    }
    return putter_gone_ ? Take::Ended : Take::Empty;
  }
  void putter_leaves() { leave(putter_gone_); }
  void taker_leaves() { leave(taker_gone_); }

 private:
  std::string pop() {
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    changed_.notify_all();
    return chunk;
  }
  void leave(bool& flag) {
    std::lock_guard lock(mutex_);
    flag = true;
    changed_.notify_all();
  }

  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  bool putter_gone_ = false, taker_gone_ = false;
};

}  // namespace quorvel::assistants
