// The control service in the browser: the shell's AgentHost (folders, instance switching, status facts,
// the round trip through the Personal instance's proxy) and the start of the service at start-up.
#pragma once

#include <memory>

#include "agent/host.h"
#include "shell/context.h"
#include "shell/event_proxy.h"

namespace quorvel::shell {

class ShellAgentHost : public agent::AgentHost {
 public:
  ShellAgentHost(BrowserContext& ctx, EventProxy personal_proxy) : ctx_(ctx), proxy_(std::move(personal_proxy)) {}

  std::optional<std::filesystem::path> main_profile_dir() override;
  std::optional<std::filesystem::path> connections_dir() override;
  std::string program_version() override;
  bool assistant_access_enabled(uint64_t instance) override;
  bool control_stopped(uint64_t instance) override;
  void control_started(uint64_t instance) override;
  InstanceRun run_in_instance(uint64_t instance, std::move_only_function<void()> body) override;
  agent::StatusFacts status_facts() override;
  base::json agent_status_json() override;
  bool post_to_main(uint64_t instance, base::Job job) override;

 private:
  BrowserContext& ctx_;
  EventProxy proxy_;
};

// Makes the service, its executor and dispatcher for this browser, and hooks its start (at start-up, when
// assistant access is on) and the removal of its records at exit into the shell.
void install_agent(BrowserContext& ctx, EventProxy personal_proxy);

}  // namespace quorvel::shell
