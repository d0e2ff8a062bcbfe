// Looks into the heap blocks a program gives back. The executable that links heap_scanner.cpp has its
// free and realloc replaced: every released block is zeroed before it goes back to the C library (so no
// stale bytes can be mistaken for a copy made later), and while a HeapWatch runs it is first searched for
// the watched byte strings. A block that still holds one is a copy that nobody wiped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvel::continuity::test {

class HeapWatch {
 public:
  // Starts watching for `needles` (each at least 4 bytes). One watch at a time, on one thread.
  explicit HeapWatch(std::vector<std::string> needles);
  HeapWatch(const HeapWatch&) = delete;
  HeapWatch& operator=(const HeapWatch&) = delete;
  ~HeapWatch();

  // Stops watching; the number of released blocks that held any needle. With QUORVEL_HEAP_WATCH_TRACE set,
  // the call stack of each such release was printed to standard error.
  std::size_t stop();
  // Released blocks looked into so far.
  std::size_t blocks_seen() const;

 private:
  std::vector<std::string> needles_;
  bool running_ = true;
};

}  // namespace quorvel::continuity::test
