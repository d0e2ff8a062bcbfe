#include "support/heap_scanner.h"

#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<bool> g_watching{false};
const std::vector<std::string>* g_needles = nullptr;
std::atomic<std::size_t> g_hits{0};
std::atomic<std::size_t> g_blocks{0};
bool g_trace = false;

void inspect(const void* p, std::size_t size) {
  g_blocks.fetch_add(1, std::memory_order_relaxed);
  for (const std::string& needle : *g_needles) {
    if (memmem(p, size, needle.data(), needle.size()) != nullptr) {
      g_hits.fetch_add(1, std::memory_order_relaxed);
      if (g_trace) {
        void* frames[32];
        int n = backtrace(frames, 32);
        static const char kHeader[] = "--- released unwiped:\n";
        (void)!write(2, kHeader, sizeof kHeader - 1);
        backtrace_symbols_fd(frames, n, 2);
      }
      return;
    }
  }
}

}  // namespace

extern "C" void free(void* p) {
  if (p == nullptr) return;
  const std::size_t size = malloc_usable_size(p);
  if (g_watching.load(std::memory_order_acquire)) inspect(p, size);
  std::memset(p, 0, size);
  __libc_free(p);
}

// Always a new block, so the old one passes through free like any other.
extern "C" void* realloc(void* p, std::size_t size) {
  if (p == nullptr) return __libc_malloc(size);
  if (size == 0) {
    free(p);
    return nullptr;
  }
  void* q = __libc_malloc(size);
  if (q == nullptr) return nullptr;
  const std::size_t old = malloc_usable_size(p);
  std::memcpy(q, p, old < size ? old : size);
  free(p);
  return q;
}

namespace quorvel::continuity::test {

HeapWatch::HeapWatch(std::vector<std::string> needles) : needles_(std::move(needles)) {
  g_trace = std::getenv("QUORVEL_HEAP_WATCH_TRACE") != nullptr;
  if (g_trace) {
    void* frames[1];
    backtrace(frames, 1);  // loads the unwinder now, not inside free
  }
  g_hits = 0;
  g_blocks = 0;
  g_needles = &needles_;
  g_watching.store(true, std::memory_order_release);
}

HeapWatch::~HeapWatch() { stop(); }

std::size_t HeapWatch::stop() {
  if (running_) {
    g_watching.store(false, std::memory_order_release);
    g_needles = nullptr;
    running_ = false;
  }
  return g_hits.load();
}

std::size_t HeapWatch::blocks_seen() const { return g_blocks.load(); }

}  // namespace quorvel::continuity::test
