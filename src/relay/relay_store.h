// The relay's SQLite file: device groups, their devices (with token digests), invitations, join requests and
// queued envelopes, and the ids of acknowledged ones until they expire. Every call runs in the caller's thread; the service serialises them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel::relay {

struct GroupRow {
  std::string account_id;
  std::string owner_key;
  std::string owner_device;
};

struct DeviceRow {
  std::string device_id;
  std::string account_id;
  std::string token_digest;
  std::string platform;
  std::string certificate;  // JSON text
};

struct InviteRow {
  std::string invite_id;
  std::string account_id;
  std::string token_digest;
  uint64_t expires_at = 0;
};

struct PendingRow {
  std::string pending_id;
  std::string account_id;
  std::string token_digest;
  std::string device;  // JSON text of the joining device
  uint64_t expires_at = 0;
};

class RelayStore {
 public:
  static base::Result<std::unique_ptr<RelayStore>> open(const std::filesystem::path& file);
  ~RelayStore();
  RelayStore(const RelayStore&) = delete;
  RelayStore& operator=(const RelayStore&) = delete;

  base::Status exec(const std::string& sql, const std::vector<std::string>& texts = {});
  // Rows of text columns.
  base::Result<std::vector<std::vector<std::string>>> query(const std::string& sql,
                                                            const std::vector<std::string>& texts = {});
  base::Status begin() { return exec("BEGIN IMMEDIATE"); }
  base::Status commit() { return exec("COMMIT"); }
  void rollback() { (void)exec("ROLLBACK"); }

 private:
  explicit RelayStore(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace quorvel::relay
