#include "update/check.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <system_error>

#include "base/files.h"
#include "base/random.h"
#include "base/time.h"
#include "base/utf8.h"
#include "update/download.h"
#include "update/manifest.h"
#include "update/version.h"

namespace quorvel::update {
namespace fs = std::filesystem;
namespace {

uint64_t drawn_bucket() {
  std::array<uint8_t, 8> bytes{};
  if (!base::fill_random(bytes)) return 99;
  uint64_t n = 0;
  std::memcpy(&n, bytes.data(), bytes.size());
  return n % 100;
}

bool holds_regular_file(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

UpdateOutcome up_to_date_after_clearing(const fs::path& folder) {
  std::error_code ec;
  if (!folder.empty()) fs::remove_all(folder, ec);
  return UpToDate{};
}

std::optional<uint64_t> last_accepted(const fs::path& record) {
  if (record.empty()) return std::nullopt;
  auto text = base::read_file_limited(record, 64);
  if (!text) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end == text->data()) return std::nullopt;
  return value;
}

UpdateOutcome check(const CheckConfig& config, bool manual) {
  auto failed = [](std::string text) -> UpdateOutcome { return Failed{std::move(text)}; };
  auto keys = load_update_keys(config.key_list);
  if (!keys) return failed(keys.error());
  app::HttpClient client(app::Purpose::Update, config.timeout);
  auto manifest_bytes = fetch_update_manifest(client, config.manifest_url, config.update_host);
  if (!manifest_bytes) return failed(manifest_bytes.error());
  auto signature_bytes = fetch_update_manifest(client, config.manifest_url + ".sig", config.update_host);
  if (!signature_bytes) return failed(signature_bytes.error());
  auto signature = parse_minisign_text(base::replace_invalid_utf8(*signature_bytes));
  if (!signature) return failed("update information failed its check: " + signature.error());
  if (auto verified = verify_bytes(*keys, *manifest_bytes, *signature); !verified)
    return failed("update information failed its check: " + verified.error());
  const auto expires = trusted_expiry(signature->trusted_comment);
  if (!expires) return failed(std::string(kUndatedManifest));
  const uint64_t now = config.now ? config.now() : static_cast<uint64_t>(std::max<int64_t>(0, base::now_ms() / 1000));
  if (now >= *expires) return failed(std::string(kExpiredManifest));
  const auto signed_at = trusted_timestamp(signature->trusted_comment);
  const auto accepted = last_accepted(config.accepted_record);
  if (accepted && (!signed_at || *signed_at < *accepted)) return failed(std::string(kReplayedManifest));
  auto manifest = parse_manifest(*manifest_bytes);
  if (!manifest) return failed("update information is unreadable: " + manifest.error());
  if (signed_at && !config.accepted_record.empty() && (!accepted || *signed_at > *accepted))
    (void)base::write_file_atomic(config.accepted_record, std::to_string(*signed_at) + "\n");

  uint64_t bucket = 0;
  if (!manual) bucket = config.rollout_bucket ? config.rollout_bucket() : drawn_bucket();
  if (manifest->pause) return up_to_date_after_clearing(config.download_folder);
  auto found = manifest->platforms.find(config.platform);
  if (found == manifest->platforms.end()) return failed("the new version has no installer for this system yet");
  const Asset& asset = found->second;
  if (asset.pause) return up_to_date_after_clearing(config.download_folder);
  std::string candidate = asset.version.value_or(manifest->version);
  auto offered = parse_version(candidate);
  auto running = parse_version(config.running_version);
  if (!offered || !running || !(*offered > *running)) return UpToDate{};
  if (!manual && asset.rollout) {
    bool in_share = bucket < static_cast<uint64_t>(*asset.rollout);
    auto name = installer_archive_name(candidate);
    bool started_before = name && holds_regular_file(config.download_folder / *name);
    if (!in_share && !started_before) return UpToDate{};
  }
  if (config.download_folder.empty()) return failed("the download folder is unknown: there is no home folder");
  auto archive = download_update(client, *keys, asset, candidate, config.download_folder);
  if (!archive) return failed(archive.error());
  return Ready{candidate, *archive, asset.signature};
}

}  // namespace

namespace {

// The number of the first tab-separated field of `comment` that starts with `name`.
std::optional<uint64_t> trusted_number(std::string_view comment, std::string_view name) {
  for (std::size_t start = 0; start <= comment.size();) {
    std::size_t tab = comment.find('\t', start);
    std::string_view field = comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (field.starts_with(name)) {
      field.remove_prefix(name.size());
      uint64_t value = 0;
      auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
      if (ec == std::errc() && end == field.data() + field.size() && !field.empty()) return value;
      return std::nullopt;
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> trusted_timestamp(std::string_view comment) { return trusted_number(comment, "timestamp:"); }

std::optional<uint64_t> trusted_expiry(std::string_view comment) { return trusted_number(comment, "expires:"); }

std::string default_manifest_url(std::string_view host) { return "https://" + std::string(host) + std::string(kManifestPath); }

Outcome<std::string> fetch_update_manifest(const app::HttpClient& client, const std::string& address,
                                           std::string_view host_name) {
  auto request = client.checked_request("GET", address);
  if (!request) return std::unexpected(request.error().message());
  std::string body;
  bool too_large = false;
  request->body_sink([&](std::string_view piece) {
    if (body.size() + piece.size() > kMaxUpdateInfoBytes) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  });
  // The transfer stopped at the limit still gives its status: a large error page is an answer, not a
  // manifest that is too large.
  request->sink_may_finish();
  auto answer = request->send();
  if (!answer) return std::unexpected(answer.error().to_string());
  if (answer->status != 200) return std::unexpected(std::string(host_name) + " answered " + status_text(answer->status));
  if (too_large) return std::unexpected(std::string("update information is too large"));
  return body;
}

CheckResult run_update_check(const CheckConfig& config, bool manual) {
  try {
    return {config.download_folder, check(config, manual)};
  } catch (const std::exception& e) {
    return {config.download_folder, Failed{std::string("the update check failed: ") + e.what()}};
  }
}

}  // namespace quorvel::update
