// Helpers shared by the keyring tests that run in scripts/with-test-session.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/random.h"

namespace quorvel::app::keyring_test {

// Runs a shell command and gives its standard output without the final newline.
inline std::string shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// `stem` followed by a random suffix, so runs do not see each other's items.
inline std::string unique_name(std::string_view stem) {
  auto bytes = base::random_bytes(6);
  return std::string(stem) + "-" + base::hex_encode(*bytes);
}

}  // namespace quorvel::app::keyring_test
