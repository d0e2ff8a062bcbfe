// The "status" record as the service sends it: written as text, it must be exactly the compact dump of the
// record it stands for, member by member, and show a change of the agent's state on the very next request.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/agent_state.h"
#include "agent/commands.h"
#include "agent/dispatch.h"
#include "agent/service_fixture.h"
#include "app/agent_options.h"
#include "base/instance.h"

namespace quorvel::agent {
namespace {

// A host whose agent record is a real executor's.
class ExecutorBackedHost : public test::FakeHost {
 public:
  // Stays null until RecordFixture's constructor body sets it, and neither override checks it, so
  // the host must not be asked for an agent record before then. The fixture owns the executor;
  // this pointer only refers back to it.
  AgentExecutor* executor = nullptr;
  base::json agent_status_json() override { return executor->agent_status(); }
  AgentStatusText agent_status_text() override { return executor->agent_status_text(); }
};

// Member order matters here. The executor is built from the host and the registry, so both are
// declared above it, and it is destroyed before either of them. The scope makes the given number
// the current instance for the whole life of the fixture.
struct RecordFixture {
  explicit RecordFixture(uint64_t id) : instance(id), scope(id) {
    // Agent state is kept by instance number, not in the fixture, so it is cleared at both ends.
    // Otherwise a controller or a Stop left under the same number would show up in another test's
    // record.
    forget_instance_state(instance);
    host->executor = &executor;
  }
  ~RecordFixture() { forget_instance_state(instance); }

  uint64_t instance;
  base::CurrentInstanceScope scope;
  int64_t now = 50'000;
  // The registry reads its clock through this lambda, so adding to now ages the requests by exact
  // amounts without sleeping. The lambda holds this, so a copied or moved fixture would still read
  // the old object's clock.
  RequestRegistry registry{[this] { return now; }};
  std::shared_ptr<ExecutorBackedHost> host = std::make_shared<ExecutorBackedHost>();
  AgentExecutor executor{host, nullptr, registry};

