// The executor's tab commands on a real tab model: the target rules, records restricted for private and
// sensitive tabs, the address check, history steps, task clean-up, Stop, access and the chrome commands.
#include <gtest/gtest.h>

#include "agent/commands.h"
#include "agent/executor_fixture.h"
#include "agent/tab_records.h"
#include "app/folders.h"
#include "tabs/model.h"

namespace quorvel::agent {
namespace {

using test::ExecutorFixture;

TEST(AgentUrlTest, CompletionAndRefusals) {
  struct Case {
    base::json url;
    std::string expected;  // the address, or the error
  } cases[] = {
      {"example.com", "https://example.com"},
      {"  example.com/a?b=1 ", "https://example.com/a?b=1"},
      {"localhost:8080/x", "http://localhost:8080/x"},
      {"127.0.0.1:9", "http://127.0.0.1:9"},
      {"http://example.com", "http://example.com"},
      {"mailto:a@b.c", "mailto:a@b.c is not an http(s) address."},
      {"about:blank", "about:blank is not an http(s) address."},
      {" ftp://host/file ", "ftp://host/file is not an http(s) address."},
      {5, "\"url\" is required."},
      {nullptr, "\"url\" is required."},
  };
  for (const auto& c : cases) {
    auto got = normalize_agent_url(base::json{{"url", c.url}});
    EXPECT_EQ(got ? *got : got.error(), c.expected) << c.url;
  }
}

TEST(AgentTabsTest, TargetRules) {
  ExecutorFixture f(101);
  // Has to run before the first open, while the model has no tab for a command without a target to
  // fall back on.
  EXPECT_EQ(f.error("load_state"), "No tab is open. Open one first.");
  const uint64_t a = f.open("https://example.com/");
  // The first three values fail as tab numbers: negative, fractional and text. The last one is
  // well formed but names no open tab, so it gets the other message.
  struct Case {
    base::json tab;
    std::string error;
  } cases[] = {
      {-1, "\"tab\" must be a tab number from the tabs list."},
      {1.5, "\"tab\" must be a tab number from the tabs list."},
      {"3", "\"tab\" must be a tab number from the tabs list."},
      {a + 1000, "No tab " + std::to_string(a + 1000) + ". List tabs to see the open ones."},
  };
  for (const auto& c : cases) EXPECT_EQ(f.error("load_state", {{"tab", c.tab}}), c.error) << c.tab;
  auto state = f.run("load_state", {{"tab", nullptr}});
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["tab"], a) << "null means the active tab";

  const uint64_t p = f.open("https://example.org/", true);
  f.model.activate_tab(p);
  EXPECT_EQ(f.error("load_state"), "Private tabs are never available to assistants.");
  EXPECT_EQ(f.error("load_state", {{"tab", p}}), "Private tabs are never available to assistants.");
  // open names no existing tab, yet it is refused because the active tab is private. The same
  // command would work from a normal tab.
  EXPECT_EQ(f.error("open", {{"url", "example.net"}}),
            "Private tabs are never available to assistants. Select a normal tab first.");
}

TEST(AgentTabsTest, PrivateAndSensitiveTabsAreRestricted) {
  ExecutorFixture f(102);
  const uint64_t plain = f.open("https://example.com/");
  const uint64_t priv = f.open("https://example.org/", true);
  const uint64_t sign_in = f.open("https://accounts.google.com/signin");
  const uint64_t password = f.open("https://shop.example/login");
  // This address is an ordinary one, so it is the skip reason that makes the tab sensitive. The
  // sign-in tab needs no such mark, since its address is enough.
  f.model.tab_entry(password)->page.skip_reason = verdict::kSkipPassword;
  // Gives load_state an error text to hold back. The restricted answer replaces it with a general
  // sentence, and the text itself appears once sensitive access is on.
  f.model.tab_entry(sign_in)->navigation_error = "net error";
  // Keeps the hidden tabs inactive, which the exact discovery records below rely on.
  f.model.activate_tab(plain);

  auto discovery = f.run("tabs", {{"discovery", true}});
  ASSERT_TRUE(discovery);
  EXPECT_EQ((*discovery)["schema_version"], 1);
  std::map<uint64_t, base::json> by_id;
  // Indexed by tab number so the checks do not depend on list order. A tab missing from the answer
  // would read as null and fail its comparison.
  for (const auto& r : (*discovery)["tabs"]) by_id[r["tab"].get<uint64_t>()] = r;
  EXPECT_EQ(by_id[plain]["restricted"], false);
  EXPECT_EQ(by_id[plain]["url"], "https://example.com/");
  // Whole records are compared, so a title, address or other extra member on a restricted tab
  // would fail here. Being private, having a sign-in address and showing a password field all give
  // the same three members.
  for (uint64_t hidden : {priv, sign_in, password}) {
    EXPECT_EQ(by_id[hidden], (base::json{{"active", false}, {"restricted", true}, {"tab", hidden}})) << hidden;
  }
  // Without discovery the answer is a bare array. It still lists all four tabs, so restricted ones
  // are reduced but not left out. A full record has no restricted key here, whereas in discovery
  // it says false.
  auto list = f.run("tabs");
  ASSERT_TRUE(list && list->is_array());
  EXPECT_EQ(list->size(), 4u);
  for (const auto& r : *list) {
    if (r["tab"] == plain) {
      EXPECT_FALSE(r.contains("restricted")) << "full records carry no restricted key";
    }
  }

  auto state = f.run("load_state", {{"tab", sign_in}});
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["restricted"], true);
  EXPECT_EQ((*state)["navigation_error"], "Navigation failed on a protected page.");
  EXPECT_FALSE(state->contains("url"));

