#include "localai/knowledge_answer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "localai/scripted_chat.h"

namespace quorvel::localai {
namespace {

using base::json;
using test::tool_call;

// A step context whose main thread always says yes, at once.
KnowledgeStep open_step(std::chrono::seconds left = std::chrono::seconds(60)) {
  KnowledgeStep step;
  step.deadline = std::chrono::steady_clock::now() + left;
  step.cancel = std::make_shared<std::atomic<bool>>(false);
  step.token = std::string(32, 'a');
  step.ask = [](std::string, std::move_only_function<void(bool)> reply) {
    reply(true);
    return true;
  };
  return step;
}

std::vector<ScopePage> three_pages() {
  return {make_scope_page("p1", "https://a.example/1", "Baking", "Flour and butter.", "My note: apple pie", {"food"}, 3, 1, 100),
          make_scope_page("p2", "https://a.example/2", "Trains", "Timetables.", "", {}, 1, 2, 200),
          make_scope_page("p3", "https://a.example/3", "Birds", "Robins.", "seen in May", {"nature", "spring"}, 7, 3, 300)};
}

class AnswerLoop : public ::testing::Test {
 protected:
  KnowledgeOutcome run(const std::vector<ScopePage>& pages, KnowledgeStep step = open_step()) {
    return run_knowledge_assistant("qwen3:4b", pages, "What do my pages say?", step, chat.base());
  }
  // The tool message contents of the last request, in order.
  std::vector<json> tool_results() {
    auto bodies = chat.chat_bodies();
    std::vector<json> out;
    if (bodies.empty()) return out;
    json last = json::parse(bodies.back());
    for (const auto& m : last["messages"])
      if (m["role"] == "tool") out.push_back(json::parse(m["content"].get<std::string>()));
    return out;
  }
  test::ScriptedChat chat;
};

TEST_F(AnswerLoop, AnswersWithTheReadSourcesInScopeOrder) {
  chat.push_message("", json::array({tool_call("memory_read", {{"id", "p3"}}), tool_call("memory_read", {{"id", "p1"}})}));
  chat.push_message("Robins [3] and pie [1].");
  auto out = run(three_pages());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["answer"], "Robins [3] and pie [1].");
  EXPECT_EQ((*out)["model"], "qwen3:4b");
  EXPECT_EQ((*out)["tool_calls"], 2);
  ASSERT_EQ((*out)["sources"].size(), 2u);
  EXPECT_EQ((*out)["sources"][0]["id"], "p1");
  EXPECT_EQ((*out)["sources"][1]["id"], "p3");
  EXPECT_FALSE((*out)["sources"][0].contains("url"));  // the address never reaches the model
  auto results = tool_results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["untrusted_user_tags"], json::array({"nature", "spring"}));
  EXPECT_EQ(results[1]["untrusted_user_note"], "My note: apple pie");
}

TEST_F(AnswerLoop, EndsWithoutAReadSource) {
  chat.push_message("I know without reading.");
  EXPECT_EQ(run(three_pages()).error(), kNoSourceRead);
  chat.server.clear_requests();
  test::ScriptedChat only_search;
  only_search.push_message("", json::array({tool_call("memory_search", {{"query", ""}})}));
  only_search.push_message("Found three.");
  EXPECT_EQ(run_knowledge_assistant("m:1", three_pages(), "q", open_step(), only_search.base()).error(), kNoSourceRead);
  // A blank final answer after a read counts as none.
  test::ScriptedChat blank;
  blank.push_message("", json::array({tool_call("memory_read", {{"id", "p1"}})}));
  blank.push_message(" \n ");
  EXPECT_EQ(run_knowledge_assistant("m:1", three_pages(), "q", open_step(), blank.base()).error(), kNoSourceRead);
}

