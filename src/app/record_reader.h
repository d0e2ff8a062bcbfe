// Reading records of the state file from JSON: a record comes as an object (keys matched exactly, unknown
// keys skipped, missing keys defaulted) or as an array of values in writer order; every value must have
// its row's JSON type and fit its in-memory type.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::app::record {

using base::ordered_json;

// The value of each key of a record, nullptr where the key is missing. `record` names the record in
// errors. With `all_required`, a missing key (or a short array) is an error naming that key.
base::Result<std::vector<const ordered_json*>> fields(const ordered_json& value,
                                                      std::span<const std::string_view> keys,
                                                      std::string_view record, bool all_required);

base::Error type_error(std::string_view key, std::string_view expected);

base::Result<bool> boolean(const ordered_json& v, std::string_view key);
base::Result<std::string> text(const ordered_json& v, std::string_view key);
base::Result<std::optional<std::string>> optional_text(const ordered_json& v, std::string_view key);
base::Result<int64_t> signed64(const ordered_json& v, std::string_view key);
base::Result<uint64_t> unsigned_max(const ordered_json& v, std::string_view key, uint64_t max);

template <typename T>
base::Result<T> unsigned_int(const ordered_json& v, std::string_view key) {
  auto n = unsigned_max(v, key, std::numeric_limits<T>::max());
  if (!n) return std::unexpected(n.error());
  return static_cast<T>(*n);
}

// A signed integer within [min, max].
base::Result<int64_t> signed_range(const ordered_json& v, std::string_view key, int64_t min, int64_t max);

// An enumerated value: its name as a string, or an object whose only key is the name with the value null.
// Answers the name's position in `names`; an unknown name is an error listing the accepted ones.
base::Result<std::size_t> enumerated(const ordered_json& v, std::string_view key,
                                     std::span<const std::string_view> names);

}  // namespace quorvel::app::record
