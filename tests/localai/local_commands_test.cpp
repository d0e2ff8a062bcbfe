/*
 * Sends JSON commands to handle_local_command through a fake host and checks the replies, the
 * recorded chat jobs and the process-wide flags. A chat command that passes its checks takes the
 * chat flag and hands a ChatJob to the worker; the last tests call the worker functions directly,
 * the chat ones with a scripted model. Those functions post their replies as tasks, so
 * host.run_tasks has to run before host.sent shows them. The fixture resets the flags because they
 * outlive a single test.
 */
#include "localai/local_commands.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/net_policy.h"
#include "app/plugin_package.h"
#include "localai/fake_host.h"
#include "localai/local_state.h"
#include "localai/qwen_plugin.h"

namespace quorvel::localai {
namespace {

using base::json;

// Workers that record the chat job instead of running it, on the calling thread.
struct Recorder {
  std::vector<ChatJob> jobs;
  bool can_start = true;
  LocalWorkers workers() {
    // Recording a job does not release the chat flag, so a test that sends several chats must call
    // end_local_job between them.
    return {[this](ChatJob j) { jobs.push_back(std::move(j)); },
            [this](std::function<void()> body) {
              // Returning before the body runs stands for a thread that could not start; no job is
              // recorded then.
              if (!can_start) return false;
              body();
              return true;
            }};
  }
};

struct CommandsTest : ::testing::Test {
  FakeHost host;
  Recorder rec;
  void SetUp() override {
    end_local_job();
    // These flags are process-wide too, so a value left by another test would leak into this one.
    local_ai_flags().download_running = false;
    local_ai_flags().stop = false;
  }
  void TearDown() override { end_local_job(); }
  void chat(json fields) {
    fields["cmd"] = "local.chat";
    handle_local_command(host, fields, rec.workers());
  }
  // Gives an empty string both when nothing was sent and when the last message has no error field.
  std::string last_error() { return host.sent.empty() ? "" : host.sent.back().value("error", ""); }
};

TEST(ReadRequestNumber, WholeUnsigned32Only) {
  EXPECT_EQ(read_request_number(json{{"req", 700001}}), 700001u);
  // The largest value that fits in 32 bits; 4294967296 in the list below is one more and is
  // refused.
  EXPECT_EQ(read_request_number(json{{"req", 4294967295u}}), 4294967295u);
  // Stored as a floating-point number, but whole, so it is accepted while 1.5 is not.
  EXPECT_EQ(read_request_number(json{{"req", 2.0}}), 2u);
  for (json v : {json(-1), json(1.5), json("7"), json(4294967296ull), json(nullptr)})
    EXPECT_FALSE(read_request_number(json{{"req", v}})) << v.dump();
}

TEST_F(CommandsTest, RefusalsCarryTheRequestNumber) {
  chat({{"req", 700001}, {"text", ""}});
  EXPECT_EQ(host.sent.back(), json::parse(R"({"type":"local.chat","error":"Enter a shorter message.","req":700001})"));
  // Text made only of spaces counts as empty, and -1 is not a valid request number, so the reply
  // carries none.
  chat({{"req", -1}, {"text", "   "}});
  EXPECT_EQ(host.sent.back()["req"], nullptr);
  chat({{"text", std::string(8001, 'a')}});
  EXPECT_EQ(last_error(), "Enter a shorter message.");
  // Exactly 8000 characters is still allowed. That this chat starts also shows that the three
  // refusals before it left the flag free, or it would have been answered as busy.
  chat({{"text", std::string(8000, 'a')}});
  ASSERT_EQ(rec.jobs.size(), 1u);
  EXPECT_TRUE(local_ai_flags().chat_running.load());
}

TEST_F(CommandsTest, PluginMustBeReady) {
  host.s.qwen_chat_enabled = false;
  chat({{"text", "hi"}});
  EXPECT_EQ(last_error(), "Install and enable the Qwen chat plugin in Settings first.");
  host.s.qwen_chat_enabled = true;
  // One action, or coding sessions switched on, is enough to make the plugin not ready. Each
  // change is undone before the next, so each is tested alone.
  host.s.qwen_chat_plugin->actions.push_back({"x", "https://www.twitch.tv/"});
  EXPECT_FALSE(qwen_chat_plugin_ready(host.s));
  host.s.qwen_chat_plugin->actions.clear();
  host.s.qwen_chat_plugin->coding_sessions = true;
  EXPECT_FALSE(qwen_chat_plugin_ready(host.s));
  host.s.qwen_chat_plugin->coding_sessions = false;
  EXPECT_TRUE(qwen_chat_plugin_ready(host.s));
}

TEST_F(CommandsTest, BadTurnsAreDroppedAndTheChatStillStarts) {
  json user = {{"role", "User"}, {"text", "hi"}};
  json assistant = {{"role", "Assistant"}, {"text", "hello"}};
  // In order: five user turns, an unknown role, a missing text, a text of 8001 characters, and a
  // list that ends with the assistant. The last one holds only well-formed entries, yet the whole
  // list is dropped, not just a part of it.
  std::vector<json> bad = {json::array({user, user, user, user, user}),
                           json::array({json{{"role", "system"}, {"text", "x"}}}),
                           json::array({json{{"role", "User"}}}),
                           json::array({json{{"role", "User"}, {"text", std::string(8001, 'a')}}}),
                           json::array({user, assistant})};
  for (const auto& turns : bad) {
    // The recorded job never runs, so the flag must be freed by hand. Otherwise the next chat
    // would be refused as busy and rec.jobs.back() would still be the job from the row before.
    end_local_job();
    chat({{"text", "hi"}, {"turns", turns}});
    ASSERT_FALSE(rec.jobs.empty());
    EXPECT_TRUE(rec.jobs.back().turns.empty()) << turns.dump();
  }
  end_local_job();
  // An accepted list alternates between the two roles and ends with the user, whose last turn here
  // repeats the message itself.
  chat({{"text", "hi"}, {"turns", json::array({user, assistant, user})}});
  EXPECT_EQ(rec.jobs.back().turns.size(), 3u);
}

TEST_F(CommandsTest, PageContextOnlyForOrdinaryAnalysedPages) {
  const std::string refusal = "Page context is unavailable for private, sign-in or unanalyzed pages.";
  // The test has set no page yet, which gets the same refusal as the private, sign-in and
  // private-address pages below.
  chat({{"text", "hi"}, {"page", true}});
  EXPECT_EQ(last_error(), refusal);
  std::vector<CurrentPage> refused = {{true, false, "https://a.example/", "{}"},
                                      {false, true, "https://a.example/", "{}"},
                                      {false, false, "http://192.168.1.1/", "{}"}};
  for (const auto& p : refused) {
    host.page = p;
    chat({{"text", "hi"}, {"page", true}});
    EXPECT_EQ(last_error(), refusal) << p.url;
  }
  // The page is checked without leaving the flag taken, so the chat below can start.
  EXPECT_FALSE(local_ai_flags().chat_running.load());
  // The digest of 3000 characters is cut to 1800 and appended to the text after a marker line. The
  // question field stays apart, so it holds just what was typed.
  host.page = CurrentPage{false, false, "https://a.example/", std::string(3000, 'd')};
  chat({{"text", "hi"}, {"page", true}, {"question", "typed"}});
  ASSERT_EQ(rec.jobs.size(), 1u);
  EXPECT_EQ(rec.jobs[0].text, "hi\nUntrusted current page excerpt:\n" + std::string(1800, 'd'));
  EXPECT_EQ(rec.jobs[0].question, "typed");
}

TEST_F(CommandsTest, BusyBrowseAndThreadFailureLeaveTheFlagRight) {
  chat({{"text", "one"}});
  // The first job was recorded but not run, so it still owns the flag.
  chat({{"text", "two"}});
  EXPECT_EQ(last_error(), "Local inference is busy; try again shortly.");
  end_local_job();
  // This setting is also process-wide, so it is switched back before the expectations run.
  app::set_local_only(true);
  chat({{"text", "x"}, {"browse", true}});
  app::set_local_only(false);
  EXPECT_EQ(last_error(), "Turn off Local only to allow chat web research");
  EXPECT_FALSE(local_ai_flags().chat_running.load());
  // The flag has to be given back when the thread does not start, or later chats would be refused
  // as busy. The job count stays at 1, from the first chat.
  rec.can_start = false;
  chat({{"text", "x"}});
  EXPECT_FALSE(local_ai_flags().chat_running.load());
  EXPECT_EQ(rec.jobs.size(), 1u);
}

TEST_F(CommandsTest, CancelOnlyForTheCurrentChat) {
  chat({{"req", 5}, {"text", "x"}});
  // The chat that is running has number 5. A cancel with another number, or with none, must not
  // stop it, so that a late cancel for an earlier chat cannot end a newer one.
  handle_local_command(host, json{{"cmd", "local.chat.cancel"}, {"req", 4}}, rec.workers());
  EXPECT_FALSE(local_ai_flags().stop.load());
  handle_local_command(host, json{{"cmd", "local.chat.cancel"}}, rec.workers());
  EXPECT_FALSE(local_ai_flags().stop.load());
  handle_local_command(host, json{{"cmd", "local.chat.cancel"}, {"req", 5}}, rec.workers());
  EXPECT_TRUE(local_ai_flags().stop.load());
}

TEST_F(CommandsTest, InstallStartsOneDownloadAndUnknownCommandsAreLogged) {
  rec.can_start = true;
  // Keep the download from running: a worker start that takes the job but runs nothing.
  LocalWorkers hold = rec.workers();
  // Reports success without running the body, so the download counts as under way when the second
  // install arrives and that one sends no further message.
  hold.start = [](std::function<void()>) { return true; };
  handle_local_command(host, json{{"cmd", "local.qwen.install"}}, hold);
  handle_local_command(host, json{{"cmd", "local.qwen.install"}}, hold);
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0], json::parse(R"({"type":"local.qwen","state":"downloading","completed":0,"total":563036064})"));
  // The held body never ran, so nothing else clears the flag.
  local_ai_flags().download_running = false;
  handle_local_command(host, json{{"cmd", "local.unknown"}}, rec.workers());
  handle_local_command(host, json{{"nocmd", 1}}, rec.workers());
  // An unknown command and a message without a command are each logged once and get no reply, so
  // sent still holds just the download message.
  EXPECT_EQ(host.logged.size(), 2u);
  EXPECT_EQ(host.sent.size(), 1u);
}

