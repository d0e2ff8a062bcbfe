// "instances.json" in the profile folder: every browser instance of the profile with its name, data profile
// number and closed and deleting marks, the instance shown last and the next instance number. Written after
// every change of the instances table and at exit; read once at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::instances {

inline constexpr std::string_view kInstancesFileName = "instances.json";
inline constexpr std::string_view kInstancesFolderName = "instances";
// Personal and up to seven separate instances open at once.
inline constexpr std::size_t kMaxOpenInstances = 8;
// Entries not marked deleting (Personal, open and closed ones) beyond which no new instance is made.
inline constexpr std::size_t kMaxKeptInstances = 128;
// The largest instance and profile number: the top bit is never set.
inline constexpr uint64_t kMaxInstanceId = 0x7FFF'FFFF'FFFF'FFFFull;
// The record is a few kilobytes at most; anything far larger is not one.
inline constexpr std::size_t kMaxInstancesFileBytes = 1 << 20;

struct SavedInstance {
  uint64_t id = 0;
  std::string name;
  uint64_t profile = 0;  // 0: the same as the id
  bool closed = false;
  bool deleting = false;
  friend bool operator==(const SavedInstance&, const SavedInstance&) = default;
};

struct InstancesFile {
  uint64_t active = 0;
  std::vector<SavedInstance> instances;
  uint64_t next_id = 0;
  friend bool operator==(const InstancesFile&, const InstancesFile&) = default;
};

// The record from its text; an error for anything unreadable: a key given twice, a wrong type, a negative or
// fractional number, text after the root value, a missing required key, or an array form with more values
// than the record has keys (a shorter one takes the defaults of its missing trailing values).
base::Result<InstancesFile> parse_instances_file(std::string_view text);

// The record as the browser writes it: two-space pretty JSON, keys in record order, no final line end.
std::string instances_file_text(const InstancesFile& file);

// The number for the next new instance: above the record's "next_id", above every saved id, above every
// folder under `instances_folder` whose name is a decimal number (so an instance never lands on an earlier
// one's data, even when the record was lost), and at least 1; capped at the largest unsigned value.
uint64_t next_instance_number(const InstancesFile* file, const std::filesystem::path& instances_folder);

// What is left to go on when the record was lost: every folder under `instances_folder` named by a decimal
// number from 1 to kMaxInstanceId becomes a closed instance of that number and profile named "Instance N",
// in ascending order, at most kMaxKeptInstances of them; Personal is active.
InstancesFile rebuilt_instances_file(const std::filesystem::path& instances_folder);

}  // namespace quorvel::instances
