// The "page" command's calls into the page bridge: only the bridge's own calls are made, their arguments
// are joined into the call as JSON, and the bridge is sent again only once the tab has navigated or a
// call has failed. The design ruler gets only its own keys and always goes with the bridge.
#include <gtest/gtest.h>

#include "agent/scripts.h"
#include "executor_fixture.h"

namespace quorvel::agent {
namespace {

using test::ExecutorFixture;

// Answers every bridge call with {"ok": "read"}, or with an error while `fail` is set, and keeps each
// script it was given.
class BridgeHost : public test::TabsAgentHost {
 public:
  // In call order, so the last element belongs to the latest bridge call.
  std::vector<std::string> bodies;
  bool fail = false;
  // Stays empty until a ruler script is asked for, which tells "never asked" from "asked with no
  // keys".
  std::optional<base::json> ruler_args;
  std::vector<std::string> world_scripts;

  // The spaces, semicolon and newline around the call are there on purpose: the executor has to
  // strip them before it puts the call in parentheses, as "(A.measure();)" would not parse as
  // JavaScript.
  std::string ruler_script(const base::json& args) override {
    ruler_args = args;
    return "  A.measure();\n ";
  }

  // Runs the body at once on the calling thread, so a command needs no event loop to get its
  // answer.
  InstanceRun run_in_instance(uint64_t, std::move_only_function<void()> body) override {
    body();
    return InstanceRun::ran;
  }
  void call_async_in_browser_world(uint64_t, std::string script, std::function<void(base::Result<std::string>)> done) override {
    world_scripts.push_back(std::move(script));
    done(std::string(R"({"ok":false})"));  // no sign-in field
  }
  void call_text_in_page(uint64_t, std::string body, std::function<void(base::Result<std::string>)> done) override {
    bodies.push_back(std::move(body));
    done(std::string(fail ? R"({"err":"gone"})" : R"({"ok":"read"})"));
  }
};

// Runs commands through an executor of its own that talks to BridgeHost, while tabs are opened in
// the base fixture's model, which the host is pointed at. `host` must stay declared before
// `bridged`, which is built from it.
struct BridgeFixture : ExecutorFixture {
  explicit BridgeFixture(uint64_t instance) : ExecutorFixture(instance) { host->model = &model; }
  std::shared_ptr<BridgeHost> host = std::make_shared<BridgeHost>();
  AgentExecutor bridged{host, nullptr, registry};

  // Null `args` leaves the key out of the request, while an empty array is sent as such. A reply
  // that is dropped unanswered comes back as the error "no answer".
  CommandResult call(uint64_t tab, const std::string& name, base::json args) {
    auto [reply, receiver] = base::make_channel<CommandResult>();
    base::json request{{"tab", tab}, {"call", name}};
    if (!args.is_null()) request["args"] = std::move(args);
    bridged.run_agent_command(instance, "page", std::move(request), std::move(reply));
    auto answer = receiver.recv();
    return answer ? *answer : CommandResult(std::unexpected(std::string("no answer")));
  }
  // Looks for the bridge's whole source in the latest body. Needs at least one earlier call, since
  // back() on an empty vector is undefined.
  bool last_installed() const { return host->bodies.back().find(agent_bridge_script()) != std::string::npos; }
};

TEST(AgentPageCallTest, ArgumentsAreJoinedAsJsonAndOnlyBridgeCallsAreMade) {
  BridgeFixture f(160);
  const uint64_t tab = f.open("https://shop.example/");
  struct Case {
    const char* label;
    base::json args;
    std::string call;
  };
  // An array is spread into separate arguments, any other value becomes the one argument, and no
  // arguments and an empty array give the same call.
  const std::vector<Case> cases = {
      {"no arguments", nullptr, "A.hasText()"},
      {"an array", base::json::array({"a\"b", 2, true}), R"(A.hasText("a\"b",2,true))"},
      {"a single value", base::json{{"exact", true}}, R"(A.hasText({"exact":true}))"},
      {"an empty array", base::json::array(), "A.hasText()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = f.call(tab, "hasText", c.args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "read");
    EXPECT_NE(f.host->bodies.back().find("const v = (" + c.call + ")"), std::string::npos) << f.host->bodies.back();
  }
  const std::size_t sent = f.host->bodies.size();
  // The first two names exist on every ordinary JavaScript object, so a plain property lookup
  // would find them. The third would close the call and add another one.
  for (const char* name : {"constructor", "__proto__", "hasText)(alert(1)", ""}) {
    SCOPED_TRACE(name);
    auto refused = f.call(tab, name, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unknown page call " + base::json(name).dump() + ".");
  }
  EXPECT_EQ(f.host->bodies.size(), sent) << "nothing reaches the page for a call the bridge does not have";
}

TEST(AgentPageCallTest, TheBridgeIsSentAgainAfterANavigationOrAFailedCall) {
  BridgeFixture f(161);
  const uint64_t tab = f.open("https://shop.example/");
  ASSERT_TRUE(f.call(tab, "hasText", nullptr));
  EXPECT_TRUE(f.last_installed()) << "the first call brings the bridge";
  ASSERT_TRUE(f.call(tab, "hasText", nullptr));
  EXPECT_FALSE(f.last_installed()) << "the same document keeps it";
  // Only the count changes, not the address, so the count alone has to tell the executor that the
  // document is new.
  f.model.tab_entry(tab)->navigation_count += 1;
  ASSERT_TRUE(f.call(tab, "hasText", nullptr));
  EXPECT_TRUE(f.last_installed()) << "a new document needs it again";
  f.host->fail = true;
  EXPECT_FALSE(f.call(tab, "hasText", nullptr));
  f.host->fail = false;
  // No navigation has happened since the bridge was last sent, so sending it here is due to the
  // failed call alone.
  ASSERT_TRUE(f.call(tab, "hasText", nullptr));
  EXPECT_TRUE(f.last_installed()) << "after a failure the bridge may be gone";
}

TEST(AgentPageCallTest, TheRulerGetsOnlyItsOwnKeysAndTheBridge) {
  BridgeFixture f(162);
  const uint64_t tab = f.open("https://shop.example/");
  // Of these seven keys only "op", "selector" and "limit" may reach the ruler; the others are
  // dropped on the way.
  base::json args{{"tab", tab},        {"op", "measure"}, {"selector", "h1"}, {"limit", 5},
                  {"timeout_ms", 900}, {"expression", "x"}, {"_async_script", true}};
  auto [reply, receiver] = base::make_channel<CommandResult>();
  f.bridged.run_agent_command(f.instance, "design", args, std::move(reply));
  auto answer = receiver.recv();
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "no answer");
  EXPECT_EQ((**answer).value("tab", uint64_t{0}), tab);
  ASSERT_TRUE(f.host->ruler_args);
  EXPECT_EQ(*f.host->ruler_args, (base::json{{"op", "measure"}, {"selector", "h1"}, {"limit", 5}}));
  // A probe for sign-in fields would be recorded here as well, so a single entry means the ruler's
  // script went out without one.
  ASSERT_EQ(f.host->world_scripts.size(), 1u);
  const std::string& sent = f.host->world_scripts[0];
  EXPECT_NE(sent.find(agent_bridge_script()), std::string::npos) << "the ruler reads refs through the bridge";
  EXPECT_NE(sent.find("const v = (A.measure())"), std::string::npos) << sent.substr(sent.size() - 200);
}

}  // namespace
}  // namespace quorvel::agent
