// The tabs web research searches in, over the browser instances' tab models.
#pragma once

#include "localai/research_tabs.h"
#include "shell/core/context.h"

namespace quorvel::tabs {
class TabModel;
}

namespace quorvel::shell {

class ShellResearchTabs final : public localai::ResearchTabs {
 public:
  explicit ShellResearchTabs(BrowserContext& ctx) : ctx_(ctx) {}

  // In the current instance: a foreground private tab, so its pages live in the instance's ephemeral
  // network session.
  std::optional<uint64_t> open_private_tab(const std::string& address) override;
  // In the instance that owns the tab, current or not; nothing is switched.
  bool evaluate_with_reply(uint64_t tab, const std::string& script,
                           std::function<void(std::string json)> reply) override;
  void open_tab(const std::string& address) override;
  void close_tab(uint64_t tab) override;

 private:
  // The tab model of the instance whose tabs hold `tab`; null when no instance does.
  tabs::TabModel* model_owning(uint64_t tab);

  BrowserContext& ctx_;
};

}  // namespace quorvel::shell
