// The main-thread executor over a real tab model whose page views are fakes, in an instance of the test's
// own (the agent state is process-wide), with the chrome messages and cursor calls it made.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "agent/commands.h"
#include "agent/service_fixture.h"
#include "base/instance.h"
#include "tabs/fake_host.h"

namespace quorvel::agent::test {

// Runs agent commands by name against a tab model and records what the executor asks of its host.
// ExecutorFixture points the host at its model, and run passes a command to the executor with a
// reply channel and returns what arrives there. Tests steer the host through its plain fields
// before a command and read its recorded messages, cursor calls and show count afterwards.
class TabsAgentHost : public FakeHost {
 public:
  // Not owned, and null until the fixture's constructor sets it.
  tabs::TabModel* model = nullptr;
  std::vector<base::json> posted;
  std::vector<std::string> cursor;
  bool visible = true;
  bool is_headless = false;
  bool background = false;
  int shown = 0;

  // The agent:: prefix is needed: unqualified, the name would find this member and call itself
  // without end.
  bool assistant_access_enabled(uint64_t instance) override { return agent::assistant_access_enabled(instance); }
  bool control_stopped(uint64_t instance) override { return agent::is_control_stopped(instance); }
  tabs::TabModel* tab_model() override { return model; }
  bool instance_visible() override { return visible; }
  bool headless() override { return is_headless; }
  bool agent_background() override { return background; }
  void show_window_and_focus() override { ++shown; }
  void post_to_chrome(base::json message) override { posted.push_back(std::move(message)); }
  void cursor_call(uint64_t tab, std::string_view method) override {
    // Tab 3 with method "show" is recorded as "3 show".
    cursor.push_back(std::to_string(tab) + " " + std::string(method));
  }
};

struct ExecutorFixture {
  // State is forgotten here as well as in the destructor, so an instance id used before starts
  // fresh.
  explicit ExecutorFixture(uint64_t instance_id) : instance(instance_id), scope(instance_id) {
    host->model = &model;
    forget_instance_state(instance);
  }
  ~ExecutorFixture() { forget_instance_state(instance); }

  uint64_t instance;
  base::CurrentInstanceScope scope;
  tabs::testing::FakeHost tabs_host;
  // Declaration order counts: the model takes tabs_host, and the executor below takes host and
  // registry, so each must be built first.
  tabs::TabModel model{tabs_host};
  std::shared_ptr<TabsAgentHost> host = std::make_shared<TabsAgentHost>();
  RequestRegistry registry;
  AgentExecutor executor{host, nullptr, registry};

  CommandResult run(const std::string& op, base::json args = base::json::object()) {
    auto [reply, receiver] = base::make_channel<CommandResult>();
    executor.run_agent_command(instance, op, std::move(args), std::move(reply));
    auto answer = receiver.recv();
    // A receive that yields nothing becomes the error "no answer", so callers get a CommandResult
    // either way.
    return answer ? *answer : CommandResult(std::unexpected(std::string("no answer")));
  }
  std::string error(const std::string& op, base::json args = base::json::object()) {
    auto r = run(op, std::move(args));
    // A success comes back as "answered " plus its JSON, so a test expecting an error text fails
    // showing the result.
    return r ? "answered " + r->dump() : r.error();
  }
  // A tab with a loaded page at `url`.
  uint64_t open(const std::string& url, bool is_private = false) {
    auto id = model.open_tab(tabs::TabPlacement::top(), is_private, url, false, tabs::NavTransition::Link);
    tabs::Tab* tab = model.tab_entry(*id);
    // The finished load is written straight into the tab's entry, with no wait for page events.
    tab->url = url;
    tab->loading = false;
    tab->document_ready = true;
    return *id;
  }
};

}  // namespace quorvel::agent::test