TEST_F(AnswerLoop, CallAndTurnLimits) {
  json nine = json::array();
  for (int i = 0; i < 9; ++i) nine.push_back(tool_call("memory_read", {{"id", "p1"}}));
  chat.push_message("", nine);
  EXPECT_EQ(run(three_pages()).error(), kReadLimit);
  EXPECT_EQ(chat.chat_bodies().size(), 1u);

  test::ScriptedChat three_by_three;
  json three = json::array({tool_call("memory_read", {{"id", "p1"}}), tool_call("memory_read", {{"id", "p2"}}),
                            tool_call("memory_read", {{"id", "p3"}})});
  three_by_three.push_message("", three);
  EXPECT_EQ(run_knowledge_assistant("m:1", three_pages(), "q", open_step(), three_by_three.base()).error(), kReadLimit);
  EXPECT_EQ(three_by_three.chat_bodies().size(), 3u);  // 6 + 3 > 8 on the third reply

  test::ScriptedChat five;
  five.push_message("", json::array({tool_call("memory_read", {{"id", "p2"}})}));
  EXPECT_EQ(run_knowledge_assistant("m:1", three_pages(), "q", open_step(), five.base()).error(), kTurnLimit);
  ASSERT_EQ(five.chat_bodies().size(), 5u);
}

TEST_F(AnswerLoop, ToolResultsStopAtFourteenThousandCharacters) {
  // One read result measured, then the tag padded so that seven reads come to exactly 14,000 characters.
  auto page_with_tag = [](std::size_t tag_chars) {
    return std::vector<ScopePage>{make_scope_page("p1", "https://a.example/1", std::string(160, 't'),
                                                  std::string(1000, 'e'), std::string(600, 'n'),
                                                  {std::string(tag_chars, 'g')}, 1, 1, 1)};
  };
  chat.push_message("", json::array({tool_call("memory_read", {{"id", "p1"}})}));
  chat.push_message("ok");
  ASSERT_TRUE(run(page_with_tag(1)));
  auto bodies = chat.chat_bodies();
  std::size_t one_read = 0;
  json last = json::parse(bodies.back());
  for (const auto& m : last["messages"])
    if (m["role"] == "tool") one_read = m["content"].get<std::string>().size();
  ASSERT_LT(one_read, 2000u);
  std::size_t tag = 1 + (2000 - one_read);

  auto seven_reads = [](test::ScriptedChat& s) {
    json four = json::array(), three = json::array();
    for (int i = 0; i < 4; ++i) four.push_back(tool_call("memory_read", {{"id", "p1"}}));
    for (int i = 0; i < 3; ++i) three.push_back(tool_call("memory_read", {{"id", "p1"}}));
    s.push_message("", four);
    s.push_message("", three);
    s.push_message("done");
  };
  test::ScriptedChat at_edge, over_edge;
  seven_reads(at_edge);
  seven_reads(over_edge);
  EXPECT_TRUE(run_knowledge_assistant("m:1", page_with_tag(tag), "q", open_step(), at_edge.base()));
  EXPECT_EQ(run_knowledge_assistant("m:1", page_with_tag(tag + 1), "q", open_step(), over_edge.base()).error(),
            kContextLimit);
}

TEST_F(AnswerLoop, AnswerTextLimitAndToolNames) {
  auto with_answer = [](test::ScriptedChat& s, std::string answer) {
    s.push_message("", json::array({tool_call("memory_read", {{"id", "p1"}})}));
    s.push_message(std::move(answer));
  };
  test::ScriptedChat exact, over;
  with_answer(exact, std::string(7999, 'a') + "\xE2\x82\xAC");  // 8,000 characters, 8,002 bytes
  with_answer(over, std::string(8001, 'a'));
  EXPECT_TRUE(run_knowledge_assistant("m:1", three_pages(), "q", open_step(), exact.base()));
  EXPECT_EQ(run_knowledge_assistant("m:1", three_pages(), "q", open_step(), over.base()).error(), kTextLimit);

  chat.push_message("", json::array({tool_call(std::string(80, 'x'), json::object()), tool_call("memory_write", {{"id", "p1"}}),
                                     tool_call("memory_read", {{"id", "p1"}})}));
  chat.push_message("fine");
  ASSERT_TRUE(run(three_pages()));
  auto results = tool_results();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["error"], "Tool unavailable. Only memory_search and memory_read are allowed.");
  EXPECT_EQ(results[1]["error"], "Tool unavailable. Only memory_search and memory_read are allowed.");

  test::ScriptedChat long_name;
  long_name.push_message("", json::array({tool_call(std::string(81, 'x'), json::object())}));
  EXPECT_EQ(run_knowledge_assistant("m:1", three_pages(), "q", open_step(), long_name.base()).error(),
            kInvalidToolRequest);
}

