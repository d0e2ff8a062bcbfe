// The update check, run on its worker thread: the manifest and its signature from the update host, checked
// against the built-in keys, read, matched against this installation (version, pause switches, staged
// rollout) and, when a newer installer is offered, downloaded and verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/http_client.h"
#include "update/update_control.h"

namespace quorvel::update {

inline constexpr std::string_view kManifestPath = "/updates/linux/latest.json";
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::size_t kMaxUpdateInfoBytes = 65'536;
inline constexpr std::chrono::seconds kUpdateRequestTimeout{600};

struct CheckConfig {
  std::string key_list;          // the built-in key list text
  std::string manifest_url;      // its signature is at the same address with ".sig"
  std::string update_host;       // named in "... answered 404 Not Found"
  std::string platform{kPlatformKey};
  std::string running_version;
  std::filesystem::path download_folder;
  // The rollout bucket of an automatic check, 0 to 99; empty: drawn from the system's random source.
  std::function<uint64_t()> rollout_bucket;
  std::chrono::seconds timeout = kUpdateRequestTimeout;
  // Where the signing time of the last manifest accepted is kept, so an older signed manifest replayed by
  // the network cannot hold back an update; empty: nothing is kept.
  std::filesystem::path accepted_record;
  // Seconds since the epoch, for the manifest's expiry; empty: the system clock.
  std::function<uint64_t()> now;
};

inline constexpr std::string_view kReplayedManifest =
    "update information is older than what this installation accepted before";
// A signed manifest stays good only until the expiry its signature's trusted comment carries
// ("expires:N", seconds since the epoch), so the network cannot hold back updates by serving the last
// accepted manifest again for ever.
inline constexpr std::string_view kUndatedManifest = "update information carries no expiry";
inline constexpr std::string_view kExpiredManifest = "update information has expired";

// The signing time a minisign trusted comment carries ("timestamp:N", alone or among tab-separated fields).
std::optional<uint64_t> trusted_timestamp(std::string_view trusted_comment);
// Its expiry ("expires:N") the same way.
std::optional<uint64_t> trusted_expiry(std::string_view trusted_comment);

// The manifest address on the update host: "https://{host}/updates/linux/latest.json".
std::string default_manifest_url(std::string_view host);

// A body of at most kMaxUpdateInfoBytes behind a 200 answer, or the failure text.
Outcome<std::string> fetch_update_manifest(const app::HttpClient& client, const std::string& address,
                                           std::string_view host_name);

// Never throws; every failure is the outcome Failed with its text.
CheckResult run_update_check(const CheckConfig& config, bool manual);

}  // namespace quorvel::update