  // Runs one command and waits for its reply on the channel. If the channel yields no answer, the
  // caller gets an error result, so an ASSERT_TRUE fails with a message and no empty value is
  // dereferenced.
  CommandResult run(const std::string& op, base::json args) {
    auto [reply, receiver] = base::make_channel<CommandResult>();
    executor.run_agent_command(instance, op, std::move(args), std::move(reply));
    auto answer = receiver.recv();
    return answer ? *answer : CommandResult(std::unexpected(std::string("no answer")));
  }
  std::string record_text(const base::json& facts) {
    std::string text;
    append_status_record(text, facts, *host, registry, std::nullopt);
    return text;
  }
};

const base::json kCapabilitiesWithoutClick = {
    {"agent_idle_seconds", 300}, {"agent_tab_unloading", false}, {"async_evaluate", true},
    {"background_screenshot", true}, {"browser_context", 1}, {"builder_response_header_scope", "main_document"},
    {"builder_response_headers", true}, {"device_emulation", true}, {"devtools", false},
    {"full_page_screenshot", true}, {"idle_tab_suspension", false}, {"instance_context", 1},
    {"live_devtools_settings", true}, {"mobile_user_agent", true}, {"native_click", false},
    {"native_click_scope", "visible_page"}, {"native_input", false}, {"page_scripts", true}, {"screenshot", true},
    {"site_data_clear", false}, {"site_permissions", false}, {"tab_mute", false}, {"touch_emulation", false}};

// Works on a copy, so the shared constant stays as it is. Only native_click changes:
// capabilities(true) still has native_input false, and a case that needs both has to set the
// second itself.
base::json capabilities(bool native_click) {
  base::json c = kCapabilitiesWithoutClick;
  c["native_click"] = native_click;
  return c;
}

TEST(StatusRecordText, IsTheCompactDumpOfTheWholeRecord) {
  RecordFixture f(0);
  ASSERT_TRUE(f.run("controller", {{"client", "Test client"}, {"model", "m1"}}));
  const base::json identity = {{"connection", "c-1"}, {"provider", "Tests"}, {"session_id", nullptr},
                               {"title", "A test"}, {"url", nullptr}};
  ASSERT_TRUE(f.run("session.begin", {{"identity", identity}, {"operation", "click"}, {"request", "r-1"}, {"tab", 5}}));
  // With no id passed in, the request gets one from the registry, read back below as request_id.
  // It starts at 50'000; the status request starts at 50'040 and the clock ends at 50'042, which
  // gives the elapsed times of 42 and 2.
  auto clicking = f.registry.register_request(nullptr, nullptr, "click", 5);
  ASSERT_TRUE(clicking);
  f.now += 40;
  base::json own_id = "s\"1\xff";  // escaped, and its ill-formed byte replaced as the dump replaces it
  auto status = f.registry.register_request(&own_id, nullptr, "status", nullptr);
  ASSERT_TRUE(status);
  f.now += 2;
  // Cancelling marks the request but leaves it registered, so it is still listed, with cancelled
  // true, until it is released.
  ASSERT_TRUE(f.registry.cancel(clicking->request_id));

  // The title ends in the first two bytes of a three-byte UTF-8 character, and it also holds
  // quotes and a tab. The writer has to escape and replace these just as the dump does.
  const base::json facts = {{"active_tab", 5}, {"active_title", "Caf\xc3\xa9 \"q\"\t\xe2\x82"},
                            {"active_url", "https://example.com/a?b=\"c\""}, {"agent_background", true},
                            {"agent_profile", false}, {"allow_sensitive", true}, {"cdp_port", 9222},
                            {"headless", false}, {"instance_name", "Personal"}, {"native_click", true},
                            {"session_active", false}, {"sleep_after", 15}, {"sleep_tabs", true}, {"tabs", 2},
                            {"window", "w-1"}, {"window_focused", true}, {"window_visible", true}};
  // The later request is expected first: status, then click.
  const base::json operations = base::json::array(
      {{{"cancelled", false}, {"elapsed_ms", 2}, {"id", own_id}, {"operation", "status"}, {"tab", nullptr}},
       {{"cancelled", true}, {"elapsed_ms", 42}, {"id", clicking->request_id}, {"operation", "click"}, {"tab", 5}}});
  const base::json controller = {{"client", "Test client"}, {"model", "m1"}};
  const auto& options = app::agent_options();
  // The outer record takes cdp_port and allow_sensitive from the facts, while the agent member
  // takes them from the launch options and the instance's state, so the two may differ.
  // activity_tab is null in both places although the session names tab 5: beginning a session with
  // a tab does not by itself select that tab for the agent.
  const base::json expected = {
      {"active_tab", 5},
      {"active_title", facts["active_title"]},
      {"active_url", facts["active_url"]},
      {"activity_tab", nullptr},
      {"agent",
       {{"activity_tab", nullptr},
        {"allow_sensitive", allow_sensitive_effective(0)},
        {"cdp_port", options.cdp_port ? base::json(*options.cdp_port) : base::json(nullptr)},
        {"control_port", nullptr},
        {"controller", controller},
        {"headless", options.headless},
        {"operations", operations},
        {"separate_profile", options.agent && !options.main_profile},
        {"sessions", f.executor.sessions_json()},
        {"stopped", false}}},
      {"agent_background", true},
      {"agent_profile", false},
      {"allow_sensitive", true},
      {"app", "quorvel"},
      {"capabilities", capabilities(true)},
      {"cdp_port", 9222},
      {"controller", controller},
      {"instance", 0},
      {"instance_name", "Personal"},
      {"native_input", false},
      {"operations", operations},
      {"performance",
       {{"automatic_sleep_active", true}, {"graphics", "engine_managed"}, {"sleep_after_minutes", 15}, {"sleep_tabs", true}}},
      {"tabs", 2},
      {"version", "9.8.7"},
      {"window", "w-1"},
      {"window_focused", true},
      {"window_visible", true}};
  // The expected sessions come from the executor itself, so two empty lists would also compare
  // equal. This count makes the comparison below mean something.
  ASSERT_EQ(f.executor.sessions_json().size(), 1u) << "the session is listed with its request";
  EXPECT_EQ(f.record_text(facts), base::dump_compact(expected));
  EXPECT_EQ(base::dump_compact(agent_status_record(facts, *f.host, f.registry)), base::dump_compact(expected));
  EXPECT_EQ(base::dump_compact(f.executor.agent_status()), base::dump_compact(expected["agent"]));

  // Through the dispatcher, the answer's text is the dump of the envelope, its timing included.
  Dispatcher dispatcher(
      f.host, [&](uint64_t, const std::string&, base::json, Reply reply) { reply.send(facts); }, f.registry);
  // Makes room for the dispatcher's own request. The click is cancelled but not released, and it
  // is the one entry still counted after the answer.
  f.registry.release(status->key);
  ControlRequest request{"status", {{"_request_id", "s2"}}, true, 0, nullptr};
  ControlAnswer answer = dispatcher.answer_request(request);
  ASSERT_FALSE(answer.text.empty());
  const base::json sent = base::json::parse(answer.text);
  // The timing differs from run to run, so no fixed text can be expected. Parsing and dumping
  // again gives the same text only if the answer was already in the compact dump's form.
  EXPECT_EQ(answer.text, base::dump_compact(sent));
  ASSERT_EQ(sent["ok"], true);
  EXPECT_TRUE(sent["result"]["timing"]["browser_ms"].is_number_integer());
  EXPECT_EQ(sent["result"]["operations"][0]["id"], "s2") << "the request lists itself while it is answered";
  EXPECT_EQ(f.registry.size(), 1u) << "released once answered";
}

TEST(StatusRecordText, DefaultsAndAccessOff) {
  RecordFixture f(71);
  set_sensitive_access(f.instance, false);
  // These are the values a record falls back to when a fact is absent or not accepted, such as 0
  // tabs, 30 minutes and the name "Personal".
  base::json base_record = {
      {"active_tab", nullptr}, {"active_title", nullptr}, {"active_url", nullptr}, {"activity_tab", nullptr},
      {"agent_background", false}, {"agent_profile", true}, {"allow_sensitive", false}, {"app", "quorvel"},
      {"capabilities", capabilities(false)}, {"cdp_port", nullptr}, {"controller", nullptr}, {"instance", 71},
      {"instance_name", "Personal"}, {"native_input", false}, {"operations", base::json::array()},
      {"performance",
       {{"automatic_sleep_active", false}, {"graphics", "engine_managed"}, {"sleep_after_minutes", 30}, {"sleep_tabs", false}}},
      {"tabs", 0}, {"version", "9.8.7"}, {"window", nullptr}, {"window_focused", false}, {"window_visible", false}};
  base::json on = base_record;
  on["agent"] = {{"activity_tab", nullptr}, {"allow_sensitive", false}, {"cdp_port", nullptr},
                 {"control_port", nullptr}, {"controller", nullptr}, {"headless", app::agent_options().headless},
                 {"operations", base::json::array()}, {"separate_profile", true}, {"sessions", base::json::array()},
                 {"stopped", false}};
  base::json off = base_record;
  off["agent"] = nullptr;
  // Headless with XTest: trusted clicks and keys on the browser's own display; no window a person sees.
  base::json headless_input = on;
  headless_input["capabilities"]["native_click"] = true;
  headless_input["capabilities"]["native_input"] = true;
  headless_input["native_input"] = true;
  // expected refers to on, off or headless_input, which outlive the table. Among the unaccepted
  // facts, the text "2" gives 0 tabs, and the integer 45 gives 30 minutes, so a number of the
  // right type can be turned down too. The headless case claims a visible window, yet its record
  // still says false.
  struct Case {
    const char* name;
    base::json facts;
    bool access;
    const base::json& expected;
  } cases[] = {
      {"facts not an object", nullptr, true, on},
      {"facts of other types", {{"tabs", "2"}, {"sleep_after", 45}, {"instance_name", 3}, {"cdp_port", 1}, {"headless", 1}},
       true, on},
      {"native click while headless", {{"headless", true}, {"native_click", true}, {"window_visible", true}}, true, headless_input},
      {"access off", base::json::object(), false, off},
  };
  for (const auto& c : cases) {
    // Access stays as the previous case left it, so each case sets its own before the record is
    // written.
    set_assistant_access(f.instance, c.access);
    EXPECT_EQ(f.record_text(c.facts), base::dump_compact(c.expected)) << c.name;
  }
}

TEST(StatusRecordText, AChangeShowsOnTheNextRecord) {
  RecordFixture f(72);
  // Writes a fresh record on each call. The lambda returns by value, so the member is copied out
  // of the parsed temporary before that is destroyed.
  auto agent_of = [&] { return base::json::parse(f.record_text(base::json::object()))["agent"]; };
  EXPECT_EQ(agent_of()["controller"], nullptr);
  ASSERT_TRUE(f.run("controller", {{"client", "First"}}));
  EXPECT_EQ(agent_of()["controller"], (base::json{{"client", "First"}}));
  ASSERT_TRUE(f.run("controller", {{"client", "Second"}}));
  EXPECT_EQ(agent_of()["controller"], (base::json{{"client", "Second"}}));
  auto record = base::json::parse(f.record_text(base::json::object()));
  EXPECT_EQ(record["controller"], record["agent"]["controller"]) << "both places show the same controller";

  auto registered = f.registry.register_request(nullptr, nullptr, "navigate", 3);
  ASSERT_TRUE(registered);
  EXPECT_EQ(agent_of()["operations"].size(), 1u);
  f.registry.release(registered->key);
  EXPECT_EQ(agent_of()["operations"], base::json::array());

  exchange_agent_tab(f.instance, 9);
  EXPECT_EQ(agent_of()["activity_tab"], 9);
  mark_control_stopped(f.instance);
  EXPECT_EQ(agent_of()["stopped"], true);
  // Comes last because switching access off turns the whole agent member into null, which would
  // hide the tab and the Stop checked above.
  set_assistant_access(f.instance, false);
  EXPECT_EQ(agent_of(), nullptr);
}

}  // namespace
}  // namespace quorvel::agent