TEST_F(AnswerLoop, SearchAndReadArguments) {
  chat.push_message("", json::array({tool_call("memory_search", {{"query", "Apple"}}),
                                     tool_call("memory_search", {{"query", "   "}}),
                                     tool_call("memory_search", {{"query", std::string(201, 'q')}}),
                                     tool_call("memory_search", "apple"),
                                     tool_call("memory_read", "p1"),
                                     tool_call("memory_read", {{"id", "p9"}}),
                                     tool_call("memory_read", {{"id", "p2"}})}));
  chat.push_message("Pie.");
  ASSERT_TRUE(run(three_pages()));
  auto r = tool_results();
  ASSERT_EQ(r.size(), 7u);
  ASSERT_EQ(r[0]["pages"].size(), 1u);
  EXPECT_EQ(r[0]["pages"][0]["id"], "p1");  // "apple pie" in the note
  EXPECT_EQ(r[0]["scope_only"], true);
  EXPECT_EQ(r[1]["pages"].size(), 3u);  // blank lists every page
  EXPECT_EQ(r[2], json({{"error", "Invalid query"}}));
  EXPECT_EQ(r[3], json({{"error", "Invalid query"}}));
  EXPECT_EQ(r[4], json({{"error", "Page unavailable within this scope"}}));
  EXPECT_EQ(r[5], json({{"error", "Page unavailable within this scope"}}));
  EXPECT_EQ(r[6]["source"]["number"], 2);
}

TEST_F(AnswerLoop, TheRequestBodyMatchesItsGoldenFile) {
  chat.push_message("", json::array({tool_call("memory_read", {{"id", "p2"}})}));
  chat.push_message("Trains [2].");
  ASSERT_TRUE(run(three_pages()));
  auto bodies = chat.chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  std::ifstream golden(QUORVEL_SOURCE_DIR "/tests/localai/data/knowledge_request.json");
  std::stringstream want;
  want << golden.rdbuf();
  std::string expected = want.str();
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(bodies[1], expected);
}

TEST_F(AnswerLoop, ServerFailures) {
  struct Case {
    test::HttpResponse reply;
    std::string message;
  };
  std::vector<Case> cases = {
      {test::HttpResponse::text(500, "boom"), std::string(kModelRefused)},
      {test::HttpResponse::text(404, "no"), std::string(kModelRefused)},
      {test::HttpResponse::json("not json"), std::string(kUnreadableAnswer)},
      {test::HttpResponse::json("\"" + std::string(kMaxAnswerBodyBytes - 2, 'x') + "\" "),
       "the response is larger than 131072 bytes"},
  };
  for (auto& c : cases) {
    test::ScriptedChat s;
    s.push(c.reply);
    EXPECT_EQ(run_knowledge_assistant("m:1", three_pages(), "q", open_step(), s.base()).error(), c.message);
  }
  std::string gone;
  {
    test::ScriptedChat closed;
    gone = closed.base();
  }
  EXPECT_EQ(run_knowledge_assistant("m:1", three_pages(), "q", open_step(), gone).error(), kModelDidNotAnswer);
}

