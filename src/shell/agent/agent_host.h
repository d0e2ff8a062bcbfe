// shell/agent: the wiring of the agent control service's host and start, native clicks (XTest). It builds on
// the core (shell/core) and src/agent.
//
// The control service in the browser: the shell's AgentHost (folders, instance switching, status facts,
// the round trip through the Personal instance's proxy) and the start of the service at start-up.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/host.h"
#include "shell/core/agent_access.h"
#include "shell/core/context.h"
#include "shell/core/event_proxy.h"

namespace quorvel::agent {
class AgentExecutor;
}

namespace quorvel::shell {

class ShellAgentHost : public agent::AgentHost {
 public:
  ShellAgentHost(BrowserContext& ctx, EventProxy personal_proxy) : ctx_(ctx), proxy_(std::move(personal_proxy)) {}
  // The executor whose agent status this host reports; set once, before the service starts.
  void attach_executor(std::weak_ptr<agent::AgentExecutor> executor) { executor_ = std::move(executor); }

  std::optional<std::filesystem::path> main_profile_dir() override;
  std::optional<std::filesystem::path> connections_dir() override;
  std::string program_version() override;
  bool assistant_access_enabled(uint64_t instance) override;
  bool control_stopped(uint64_t instance) override;
  void control_started(uint64_t instance) override;
  InstanceRun run_in_instance(uint64_t instance, std::move_only_function<void()> body) override;
  agent::StatusFacts status_facts() override;
  base::json agent_status_json() override;
  agent::AgentStatusText agent_status_text() override;
  bool post_to_main(uint64_t instance, base::Job job) override;
  tabs::TabModel* tab_model() override;
  std::string instance_name(uint64_t instance) override;
  bool instance_visible() override;
  bool headless() override;
  bool viewport_ready() override;
  bool agent_background() override;
  void show_window_and_focus() override;
  void post_to_chrome(base::json message) override;
  void release_foreign_ownership(std::optional<uint64_t> tab, const std::optional<std::string>& task) override;
  void cursor_call(uint64_t tab, std::string_view method) override;
  void cursor_move(uint64_t tab, const CursorPoint& at) override;
  void call_async_in_page(uint64_t tab, std::string expression,
                          std::function<void(base::Result<std::string>)> done) override;
  void emulate_device(uint64_t tab, const base::json& args,
                      std::function<void(std::expected<base::json, std::string>)> done) override;
  void call_async_in_browser_world(uint64_t tab, std::string expression,
                                   std::function<void(base::Result<std::string>)> done) override;
  void call_text_in_page(uint64_t tab, std::string body, std::function<void(base::Result<std::string>)> done) override;
  void snapshot_png(uint64_t tab, std::function<void(base::Result<std::string>)> done) override;
  void snapshot_pixels(uint64_t tab, std::function<void(base::Result<image::Rgba8>)> done) override;
  void snapshot_document_pixels(uint64_t tab, std::function<void(base::Result<image::Rgba8>)> done) override;
  std::expected<bool, std::string> native_click(uint64_t tab, const ClickPoint& point) override;
  std::expected<std::optional<bool>, std::string> native_pointer(uint64_t tab, const ClickPoint& point) override;
  std::expected<KeysSent, std::string> native_keys(uint64_t tab, const std::vector<KeyStroke>& strokes) override;
  std::expected<bool, std::string> native_text(uint64_t tab, const std::string& text) override;
  std::string ruler_script(const base::json& args) override;
  ReportFacts report_facts(uint64_t tab) override;

 private:
  BrowserContext& ctx_;
  EventProxy proxy_;
  std::weak_ptr<agent::AgentExecutor> executor_;
};

// Makes the service, its executor and dispatcher for this browser, and hooks its start (at start-up, when
// assistant access is on) and the removal of its records at exit into the shell.
void install_agent(BrowserContext& ctx, EventProxy personal_proxy);

// Agent mode's own ending: on the first SIGINT, SIGTERM or SIGHUP, and (headless, started by an MCP client
// with QUORVEL_MCP_LEASED) once no MCP lease has been live for a while, the control service stops, its
// records go, the shell is asked to quit, and 5 seconds later the process ends whatever happened (status
// 128 plus the signal's number, or 0).
void install_agent_exit_reactions(EventProxy personal_proxy);

}  // namespace quorvel::shell
