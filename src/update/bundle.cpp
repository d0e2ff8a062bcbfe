#include "update/bundle.h"

#include <sys/stat.h>

#include <system_error>

namespace quorvel::update {
namespace fs = std::filesystem;

std::optional<fs::path> find_bundle(const fs::path& executable) {
  std::error_code ec;
  fs::path real = fs::canonical(executable, ec);
  if (ec) return std::nullopt;
  for (fs::path p = real; !p.empty(); p = p.parent_path()) {
    if (p.extension() == ".app") {
      struct stat st {};
      if (::lstat((p / kBundleMarker).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
    }
    if (p == p.root_path()) break;
  }
  return std::nullopt;
}

const std::optional<fs::path>& running_bundle() {
  static const std::optional<fs::path> bundle = find_bundle("/proc/self/exe");
  return bundle;
}

}  // namespace quorvel::update
