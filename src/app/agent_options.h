// The agent options of the command line ("--agent", "--headless", the ports, "--allow-sensitive",
// "--main-profile"): their checks and the process-wide record that start-up stores once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel::app {

struct AgentOptions {
  std::optional<uint16_t> cdp_port;  // always absent after a successful check on this platform
  uint16_t control_port = 0;         // 0: any free port
  bool agent = false;
  bool headless = false;
  bool allow_sensitive = false;
  bool main_profile = false;

  // Agent mode on a profile of its own (the "agent" sub-folder).
  bool isolated_profile() const { return agent && !main_profile; }
  friend bool operator==(const AgentOptions&, const AgentOptions&) = default;
};

struct ParsedAgentOptions {
  AgentOptions options;
  std::vector<std::string> rest;  // the arguments that are not agent options, in order, as typed
};

// Reads the agent options out of `args`; the error is a whole sentence for the user. Stores nothing.
std::expected<ParsedAgentOptions, std::string> validate_agent_options(std::span<const std::string> args);

// Whether this platform's web engine keeps separate persistent website data per folder, which named
// profiles and the agent's own profile need (WebKitGTK's per-folder network sessions always do).
bool isolated_profiles_supported();

// The stored options; a read before start-up stored them fixes the defaults for the rest of the process.
const AgentOptions& agent_options();
// False when options were already stored (or fixed by an earlier read); the first value stays.
bool store_agent_options(AgentOptions options);

}  // namespace quorvel::app