  // Lifts the restriction for sign-in pages only. The private tab is asked for under the same
  // setting to show that it does not depend on it.
  set_sensitive_access(f.instance, true);
  state = f.run("load_state", {{"tab", sign_in}});
  EXPECT_EQ((*state)["url"], "https://accounts.google.com/signin") << "sensitive access shows the page";
  EXPECT_EQ((*state)["navigation_error"], "net error");
  auto still_private = f.run("load_state", {{"tab", priv}});
  EXPECT_FALSE(still_private) << "private tabs stay refused";
  set_sensitive_access(f.instance, false);

  TabView view{*f.host, f.model, false};
  // An empty optional means the page may be used; otherwise the value is the refusal text.
  EXPECT_EQ(check_page_access(view, plain), std::nullopt);
  EXPECT_EQ(check_page_access(view, priv), "Private tabs are never available to assistants.");
  // Only the start of each message is compared. The host takes 19 characters and " is a sign-in
  // page." another 19, and the space and Q after them make 40. For the other host it is 12 + 19 =
  // 31.
  EXPECT_EQ(check_page_access(view, sign_in)->substr(0, 40), "accounts.google.com is a sign-in page. Q");
  EXPECT_EQ(check_page_access(view, password)->substr(0, 31), "shop.example is a sign-in page.");
}

TEST(AgentTabsTest, OpenNavigateAndHistorySteps) {
  ExecutorFixture f(103);
  auto opened = f.run("navigate", {{"url", "example.com"}});
  ASSERT_TRUE(opened) << opened.error();
  const uint64_t tab = (*opened)["tab"].get<uint64_t>();
  EXPECT_EQ(f.model.active_tab, tab) << "with no tab open, navigate opens one";

  // Opening in the background records the task on the tab and selects the tab for the agent,
  // without showing the window. The task mark is what clean-up later compares.
  auto made = f.run("open", {{"url", "example.org"}, {"background", true}, {"_task_connection", "task-1"}});
  ASSERT_TRUE(made);
  const uint64_t task_tab = (*made)["tab"].get<uint64_t>();
  EXPECT_EQ(f.model.tab_entry(task_tab)->task_connection, "task-1");
  EXPECT_EQ(f.host->shown, 0) << "a background tab leaves the window alone";
  EXPECT_EQ(agent_selected_tab(f.instance), task_tab);

  // The prefix is 20 characters long, so 2029 letters bring the address to exactly 2049. It is
  // well formed and refused for its length alone.
  const std::string long_url = "https://example.com/" + std::string(2049 - 20, 'a');
  ASSERT_EQ(long_url.size(), 2049u);
  EXPECT_EQ(f.error("navigate", {{"url", long_url}, {"tab", tab}}), "The address was refused.");
  // The one load is from the navigate that opened the tab, so the refused address never reached
  // the view.
  EXPECT_EQ(f.tabs_host.views[tab]->loads.size(), 1u) << "nothing loaded";

  tabs::Tab* t = f.model.tab_entry(tab);
  // Reported as "nav" in the answer. A caller can compare it with a later state to tell whether
  // the step has led to a new navigation.
  t->navigation_count = 4;
  f.tabs_host.views[tab]->can_back = true;
  auto back = f.run("back", {{"tab", tab}});
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["nav"], 4) << "the state before the step";
  EXPECT_EQ((*back)["can_go_back"], true);
  EXPECT_EQ(f.tabs_host.views[tab]->backs, 1);
  auto reload = f.run("reload", {{"tab", tab}});
  ASSERT_TRUE(reload);
  EXPECT_EQ(f.tabs_host.views[tab]->reloads, 1);

  // The background open above had selected the task's tab; attaching names the first tab and makes
  // it the agent's again.
  auto attach = f.run("attach", {{"tab", tab}});
  ASSERT_TRUE(attach);
  EXPECT_EQ((*attach)["instance"], f.instance);
  EXPECT_EQ((*attach)["instance_name"], "Personal");
  EXPECT_EQ(agent_selected_tab(f.instance), tab);
}

