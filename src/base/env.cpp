#include "base/env.h"

#include <cstdlib>

namespace quorvel::base {

std::optional<std::string> env_var(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_var_with_legacy_prefixes(std::string_view name) {
  if (auto v = env_var(name)) return v;
  constexpr std::string_view kPrefix = "QUORVEL_";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  for (std::string_view legacy : {"TOLVINA_", "PLONIX_"}) {
    if (auto v = env_var(std::string(legacy) + std::string(rest))) return v;
  }
  return std::nullopt;
}

}  // namespace quorvel::base