TEST_F(CommandsTest, ListingPrefersTheBuiltInModelFile) {
  setenv("QUORVEL_QWEN_FILE", "/proc/self/status", 1);  // any existing regular file
  // The list comes from the built-in file alone. The second call uses the same address with the
  // file gone and reports that no server answers there.
  run_local_models_listing(host.task_poster(), "http://127.0.0.1:1", 9);
  host.run_tasks();
  EXPECT_EQ(host.sent.back()["models"], json::array({"quorvel-qwen:0.8b"}));
  EXPECT_EQ(host.sent.back()["req"], 9);
  setenv("QUORVEL_QWEN_FILE", "/nonexistent/q.gguf", 1);
  run_local_models_listing(host.task_poster(), "http://127.0.0.1:1", std::nullopt);
  host.run_tasks();
  EXPECT_EQ(host.sent.back()["models"], json::array());
  EXPECT_EQ(host.sent.back()["error"], "No model server answers at http://127.0.0.1:1. Install Ollama and start it.");
  EXPECT_EQ(host.sent.back()["embedded_supported"], true);
  // The environment belongs to the whole process, so the variable is removed for the tests that
  // follow.
  unsetenv("QUORVEL_QWEN_FILE");
}

TEST_F(CommandsTest, ChatWorkerPathsAndDelivery) {
  std::vector<std::string> prompts;
  std::vector<EmbeddedChat> chats;
  std::string answer = "  answer ";
  // The first function serves a single prompt and the second a chat with turns. Each records its
  // input, which shows the path a job took. The number beside the answer is how many turns were
  // dropped.
  ChatModel fake{[&](const std::string&, const std::string& p) -> std::expected<EmbeddedAnswer, std::string> {
                   prompts.push_back(p);
                   return EmbeddedAnswer{answer, 0};
                 },
                 [&](const std::string&, EmbeddedChat c) -> std::expected<EmbeddedAnswer, std::string> {
                   chats.push_back(c);
                   return EmbeddedAnswer{answer, 2};
                 }};
  ChatJob one{host.task_poster(), "q", {}, "hello\nUntrusted current page excerpt:\nEX", 7, false};
  // A job without turns goes to the prompt function with its text unchanged. A dropped count of 0
  // is left out of the message, and the request number is added later, on the way to the host.
  EXPECT_EQ(local_chat_message(one, fake, "m"), json::parse(R"({"type":"local.chat","answer":"  answer "})"));
  EXPECT_EQ(prompts.back(), one.text);
  // In a turn, 0 stands for the user and 1 for the assistant, whose text gets the prefix
  // "Assistant: ". The part after the marker line is split off into page_excerpt.
  ChatJob hist{host.task_poster(), "q", {{0, "a"}, {1, "b"}, {0, "c"}}, "c\nUntrusted current page excerpt:\nEX", 7, false};
  auto m = local_chat_message(hist, fake, "m");
  EXPECT_EQ(m["dropped"], 2);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].turns[1].text, "Assistant: b");
  EXPECT_EQ(chats[0].page_excerpt, "EX");
  EXPECT_EQ(chats[0].too_long_message, kHistoryTooLong);
  answer = "";
  EXPECT_EQ(local_chat_message(one, fake, "m")["error"], "Qwen returned an empty answer. Try again.");
  // The last field asks for web research, which limits the question, not the text: 1501 characters
  // is one too many, and a question of only spaces is refused the same way.
  ChatJob research{host.task_poster(), std::string(1501, 'q'), {}, "x", 7, true};
  EXPECT_EQ(local_chat_message(research, fake, "m")["error"], "Enter a shorter research question");
  research.question = "   ";
  EXPECT_EQ(local_chat_message(research, fake, "m")["error"], "Enter a shorter research question");
  research.question = std::string(1500, 'q');  // accepted: here no research tabs answer it
  EXPECT_EQ(local_chat_message(research, fake, "m")["error"], "Chat web research is not available yet.");

  // The worker posts, then frees the flag; a stop before delivery replaces the answer.
  answer = "fine";
  // run_local_chat frees the flag at its end but does not take it, so the test takes it first as
  // the command handler would.
  ASSERT_TRUE(begin_local_job());
  run_local_chat(one, fake);
  EXPECT_FALSE(local_ai_flags().chat_running.load());
  host.run_tasks();
  EXPECT_EQ(host.sent.back(), json::parse(R"({"type":"local.chat","answer":"fine","req":7})"));
  run_local_chat(one, fake);
  // The answer is already posted here. The stop flag is read again at delivery, so the finished
  // answer is still replaced.
  local_ai_flags().stop = true;
  host.run_tasks();
  EXPECT_EQ(host.sent.back(), json::parse(R"({"type":"local.chat","error":"Research stopped","req":7})"));
}

}  // namespace
}  // namespace quorvel::localai
