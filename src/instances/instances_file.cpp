#include "instances/instances_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <system_error>

#include "base/json.h"

namespace quorvel::instances {
namespace {

using base::ordered_json;

// A record's members in key order, whichever of the two forms (object or array of values) it was written in.
// None when the value is neither, when an array holds more values than `keys`, or when a member is missing
// and `required`.
template <std::size_t N>
base::Result<std::array<const ordered_json*, N>> members(const ordered_json& value,
                                                         const std::array<std::string_view, N>& keys,
                                                         std::size_t required) {
  std::array<const ordered_json*, N> out{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = value.find(std::string(keys[i]));
      if (it != value.end()) out[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() > N) return base::fail("more values than keys");
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
  } else {
    return base::fail("not a record");
  }
  for (std::size_t i = 0; i < required; ++i)
    if (out[i] == nullptr) return base::fail(std::string("missing \"") + std::string(keys[i]) + "\"");
  return out;
}

// Only a JSON number without sign or fraction; a negative or fractional number is an error.
base::Status read_unsigned(const ordered_json* v, uint64_t& out) {
  if (v == nullptr) return {};
  if (!v->is_number_unsigned()) return base::fail("not an unsigned integer");
  out = v->get<uint64_t>();
  return {};
}

base::Status read_bool(const ordered_json* v, bool& out) {
  if (v == nullptr) return {};
  if (!v->is_boolean()) return base::fail("not a boolean");
  out = v->get<bool>();
  return {};
}

base::Result<SavedInstance> read_saved(const ordered_json& value) {
  static constexpr std::array<std::string_view, 5> kKeys = {"id", "name", "profile", "closed", "deleting"};
  auto m = members(value, kKeys, 2);
  if (!m) return base::fail(m.error());
  SavedInstance out;
  if (auto st = read_unsigned((*m)[0], out.id); !st) return base::fail(st.error());
  if (!(*m)[1]->is_string()) return base::fail("\"name\" is not a text");
  out.name = (*m)[1]->get<std::string>();
  if (auto st = read_unsigned((*m)[2], out.profile); !st) return base::fail(st.error());
  if (auto st = read_bool((*m)[3], out.closed); !st) return base::fail(st.error());
  if (auto st = read_bool((*m)[4], out.deleting); !st) return base::fail(st.error());
  return out;
}

}  // namespace

base::Result<InstancesFile> parse_instances_file(std::string_view text) {
  base::JsonLimits limits;
  limits.max_bytes = kMaxInstancesFileBytes;
  limits.max_depth = 8;
  limits.refuse_duplicate_keys = true;
  auto parsed = base::parse_ordered_json(text, limits);
  if (!parsed) return base::fail(parsed.error());
  static constexpr std::array<std::string_view, 3> kKeys = {"active", "instances", "next_id"};
  auto m = members(*parsed, kKeys, 2);
  if (!m) return base::fail(m.error());
  InstancesFile out;
  if (auto st = read_unsigned((*m)[0], out.active); !st) return base::fail(st.error());
  if (!(*m)[1]->is_array()) return base::fail("\"instances\" is not an array");
  for (const auto& element : *(*m)[1]) {
    auto saved = read_saved(element);
    if (!saved) return base::fail(saved.error());
    out.instances.push_back(std::move(*saved));
  }
  if (auto st = read_unsigned((*m)[2], out.next_id); !st) return base::fail(st.error());
  return out;
}

std::string instances_file_text(const InstancesFile& file) {
  ordered_json list = ordered_json::array();
  for (const auto& saved : file.instances) {
    ordered_json row = ordered_json::object();
    row["id"] = saved.id;
    row["name"] = saved.name;
    row["profile"] = saved.profile;
    row["closed"] = saved.closed;
    row["deleting"] = saved.deleting;
    list.push_back(std::move(row));
  }
  ordered_json root = ordered_json::object();
  root["active"] = file.active;
  root["instances"] = std::move(list);
  root["next_id"] = file.next_id;
  return base::dump_pretty(root);
}

namespace {

std::optional<uint64_t> folder_number(const std::string& name) {
  uint64_t number = 0;
  auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (name.empty() || err != std::errc() || ptr != name.data() + name.size()) return std::nullopt;
  return number;
}

}  // namespace

InstancesFile rebuilt_instances_file(const std::filesystem::path& instances_folder) {
  std::vector<uint64_t> numbers;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(instances_folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto number = folder_number(it->path().filename().string());
    std::error_code type_ec;
    if (number && *number >= 1 && *number <= kMaxInstanceId && it->is_directory(type_ec) && !it->is_symlink(type_ec))
      numbers.push_back(*number);
  }
  std::sort(numbers.begin(), numbers.end());
  InstancesFile out;
  out.instances.push_back({0, "", 0, false, false});
  for (uint64_t n : numbers) {
    if (out.instances.size() >= kMaxKeptInstances) break;
    out.instances.push_back({n, "Instance " + std::to_string(n), n, true, false});
  }
  out.next_id = next_instance_number(&out, instances_folder);
  return out;
}

uint64_t next_instance_number(const InstancesFile* file, const std::filesystem::path& instances_folder) {
  uint64_t next = 1;
  auto above = [&next](uint64_t taken) {
    next = std::max(next, taken == UINT64_MAX ? UINT64_MAX : taken + 1);
  };
  if (file != nullptr) {
    next = std::max(next, file->next_id);
    for (const auto& saved : file->instances) {
      above(saved.id);
      above(saved.profile);
    }
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(instances_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    uint64_t number = 0;
    auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (err == std::errc() && ptr == name.data() + name.size() && !name.empty()) above(number);
  }
  return next;
}

}  // namespace quorvel::instances
