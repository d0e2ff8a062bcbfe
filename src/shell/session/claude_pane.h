// The Claude face of the coding-session pane: which pasted links it opens (the provider's Remote Control
// page), which addresses its page loads in place (the provider's own sites and the sign-in hosts), what
// becomes a new tab, and the camera and microphone answer (the engine asks the user).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webview/types.h"

namespace quorvel::shell {

inline constexpr std::string_view kClaudeRemoteControlHost = "claude.ai";
// The Remote Control domain and the provider's two company domains.
inline constexpr std::string_view kClaudePaneDomains[] = {"claude.ai", "anthropic.com", "claude.com"};
inline constexpr std::size_t kMaxClaudeLinkBytes = 2048;
inline constexpr std::string_view kClaudeLinkRefused =
    "Paste a Claude Remote Control link beginning with https://claude.ai/code.";

// The normalised link when `text` is one: at most 2,048 bytes; trimmed, https on the Remote Control host
// with no port, user or password, and the path "/code" or one below "/code/".
std::optional<std::string> claude_remote_control_link(std::string_view text);

// Trailing dots dropped and ASCII lower-cased, then one of the provider's domains or below one, or a
// sign-in host.
bool is_claude_pane_host(std::string_view host);

enum class PaneNavigation { Allow, Refuse, OpenInTab };
// about:blank and https pane hosts without a port load in place; other http(s) addresses of at most 2,048
// bytes go to a new tab; everything else does nothing.
PaneNavigation claude_pane_navigation(std::string_view address);

webview::MediaAnswer claude_pane_media_permission(webview::MediaCaptureKind kind);

}  // namespace quorvel::shell
