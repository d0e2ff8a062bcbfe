// The analysis tests run in a home folder of their own: the model bundle loader looks in the data folder
// and takes over an earlier product's folder there, so it must never see the user's. Set up before main.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct IsolatedHome {
  std::string dir;
  IsolatedHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-analysis-home-XXXXXX").string();
    if (char* made = mkdtemp(tmpl.data())) dir = made;
    ::setenv("HOME", dir.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "QUORVEL_PROFILE_DIR", "TOLVINA_PROFILE_DIR", "PLONIX_PROFILE_DIR",
                             "QUORVEL_MODEL", "TOLVINA_MODEL", "PLONIX_MODEL"})
      ::unsetenv(name);
  }
  ~IsolatedHome() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

const IsolatedHome isolated_home;

TEST(AnalysisTests, RunWithoutTheUsersHomeOrModel) {
  EXPECT_EQ(std::getenv("HOME"), isolated_home.dir);
  EXPECT_EQ(std::getenv("QUORVEL_MODEL"), nullptr);
}

}  // namespace
