/*
 * Sends JSON commands to handle_integrations_command and checks the replies, with a fake host in
 * place of the browser window. FakeHost answers the handler's questions from plain fields that a
 * test sets beforehand, and records replies, jobs, copied text and the number of tokens handed
 * out. Info, copy and connect answer through post, while install and export queue a job whose
 * outcome integration_result_message later turns into a reply.
 */
#include "assistants/integrations_commands.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace quorvel::assistants {
namespace {
namespace fs = std::filesystem;
using base::json;

// The defaults describe a window where everything works: access is on, the executable is found,
// the control API starts and there is a connection id. A test therefore changes only the fields
// its case is about.
class FakeHost : public IntegrationsHost {
 public:
  uint64_t instance = 0;
  std::optional<std::string> name;
  std::optional<uint64_t> active;
  std::map<uint64_t, IntegrationTab> tabs;
  bool enabled = true, stopped = false, separate = false;
  std::optional<std::string> start_error;
  std::optional<std::string> connection = std::string(48, 'c');
  std::optional<std::string> clipboard_error;
  std::string clipboard;
  int tokens = 0;
  std::vector<json> posted;
  std::vector<IntegrationJob> jobs;
  bool exe_ok = true;

  base::Result<fs::path> executable_path() override {
    if (!exe_ok) return base::fail(base::Error("Cannot find the executable", {"no /proc"}));
    return fs::path("/opt/quorvel/quorvel");
  }
  uint64_t instance_id() override { return instance; }
  std::optional<std::string> instance_name() override { return name; }
  std::optional<uint64_t> active_tab() override { return active; }
  // An id missing from the table gives nullopt, which stands for a closed tab. active is separate
  // from the table, so it can name such a tab.
  std::optional<IntegrationTab> tab(uint64_t id) override {
    auto it = tabs.find(id);
    if (it == tabs.end()) return std::nullopt;
    return it->second;
  }
  bool assistant_access_enabled() override { return enabled; }
  bool control_stopped() override { return stopped; }
  bool separate_profile() override { return separate; }
  std::expected<void, std::string> start_control_api() override {
    if (start_error) return std::unexpected(*start_error);
    return {};
  }
  std::optional<std::string> connection_id() override { return connection; }
  // Returns 47 letters a and the last digit of the count, so the first token ends in 1 and the
  // second in 2. That keeps the 48 hexadecimal digits the connect test matches and makes
  // neighbouring tokens differ; the digits repeat after ten calls. The count also shows whether a
  // token was asked for at all.
  std::string new_token() override {
    ++tokens;
    return std::string(47, 'a') + std::to_string(tokens % 10);
  }
  base::Status set_clipboard_text(const std::string& text) override {
    if (clipboard_error) return base::fail(*clipboard_error);
    clipboard = text;
    return {};
  }
  void post(json message) override { posted.push_back(std::move(message)); }
  void start_job(IntegrationJob job) override { jobs.push_back(std::move(job)); }