TEST(AgentTabsTest, TaskCleanupKeepsWhatItDoesNotOwn) {
  // arrange runs after task t1 has opened the tab and before the clean-up. task is the connection
  // that asks for the close, so "another task" differs from the first case by that value alone.
  struct Case {
    const char* name;
    std::function<void(ExecutorFixture&, uint64_t)> arrange;
    std::string task;
    bool closed;
  } cases[] = {
      {"own background tab", [](ExecutorFixture&, uint64_t) {}, "t1", true},
      {"another task", [](ExecutorFixture&, uint64_t) {}, "t2", false},
      {"pinned", [](ExecutorFixture& f, uint64_t id) { f.model.tab_entry(id)->pinned = true; }, "t1", false},
      {"adopted", [](ExecutorFixture& f, uint64_t id) { f.model.tab_entry(id)->user_adopted = true; }, "t1", false},
      {"visible active", [](ExecutorFixture& f, uint64_t id) { f.model.activate_tab(id); }, "t1", false},
      {"active, headless",
       [](ExecutorFixture& f, uint64_t id) {
         // The same active tab that is kept in a visible window may be closed here, because no one
         // is looking at it.
         f.host->is_headless = true;
         f.model.activate_tab(id);
         f.model.tab_entry(id)->user_adopted = false;  // a headless tab model adopts no tab it shows
       },
       "t1", true},
  };
  for (const auto& c : cases) {
    // Each case gets its own fixture, so a pin, an adoption or a changed active tab does not carry
    // over to the next one.
    ExecutorFixture f(104);
    // Gives the model another tab, so the task's tab is neither the only one nor the active one
    // unless a case makes it so.
    f.open("https://example.com/");
    auto made = f.run("open", {{"url", "example.org"}, {"background", true}, {"_task_connection", "t1"}});
    ASSERT_TRUE(made);
    const uint64_t id = (*made)["tab"].get<uint64_t>();
    c.arrange(f, id);
    // Keeping the tab is a normal answer with a reason, not an error, so the command has to
    // succeed in every case. The model is then checked as well, to show that the answer matches
    // what happened.
    auto answer = f.run("close", {{"tab", id}, {"task_cleanup", true}, {"_task_connection", c.task}});
    ASSERT_TRUE(answer) << c.name;
    if (c.closed) {
      EXPECT_EQ(*answer, (base::json{{"closed", id}})) << c.name;
      EXPECT_EQ(f.model.tab_entry(id), nullptr) << c.name;
    } else {
      EXPECT_EQ(*answer, (base::json{{"kept", id}, {"reason", "Pinned, visible, user-adopted or another task's tab."}}))
          << c.name;
      EXPECT_NE(f.model.tab_entry(id), nullptr) << c.name;
    }
  }
}

