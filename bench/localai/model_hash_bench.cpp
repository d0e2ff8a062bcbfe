// Hashes a 563,036,064-byte file (the built-in model's size) with the model file check and with
// sha256sum, five times each, alternating, and prints both medians and their ratio. The file is made in
// $TMPDIR (or /tmp) and removed afterwards; both read it from the page cache.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "localai/model_file.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  using clock = std::chrono::steady_clock;
  const char* tmp = std::getenv("TMPDIR");
  fs::path file = fs::path(tmp ? tmp : "/tmp") / ("quorvel-hash-bench-" + std::to_string(getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
    uint64_t left = quorvel::localai::kEmbeddedModelSize;
    while (left > 0) {
      auto n = std::min<uint64_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  // A digest that never matches: every check hashes the whole file and records nothing.
  quorvel::localai::ModelFileSpec spec{quorvel::localai::kEmbeddedModelSize, std::string(64, 'x')};
  std::string cmd = "sha256sum '" + file.string() + "' >/dev/null";
  std::vector<double> ours, theirs;
  (void)quorvel::localai::verify_embedded_model(file.string(), spec);  // warm the page cache
  for (int i = 0; i < 5; ++i) {
    auto t0 = clock::now();
    auto r = quorvel::localai::verify_embedded_model(file.string(), spec);
    auto t1 = clock::now();
    if (r || r.error() != "Embedded model checksum does not match") {
      std::fprintf(stderr, "unexpected check result\n");
      return 1;
    }
    if (std::system(cmd.c_str()) != 0) return 1;
    auto t2 = clock::now();
    ours.push_back(std::chrono::duration<double>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  fs::remove(file);
  double a = median(ours), b = median(theirs);
  std::printf("verify_embedded_model: median %.3f s (%.0f MB/s)\n", a, 563.036064 / a);
  std::printf("sha256sum:             median %.3f s (%.0f MB/s)\n", b, 563.036064 / b);
  std::printf("ratio ours/sha256sum:  %.2f\n", a / b);
  return 0;
}