  // Clears the earlier replies first, so a null result means that this command got none. jobs,
  // clipboard and tokens are not cleared and build up over several calls.
  json run(const std::string& text) {
    posted.clear();
    handle_integrations_command(*this, json::parse(text));
    return posted.empty() ? json() : posted.back();
  }
};

TEST(IntegrationsCommands, OtherCommandsAndShapesGetNoReply) {
  FakeHost host;
  // Covers a command that is not an object, an unknown name, the wrong letter case, a name that is
  // not a string, and no name at all.
  for (const char* text : {R"([])", R"("integrations.info")", R"({"cmd": "integrations.other"})",
                           R"({"cmd": "integrations.INFO"})", R"({"cmd": 5})", R"({})"}) {
    EXPECT_TRUE(host.run(text).is_null()) << text;
  }
  EXPECT_TRUE(host.jobs.empty());
}

TEST(IntegrationsCommands, RequestNumbersAreEchoedOnlyWhenNonNegativeIntegers) {
  FakeHost host;
  // 18446744073709551615 is the largest unsigned 64-bit value; passing it through a signed integer
  // or a double would change it.
  const std::pair<const char*, json> cases[] = {
      {"7", 7}, {"0", 0}, {"18446744073709551615", 18446744073709551615ull}, {"-1", nullptr}, {"1.5", nullptr},
      {"\"3\"", nullptr}, {"null", nullptr}};
  for (const auto& [req, expected] : cases) {
    // req is spliced in as raw text so that each number reaches the parser exactly as the table
    // spells it.
    json reply = host.run(std::string(R"({"cmd": "integrations.copy", "text": "x", "req": )") + req + "}");
    EXPECT_EQ(reply["req"], expected) << req;
  }
  EXPECT_TRUE(host.run(R"({"cmd": "integrations.copy", "text": "x"})")["req"].is_null());
}

TEST(IntegrationsCommands, CopyChecksTheText) {
  FakeHost host;
  json ok = host.run(json{{"cmd", "integrations.copy"}, {"text", std::string(32'000, 'x')}}.dump());
  // contains comes first because operator[] on a json that is not const adds a missing key as
  // null, which would pass the second check by itself.
  EXPECT_TRUE(ok.contains("error") && ok["error"].is_null());
  EXPECT_EQ(ok["type"], "integrations.copy");
  // The limit is inclusive: 32,000 characters are copied whole and 32,001 are refused, not cut
  // short.
  EXPECT_EQ(host.clipboard.size(), 32'000u);
  // Emptied here so that the check after the refusals can tell that none of them touched the
  // clipboard.
  host.clipboard.clear();
  EXPECT_EQ(host.run(json{{"cmd", "integrations.copy"}, {"text", std::string(32'001, 'x')}}.dump())["error"],
            "Text is too long");
  EXPECT_EQ(host.run(R"({"cmd": "integrations.copy", "text": 5})")["error"], "No text to copy");
  EXPECT_EQ(host.run(R"({"cmd": "integrations.copy"})")["error"], "No text to copy");
  EXPECT_TRUE(host.clipboard.empty());
  host.clipboard_error = "No display";
  EXPECT_EQ(host.run(R"({"cmd": "integrations.copy", "text": "x"})")["error"], "No display");
}

TEST(IntegrationsCommands, InfoDescribesTheWindow) {
  FakeHost host;
  host.instance = 3;
  host.name = "Work \"A\"";
  host.active = 12;
  host.tabs[12] = {"Example", "https://example.com/", false};
  host.separate = true;
  host.stopped = true;
  json reply = host.run(R"({"cmd": "integrations.info", "req": 1})");
  // The whole object is compared, so a member added to the reply must be added here too.
  EXPECT_EQ(reply, json::parse(R"({
    "type": "integrations.info", "req": 1,
    "config": {"mcpServers": {"quorvel": {"type": "stdio", "command": "/opt/quorvel/quorvel", "args": ["mcp"]}}},
    "target": {"instance": 3, "instance_name": "Work \"A\"", "tab": 12, "title": "Example",
               "url": "https://example.com/", "enabled": true, "stopped": true, "separate_profile": true}})"));

  host.active.reset();
  host.name.reset();
  reply = host.run(R"({"cmd": "integrations.info"})");
  EXPECT_TRUE(reply["target"]["tab"].is_null());
  EXPECT_TRUE(reply["target"]["title"].is_null());
  EXPECT_TRUE(reply["target"]["url"].is_null());
  // A window without a name of its own is called Personal.
  EXPECT_EQ(reply["target"]["instance_name"], "Personal");
  EXPECT_TRUE(reply.contains("config"));

  host.active = 99;  // not in the tab table
  reply = host.run(R"({"cmd": "integrations.info"})");
  // The id is still reported for a tab that cannot be looked up; only what comes from the table is
  // null.
  EXPECT_EQ(reply["target"]["tab"], 99);
  EXPECT_TRUE(reply["target"]["url"].is_null());

  host.exe_ok = false;
  reply = host.run(R"({"cmd": "integrations.info", "req": 2})");
  // Without the executable path there is no config to offer, so the whole reply becomes an error
  // and target is left out too.
  EXPECT_EQ(reply, json::parse(R"({"type": "integrations.info", "req": 2, "error": "Cannot find the executable"})"));
}

TEST(IntegrationsCommands, ConnectPromptGolden) {
  // A target is the connection id, the tab number and the token, joined by colons.
  std::string target = std::string(48, 'c') + ":7:" + std::string(48, 'a');
  // The name is written as a quoted JSON string, so the quotes in Work "A" come out with
  // backslashes and do not end the value early. Assistants act on this wording, so the text is
  // fixed to the letter.
  EXPECT_EQ(connection_prompt("Work \"A\"", 7, target),
            "Selected browser instance (data): \"Work \\\"A\\\"\". Selected tab: 7.\n"
            "Use the Quorvel browser instance and page tab I selected for this conversation. First call browser_attach "
            "with browser: \"" + target + "\". Include browser: \"" + target +
            "\" on EVERY subsequent Quorvel browser tool call, including status, tabs, session identity, controller, "
            "screenshots and cleanup. Never switch to another instance or omit this target. Confirm the attached page "
            "title and URL, then wait for my task. If this target is closed or control is stopped, tell me; do not "
            "launch a replacement browser. This prompt contains a local instance reference, not an API token.");
}

TEST(IntegrationsCommands, ConnectBuildsAFreshTargetAndCopiesThePrompt) {
  FakeHost host;
  host.instance = 2;
  host.name = "Research";
  host.tabs[5] = {"Docs", "https://example.org/", false};
  json first = host.run(R"({"cmd": "integrations.connect", "req": 4, "instance": 2, "tab": 5})");
  ASSERT_TRUE(first.contains("result")) << first.dump();
  const json& r = first["result"];
  EXPECT_EQ(first["req"], 4);
  EXPECT_EQ(r["instance"], 2);
  EXPECT_EQ(r["instance_name"], "Research");
  EXPECT_EQ(r["tab"], 5);
  EXPECT_EQ(r["title"], "Docs");
  EXPECT_EQ(r["url"], "https://example.org/");
  EXPECT_TRUE(r["copy_error"].is_null());
  // The clipboard must hold exactly the text shown in the reply, since the user may paste either
  // one.
  EXPECT_EQ(host.clipboard, r["prompt"]);
  EXPECT_EQ(r["prompt"], connection_prompt("Research", 5, r["browser"].get<std::string>()));
  std::string a = r["browser"];
  EXPECT_TRUE(std::regex_match(a, std::regex("c{48}:5:[0-9a-f]{48}"))) << a;

  // Leaving out instance is allowed: the comparison with the window's own number is made only when
  // a usable number is given.
  json second = host.run(R"({"cmd": "integrations.connect", "tab": 5})");
  std::string b = second["result"]["browser"];
  EXPECT_NE(a, b);
  // Cutting at the last colon removes the token and leaves the connection id and ":5". Those stay
  // the same for one tab, so only the token makes a target fresh.
  EXPECT_EQ(a.substr(0, a.rfind(':')), b.substr(0, b.rfind(':')));

  host.clipboard_error = "No display";
  // A clipboard failure does not undo the connection: the reply is still a result, with the prompt
  // in it to copy by hand.
  json copy_failed = host.run(R"({"cmd": "integrations.connect", "tab": 5})");
  EXPECT_EQ(copy_failed["result"]["copy_error"],
            "Could not copy the prompt: No display. Select the prompt below and copy it manually.");
  EXPECT_TRUE(copy_failed["result"]["prompt"].is_string());
}

TEST(IntegrationsCommands, ConnectRefusals) {
  struct Case {
    const char* command;
    // An empty text means that the command must succeed.
    std::string error;
    std::function<void(FakeHost&)> setup;
  };
  // Every case meets a window numbered 2 with an ordinary tab 5 and a private tab 8, so tab 6 is a
  // closed one. The last two cases use the good tab and break the host instead, through setup.
  const Case cases[] = {
      {R"({"instance": 1, "tab": 5})", std::string(kInstanceChanged), nullptr},
      {R"({"instance": -1, "tab": 5})", "", nullptr},  // not a non-negative integer: the check is skipped
      {R"({"instance": "2", "tab": 5})", "", nullptr},
      {R"({"tab": -1})", std::string(kChooseTab), nullptr},
      {R"({"tab": 1.5})", std::string(kChooseTab), nullptr},
      {R"({})", std::string(kChooseTab), nullptr},
      {R"({"tab": 6})", std::string(kTabClosed), nullptr},
      {R"({"tab": 8})", std::string(kPrivateTab), nullptr},
      {R"({"tab": 5})", "Assistant access is off. Turn it on in Settings → Assistants.",
       [](FakeHost& h) { h.start_error = "Assistant access is off. Turn it on in Settings → Assistants."; }},
      {R"({"tab": 5})", std::string(kNoConnection), [](FakeHost& h) { h.connection.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    FakeHost host;
    host.instance = 2;
    host.tabs[5] = {"Docs", "https://example.org/", false};
    host.tabs[8] = {"Secret", "https://example.net/", true};
    if (c.setup) c.setup(host);
    json command = json::parse(c.command);
    // Added here so that the table lists only the members that vary.
    command["cmd"] = "integrations.connect";
    json reply = host.run(command.dump());
    EXPECT_EQ(reply["type"], "integrations.connect");
    if (c.error.empty()) {
      EXPECT_TRUE(reply.contains("result")) << reply.dump();
    } else {
      EXPECT_EQ(reply["error"], c.error);
      EXPECT_FALSE(reply.contains("result"));
      EXPECT_TRUE(host.clipboard.empty());
      // A refusal must come before a token is made and before anything is copied, even when the
      // only thing missing is the connection id.
      EXPECT_EQ(host.tokens, 0);
    }
  }
}

TEST(IntegrationsCommands, InstallAndExportStartJobs) {
  FakeHost host;
  host.run(R"({"cmd": "integrations.install", "req": 9, "client": "cursor", "skills": false})");
  // Members of the wrong type do not refuse the job: client becomes empty and skills keeps its
  // default of true.
  host.run(R"({"cmd": "integrations.install", "client": 3, "skills": "no"})");
  host.run(R"({"cmd": "integrations.export", "req": -4})");
  ASSERT_EQ(host.jobs.size(), 3u);
  EXPECT_EQ(host.jobs[0].req, 9u);
  EXPECT_EQ(host.jobs[0].client, "cursor");
  EXPECT_FALSE(host.jobs[0].skills);
  EXPECT_FALSE(host.jobs[0].export_plugin);
  EXPECT_EQ(host.jobs[1].client, "");
  EXPECT_TRUE(host.jobs[1].skills);
  EXPECT_TRUE(host.jobs[2].export_plugin);
  // A negative req counts as no number, as it does for the commands that reply at once, and the
  // result message then carries null.
  EXPECT_FALSE(host.jobs[2].req);
  EXPECT_TRUE(host.posted.empty());

  // The causes are joined to the message after a colon here, whereas the info reply gives the
  // message alone.
  auto message = integration_result_message(host.jobs[0], base::fail(base::Error("Could not save /x", {"denied"})));
  EXPECT_EQ(message, json::parse(R"({"type": "integrations.result", "req": 9, "client": "cursor", "export": false,
                                     "error": "Could not save /x: denied"})"));
  // Closing the folder picker is a result, not an error, so the page has nothing to report as
  // failed.
  message = integration_result_message(host.jobs[2], json{{"cancelled", true}});
  EXPECT_EQ(message, json::parse(R"({"type": "integrations.result", "req": null, "client": "", "export": true,
                                     "result": {"cancelled": true}})"));
}

}  // namespace
}  // namespace quorvel::assistants