// Adoption protects a tab from its first task: once user_adopted is set, a clean-up by t1 keeps
// the tab. A session of the same task leaves the mark unset, so its clean-up can still close the
// tab.
TEST(AgentTabsTest, SessionOnAnotherTasksTabAdoptsIt) {
  ExecutorFixture f(105);
  f.open("https://example.com/");
  auto made = f.run("open", {{"url", "example.org"}, {"background", true}, {"_task_connection", "t1"}});
  const uint64_t id = (*made)["tab"].get<uint64_t>();
  // session.begin reads the task from "task_connection", without the leading underscore that open
  // and close use.
  base::json begin{{"identity", {{"connection", "c"}, {"provider", "p"}, {"title", "t"}}}, {"tab", id}};
  begin["task_connection"] = "t1";
  ASSERT_TRUE(f.run("session.begin", begin));
  EXPECT_FALSE(f.model.tab_entry(id)->user_adopted) << "its own task";
  begin["task_connection"] = "t2";
  begin["identity"] = 7;  // the session fails, the adoption stays
  EXPECT_FALSE(f.run("session.begin", begin));
  EXPECT_TRUE(f.model.tab_entry(id)->user_adopted);
}

// A session's controller record is kept as the "controller" command keeps one: checked first, shown once
// when it changes, and the agent takes the active tab when it had none.
TEST(AgentTabsTest, SessionBeginKeepsItsController) {
  ExecutorFixture f(113);
  const uint64_t tab = f.open("https://example.com/");
  // The session below names no tab, so the active one is what the new controller takes for the
  // agent.
  f.model.activate_tab(tab);
  const base::json identity = {{"connection", "c-1"}, {"provider", "Tests"}, {"title", "A task"}};
  // A client name of spaces counts as missing. The controller is checked before anything is
  // stored, so neither a controller nor a session is left behind.
  EXPECT_EQ(f.error("session.begin", {{"identity", identity}, {"controller", {{"client", " "}}}}),
            "Controller client name is required.");
  EXPECT_EQ(f.executor.controller_snapshot(), nullptr) << "a refused record changes nothing";
  EXPECT_EQ(f.executor.sessions_json(), base::json::array()) << "and no session begins";
  const base::json controller = {{"client", "Codex"}, {"model", "m1"}};
  ASSERT_TRUE(f.run("session.begin", {{"identity", identity}, {"controller", controller}}));
  EXPECT_EQ(f.executor.controller_snapshot(), controller);
  EXPECT_EQ(agent_selected_tab(f.instance), tab) << "the new controller works in the active tab";
  // Taken after the first session.begin, so only the repeated one is counted. Posting the
  // unchanged controller again would add a second message.
  const std::size_t posted = f.host->posted.size();
  ASSERT_TRUE(f.run("session.begin", {{"identity", identity}, {"controller", controller}}));
  EXPECT_EQ(f.host->posted.size(), posted + 1) << "the same record again: only the session's own status";
  f.executor.forget_instance(f.instance);
  EXPECT_EQ(f.executor.controller_snapshot(), nullptr) << "a closed instance's record goes with it";
  EXPECT_EQ(f.executor.sessions_json(), base::json::array());
}

// Developer tools are refused after the tab and access checks, whatever is asked.
TEST(AgentTabsTest, DevtoolsAlwaysRefuses) {
  ExecutorFixture f(114);
  const uint64_t tab = f.open("https://example.com/");
  // The private tab shows the order of the checks: its own refusal comes first, and only a tab the
  // agent may use gets as far as the developer tools message.
  const uint64_t hidden = f.open("https://example.org/", true);
  EXPECT_EQ(f.error("devtools", {{"tab", hidden}}), "Private tabs are never available to assistants.");
  EXPECT_EQ(f.error("devtools", {{"tab", tab}, {"method", "Runtime.evaluate"}, {"params", {{"expression", "1"}}}}),
            "This needs WebView2's DevTools protocol, which is only available on Windows.");
}

