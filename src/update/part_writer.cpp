/*
 * Moves downloaded bytes from the caller to a file through a queue of chunks, with one background
 * thread writing and hashing them. add fills the last chunk while run takes from the front; mu_
 * guards the queue, the byte count, the closing flag and the error, and cv_ wakes both sides.
 * finish closes the queue, joins the thread and takes the digest.
 */
#include "update/part_writer.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/error.h"
#include "base/thread.h"

namespace quorvel::update {

Outcome<std::unique_ptr<PartWriter>> PartWriter::start(int fd) {
  // Must come before the constructor, which already starts the hash.
  if (sodium_init() < 0) return std::unexpected(std::string("the signature library could not start"));
  std::unique_ptr<PartWriter> writer(new PartWriter(fd));
  try {
    // The raw pointer stays good when the unique_ptr is moved, and the destructor joins the thread
    // before the members go.
    writer->thread_ = base::spawn_named_thread("quorvel-upd-write", [w = writer.get()] { w->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
  return writer;
}

PartWriter::PartWriter(int fd) : fd_(fd) { crypto_generichash_init(&hash_, nullptr, 0, 64); }

PartWriter::~PartWriter() {
  if (thread_.joinable()) (void)finish();
}

bool PartWriter::add(std::string_view piece) {
  std::unique_lock lock(mu_);
  // Tested before the piece is added, so the queue may pass the limit by one piece. An error also
  // ends the wait.
  cv_.wait(lock, [&] { return queued_bytes_ < kMaxQueuedDownloadBytes || !error_.empty(); });
  if (!error_.empty()) return false;
  // Small pieces are gathered, so the disk and the digest see large ones.
  if (queue_.empty() || queue_.back().size() + piece.size() > kDownloadChunkBytes) {
    queue_.emplace_back();
    queue_.back().reserve(kDownloadChunkBytes);
  }
  queue_.back().append(piece);
  queued_bytes_ += piece.size();
  cv_.notify_all();
  return true;
}

void PartWriter::run() {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock lock(mu_);
      // A chunk is taken once it is full, or at the end.
      cv_.wait(lock, [&] { return closing_ || queue_.size() > 1; });
      if (queue_.empty()) return;
      chunk = std::move(queue_.front());
      queue_.pop_front();
    }
    bool failed = false;
    {
      std::lock_guard lock(mu_);
      // After a failed write, later chunks are dropped unwritten but still counted off.
      failed = !error_.empty();
    }
    std::string write_error;
    if (!failed) {
      // hash_ needs no lock: this thread alone uses it until finish has joined.
      crypto_generichash_update(&hash_, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
      std::string_view left = chunk;
      while (!left.empty()) {
        ssize_t n = ::write(fd_, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          write_error = base::errno_text(errno);
          break;
        }
        left.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    std::lock_guard lock(mu_);
    queued_bytes_ -= chunk.size();
    if (!write_error.empty() && error_.empty()) error_ = write_error;
    cv_.notify_all();
  }
}

Outcome<std::array<uint8_t, 64>> PartWriter::finish() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (!error_.empty()) return std::unexpected(error_);
  std::array<uint8_t, 64> digest{};
  crypto_generichash_final(&hash_, digest.data(), digest.size());
  return digest;
}

}  // namespace quorvel::update
