#include "app/agent_options.h"

#include <string_view>

#include "app/once_values.h"

namespace quorvel::app {
namespace {

// The port of a port option: the inline value when the argument had one, else the next argument, which
// is consumed whatever it is.
std::expected<uint16_t, std::string> parse_port_option(std::string_view name, const std::optional<std::string>& inline_value,
                                                       std::span<const std::string> args, std::size_t& i) {
  std::string value;
  if (inline_value) {
    value = *inline_value;
  } else if (i + 1 < args.size()) {
    value = args[++i];
  } else {
    return std::unexpected(std::string(name) + " needs a port number");
  }
  std::string_view digits = value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint32_t port = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    port = port * 10 + static_cast<uint32_t>(c - '0');
    if (port > 65535) {
      ok = false;
      break;
    }
  }
  if (!ok) return std::unexpected(std::string(name) + ": " + value + " is not a port number");
  return static_cast<uint16_t>(port);
}

SetOnce<AgentOptions>& options_cell() {
  static SetOnce<AgentOptions> cell;
  return cell;
}

}  // namespace

bool isolated_profiles_supported() { return true; }

std::expected<ParsedAgentOptions, std::string> validate_agent_options(std::span<const std::string> args) {
  ParsedAgentOptions out;
  AgentOptions& o = out.options;
  std::optional<uint16_t> cdp;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (arg.starts_with("--")) {
      auto eq = arg.find('=', 2);
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
    }
    if (name == "--agent") {
      o.agent = true;
    } else if (name == "--headless") {
      if (inline_value) return std::unexpected(std::string("--headless takes no value."));
      o.headless = true;
      o.agent = true;
    } else if (name == "--control-port") {
      auto port = parse_port_option(name, inline_value, args, i);
      if (!port) return std::unexpected(port.error());
      o.control_port = *port;
      o.agent = true;
    } else if (name == "--cdp-port" || name == "--remote-debugging-port") {
      auto port = parse_port_option(name, inline_value, args, i);
      if (!port) return std::unexpected(port.error());
      if (*port == 0) return std::unexpected(name + " needs a fixed port, not 0");
      cdp = *port;
      o.agent = true;
    } else if (name == "--main-profile") {
      o.main_profile = true;
    } else if (name == "--allow-sensitive") {
      o.allow_sensitive = true;
    } else {
      out.rest.push_back(arg);
    }
  }
  if ((o.allow_sensitive || o.main_profile) && !o.agent)
    return std::unexpected(std::string("--allow-sensitive and --main-profile only apply with --agent"));
  if (cdp && o.main_profile)
    return std::unexpected(std::string(
        "--cdp-port can't be combined with --main-profile: the DevTools port has no token, so any program on "
        "this computer could use your signed-in sessions. Use the control API or `quorvel mcp` with "
        "--main-profile instead."));
  if (o.headless && o.main_profile)
    return std::unexpected(std::string("--headless requires an isolated agent profile; omit --main-profile."));
  if (o.agent && !o.main_profile && !isolated_profiles_supported())
    return std::unexpected(std::string(
        "Agent mode needs a web engine that keeps separate website data to keep its own profile. With this "
        "one it would use your cookies and signed-in sessions. Update WebKitGTK to 6.0 or later, or pass "
        "--main-profile to let agents use your own profile."));
  if (cdp)
    return std::unexpected(std::string(
        "--cdp-port needs WebView2 (Windows). On Linux use --agent and the control API or `quorvel mcp`."));
  return out;
}

const AgentOptions& agent_options() {
  auto& cell = options_cell();
  if (const AgentOptions* o = cell.get()) return *o;
  cell.set(AgentOptions{});
  return *cell.get();
}

bool store_agent_options(AgentOptions options) { return options_cell().set(std::move(options)); }

}  // namespace quorvel::app
