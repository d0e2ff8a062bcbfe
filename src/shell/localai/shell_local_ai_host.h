// shell/localai: the wiring of the local AI's host and "local." commands, the research tabs, the local AI
// tasks, the canvas host. It builds on the core (shell/core) and src/localai.
//
// The shell's side of the local AI: its LocalAiHost over the browser context and the routing of the
// "local." chrome commands.
#pragma once

#include "localai/local_host.h"
#include "shell/core/context.h"
#include "shell/localai/shell_research_tabs.h"

namespace quorvel::shell {

class ShellLocalAiHost final : public localai::LocalAiHost {
 public:
  explicit ShellLocalAiHost(BrowserContext& ctx) : ctx_(ctx) {}

  const app::Settings& settings() const override;
  std::optional<localai::CurrentPage> current_page() const override;
  void post_to_chrome(base::json message) override;
  void log_ignored_ui_command(const base::json& command, std::string_view why) override;
  void select_local_model(const std::string& tag) override;
  localai::TaskPoster task_poster() override;
  localai::TaskPoster current_task_poster() override;
  localai::ResearchTabs* research_tabs() override { return &research_tabs_; }

  std::optional<localai::TabPage> tab_page(uint64_t tab_id) const override;
  analysis::EngineState tab_local_state(uint64_t tab_id) const override;
  std::optional<analysis::ClaudeResult> cached_local_result(const std::string& page_key) const override;
  void set_tab_local_state(uint64_t tab_id, analysis::EngineState state) override;
  void finish_tab_local_state(uint64_t tab_id, const std::string& page_id, const std::string& page_key,
                              analysis::EngineState state) override;

 private:
  BrowserContext& ctx_;
  ShellResearchTabs research_tabs_{ctx_};
};

// Registers the "local" namespace with the dispatcher.
void install_local_ai_commands(BrowserContext& ctx);

}  // namespace quorvel::shell
