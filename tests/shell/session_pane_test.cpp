// The coding-session pane's commands over a recording page and a connection whose queue the test reads:
// the plugin gate, every check of "session.rpc", generations, the page's placement and the four conditions
// of its visibility, the reset when the plugin goes away; the Claude link and the page's navigation rules.
#include <gtest/gtest.h>

#include "app/plugin_package.h"
#include "shell/core/chrome_queue.h"
#include "shell/session/claude_pane.h"
#include "shell/session/session_pane.h"
#include "shell/ui/settings_command.h"
#include "test_support/plugin_package.h"

namespace quorvel::shell {
namespace {

using base::json;

// Commands go in as JSON text through the fixture, and their effects are read back from three
// places: the error returned, the messages queued for the chrome, and a call log shared by the
// fake host and the pages it builds. The host also keeps the receiving end of the connection's
// channel, so a test can see what was sent or cut the channel off. Reading the messages or the log
// empties them, so an expectation covers only what happened since the previous read, and stray
// reads change later results. The link and navigation rules are called directly, without the
// fixture.
struct PageLog {
  std::vector<std::string> calls;
};

// The log is shared, not owned, because the last entry, "closed", is written by the destructor and
// must still be readable once the pane has destroyed the page.
class RecordingPage final : public SessionPanePage {
 public:
  explicit RecordingPage(std::shared_ptr<PageLog> log) : log_(std::move(log)) {}
  ~RecordingPage() override { log_->calls.push_back("closed"); }
  base::Status load(const std::string& url) override {
    log_->calls.push_back("load " + url);
    return {};
  }
  void set_bounds(const PaneViewport& v) override {
    // The casts cut fractions off, so a width of 300.5 is logged as 300. The log therefore cannot
    // show whether the pane passed on the fractional part.
    log_->calls.push_back("bounds " + std::to_string(int(v.x)) + "," + std::to_string(int(v.y)) + "," +
                          std::to_string(int(v.width)) + "," + std::to_string(int(v.height)));
  }
  void set_visible(bool visible) override { log_->calls.push_back(visible ? "show" : "hide"); }

 private:
  std::shared_ptr<PageLog> log_;
};

class FakeHost final : public SessionPaneHost {
 public:
  std::shared_ptr<PageLog> log = std::make_shared<PageLog>();
  std::vector<CodexStart> starts;
  // Holds the receiver of the latest successful start only; a new start replaces it. Resetting it
  // destroys the receiver, which is how a test makes the next send fail.
  std::optional<base::Receiver<CodexOutgoing>> queue;
  // While this is set, every start fails with this text.
  std::optional<std::string> start_error;

  base::Result<std::unique_ptr<SessionPanePage>> build_page(BrowserContext&, const std::string& url,
                                                            const PaneViewport& b) override {
    // Logs x and width, not x and y: "at 7,90" is a page at x 7 that is 90 wide.
    log->calls.push_back("build " + url + " at " + std::to_string(int(b.x)) + "," + std::to_string(int(b.width)));
    return std::unique_ptr<SessionPanePage>(std::make_unique<RecordingPage>(log));
  }
  base::Result<CodexConnection> start_codex(BrowserContext&, CodexStart start) override {
    // Recorded before the failure check, so a test can inspect the mode and socket of a start that
    // was refused.
    starts.push_back(start);
    if (start_error) return base::fail(*start_error);
    auto [tx, rx] = base::make_channel<CodexOutgoing>();
    queue = std::move(rx);
    // The pending set starts empty for each connection, so a test that replies to an approval has
    // to add its id first.
    return CodexConnection{std::move(tx), std::make_shared<CodexChild>(), std::make_shared<CodexPendingRequests>()};
  }
};

// Each test starts with a fresh context, an installed coding-session package and no connection or
// page.
struct SessionPaneTest : ::testing::Test {
  BrowserContext ctx;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  SessionPaneTest() {
    // The host is set without naming a context, so it outlives this fixture unless cleared. The
    // destructor sets it back to null to keep one test's host from serving the next.
    set_session_pane_host(host);
    ctx.inst->app_state.settings.coding_session_plugin = quorvel::test::plugin_package("coding-session");
  }
  ~SessionPaneTest() override { set_session_pane_host(nullptr); }
  SessionPane& pane() { return session_pane(ctx); }

