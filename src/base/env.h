// Environment lookups.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::base {

// The value of `name` when set (an empty value too). When unset and `name` starts with "QUORVEL_", the same
// name under the earlier product prefixes "TOLVINA_" and then "PLONIX_", the first one set. Raw bytes.
std::optional<std::string> env_var_with_legacy_prefixes(std::string_view name);

// The value of `name` when set, without the earlier prefixes.
std::optional<std::string> env_var(std::string_view name);

}  // namespace quorvel::base
