// Bringing a database file up to the current schema, one step at a time, safely against another process
// doing the same to the same file at the same moment.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "store/migrations/schema.h"
#include "store/sqlite.h"

namespace quorvel::store {

// Creates the schema in a new file (user_version 0) with `base_script`, then applies every migration whose
// version is above the file's. Each step holds the write lock (BEGIN IMMEDIATE) and reads user_version again
// under it, so a step that another process finished meanwhile is skipped instead of applied twice. A file
// already at the last migration's version or above is not locked at all.
//
// Errors: "creating the schema" or "applying migration N", each with SQLite's error as the cause; the step
// is rolled back and the file stays at the last completed version.
base::Status migrate_schema(Connection& conn, std::string_view base_script, std::span<const Migration> migrations);

}  // namespace quorvel::store
