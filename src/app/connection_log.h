// The connection log: for each purpose and host, how many of this run's own outbound requests went out,
// how many were stopped, and when the last one was tried. In memory only, at most 500 rows; erasing browsing
// data empties it. The chrome asks for it with {"cmd":"net.log"} and gets one "net.log" message.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/net_policy.h"
#include "base/json.h"

namespace quorvel::app {

inline constexpr std::size_t kMaxConnectionLogRows = 500;
inline constexpr std::string_view kInvalidAddressHost = "(invalid address)";

struct ConnectionLogRow {
  Purpose purpose = Purpose::Ormik;
  std::string host;
  uint32_t allowed = 0;
  uint32_t refused = 0;
  uint64_t last_ms = 0;
};

// The host of an address as the parsed address writes it, or "(invalid address)".
std::string connection_log_host(std::string_view address);

class ConnectionLog {
 public:
  // Counts one attempt at `now_ms`. A new (purpose, host) pair beyond the 500th row is dropped.
  void record(Purpose purpose, std::string host, bool allowed, uint64_t now_ms);
  // The rows, newest attempt first (stable for equal times).
  std::vector<ConnectionLogRow> rows_newest_first() const;
  // Forgets every row.
  void clear();

 private:
  struct Key {
    Purpose purpose;
    std::string host;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::string>{}(k.host) * 31 + static_cast<std::size_t>(k.purpose);
    }
  };
  mutable std::mutex mutex_;
  std::unordered_map<Key, std::size_t, KeyHash> index_;
  std::vector<ConnectionLogRow> rows_;
};

// The process-wide log that the gate records into.
ConnectionLog& connection_log();

// Records one attempt in the process-wide log with the current time. Called by the gate once per decision
// and by the web research loop for each page it reads.
void record_outbound_attempt(Purpose purpose, std::string_view address, bool allowed);

// A host list as a JSON array of strings, in list order.
base::json host_list_json(std::span<const std::string_view> hosts);

// The allow-list entries: LocalModel, ModelWeights, Continuity, LocalControl, Update.
std::vector<base::json> allowlist_entries_json();

// {"type":"net.log","rows":[...],"allowlist":[...],"local_only":bool} from `log` (the process-wide one by
// default) and the current Local only flag.
base::json build_net_log_message(const ConnectionLog& log);
base::json build_net_log_message();

}  // namespace quorvel::app
