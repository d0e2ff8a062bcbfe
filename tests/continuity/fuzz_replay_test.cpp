// Replays the fuzz target's seeds and every input it has found (tests/fixtures/continuity/fuzz) through the
// same checks, so a fixed finding stays fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/fuzz_body.h"

namespace fs = std::filesystem;

TEST(ContinuityFuzz, SeedsAndFindingsReplay) {
  auto seeds = quorvel::continuity::fuzz::seed_inputs();
  ASSERT_GE(seeds.size(), 8u);
  for (const std::string& s : seeds)
    quorvel::continuity::fuzz::run_one(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  const fs::path dir = fs::path(QUORVEL_FIXTURES) / "continuity" / "fuzz";
  std::size_t found = 0;
  if (fs::exists(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string s = ss.str();
      SCOPED_TRACE(entry.path().filename().string());
      quorvel::continuity::fuzz::run_one(reinterpret_cast<const uint8_t*>(s.data()), s.size());
      ++found;
    }
  }
  RecordProperty("findings", static_cast<int>(found));
}
