#include "shell/localai/shell_research_tabs.h"

#include "shell/core/tab_access.h"
#include "tabs/model.h"
#include "tabs/page_view.h"

namespace quorvel::shell {

tabs::TabModel* ShellResearchTabs::model_owning(uint64_t tab) {
  auto instance = instance_of_tab(ctx_, tab);
  if (!instance) return nullptr;
  if (*instance == ctx_.current_instance) return tab_model(ctx_);
  InstanceState* parked = instance_state(ctx_, *instance);
  return parked == nullptr ? nullptr : tab_model_of(*parked);
}

std::optional<uint64_t> ShellResearchTabs::open_private_tab(const std::string& address) {
  tabs::TabModel* model = tab_model(ctx_);
  if (model == nullptr) return std::nullopt;
  return model->open_url(address, tabs::OpenDisposition::NewPrivateTab, tabs::NavTransition::Link);
}

bool ShellResearchTabs::evaluate_with_reply(uint64_t tab, const std::string& script,
                                            std::function<void(std::string json)> reply) {
  tabs::TabModel* model = model_owning(tab);
  tabs::Tab* entry = model ? model->tab_entry(tab) : nullptr;
  if (entry == nullptr || !entry->webview) return false;
  // A script that failed gives empty text: the reply is dropped, which its waiter reads as no reply, as it
  // does when the view drops the whole evaluation before its first page.
  auto status = entry->webview->evaluate_for_result(script, [reply = std::move(reply)](std::string json) {
    if (!json.empty()) reply(std::move(json));
  });
  return static_cast<bool>(status);
}

void ShellResearchTabs::open_tab(const std::string& address) {
  // An ordinary tab even while the private search tab is the active one.
  if (tabs::TabModel* model = tab_model(ctx_))
    model->open_tab(tabs::TabPlacement::top(), false, address, false, tabs::NavTransition::Link);
}

void ShellResearchTabs::close_tab(uint64_t tab) {
  // Closing tells the chrome of the tab's own instance, so that instance is current for it.
  auto instance = instance_of_tab(ctx_, tab);
  if (!instance) return;
  run_in_instance(ctx_, *instance, [&] {
    if (tabs::TabModel* model = tab_model(ctx_)) model->close_tab(tab);
  });
}

}  // namespace quorvel::shell
