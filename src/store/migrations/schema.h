// The profile database's schema: the base script that creates a new file (version 1) and the migrations
// that bring a file up to the current version, one transaction each.
#pragma once

#include <span>
#include <string_view>

namespace quorvel::store {

inline constexpr int kSchemaVersion = 9;

struct Migration {
  int version;
  std::string_view script;
};

// Runs outside any transaction; every statement is idempotent and it ends by setting user_version to 1.
extern const std::string_view kBaseSchemaScript;

// Versions 2 to kSchemaVersion in ascending order.
std::span<const Migration> schema_migrations();

}  // namespace quorvel::store