TEST(AgentAccessTest, StopRefusesAllButTheCleanUpCommands) {
  ExecutorFixture f(106);
  const uint64_t tab = f.open("https://example.com/");
  f.model.activate_tab(tab);
  // Gives the agent a tab, so that Stop has a cursor to change: the host then records the tab's
  // number with "stop".
  ASSERT_TRUE(f.run("attach"));
  ASSERT_TRUE(f.executor.handle_agent_ui_command({{"cmd", "agent.stop"}}));
  EXPECT_TRUE(is_control_stopped(f.instance));
  EXPECT_EQ(f.host->cursor.back(), std::to_string(tab) + " stop");
  EXPECT_EQ(f.host->posted.back()["agent"]["stopped"], true);
  // Stop is checked before the command is looked up or its arguments are read. An unknown name and
  // an open without a url get this message too, not their own errors.
  for (const char* op : {"tabs", "load_state", "status", "open", "frobnicate", "instances"}) {
    EXPECT_EQ(f.error(op), "Agent control was stopped by the user in the browser window.") << op;
  }
  EXPECT_TRUE(f.run("session.finish")) << "clean-up still answers";
  EXPECT_TRUE(f.run("session.disconnect", {{"connection", "c"}}));
  // Access and Stop are separate states. If switching access back on also cleared Stop, the agent
  // could resume without the user having allowed it.
  f.executor.apply_agent_access(false, std::nullopt);
  f.executor.apply_agent_access(true, std::nullopt);
  EXPECT_TRUE(is_control_stopped(f.instance)) << "switching access off and on keeps Stop";
  // Empties the record, so the comparison sees only what the next call adds. Asking for the cursor
  // while control is stopped still gives the stopped form.
  f.host->cursor.clear();
  f.executor.set_agent_cursor(tab, true);
  EXPECT_EQ(f.host->cursor, std::vector<std::string>{std::to_string(tab) + " stop"});
}

TEST(AgentAccessTest, AccessOffPostsNullAndCancelsTheInstancesRequests) {
  ExecutorFixture f(107);
  const uint64_t tab = f.open("https://example.com/");
  f.model.activate_tab(tab);
  ASSERT_TRUE(f.run("attach"));
  auto registered = f.registry.register_request(nullptr, nullptr, "click", base::json(nullptr));
  ASSERT_TRUE(registered);
  // Registering made this request the current one. The copy keeps its cancel flag within reach
  // after the reset, and the reset lets the following calls run outside the request.
  RequestContext context = *current_request_context();
  current_request_context().reset();

  f.executor.apply_agent_access(false, std::nullopt);
  // An agent of null means access is off, while a stopped agent is posted as an object with
  // stopped true.
  EXPECT_EQ(f.host->posted.back(), (base::json{{"type", "agent"}, {"agent", nullptr}}));
  EXPECT_TRUE(context.cancel->load()) << "the running request is cancelled";
  EXPECT_EQ(agent_selected_tab(f.instance), std::nullopt) << "the agent's tab is forgotten";
  // The message is the same as after Stop, but the stopped flag is not set, as the check further
  // down shows.
  EXPECT_EQ(f.error("tabs"), "Agent control was stopped by the user in the browser window.");
  EXPECT_FALSE(f.executor.handle_agent_ui_command({{"cmd", "agent.stop"}})) << "dropped while access is off";
  EXPECT_FALSE(is_control_stopped(f.instance));
  // Cancelling set the flag but did not unregister the request, so it is released by its key.
  f.registry.release(registered->key);

  f.executor.apply_agent_access(true, std::nullopt);
  EXPECT_TRUE(f.host->posted.back()["agent"].is_object());
  // The Stop pressed while access was off was dropped, not saved up, so switching access on gives
  // a running agent.
  EXPECT_EQ(f.host->posted.back()["agent"]["stopped"], false);
}

