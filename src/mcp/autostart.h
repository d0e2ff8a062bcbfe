// Finding the profile's browser, or starting one in agent mode under "mcp-start.lock" when none answers;
// the lease that keeps a headless browser alive while this client uses it; and stopping a headless browser
// this process started when no other client holds it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "mcp/targets.h"

namespace quorvel::mcp {

inline constexpr std::string_view kStartLockName = "mcp-start.lock";

// The profile's browser (the one "control.json" names), started when none answers. With "--headless" in the
// options, the first success writes this process's lease.
std::expected<BrowserEndpoint, std::string> launch_agent_browser(const std::vector<std::string>& launch_options,
                                                                 bool skip_first_probe);

// The status probe of a connection file: the endpoint (150-second calls) when the browser answers, its
// refusal text when it refuses, nothing when it does not answer.
struct ProbeResult {
  std::optional<BrowserEndpoint> answering;
  std::optional<std::string> refused;
};
ProbeResult probe_browser_status(const std::filesystem::path& control_path);

// The browser's mode agrees with the options' "--headless"; else the text to show.
std::expected<BrowserEndpoint, std::string> check_headless_match(BrowserEndpoint endpoint,
                                                                 const std::vector<std::string>& launch_options);

// Deletes this process's lease, once.
void remove_lease();
// Stops the headless browser this process started unless another live lease holds it; once.
void stop_headless_child_if_last();

// The program a browser is started from: quorvel-browser beside this executable (a replaced executable's
// folder still names the same installation).
std::expected<std::filesystem::path, std::string> browser_program();

}  // namespace quorvel::mcp
