#include "shell/session/claude_pane.h"

#include "chrome/sensitive.h"
#include "url/url.h"

namespace quorvel::shell {
namespace {

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower_without_trailing_dots(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string out(host);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

std::optional<std::string> claude_remote_control_link(std::string_view text) {
  if (text.size() > kMaxClaudeLinkBytes) return std::nullopt;
  auto parsed = url::Url::parse(trim(text));
  if (!parsed) return std::nullopt;
  const url::Url& u = *parsed;
  if (u.scheme() != "https" || u.host_serialized() != kClaudeRemoteControlHost || u.port_number() ||
      u.has_credentials())
    return std::nullopt;
  std::string_view path = u.path_view();
  if (path != "/code" && !path.starts_with("/code/")) return std::nullopt;
  return u.href();
}

bool is_claude_pane_host(std::string_view host) {
  std::string h = lower_without_trailing_dots(host);
  for (std::string_view domain : kClaudePaneDomains) {
    if (h == domain) return true;
    if (h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.') return true;
  }
  return chrome::is_sensitive_host(h);
}

PaneNavigation claude_pane_navigation(std::string_view address) {
  if (address == "about:blank") return PaneNavigation::Allow;
  auto parsed = url::Url::parse(address);
  if (!parsed) return PaneNavigation::Refuse;
  const url::Url& u = *parsed;
  if (u.scheme() == "https" && u.has_host() && !u.port_number() && is_claude_pane_host(u.host_serialized()))
    return PaneNavigation::Allow;
  if (address.size() <= kMaxClaudeLinkBytes && (u.scheme() == "http" || u.scheme() == "https"))
    return PaneNavigation::OpenInTab;
  return PaneNavigation::Refuse;
}

webview::MediaAnswer claude_pane_media_permission(webview::MediaCaptureKind) { return webview::MediaAnswer::Prompt; }

}  // namespace quorvel::shell