TEST(AgentAccessTest, WithdrawnSensitiveAccessCancelsEveryInstanceOfTheFolder) {
  ExecutorFixture f(108);
  // Instances 108 and 109 keep their data in one folder, number 50; instance 110 in its own.
  app::set_instance_profile(108, 50);
  app::set_instance_profile(109, 50);
  // The second argument sets sensitive access for the current instance's folder. An empty one
  // removes that setting, and the launch option counts again.
  f.executor.apply_agent_access(true, true);
  EXPECT_TRUE(allow_sensitive_effective(108));
  EXPECT_TRUE(allow_sensitive_effective(109)) << "the setting belongs to the folder";
  EXPECT_FALSE(allow_sensitive_effective(110));
  std::vector<RequestContext> contexts;
  for (uint64_t instance : {108, 109, 110}) {
    // A request belongs to the instance that is current when it is registered, so each turn enters
    // its own scope. The context is copied right away, because the next registration replaces the
    // current one.
    base::CurrentInstanceScope scope(instance);
    ASSERT_TRUE(f.registry.register_request(nullptr, nullptr, "click", base::json(nullptr)));
    contexts.push_back(*current_request_context());
  }
  current_request_context().reset();
  // Sensitive access was already on, so nothing is withdrawn. The next call takes it away and
  // cancels the requests of 108 and 109, which share folder 50, but not that of 110.
  f.executor.apply_agent_access(true, true);
  EXPECT_FALSE(contexts[0].cancel->load()) << "granting again cancels nothing";
  f.executor.apply_agent_access(true, std::nullopt);  // the launch option (off) decides
  EXPECT_FALSE(allow_sensitive_effective(108));
  EXPECT_TRUE(contexts[0].cancel->load());
  EXPECT_TRUE(contexts[1].cancel->load()) << "the instance that shares the folder";
  EXPECT_FALSE(contexts[2].cancel->load()) << "another folder";
  // The folder numbers are kept outside the fixture and would otherwise still apply to later tests
  // that use these instances.
  app::remove_instance_profile(108);
  app::remove_instance_profile(109);
}

