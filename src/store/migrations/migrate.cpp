#include "store/migrations/migrate.h"

#include <string>

namespace quorvel::store {

namespace {

base::Result<int> user_version(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return base::fail("query returned no rows");
  return static_cast<int>(stmt->column_int64(0));
}

// One step under the write lock: the version the file is at after it (unchanged when there was nothing
// left to do). `step` names the step its errors are reported under; `bare` is set for an error that stands
// on its own.
base::Result<int> next_step(Connection& conn, std::string_view base_script, std::span<const Migration> migrations,
                            std::string& step, bool& bare) {
  return with_transaction(conn, [&]() -> base::Result<int> {
    auto version = user_version(conn);
    if (!version) return std::unexpected(version.error());
    if (*version == 0) {
      // The base script's statements are idempotent, and under the lock it runs on a file that really is
      // new: a second process that read version 0 before the first one finished no longer sets it back.
      step = "creating the schema";
      if (auto ran = conn.exec(base_script); !ran) return std::unexpected(ran.error());
      auto now = user_version(conn);
      if (!now) return std::unexpected(now.error());
      if (*now != 1) {
        bare = true;
        return base::fail("schema.sql did not set user_version 1");
      }
      return 1;
    }
    for (const Migration& m : migrations) {
      if (m.version <= *version) continue;
      step = "applying migration " + std::to_string(m.version);
      if (auto ran = conn.exec(m.script); !ran) return std::unexpected(ran.error());
      if (auto set = conn.exec("PRAGMA user_version = " + std::to_string(m.version)); !set) {
        return std::unexpected(set.error());
      }
      return m.version;
    }
    return *version;
  });
}

}  // namespace

base::Status migrate_schema(Connection& conn, std::string_view base_script, std::span<const Migration> migrations) {
  const int last = migrations.empty() ? 1 : migrations.back().version;
  auto version = user_version(conn);
  if (!version) return std::unexpected(version.error());
  // The usual start: nothing to do, and no write lock taken.
  for (int current = *version; current < last;) {
    // Before the version is read under the lock, a failure (the lock not granted in time) is the
    // migration's as a whole.
    std::string step = "migrating the schema";
    bool bare = false;
    auto after = next_step(conn, base_script, migrations, step, bare);
    if (!after) return std::unexpected(bare ? after.error() : after.error().wrapped(step));
    // Unchanged: nothing was left to apply (another process finished the work meanwhile).
    if (*after == current) return {};
    current = *after;
  }
  return {};
}

}  // namespace quorvel::store
