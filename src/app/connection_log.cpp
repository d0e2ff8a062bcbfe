#include "app/connection_log.h"

#include <algorithm>

#include "base/time.h"
#include "url/url.h"

namespace quorvel::app {

std::string connection_log_host(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed || !parsed->has_host() || parsed->host_serialized().empty()) return std::string(kInvalidAddressHost);
  return std::string(parsed->host_serialized());
}

void ConnectionLog::record(Purpose purpose, std::string host, bool allowed, uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  Key key{purpose, std::move(host)};
  auto it = index_.find(key);
  std::size_t at;
  if (it != index_.end()) {
    at = it->second;
  } else {
    if (rows_.size() >= kMaxConnectionLogRows) return;
    at = rows_.size();
    rows_.push_back(ConnectionLogRow{purpose, key.host, 0, 0, 0});
    index_.emplace(std::move(key), at);
  }
  ConnectionLogRow& row = rows_[at];
  if (allowed) {
    ++row.allowed;
  } else {
    ++row.refused;
  }
  row.last_ms = now_ms;
}

std::vector<ConnectionLogRow> ConnectionLog::rows_newest_first() const {
  std::vector<ConnectionLogRow> rows;
  {
    std::lock_guard lock(mutex_);
    rows = rows_;
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ConnectionLogRow& a, const ConnectionLogRow& b) { return a.last_ms > b.last_ms; });
  return rows;
}

void ConnectionLog::clear() {
  std::lock_guard lock(mutex_);
  index_.clear();
  rows_.clear();
}

ConnectionLog& connection_log() {
  static ConnectionLog log;
  return log;
}

void record_outbound_attempt(Purpose purpose, std::string_view address, bool allowed) {
  std::string host = connection_log_host(address);
  int64_t now = base::now_ms();
  connection_log().record(purpose, std::move(host), allowed, now < 0 ? 0 : static_cast<uint64_t>(now));
}

base::json host_list_json(std::span<const std::string_view> hosts) {
  base::json out = base::json::array();
  for (auto h : hosts) out.push_back(std::string(h));
  return out;
}

std::vector<base::json> allowlist_entries_json() {
  std::vector<base::json> out;
  for (Purpose p : kAllPurposes) {
    if (is_cloud_purpose(p) || p == Purpose::WebBrowse) continue;
    base::json entry = base::json::object();
    entry["purpose"] = std::string(purpose_serialized_name(p));
    entry["label"] = std::string(purpose_label(p));
    if (p == Purpose::LocalModel || p == Purpose::LocalControl) {
      entry["hosts"] = base::json::array();
      entry["loopback"] = true;
    } else {
      entry["hosts"] = host_list_json(purpose_hosts(p));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

base::json build_net_log_message(const ConnectionLog& log) {
  base::json rows = base::json::array();
  for (const auto& r : log.rows_newest_first()) {
    base::json row = base::json::object();
    row["purpose"] = std::string(purpose_serialized_name(r.purpose));
    row["label"] = std::string(purpose_label(r.purpose));
    row["host"] = r.host;
    row["count"] = r.allowed;
    row["refused"] = r.refused;
    row["last_ms"] = r.last_ms;
    rows.push_back(std::move(row));
  }
  base::json allowlist = base::json::array();
  for (auto& e : allowlist_entries_json()) allowlist.push_back(std::move(e));
  base::json msg = base::json::object();
  msg["type"] = "net.log";
  msg["rows"] = std::move(rows);
  msg["allowlist"] = std::move(allowlist);
  msg["local_only"] = local_only();
  return msg;
}

base::json build_net_log_message() { return build_net_log_message(connection_log()); }

}  // namespace quorvel::app
