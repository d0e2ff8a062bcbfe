// A plugin package: a small JSON document of declarations that switches on one optional feature (streaming
// privacy, the local chat, coding sessions). The settings keep one per slot. Nothing in a package runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::app {

struct PluginAction {
  std::string label;
  std::string url;  // may hold "{channel}"
  friend bool operator==(const PluginAction&, const PluginAction&) = default;
};

struct PluginPackage {
  uint8_t schema = 0;
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  bool streaming_privacy = false;
  bool local_chat = false;
  bool coding_sessions = false;
  std::vector<PluginAction> actions;
  friend bool operator==(const PluginPackage&, const PluginPackage&) = default;
};

inline constexpr std::string_view kStreamingPluginId = "twitch-streaming";
inline constexpr std::string_view kQwenChatPluginId = "qwen-chat";
inline constexpr std::string_view kCodingSessionPluginId = "coding-session";

// The two hosts of the streaming service that action addresses may point to.
inline constexpr std::string_view kStreamingDashboardHost = "dashboard.twitch.tv";
inline constexpr std::string_view kStreamingWebHost = "www.twitch.tv";

// The registrable domains of the video site and the forum whose pages the browsing mods change: a page is
// on the site when its host is the domain or ends with "." and the domain. The AI-label filter's reports and
// channel links are recognised by the video site's domain.
inline constexpr std::string_view kVideoSiteDomain = "youtube.com";
inline constexpr std::string_view kForumSiteDomain = "reddit.com";

// Object form (exactly the nine members; local_chat and coding_sessions may be missing) or an array of the
// nine values in field order. Unknown keys, wrong types and null are read errors.
base::Result<PluginPackage> parse_plugin_package(const base::ordered_json& value);

// All nine members in ascending byte order of their keys.
base::ordered_json package_to_json(const PluginPackage& package);

// Schema 1, one of the three ids with its capability flags and actions, the text limits, and action
// addresses on the streaming service's hosts over https.
bool is_valid_package(const PluginPackage& package);

// A video-channel reference: "@" and 1 to 100 bytes of a-z 0-9 - . _, or "uc" and 10 to 40 bytes of
// a-z 0-9 - _.
bool is_valid_channel_ref(std::string_view text);

}  // namespace quorvel::app