// The agent strip's buttons: Watch shows the agent's tab while it exists, Cancel posts the status and
// remembers an id not yet in flight, a session's row opens its link only for a known connection; with
// assistant access off, Watch and Cancel are dropped.
TEST(AgentUiCommandsTest, WatchCancelAndOpenSession) {
  ExecutorFixture f(112);
  const uint64_t agent_tab = f.open("https://example.com/a");
  const uint64_t user_tab = f.open("https://example.com/b");
  // attach is given no tab and takes the active one, so the agent's tab has to be active before it
  // and the user's tab after it.
  f.model.activate_tab(agent_tab);
  ASSERT_TRUE(f.run("attach"));
  f.model.activate_tab(user_tab);
  ASSERT_TRUE(f.executor.handle_agent_ui_command({{"cmd", "agent.watch"}}));
  EXPECT_EQ(f.model.active_tab, agent_tab);
  f.model.activate_tab(user_tab);
  f.model.close_tab(agent_tab);
  // The command is still accepted when the agent's tab is gone; it just leaves the user's tab
  // active.
  EXPECT_TRUE(f.executor.handle_agent_ui_command({{"cmd", "agent.watch"}}));
  EXPECT_EQ(f.model.active_tab, user_tab) << "the agent's tab is gone: nothing to show";

  std::size_t posted = f.host->posted.size();
  ASSERT_TRUE(f.executor.handle_agent_ui_command({{"cmd", "agent.cancel"}, {"id", "r-9"}}));
  ASSERT_EQ(f.host->posted.size(), posted + 1);
  EXPECT_EQ(f.host->posted.back()["type"], "agent");
  const base::json early = "r-9";
  // The id was cancelled before any request carried it, and the registry kept it, so a request
  // that arrives late under that id is refused at registration.
  auto refused = f.registry.register_request(&early, nullptr, "click", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Request cancelled before dispatch.");
  ASSERT_TRUE(f.executor.handle_agent_ui_command({{"cmd", "agent.cancel"}, {"id", 5}}));
  // Both counts start from the same mark: one status for the text id and one for the number.
  EXPECT_EQ(f.host->posted.size(), posted + 2) << "an id that is no text still posts the status";

  const base::json identity = {{"connection", "c-7"}, {"provider", "Tests"}, {"title", "A task"}};
  ASSERT_TRUE(f.run("session.begin", {{"identity", identity}, {"tab", user_tab}}));
  // Taken again because session.begin posts a status of its own, which would spoil the count for
  // the unknown connection.
  posted = f.host->posted.size();
  ASSERT_TRUE(f.executor.handle_agent_ui_command({{"cmd", "agent.open_session"}, {"connection", "c-8"}}));
  EXPECT_EQ(f.host->posted.size(), posted) << "an unknown connection opens nothing";
  ASSERT_TRUE(f.executor.handle_agent_ui_command({{"cmd", "agent.open_session"}, {"connection", "c-7"}}));
  ASSERT_EQ(f.host->posted.size(), posted + 1);
  EXPECT_EQ(f.host->posted.back()["type"], "session.open");
  EXPECT_EQ(f.host->posted.back()["identity"]["connection"], "c-7");

  f.executor.apply_agent_access(false, std::nullopt);
  EXPECT_FALSE(f.executor.handle_agent_ui_command({{"cmd", "agent.watch"}}));
  EXPECT_FALSE(f.executor.handle_agent_ui_command({{"cmd", "agent.cancel"}, {"id", "r-10"}}));
  // Opening a session's link is still handled with access off, while Watch and Cancel above return
  // false.
  EXPECT_TRUE(f.executor.handle_agent_ui_command({{"cmd", "agent.open_session"}, {"connection", "c-7"}}));
}

// "report": the report or the labels when there are any, else the note the page's state calls for, and
// always the gate.
TEST(PageReportBody, NotesSkipReasonsAndTheGate) {
  using Facts = AgentHost::ReportFacts;
  // Starts from a known tab on an ordinary web page, so each case states only what differs. A
  // plain Facts{} is not known, which is why "no tab" gets the same note as the new-tab page.
  auto facts = [](auto change) {
    Facts f;
    f.known = true;
    f.url = "https://example.com/";
    change(f);
    return f;
  };
  const std::string no_report = "No report yet. Quorvel scans a page shortly after it loads; try again in a moment.";
  // With both a report and labels, the report is used, and its own gate "x" gives way to the gate
  // in the facts. pending is true only where waiting can bring a result: a page being judged, or a
  // search page with hiding on. A skip reason gives false and is repeated as "skipped".
  const struct {
    const char* name;
    Facts facts;
    base::json body;
  } cases[] = {
      {"a report", facts([](Facts& f) { f.report = {{"score", 7}, {"gate", "x"}}; f.serp_labels = {{"labels", 1}}; }),
       {{"score", 7}, {"gate", "open"}}},
      {"labels", facts([](Facts& f) { f.serp_labels = {{"labels", 1}}; f.gate = "checking"; }),
       {{"labels", 1}, {"gate", "checking"}}},
      {"no tab", Facts{}, {{"note", "This tab shows no web page."}, {"pending", false}, {"gate", "open"}}},
      {"sign-in page", facts([](Facts& f) { f.skip_reason = "sensitive"; }),
       {{"note", "Quorvel does not analyze sign-in pages."}, {"pending", false}, {"skipped", "sensitive"}, {"gate", "open"}}},
      {"password field", facts([](Facts& f) { f.skip_reason = "password"; f.gate = "warned_spoof"; }),
       {{"note", "Quorvel does not analyze pages that show a password field."}, {"pending", false}, {"skipped", "password"},
        {"gate", "warned_spoof"}}},
      {"scoring off", facts([](Facts& f) { f.skip_reason = "by_you"; }),
       {{"note", "The user turned off scoring for this site."}, {"pending", false}, {"skipped", "by_you"}, {"gate", "open"}}},
      {"unreadable", facts([](Facts& f) { f.skip_reason = "unreadable"; }),
       {{"note", "Quorvel couldn't read this page: it is an error page or a document Quorvel does not analyze, so there "
                 "is no report. Read it with snapshot or text to see what it says."},
        {"pending", false}, {"skipped", "unreadable"}, {"gate", "open"}}},
      {"new-tab page", facts([](Facts& f) { f.url = "about:blank"; }),
       {{"note", "This tab shows no web page."}, {"pending", false}, {"gate", "open"}}},
      {"search page, hiding off", facts([](Facts& f) { f.search_page = true; }),
       {{"note", "This is a search results page. Quorvel judges results only while Hide AI-built sites is on."},
        {"pending", false}, {"gate", "open"}}},
      {"search page, hiding on", facts([](Facts& f) { f.search_page = f.hide_ai_sites = true; }),
       {{"note", "No results judged yet. Quorvel reads a results page shortly after it loads; try again in a moment."},
        {"pending", true}, {"gate", "open"}}},
      {"a page being judged", facts([](Facts& f) { f.gate = "blocked_ai"; }),
       {{"note", no_report}, {"pending", true}, {"gate", "blocked_ai"}}},
  };
  // Whole bodies are compared, so a stray "skipped" or "pending" next to a report would fail as
  // well as a wrong note.
  for (const auto& c : cases) EXPECT_EQ(page_report_body(c.facts), c.body) << c.name;
}

}  // namespace
}  // namespace quorvel::agent
