// What several fuzz targets share: stopping on a broken rule, and a scratch folder for the files they write.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvel::fuzz {

// A rule the code under test broke: libFuzzer keeps the input that made it.
[[noreturn]] inline void fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// A folder of the process's own under the temporary folder, made on first use: "quorvel-fuzz-<name>-XXXXXX".
inline const std::filesystem::path& scratch_folder(const char* name) {
  static const std::filesystem::path dir = [name] {
    std::string templ = (std::filesystem::temp_directory_path() / ("quorvel-fuzz-" + std::string(name) + "-XXXXXX")).string();
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    return std::filesystem::path(templ);
  }();
  return dir;
}

}  // namespace quorvel::fuzz
