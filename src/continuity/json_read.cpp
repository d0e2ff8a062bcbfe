#include "continuity/json_read.h"

#include "continuity/secret.h"

namespace quorvel::continuity::detail {

using base::json;

std::optional<std::vector<const json*>> record_fields(const json& value, std::span<const FieldSpec> fields) {
  std::vector<const json*> out(fields.size(), nullptr);
  if (value.is_array()) {
    if (value.size() != fields.size()) return std::nullopt;
    for (std::size_t i = 0; i < fields.size(); ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object()) return std::nullopt;
  for (const auto& [name, member] : value.items()) {
    bool known = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == name) {
        out[i] = &member;
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (out[i] == nullptr && !fields[i].may_be_missing) return std::nullopt;
  return out;
}

std::optional<std::string> read_text(const json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::optional<std::string>> read_optional_text(const json* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::nullopt;
  return std::optional<std::string>(v->get<std::string>());
}

std::optional<uint64_t> read_unsigned(const json* v, uint64_t max) {
  if (v == nullptr) return std::nullopt;
  uint64_t n = 0;
  if (v->type() == json::value_t::number_unsigned) {
    n = v->get<uint64_t>();
  } else if (v->type() == json::value_t::number_integer) {
    int64_t s = v->get<int64_t>();
    if (s < 0) return std::nullopt;
    n = static_cast<uint64_t>(s);
  } else {
    return std::nullopt;
  }
  if (n > max) return std::nullopt;
  return n;
}

std::optional<bool> read_bool(const json* v) {
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::optional<double>> read_optional_double(const json* v) {
  if (v == nullptr || v->is_null()) return std::optional<double>();
  switch (v->type()) {
    case json::value_t::number_float:
      return std::optional<double>(v->get<double>());
    case json::value_t::number_unsigned:
      return std::optional<double>(static_cast<double>(v->get<uint64_t>()));
    case json::value_t::number_integer:
      return std::optional<double>(static_cast<double>(v->get<int64_t>()));
    default:
      return std::nullopt;
  }
}

}  // namespace quorvel::continuity::detail
