// The allocator settings the browser starts with, read back from glibc's own counters.
#include "base/free_memory.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace quorvel::base {
namespace {

// Own mappings live while a block of `size` bytes is held.
std::size_t mappings_while_holding(std::size_t size) {
  void* p = std::malloc(size);
  std::memset(p, 1, size);
  std::size_t mapped = mallinfo2().hblks;
  std::free(p);
  return mapped;
}

TEST(FreeMemory, BigBlocksKeepTheirOwnMappingsAfterABiggerOneWasFreed) {
  map_big_allocations_alone();
  std::size_t before = mallinfo2().hblks;
  // Left dynamic, freeing this 8 MB block would raise the threshold past every size below.
  EXPECT_EQ(mappings_while_holding(8 * kOwnMappingBytes), before + 1);
  EXPECT_EQ(mappings_while_holding(4 * kOwnMappingBytes), before + 1);
  EXPECT_EQ(mappings_while_holding(kOwnMappingBytes), before + 1);
  EXPECT_EQ(mappings_while_holding(kOwnMappingBytes / 2), before);
  give_back_free_memory();
  EXPECT_EQ(mallinfo2().hblks, before);
}

}  // namespace
}  // namespace quorvel::base