  // The error text, or "" on success.
  std::string run(std::string_view body) {
    // This entry point returns the error to its caller. handle_session_command, used by the scope
    // test, posts the error to the chrome instead.
    auto st = run_session_command(ctx, json::parse(body));
    return st ? "" : st.error().message;
  }
  // Drains only the main list, and the parsed messages come back in queue order.
  std::vector<json> messages() {
    std::vector<json> out;
    auto lists = ctx.chrome_queue.borrow();
    for (const std::string& m : lists->main) out.push_back(json::parse(m));
    lists->main.clear();
    return out;
  }
  // The generation is a JSON value rather than an integer so that a test can send a wrong type.
  // Left out, it is the pane's current one. The command passes through text, yet 1.0 stays a
  // floating-point number because it is dumped with its decimal point.
  std::string rpc(const json& message, std::optional<json> generation = std::nullopt) {
    json c = {{"cmd", "session.rpc"}, {"generation", generation.value_or(json(pane().generation))}, {"message", message}};
    return run(c.dump());
  }
  // A failed ASSERT here leaves only this helper; the calling test is marked failed but runs on
  // without a connection.
  void connect() { ASSERT_EQ(run(R"({"cmd":"session.connect","mode":"history"})"), ""); }
  // Adds an approval as if the server had asked for it. The text is the id's JSON form, so "7"
  // stands for the number 7 and does not match a reply whose id is the string "7".
  void pend(const std::string& id_text) {
    std::lock_guard lock(pane().connection->pending->lock);
    pane().connection->pending->ids.insert(id_text);
  }
  // Returns the calls since the last read and empties the log. Tests also call it bare to discard
  // the calls of their setup.
  std::vector<std::string> page_calls() {
    auto out = host->log->calls;
    host->log->calls.clear();
    return out;
  }
};

TEST_F(SessionPaneTest, PluginGateLeavesOnlyTheThreeClosingCommands) {
  ctx.inst->app_state.settings.coding_session_plugin.reset();
  // The unknown command gets the install message too, so the gate is checked before the command
  // name. With the package installed, the same command gets "Unknown session action." at the end
  // of this test.
  for (const char* cmd : {"session.connect", "session.rpc", "session.claude", "session.viewport", "session.show_page",
                          "session.nonsense"}) {
    EXPECT_EQ(run(json{{"cmd", cmd}}.dump()), "Install Coding session from the browser plugin marketplace first.") << cmd;
  }
  // These succeed even though nothing is connected or open, so a pane can be shut down after its
  // package is gone.
  for (const char* cmd : {"session.disconnect_codex", "session.hide_page", "session.close"})
    EXPECT_EQ(run(json{{"cmd", cmd}}.dump()), "") << cmd;
  // A package with another capability does not count.
  auto wrong = quorvel::test::plugin_package("coding-session");
  // The id is still the right one; the extra capability alone closes the gate.
  wrong.local_chat = true;
  ctx.inst->app_state.settings.coding_session_plugin = wrong;
  EXPECT_EQ(run(R"({"cmd":"session.show_page"})"), "Install Coding session from the browser plugin marketplace first.");
  ctx.inst->app_state.settings.coding_session_plugin = quorvel::test::plugin_package("coding-session");
  EXPECT_EQ(run(R"({"cmd":"session.nonsense"})"), "Unknown session action.");
}

TEST_F(SessionPaneTest, ErrorsArePostedWithTheirScope) {
  // A fresh pane is at generation 0, so 9 is a mismatch. It is reported ahead of the missing
  // connection, which would give "Connect Codex first."
  handle_session_command(ctx, json::parse(R"({"cmd":"session.rpc","generation":9})"));
  handle_session_command(ctx, json::parse(R"({"cmd":"session.claude","url":"https://example.com/"})"));
  handle_session_command(ctx, json::parse(R"({"cmd":"session.hide_page"})"));
  auto m = messages();
  // Three commands but two messages: the successful hide posts nothing.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], (json{{"type", "session.error"}, {"scope", "codex"},
                        {"message", "Session connection changed. Reconnect to continue."}}));
  EXPECT_EQ(m[1]["scope"], "claude");
  EXPECT_EQ(m[1]["message"], "Paste a Claude Remote Control link beginning with https://claude.ai/code.");
}

// Every connect raises the generation, refused ones included: history makes it 1, the missing mode
// 2 and the unknown mode 3. Events and requests carrying an older number can then be told apart
// from current ones.
TEST_F(SessionPaneTest, ConnectModesAndGenerations) {
  connect();
  EXPECT_EQ(pane().generation, 1u);
  ASSERT_EQ(host->starts.size(), 1u);
  EXPECT_EQ(host->starts[0].mode, "history");
  EXPECT_EQ(host->starts[0].generation, 1u);
  // A socket that is not a string is ignored rather than refused, so the host receives none.
  EXPECT_EQ(run(R"({"cmd":"session.connect","socket":5})"), "");
  EXPECT_EQ(host->starts.back().mode, "shared") << "a missing mode is shared";
  EXPECT_FALSE(host->starts.back().socket);
  EXPECT_EQ(run(R"({"cmd":"session.connect","mode":"cloud"})"), "Choose a shared session or local history.");
  EXPECT_EQ(pane().generation, 3u);
  EXPECT_FALSE(pane().connection) << "a refused connect still dropped the previous connection";
  host->start_error = "Codex CLI was not found. Install it, then reconnect.";
  EXPECT_EQ(run(R"({"cmd":"session.connect","mode":"shared","socket":"/s"})"), *host->start_error);
  // The text socket reached the host although the start then failed, and the failure leaves the
  // pane without a connection.
  EXPECT_EQ(host->starts.back().socket, "/s");
  EXPECT_FALSE(pane().connection);
}

// Two connects put the pane at generation 2, so the event tagged 1 belongs to a replaced
// connection and must not reach the chrome.
TEST_F(SessionPaneTest, EventsOfOtherGenerationsAreDropped) {
  connect();
  connect();
  deliver_codex_event(ctx, 1, json{{"type", "session.rpc"}, {"message", 1}});
  deliver_codex_event(ctx, 2, json{{"type", "session.connected"}, {"mode", "history"}});
  auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  // Delivery adds the generation member; the event handed in did not have it.
  EXPECT_EQ(m[0], (json{{"type", "session.connected"}, {"mode", "history"}, {"generation", 2}}));
  ASSERT_EQ(run(R"({"cmd":"session.disconnect_codex"})"), "");
  // Generation 2 was current until the disconnect, so this is a late event from the connection
  // just closed. The empty list also shows that the disconnect command itself posts nothing.
  deliver_codex_event(ctx, 2, json{{"type", "session.disconnected"}, {"message", "x"}});
  EXPECT_TRUE(messages().empty());
}

// All rows run on one connection with id 7 pending. A row without a method is judged as a reply,
// which is why an array and an absent message both fail as approvals no longer pending. Replies
// leave the id in the set, so several rows can answer 7 and their order does not matter.
TEST_F(SessionPaneTest, RpcChecks) {
  connect();
  pend("7");
  const json ok_list = {{"id", "pane-1"}, {"method", "thread/list"}, {"params", json::object()}};
  struct Case {
    const char* name;
    json message;
    const char* error;  // "" passes
  };
  // The prefix is 5 bytes and 59 more make 64, the longest id accepted. The next row appends one
  // byte and is refused.
  std::string id64 = "pane-" + std::string(59, 'i');
  const Case cases[] = {
      {"list with empty params", ok_list, ""},
      {"list without params", {{"id", "pane-1"}, {"method", "thread/list"}}, "Invalid session parameters."},
      {"list with params not an object", {{"id", "pane-1"}, {"method", "thread/list"}, {"params", json::array()}}, "Invalid session parameters."},
      {"list with every allowed key", {{"id", "pane-1"}, {"method", "thread/list"}, {"params", {{"limit", 1}, {"cursor", "c"}, {"sortKey", "k"}, {"sourceKinds", json::array()}, {"useStateDbOnly", true}}}}, ""},
      {"read with an extra key", {{"id", "pane-1"}, {"method", "thread/read"}, {"params", {{"threadId", "t"}, {"limit", 1}}}}, "Unsupported session parameters."},
      {"read with an empty thread", {{"id", "pane-1"}, {"method", "thread/read"}, {"params", {{"threadId", ""}}}}, "Choose a session first."},
      {"read without params", {{"id", "pane-1"}, {"method", "thread/read"}}, "Choose a session first."},
      {"read with a thread of 160 bytes", {{"id", "pane-1"}, {"method", "thread/read"}, {"params", {{"threadId", std::string(160, 't')}}}}, ""},
      {"read with a thread of 161 bytes", {{"id", "pane-1"}, {"method", "thread/read"}, {"params", {{"threadId", std::string(161, 't')}}}}, "Choose a session first."},
      {"turn start", {{"id", "pane-2"}, {"method", "turn/start"}, {"params", {{"threadId", "t"}, {"input", json::array()}}}}, ""},
      {"method not allowed", {{"id", "pane-1"}, {"method", "thread/delete"}, {"params", json::object()}}, "Unsupported session action."},
      {"id pane", {{"id", "pane"}, {"method", "thread/list"}, {"params", json::object()}}, "Invalid session request."},
      {"id of another prefix", {{"id", "page-1"}, {"method", "thread/list"}, {"params", json::object()}}, "Invalid session request."},
      {"numeric id", {{"id", 1}, {"method", "thread/list"}, {"params", json::object()}}, "Invalid session request."},
      {"id of 64 bytes", {{"id", id64}, {"method", "thread/list"}, {"params", json::object()}}, ""},
      {"id of 65 bytes", {{"id", id64 + "i"}, {"method", "thread/list"}, {"params", json::object()}}, "Invalid session request."},
      {"reply to pending 7", {{"id", 7}, {"result", {{"decision", "accept"}}}}, ""},
      {"reply with a null result", {{"id", 7}, {"result", nullptr}}, ""},
      {"reply to the text 7", {{"id", "7"}, {"result", json::object()}}, "This approval is no longer pending."},
      {"reply to 8", {{"id", 8}, {"result", json::object()}}, "This approval is no longer pending."},
      {"reply with an error", {{"id", 7}, {"error", {{"code", 1}}}}, "Invalid session response."},
      {"not an object", json::array({1, 2}), "This approval is no longer pending."},
      {"missing message", json(), "This approval is no longer pending."},
  };
  for (const Case& c : cases) {
    json command = {{"cmd", "session.rpc"}, {"generation", pane().generation}};
    // A null message in the table means the member is left out of the command altogether. This
    // differs from the reply row whose result is null, which is a valid reply.
    if (!c.message.is_null()) command["message"] = c.message;
    EXPECT_EQ(run(command.dump()), c.error) << c.name;
  }
  // What passed went into the queue unchanged, in order.
  std::vector<json> sent;
  while (auto item = host->queue->try_recv()) sent.push_back(std::get<json>(*item));
  // Seven rows have an empty error. In table order they are the two lists, the 160-byte thread,
  // the turn start, the 64-byte id and the two replies, so index 5 is the first reply.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0], ok_list);
  EXPECT_EQ(sent[5], (json{{"id", 7}, {"result", {{"decision", "accept"}}}}));
  std::lock_guard lock(pane().connection->pending->lock);
  EXPECT_TRUE(pane().connection->pending->ids.contains("7")) << "only the server's resolution removes an id";
}

TEST_F(SessionPaneTest, RpcGenerationSizeAndQueue) {
  // 0 matches the generation of a pane that never connected, so this passes the generation check
  // and reaches the one for a connection.
  EXPECT_EQ(run(R"({"cmd":"session.rpc","generation":0,"message":{}})"), "Connect Codex first.");
  connect();
  const json list = {{"id", "pane-1"}, {"method", "thread/list"}, {"params", json::object()}};
  EXPECT_EQ(rpc(list, json(0)), "Session connection changed. Reconnect to continue.");
  // The pane is at generation 1, and 1.0 equals it in value but not in type. Only a JSON integer
  // is accepted, as the text "1" below also shows.
  EXPECT_EQ(rpc(list, json(1.0)), "Session connection changed. Reconnect to continue.");
  EXPECT_EQ(rpc(list, json(-1)), "Session connection changed. Reconnect to continue.");
  EXPECT_EQ(rpc(list, json("1")), "Session connection changed. Reconnect to continue.");
  EXPECT_EQ(run(R"({"cmd":"session.rpc","message":{}})"), "Session connection changed. Reconnect to continue.");
  // 131,072 bytes of compact JSON pass; one more fails, before any other check.
  auto sized = [](std::size_t bytes) {
    json m = {{"id", "pane-1"}, {"method", "thread/list"}, {"params", {{"cursor", ""}}}};
    m["params"]["cursor"] = std::string(bytes - m.dump().size(), 'c');
    return m;
  };
  // Checks the helper itself; if it were off by one, the two limit checks below would prove
  // nothing.
  EXPECT_EQ(sized(kMaxSessionMessageBytes).dump().size(), kMaxSessionMessageBytes);
  EXPECT_EQ(rpc(sized(kMaxSessionMessageBytes)), "");
  EXPECT_EQ(rpc(sized(kMaxSessionMessageBytes + 1)), "Session message is too large.");
  // The pane still holds its connection and generation, so the next request passes those checks
  // and fails only when it is put into the channel.
  host->queue.reset();  // the writer is gone
  EXPECT_EQ(rpc(list), "Codex is busy or disconnected. Reconnect if this persists.");
}

TEST_F(SessionPaneTest, ClaudePageIsBuiltOnceAndPlacedByTheViewport) {
  // The path begins with the same letters as /code but is another path, so a plain prefix
  // comparison would let it through. A refused link leaves the page not shown.
  EXPECT_EQ(run(R"({"cmd":"session.claude","url":"https://claude.ai/codex"})"),
            "Paste a Claude Remote Control link beginning with https://claude.ai/code.");
  EXPECT_FALSE(pane().page_shown);
  // The link is normalized before use: the blanks are trimmed, the host is lowercased and the
  // default port dropped, while the query stays.
  EXPECT_EQ(run(R"({"cmd":"session.claude","url":" https://CLAUDE.ai:443/code/abc?x=1 "})"), "");
  EXPECT_EQ(page_calls(), (std::vector<std::string>{"build https://claude.ai/code/abc?x=1 at 0,1", "hide"}))
      << "no viewport yet: built at (0, 0) 1 by 1 and hidden";
  EXPECT_EQ(messages(), (std::vector<json>{json{{"type", "session.claude_opened"}}}));
  EXPECT_EQ(run(R"({"cmd":"session.viewport","x":10,"y":20,"width":300.5,"height":400})"), "");
  // The page was already wanted and lacked only a place, so the first usable viewport both
  // positions and shows it. The 300 is 300.5 cut by the recorder.
  EXPECT_EQ(page_calls(), (std::vector<std::string>{"bounds 10,20,300,400", "show"}));
  EXPECT_EQ(run(R"({"cmd":"session.claude","url":"https://claude.ai/code"})"), "");
  // The existing page is reused: it loads the new address and keeps its bounds, with no second
  // build. The chrome is told again that the page opened.
  EXPECT_EQ(page_calls(), (std::vector<std::string>{"load https://claude.ai/code", "show"}));
  EXPECT_EQ(messages().size(), 1u);

  // Malformed viewports change nothing; a width below 1 stores none and hides the page.
  for (const char* bad : {R"({"cmd":"session.viewport","x":-1,"y":0,"width":5,"height":5})",
                          R"({"cmd":"session.viewport","x":40000,"y":0,"width":5,"height":5})",
                          R"({"cmd":"session.viewport","x":"1","y":0,"width":5,"height":5})",
                          R"({"cmd":"session.viewport","y":0,"width":5,"height":5})"}) {
    EXPECT_EQ(run(bad), "") << bad;
  }
  EXPECT_TRUE(page_calls().empty());
  // Negative zero and 32768 are within the accepted range, so this viewport is well formed. Its
  // width of 0.5 is what clears the stored one; a malformed command would have left it in place.
  EXPECT_EQ(run(R"({"cmd":"session.viewport","x":-0.0,"y":32768,"width":0.5,"height":5})"), "");
  EXPECT_FALSE(pane().viewport);
  EXPECT_EQ(page_calls(), std::vector<std::string>{"hide"});

  // A viewport stored before the page exists is where the page is built.
  EXPECT_EQ(run(R"({"cmd":"session.close"})"), "");
  // "closed" comes from the page's destructor, so the command destroys the page rather than hiding
  // it.
  EXPECT_EQ(page_calls(), std::vector<std::string>{"closed"});
  EXPECT_EQ(run(R"({"cmd":"session.viewport","x":7,"y":8,"width":90,"height":80})"), "");
  EXPECT_EQ(run(R"({"cmd":"session.claude","url":"https://claude.ai/code"})"), "");
  // The viewport command made no page calls because there was no page. The build takes the stored
  // place directly, so no separate bounds call follows.
  EXPECT_EQ(page_calls(), (std::vector<std::string>{"build https://claude.ai/code at 7,90", "show"}));
}

// Starts from a visible page and then breaks one condition at a time, restoring it before the next
// so that each result has a single cause. The flags are changed directly, and pane_page_visible
// reads them as they stand at the call.
TEST_F(SessionPaneTest, VisibleOnlyByAllFourConditions) {
  ASSERT_EQ(run(R"({"cmd":"session.viewport","x":0,"y":0,"width":100,"height":100})"), "");
  ASSERT_EQ(run(R"({"cmd":"session.claude","url":"https://claude.ai/code"})"), "");
  EXPECT_TRUE(pane_page_visible(ctx));
  ctx.chrome_overlay_open = true;
  EXPECT_FALSE(pane_page_visible(ctx));
  ctx.chrome_overlay_open = false;
  app::Settings& s = ctx.inst->app_state.settings;
  s.browser_plugin = quorvel::test::plugin_package("twitch-streaming");
  s.streaming_mode = true;
  s.streaming_cover = true;
  EXPECT_FALSE(pane_page_visible(ctx)) << "the streaming cover";
  s.streaming_cover = false;
  EXPECT_TRUE(pane_page_visible(ctx));
  s.streaming_cover = true;
  // The cover flag counts only while streaming mode is on: true with the mode off does not hide
  // the page.
  s.streaming_mode = false;
  EXPECT_TRUE(pane_page_visible(ctx));
  s.streaming_mode = true;
  page_calls();
  // The settings commit shows the page under the cover's rule.
  const app::Settings before = s;
  s.streaming_mode = false;
  commit_settings(ctx, before);
  EXPECT_EQ(page_calls(), std::vector<std::string>{"show"});
  ASSERT_EQ(run(R"({"cmd":"session.hide_page"})"), "");
  EXPECT_FALSE(pane_page_visible(ctx));
  ctx.inst->app_state.settings.coding_session_plugin.reset();
  // Hiding still works without the package, while showing is stopped by the gate.
  ASSERT_EQ(run(R"({"cmd":"session.hide_page"})"), "");
  EXPECT_EQ(run(R"({"cmd":"session.show_page"})"), "Install Coding session from the browser plugin marketplace first.");
}

TEST_F(SessionPaneTest, ConnectHidesThePageAndRemovingThePluginResetsThePane) {
  ASSERT_EQ(run(R"({"cmd":"session.viewport","x":0,"y":0,"width":100,"height":100})"), "");
  ASSERT_EQ(run(R"({"cmd":"session.claude","url":"https://claude.ai/code"})"), "");
  page_calls();
  connect();
  // Connecting hides the page without destroying it, so it can be shown again without a new build.
  EXPECT_EQ(page_calls(), std::vector<std::string>{"hide"});
  EXPECT_FALSE(pane().page_shown);
  ASSERT_EQ(run(R"({"cmd":"session.disconnect_codex"})"), "");
  EXPECT_TRUE(page_calls().empty()) << "the page stays";
  // Reconnects so that the removal below has both a live connection and a page to clear.
  connect();
  page_calls();
  uint64_t generation = pane().generation;
  app::Settings& s = ctx.inst->app_state.settings;
  const app::Settings before = s;
  s.coding_session_plugin.reset();
  commit_settings(ctx, before);
  // Compared with the saved number because the earlier connects had already raised it. The reset
  // adds one, which makes events still on their way from the dropped connection stale.
  EXPECT_EQ(pane().generation, generation + 1);
  EXPECT_FALSE(pane().connection);
  EXPECT_FALSE(pane().page);
  EXPECT_EQ(page_calls(), std::vector<std::string>{"closed"});
}

TEST(ClaudeLink, Rule) {
  // The link is the normalized address expected back, or nullopt where the text is refused.
  struct Case {
    std::string text;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {"https://claude.ai/code", "https://claude.ai/code"},
      {"https://CLAUDE.AI/code/x", "https://claude.ai/code/x"},
      {"  https://claude.ai/code\t", "https://claude.ai/code"},
      {"https://claude.ai:443/code", "https://claude.ai/code"},
      {"https://claude.ai/code?session=1", "https://claude.ai/code?session=1"},
      {"https://claude.ai/code/a/b#frag", "https://claude.ai/code/a/b#frag"},
      {"https://claude.ai:8443/code", std::nullopt},
      {"https://me@claude.ai/code", std::nullopt},
      {"https://claude.ai/codex", std::nullopt},
      {"https://claude.ai/", std::nullopt},
      {"http://claude.ai/code", std::nullopt},
      {"https://www.claude.ai/code", std::nullopt},
      {"not a link", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(claude_remote_control_link(c.text), c.link) << c.text;
  // The fixed part is 23 bytes, so 2025 letters bring the link to 2048, the longest accepted. One
  // more letter is refused.
  std::string at_limit = "https://claude.ai/code/" + std::string(2048 - 23, 'a');
  ASSERT_EQ(at_limit.size(), 2048u);
  EXPECT_TRUE(claude_remote_control_link(at_limit));
  EXPECT_FALSE(claude_remote_control_link(at_limit + "a"));
}

// Pages that belong to the service or its sign-in stay in the pane, other web addresses go to a
// tab, and everything else is refused.
TEST(ClaudeLink, PaneNavigation) {
  struct Case {
    std::string address;
    PaneNavigation decision;
  };
  const Case cases[] = {
      {"about:blank", PaneNavigation::Allow},
      {"https://claude.ai/code/1", PaneNavigation::Allow},
      {"https://docs.anthropic.com/x", PaneNavigation::Allow},
      {"https://a.b.claude.com/", PaneNavigation::Allow},
      {"https://claude.ai./code", PaneNavigation::Allow},
      {"https://accounts.google.com/signin", PaneNavigation::Allow},
      {"https://evilclaude.ai/", PaneNavigation::OpenInTab},
      {"https://example.com/", PaneNavigation::OpenInTab},
      {"https://claude.ai:8443/", PaneNavigation::OpenInTab},
      {"http://claude.ai/", PaneNavigation::OpenInTab},
      {"https://example.com/" + std::string(2048 - 20, 'p'), PaneNavigation::OpenInTab},
      {"https://example.com/" + std::string(2049 - 20, 'p'), PaneNavigation::Refuse},
      {"mailto:someone@example.com", PaneNavigation::Refuse},
      {"file:///etc/passwd", PaneNavigation::Refuse},
      {"javascript:alert(1)", PaneNavigation::Refuse},
      {"not a url", PaneNavigation::Refuse},
  };
  for (const Case& c : cases)
    EXPECT_EQ(claude_pane_navigation(c.address), c.decision) << c.address.substr(0, 60);
  // Neither device is granted silently: the user is asked for both.
  EXPECT_EQ(claude_pane_media_permission(webview::MediaCaptureKind::Camera), webview::MediaAnswer::Prompt);
  EXPECT_EQ(claude_pane_media_permission(webview::MediaCaptureKind::Microphone), webview::MediaAnswer::Prompt);
}

}  // namespace
}  // namespace quorvel::shell
