// Small file helpers for the assistants tests: read and write whole files, list a folder's names.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace quorvel::assistants::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, since an ofstream will not. An existing file is truncated and
// replaced.
inline void spit(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Lists one level only. A missing folder makes the iterator throw, which fails the test that
// asked.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

inline std::set<std::string> backups_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& n : names_in(dir)) {
    if (n.starts_with("quorvel-backup-")) out.insert(n);
  }
  return out;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600. lstat looks at a
  // link itself, not at its target.
  return st.st_mode & 07777;
}

}  // namespace quorvel::assistants::test
