#include "library/knowledge_assistant.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "library/knowledge_fixture.h"
#include "localai/scripted_chat.h"

namespace quorvel::library {
namespace {

using base::json;
using quorvel::test::tool_call;
using test::KnowledgeWorld;

class AssistantTest : public ::testing::Test {
 public:
  AssistantTest() {
    setenv("QUORVEL_LOCAL_MODEL_URL", chat.base().c_str(), 1);
    a = w.save_page("https://a.example/1", "Apple pie", std::string(601, 'n'), {"food"});
    b = w.save_page("https://b.example/2", "Trains", "timetables");
  }
  ~AssistantTest() override {
    // Let a running worker finish before the server and the loop go.
    wait_for_mark_free();
    unsetenv("QUORVEL_LOCAL_MODEL_URL");
  }
  KnowledgeAssistant& assistant() { return w.knowledge->assistant(); }
  json pages(std::vector<std::pair<std::string, int64_t>> list) {
    json out = json::array();
    for (auto& [id, rev] : list) out.push_back({{"id", id}, {"revision", rev}});
    return out;
  }
  // Sends a command and pumps until one more "knowledge" reply came.
  json send(json cmd) {
    std::size_t before = w.of_type("knowledge").size();
    cmd["req"] = "r";
    w.command(cmd);
    EXPECT_TRUE(w.pump_until([&] { return w.of_type("knowledge").size() > before; }));
    return w.of_type("knowledge").back();
  }
  // A reviewed scope of the two pages; its token.
  std::string review() {
    auto reply = send({{"cmd", "knowledge.assistant.prepare"}, {"pages", pages({{a, 1}, {b, 1}})}});
    EXPECT_TRUE(reply.contains("data")) << reply.dump();
    return reply.contains("data") ? reply["data"]["token"].get<std::string>() : "";
  }
  json ask(const std::string& token, std::string question = "What about pie?") {
    return send({{"cmd", "knowledge.assistant.ask"}, {"token", token}, {"question", question}});
  }
  void wait_for_mark_free() {
    for (int i = 0; i < 2000 && localai::AnswerRunningMark::held(); ++i) {
      w.profile.loop->run_one(std::chrono::milliseconds(10));
    }
  }
  // Pumps the loop (the worker's step checks run there) until one more chat request reached the server.
  bool pump_until_chat_request(std::size_t before) {
    for (int i = 0; i < 2000; ++i) {
      if (chat.chat_bodies().size() > before) return true;
      w.profile.loop->run_one(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Whether a thread of this process has that name (the kernel keeps 15 bytes of it).
  static bool thread_named(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string line;
      if (std::getline(comm, line) && line == name) return true;
    }
    return false;
  }
  std::vector<json> results() { return w.of_type("knowledge.assistant.result"); }
  std::vector<json> resets() { return w.of_type("knowledge.assistant.reset"); }

  quorvel::test::ScriptedChat chat;
  KnowledgeWorld w;
  std::string a, b;
};

// The refusals are the texts the user reads; the other cases compare against these names.
TEST(AssistantTexts, AreTheStatedSentences) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {kStopCurrentAnswer, "Stop the current answer before choosing a new scope."},
      {kChooseDistinctPages, "Choose one to four distinct saved pages."},
      {kChooseOneToFour, "Choose one to four saved pages."},
      {kInvalidOrRepeated, "Invalid or repeated saved page."},
      {kChooseLocalModel, "Choose an installed local model in Settings \u2192 Model on this computer."},
      {kEnterQuestion, "Enter a question of up to 1,000 characters."},
      {kReviewBeforeAsking, "Review selected pages before asking. Each review is valid for one question."},
      {kScopeExpired, "Scope expired or filtering/model changed. Review again."},
      {kReviewAgain, "Review the selection again."},
      {kPreviousAnswerFinishing, "The previous local answer is still finishing. Try again shortly."},
      {kUnknownAssistantAction, "Unknown local assistant action."},
      {kAccessRevokedByUser, "Local assistant access revoked."},
      {kScopeFiltered, "A selected page is filtered or the local model changed. Review your selection and filter settings."},
      {kCouldNotVerifyModel,
       "Couldn't verify an installed local model. Check Ollama and choose a local model; remote aliases are refused."},
      {kAnswerTimedOutRevoked, "The local answer timed out. Access revoked; try a smaller question."},
  };
  for (const auto& [text, stated] : rows) EXPECT_EQ(text, stated);
}

TEST_F(AssistantTest, PrepareChecksInOrder) {
  struct Case {
    const char* name;
    json pages;
    std::optional<std::string> model;
    std::string_view error;
  };
  std::string c = w.save_page("https://c.example/3", "C");
  std::string d = w.save_page("https://d.example/4", "D");
  std::string e = w.save_page("https://e.example/5", "E");
  std::vector<Case> cases = {
      {"not an array", json("x"), "m:1", kChooseDistinctPages},
      {"no pages", json::array(), "m:1", kChooseOneToFour},
      {"five pages", pages({{a, 1}, {b, 1}, {c, 1}, {d, 1}, {e, 1}}), "m:1", kChooseOneToFour},
      {"repeated", pages({{a, 1}, {a, 1}}), "m:1", kInvalidOrRepeated},
      {"bare id", json::array({a}), "m:1", kInvalidOrRepeated},
      {"negative revision", pages({{a, -1}}), "m:1", kInvalidOrRepeated},
      {"33-character id", pages({{std::string(33, 'a'), 1}}), "m:1", kInvalidOrRepeated},
      {"no model", pages({{a, 1}}), std::nullopt, kChooseLocalModel},
      {"cloud model", pages({{a, 1}}), "gpt-oss:120b-cloud", kChooseLocalModel},
      {"bad pages before a bad model", json::array(), std::nullopt, kChooseOneToFour},
  };
  for (const auto& k : cases) {
    w.host.model = k.model;
    auto reply = send({{"cmd", "knowledge.assistant.prepare"}, {"pages", k.pages}});
    EXPECT_EQ(reply.value("error", ""), k.error) << k.name;
  }
  w.host.model = "qwen3:4b";
  w.library.db = nullptr;
  EXPECT_EQ(send({{"cmd", "knowledge.assistant.prepare"}, {"pages", pages({{a, 1}})}})["error"], kLibraryUnavailable);
}

TEST_F(AssistantTest, ReviewShowsWhatTheModelMaySee) {
  auto reply = send({{"cmd", "knowledge.assistant.prepare"}, {"pages", pages({{b, 1}, {a, 1}})}});
  ASSERT_TRUE(reply.contains("data")) << reply.dump();
  const auto& data = reply["data"];
  EXPECT_EQ(data["model"], "qwen3:4b");
  EXPECT_EQ(data["token"].get<std::string>().size(), 32u);
  ASSERT_EQ(data["pages"].size(), 2u);
  EXPECT_EQ(data["pages"][0]["id"], b);
  EXPECT_EQ(data["pages"][0]["number"], 1);
  EXPECT_EQ(data["pages"][1]["note"].get<std::string>().size(), 600u);
  EXPECT_EQ(data["pages"][1]["truncated"], true);
  EXPECT_EQ(data["pages"][1]["url"], "https://a.example/1");
  EXPECT_EQ(data["pages"][1]["tags"], json::array({"food"}));
  EXPECT_TRUE(assistant().state().reviewed);

  // A revision that already differs at review time.
  EXPECT_EQ(send({{"cmd", "knowledge.assistant.prepare"}, {"pages", pages({{a, 2}})}})["error"], kReviewPageChanged);
  // A page whose site is now hidden, or a model changed in between, fail the review.
  w.host.hidden.insert("https://a.example/1");
  EXPECT_EQ(send({{"cmd", "knowledge.assistant.prepare"}, {"pages", pages({{a, 1}})}})["error"], kScopeFiltered);
}

TEST_F(AssistantTest, AnOlderReviewIsCancelled) {
  w.command({{"cmd", "knowledge.assistant.prepare"}, {"pages", pages({{a, 1}})}, {"req", 1}});
  w.command({{"cmd", "knowledge.assistant.prepare"}, {"pages", pages({{b, 1}})}, {"req", 2}});
  ASSERT_TRUE(w.pump_until([&] { return w.of_type("knowledge").size() == 2; }));
  auto replies = w.of_type("knowledge");
  EXPECT_EQ(replies[0], json({{"type", "knowledge"}, {"req", 1}, {"error", kSelectionCancelled}}));
  EXPECT_EQ(replies[1]["data"]["pages"][0]["id"], b);
}

TEST_F(AssistantTest, ValidityAtSixHundredSeconds) {
  std::string token = review();
  w.library.mono_ms += 599'900;
  EXPECT_TRUE(assistant().knowledge_scope_is_valid(*assistant().state().reviewed));
  w.library.mono_ms += 100;
  EXPECT_FALSE(assistant().knowledge_scope_is_valid(*assistant().state().reviewed));
  EXPECT_EQ(ask(token)["error"], kReviewAgain);
  ASSERT_EQ(resets().size(), 1u);
  EXPECT_EQ(resets()[0], json({{"type", "knowledge.assistant.reset"}, {"reason", kScopeExpired}, {"retain_selection", false}}));
  EXPECT_FALSE(assistant().state().reviewed);

  struct Change {
    const char* name;
    std::function<void(KnowledgeWorld&)> apply;
  };
  for (const auto& change : std::vector<Change>{
           {"model changed", [](KnowledgeWorld& w) { w.host.model = "llama3:8b"; }},
           {"model cleared", [](KnowledgeWorld& w) { w.host.model.reset(); }},
           {"page now hidden", [](KnowledgeWorld& w) { w.host.hidden.insert("https://b.example/2"); }}}) {
    w.host.model = "qwen3:4b";
    w.host.hidden.clear();
    std::string t = review();
    change.apply(w);
    EXPECT_EQ(ask(t)["error"], kReviewAgain) << change.name;
    EXPECT_EQ(resets().back()["reason"], kScopeExpired) << change.name;
  }
}

TEST_F(AssistantTest, AskChecksInOrder) {
  std::string token = review();
  EXPECT_EQ(ask(token, "   ")["error"], kEnterQuestion);
  EXPECT_EQ(ask(token, std::string(1001, 'q'))["error"], kEnterQuestion);
  EXPECT_EQ(ask(std::string(1, token[0] == '0' ? '1' : '0') + token.substr(1))["error"], kReviewBeforeAsking);
  {
    auto other = localai::AnswerRunningMark::try_take();  // another instance is answering
    ASSERT_TRUE(other);
    EXPECT_EQ(ask(token)["error"], kPreviousAnswerFinishing);
    EXPECT_TRUE(assistant().state().reviewed);  // kept for a later try
  }
  chat.push_message("", json::array({tool_call("memory_read", {{"id", a}})}));
  chat.push_message("Pie [1].");
  EXPECT_EQ(ask(token, std::string(1000, 'q'))["data"], json({{"running", true}, {"token", token}}));
  EXPECT_TRUE(localai::AnswerRunningMark::held());
  EXPECT_EQ(ask(token)["error"], kReviewBeforeAsking);  // one question per review
  EXPECT_EQ(send({{"cmd", "knowledge.assistant.prepare"}, {"pages", pages({{a, 1}})}})["error"], kStopCurrentAnswer);
  ASSERT_EQ(w.host.timers.size(), 1u);
  EXPECT_EQ(w.host.timers[0].first, std::chrono::milliseconds(180'000));

  ASSERT_TRUE(w.pump_until([&] { return !results().empty(); }));
  auto result = results()[0];
  EXPECT_EQ(result["token"], token);
  ASSERT_TRUE(result.contains("result")) << result.dump();
  EXPECT_EQ(result["result"]["answer"], "Pie [1].");
  EXPECT_EQ(result["result"]["sources"][0]["id"], a);
  EXPECT_FALSE(assistant().state().active);
  wait_for_mark_free();
  EXPECT_FALSE(localai::AnswerRunningMark::held());
  // The timer of an answered question does nothing.
  std::size_t before = w.library.sent.size();
  w.host.timers[0].second();
  EXPECT_EQ(w.library.sent.size(), before);
  // The question went to the server trimmed.
  auto first = json::parse(chat.chat_bodies().at(0));
  EXPECT_EQ(first["messages"][1]["content"], std::string(1000, 'q'));
}

TEST_F(AssistantTest, ARevisionChangedAfterTheReview) {
  std::string token = review();
  w.profile.query([this](store::Connection& c) {
    return store::update_knowledge_page(c, a, 1, "Changed", "", "", {}).has_value();
  });
  EXPECT_TRUE(ask(token).contains("data"));
  ASSERT_TRUE(w.pump_until([&] { return !results().empty(); }));
  EXPECT_EQ(results()[0]["error"], kSelectionChanged);
  EXPECT_FALSE(assistant().state().active);
  EXPECT_FALSE(localai::AnswerRunningMark::held());
  EXPECT_EQ(chat.chat_bodies().size(), 0u);
}

TEST_F(AssistantTest, RevokeAndResetsDropTheAnswer) {
  struct Case {
    const char* name;
    std::function<void(AssistantTest&)> revoke;
    std::string_view reason;
    bool retain;
  };
  std::vector<Case> cases = {
      {"revoke", [](AssistantTest& t) { t.send({{"cmd", "knowledge.assistant.revoke"}}); }, kAccessRevokedByUser, false},
      {"revoke keeping the choice",
       [](AssistantTest& t) { t.send({{"cmd", "knowledge.assistant.revoke"}, {"retain_selection", true}}); },
       kAccessRevokedByUser, true},
      {"revoke with a text flag",
       [](AssistantTest& t) { t.send({{"cmd", "knowledge.assistant.revoke"}, {"retain_selection", "true"}}); },
       kAccessRevokedByUser, false},
      {"timer", [](AssistantTest& t) { t.w.host.timers.back().second(); }, kAnswerTimedOutRevoked, false},
      {"instance switch", [](AssistantTest& t) { t.assistant().on_instance_switched(); }, kInstanceChanged, false},
      {"data erased", [](AssistantTest& t) { t.assistant().on_browsing_data_erased(); }, kBrowsingDataErased, false},
      {"map edit", [](AssistantTest& t) { t.send({{"cmd", "knowledge.remove"}, {"id", 5}}); }, kSavedKnowledgeChanged, false},
  };
  for (const auto& c : cases) {
    // The model stalls in its first answer, so the revoke lands while the request is in flight.
    chat.server.route("/api/chat", [](const quorvel::test::HttpRequest&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return quorvel::test::HttpResponse::json(
          base::dump_compact(json{{"message", {{"content", "late"}, {"tool_calls", json::array({tool_call("memory_read", {{"id", "x"}})})}}}}));
    });
    std::string token = review();
    std::size_t results_before = results().size();
    std::size_t sent = chat.chat_bodies().size();
    ASSERT_TRUE(ask(token).contains("data")) << c.name;
    ASSERT_TRUE(pump_until_chat_request(sent)) << c.name;  // in flight
    EXPECT_TRUE(thread_named("quorvel-map-age")) << c.name;
    c.revoke(*this);
    EXPECT_EQ(resets().back()["reason"], c.reason) << c.name;
    EXPECT_EQ(resets().back()["retain_selection"], c.retain) << c.name;
    EXPECT_FALSE(assistant().state().active) << c.name;
    wait_for_mark_free();
    EXPECT_FALSE(localai::AnswerRunningMark::held()) << c.name;
    w.profile.settle();
    EXPECT_EQ(results().size(), results_before) << c.name;  // the late outcome was dropped
  }
}

TEST_F(AssistantTest, AStalledMainLoopEndsTheAnswerAfterFiveSeconds) {
  chat.push_message("", json::array({tool_call("memory_read", {{"id", a}})}));
  chat.push_message("Pie [1].");
  std::string token = review();
  EXPECT_TRUE(ask(token).contains("data"));
  // The reload's answer starts the worker; then the loop stalls past the step check's five seconds.
  ASSERT_TRUE(w.profile.loop->run_one());
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  ASSERT_TRUE(w.pump_until([&] { return !results().empty(); }));
  EXPECT_EQ(results()[0]["error"], localai::kRevokedOrFiltered);
  EXPECT_EQ(chat.chat_bodies().size(), 0u);

  // A stall of four seconds is still waited for.
  wait_for_mark_free();
  token = review();
  EXPECT_TRUE(ask(token).contains("data"));
  ASSERT_TRUE(w.profile.loop->run_one());
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  ASSERT_TRUE(w.pump_until([&] { return results().size() == 2; }));
  EXPECT_EQ(results()[1]["result"]["answer"], "Pie [1].");
}

TEST_F(AssistantTest, AJobDroppedWithTheDatabaseThreadFreesTheMark) {
  std::string token = review();
  store::shutdown_profile_store(w.profile.db);
  EXPECT_TRUE(ask(token).contains("data"));
  // The reload job was dropped unrun: the process-wide mark must not stay set.
  EXPECT_FALSE(localai::AnswerRunningMark::held());
  // The active scope stays until its timer revokes it.
  EXPECT_TRUE(assistant().state().active);
  w.host.timers.back().second();
  EXPECT_EQ(resets().back()["reason"], kAnswerTimedOutRevoked);
}

TEST_F(AssistantTest, AskWithoutTheDatabaseResets) {
  std::string token = review();
  w.library.db = nullptr;
  EXPECT_EQ(ask(token)["error"], kLibraryUnavailable);
  EXPECT_EQ(resets().back()["reason"], kLibraryUnavailable);
  EXPECT_FALSE(localai::AnswerRunningMark::held());
}

TEST_F(AssistantTest, TheWorkerChecksTheModelAndTheScope) {
  chat.server.route("/api/show", [](const quorvel::test::HttpRequest&) {
    return quorvel::test::HttpResponse::json(R"({"model_info":{},"remote_host":"https://elsewhere.example"})");
  });
  std::string token = review();
  ask(token);
  ASSERT_TRUE(w.pump_until([&] { return !results().empty(); }));
  EXPECT_EQ(results()[0]["error"], kCouldNotVerifyModel);

  // A page hidden while the answer runs: the worker's next step check fails, and the delivery resets.
  chat.server.route("/api/show", [](const quorvel::test::HttpRequest&) {
    return quorvel::test::HttpResponse::json(R"({"model_info":{}})");
  });
  chat.server.route("/api/chat", [this](const quorvel::test::HttpRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return quorvel::test::HttpResponse::json(base::dump_compact(
        json{{"message", {{"content", ""}, {"tool_calls", json::array({tool_call("memory_read", {{"id", a}})})}}}}));
  });
  wait_for_mark_free();
  token = review();
  std::size_t sent = chat.chat_bodies().size();
  ask(token);
  ASSERT_TRUE(pump_until_chat_request(sent));
  w.host.hidden.insert("https://a.example/1");
  ASSERT_TRUE(w.pump_until([&] { return resets().size() == 1; }));
  EXPECT_EQ(resets()[0]["reason"], localai::kRevokedOrFiltered);
  EXPECT_EQ(results().size(), 1u);
}

}  // namespace
}  // namespace quorvel::library