TEST_F(AnswerLoop, StepChecks) {
  chat.push_message("", json::array({tool_call("memory_read", {{"id", "p1"}})}));
  chat.push_message("ok");

  auto stalled = open_step();
  stalled.answer_wait = std::chrono::milliseconds(200);
  auto held = std::make_shared<std::vector<std::move_only_function<void(bool)>>>();
  stalled.ask = [held](std::string, std::move_only_function<void(bool)> reply) {
    held->push_back(std::move(reply));  // the main loop never runs it
    return true;
  };
  EXPECT_EQ(run(three_pages(), stalled).error(), kRevokedOrFiltered);

  auto dropped = open_step();
  dropped.ask = [](std::string, std::move_only_function<void(bool)>) { return true; };  // dropped unrun
  EXPECT_EQ(run(three_pages(), dropped).error(), kRevokedOrFiltered);

  auto gone = open_step();
  gone.ask = [](std::string, std::move_only_function<void(bool)>) { return false; };
  EXPECT_EQ(run(three_pages(), gone).error(), kRevokedOrFiltered);

  auto refused = open_step();
  refused.ask = [](std::string, std::move_only_function<void(bool)> reply) {
    reply(false);
    return true;
  };
  EXPECT_EQ(run(three_pages(), refused).error(), kRevokedOrFiltered);

  auto cancelled = open_step();
  std::const_pointer_cast<std::atomic<bool>>(cancelled.cancel)->store(true);
  EXPECT_EQ(run(three_pages(), cancelled).error(), kAccessRevoked);

  auto late = open_step();
  late.deadline = std::chrono::steady_clock::now();
  EXPECT_EQ(run(three_pages(), late).error(), kAnswerTimedOut);

  // The grant is asked again before every tool call: a revoke between two calls ends the answer.
  test::ScriptedChat two_calls;
  two_calls.push_message("", json::array({tool_call("memory_read", {{"id", "p1"}}), tool_call("memory_read", {{"id", "p2"}})}));
  two_calls.push_message("ok");
  auto asks = std::make_shared<int>(0);
  auto revoke_later = open_step();
  revoke_later.ask = [asks](std::string, std::move_only_function<void(bool)> reply) {
    reply(++*asks < 5);  // turn start, before send, after reply, first call: yes; second call: no
    return true;
  };
  EXPECT_EQ(run_knowledge_assistant("m:1", three_pages(), "q", revoke_later, two_calls.base()).error(), kRevokedOrFiltered);
  EXPECT_EQ(*asks, 5);
}

TEST(ScopePages, CutsAndMarksTruncation) {
  auto fits = make_scope_page("a", "u", std::string(160, 't'), std::string(1200, 'e'), std::string(600, 'n'), {}, 1, 1, 0);
  EXPECT_FALSE(fits.truncated);
  auto note = make_scope_page("a", "u", "t", "e", std::string(601, 'n'), {}, 1, 1, 0);
  EXPECT_TRUE(note.truncated);
  EXPECT_EQ(note.note.size(), 600u);
  std::string three_byte;
  for (int i = 0; i < 161; ++i) three_byte += "\xE2\x82\xAC";
  auto title = make_scope_page("a", "u", three_byte, "", "", {}, 1, 1, 0);
  EXPECT_TRUE(title.truncated);
  EXPECT_EQ(title.title.size(), 160u * 3);
}

TEST(AnswerRunningMarkTest, OneHolderAndReleasedOnDrop) {
  {
    auto first = AnswerRunningMark::try_take();
    ASSERT_TRUE(first);
    EXPECT_FALSE(AnswerRunningMark::try_take());
    auto moved = std::move(*first);
    first.reset();
    EXPECT_TRUE(AnswerRunningMark::held());
  }
  EXPECT_FALSE(AnswerRunningMark::held());
  EXPECT_TRUE(AnswerRunningMark::try_take());
}

}  // namespace
}  // namespace quorvel::localai
