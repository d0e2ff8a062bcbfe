// The analysis folder's rooms and their order: a file includes its own room and the rooms below it, never a
// room above, so each room can be read (and changed) knowing only what lies under it.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Bottom first.
const std::vector<std::string> kRooms = {"core",   "graph",  "facts", "builder", "mass_production", "impersonation",
                                         "report", "model",  "pipeline", "fusion", "scan", "eval"};

int rank_of(const std::string& room) {
  for (size_t i = 0; i < kRooms.size(); ++i)
    if (kRooms[i] == room) return static_cast<int>(i);
  return -1;
}

fs::path analysis_dir() { return fs::path(QUORVEL_SOURCE_DIR) / "src" / "analysis"; }

std::vector<fs::path> analysis_files() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(analysis_dir()))
    if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), analysis_dir()));
  return out;
}

TEST(AnalysisRooms, EveryFileSitsInARoom) {
  std::vector<std::string> homeless;
  for (const fs::path& file : analysis_files()) {
    if (file == "CMakeLists.txt") continue;
    if (rank_of(file.begin()->string()) < 0) homeless.push_back(file.string());
  }
  EXPECT_TRUE(homeless.empty()) << "outside every room: " << ::testing::PrintToString(homeless);
}

TEST(AnalysisRooms, NoFileIncludesARoomAboveItsOwn) {
  static const std::regex kInclude(R"(^\s*#\s*include\s+"analysis/([a-z_]+)/)");
  std::vector<std::string> upward;
  for (const fs::path& file : analysis_files()) {
    int own = rank_of(file.begin()->string());
    if (own < 0) continue;
    std::ifstream in(analysis_dir() / file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, kInclude)) continue;
      int target = rank_of(m[1].str());
      if (target < 0 || target > own) upward.push_back(file.string() + ":" + std::to_string(number) + " " + line);
    }
  }
  EXPECT_TRUE(upward.empty()) << ::testing::PrintToString(upward);
}

}  // namespace
