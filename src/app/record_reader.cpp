#include "app/record_reader.h"

#include <fmt/format.h>

namespace quorvel::app::record {

base::Error type_error(std::string_view key, std::string_view expected) {
  return base::Error(fmt::format("invalid value for \"{}\": expected {}", key, expected));
}

base::Result<std::vector<const ordered_json*>> fields(const ordered_json& value,
                                                      std::span<const std::string_view> keys,
                                                      std::string_view record, bool all_required) {
  std::vector<const ordered_json*> out(keys.size(), nullptr);
  if (value.is_object()) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto it = value.find(std::string(keys[i]));
      if (it != value.end()) out[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() > keys.size()) {
      return base::fail(fmt::format("invalid {}: {} values given, at most {} expected", record, value.size(),
                                    keys.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
  } else {
    return base::fail(fmt::format("invalid {}: expected an object or an array", record));
  }
  if (all_required) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (out[i] == nullptr) return base::fail(fmt::format("invalid {}: missing field \"{}\"", record, keys[i]));
    }
  }
  return out;
}

base::Result<bool> boolean(const ordered_json& v, std::string_view key) {
  if (!v.is_boolean()) return std::unexpected(type_error(key, "a boolean"));
  return v.get<bool>();
}

base::Result<std::string> text(const ordered_json& v, std::string_view key) {
  if (!v.is_string()) return std::unexpected(type_error(key, "a string"));
  return v.get<std::string>();
}

base::Result<std::optional<std::string>> optional_text(const ordered_json& v, std::string_view key) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return std::unexpected(type_error(key, "a string or null"));
  return std::optional<std::string>(v.get<std::string>());
}

base::Result<int64_t> signed64(const ordered_json& v, std::string_view key) {
  return signed_range(v, key, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

base::Result<int64_t> signed_range(const ordered_json& v, std::string_view key, int64_t min, int64_t max) {
  int64_t n;
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::unexpected(type_error(key, "an integer in range"));
    }
    n = static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    n = v.get<int64_t>();
  } else {
    return std::unexpected(type_error(key, "an integer"));
  }
  if (n < min || n > max) return std::unexpected(type_error(key, fmt::format("an integer from {} to {}", min, max)));
  return n;
}

base::Result<uint64_t> unsigned_max(const ordered_json& v, std::string_view key, uint64_t max) {
  if (!v.is_number_integer()) return std::unexpected(type_error(key, "an integer"));
  if (!v.is_number_unsigned() && v.get<int64_t>() < 0) {
    return std::unexpected(type_error(key, fmt::format("an integer from 0 to {}", max)));
  }
  uint64_t n = v.get<uint64_t>();
  if (n > max) return std::unexpected(type_error(key, fmt::format("an integer from 0 to {}", max)));
  return n;
}

base::Result<std::size_t> enumerated(const ordered_json& v, std::string_view key,
                                     std::span<const std::string_view> names) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    return std::unexpected(type_error(key, "a name"));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  std::string accepted;
  for (std::size_t i = 0; i < names.size(); ++i) {
    accepted += (i ? ", " : "");
    accepted += fmt::format("`{}`", names[i]);
  }
  return base::fail(fmt::format("unknown variant `{}` for \"{}\", expected one of {}", name, key, accepted));
}

}  // namespace quorvel::app::record
