// Browser targets ("<window id>:<tab>:<nonce>") and the connection records by which a window publishes its
// control service: reading a record into an endpoint and resolving a target to its window.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/http_client.h"

namespace quorvel::mcp {

inline constexpr std::chrono::seconds kToolCallLimit{150};
inline constexpr std::chrono::seconds kProbeLimit{2};
inline constexpr std::chrono::seconds kCancelLimit{1};

struct BrowserTarget {
  std::string window;
  uint64_t tab = 0;
  std::string nonce;
};

struct BrowserEndpoint {
  std::string url;
  std::string token;
  std::optional<std::string> window;
  std::shared_ptr<app::HttpClient> client;
  // The browser process that wrote the record and listened on its port when it was read (0: unknown). Every
  // call checks that it still does before the token goes out: a browser that ended frees the port for
  // anyone.
  uint32_t pid = 0;
};

std::expected<BrowserTarget, std::string> parse_browser_target(std::string_view text);

// The record at `path` with a client whose calls are bounded by `limit`; none when the file is missing,
// not JSON, lacks a text "url" and "token", or is stale: its "pid" is not a live process of this user that
// holds the socket listening on the url's loopback port.
std::optional<BrowserEndpoint> read_connection_record(const std::filesystem::path& path, std::chrono::seconds limit);

// The window the target names, checked against its record; the failure is a text for the assistant.
std::expected<BrowserEndpoint, std::string> resolve_browser_target(std::string_view text, std::chrono::seconds limit);

// Whether a record's url is a plain loopback http address: http, host 127.0.0.1, a port, no path, no user,
// query or fragment.
bool is_local_control_url(std::string_view url);

}  // namespace quorvel::mcp
