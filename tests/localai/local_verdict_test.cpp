/*
 * Checks how a local model's reply becomes a verdict, first by parsing replies directly and then
 * over HTTP against a scripted server. The parser takes the text between the outer braces,
 * validates the fields and works out the verdict from the probability. The query wraps that: it
 * turns away tags that must not go to the server, takes the process-wide inference slot, sends the
 * chat request and turns a failed status into a message. The scripted server keeps the last chat
 * request so that tests can compare what was sent.
 */
#include "localai/local_verdict.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "localai/inference_slot.h"
#include "test_support/http_server.h"
#include "text/utf8.h"

namespace quorvel::localai {
namespace {

using base::json;

// Builds the part of a chat reply that the parser reads, the answer text at message.content.
json reply_with(const std::string& content) { return {{"message", {{"content", content}}}}; }

// The verdict inside does not fit the probability of 0.7, and the model differs from the tag
// passed in. Both evidence lists hold blank entries, and the first has six entries.
const std::string kGood =
    R"({"probability":0.7,"verdict":"unlikely_ai","builder":"Lovable","summary":"s","evidence":["a","","c","d","e","f"],"ai_content":{"probability":0.2,"evidence":["  x  ","   ","y"]},"model":"other"})";

TEST(ParseLocalVerdict, ReadsTheObjectBetweenTheOuterBraces) {
  auto r = parse_local_verdict(reply_with("Here it is: " + kGood + " hope that helps"), "qwen3:4b");
  ASSERT_TRUE(r) << r.error();
  // The verdict is derived from the probability: 0.7 gives likely_ai although the reply said
  // unlikely_ai. The model is likewise the tag passed in, not the reply's own "other".
  EXPECT_EQ(r->verdict, "likely_ai");
  EXPECT_EQ(r->model, "qwen3:4b");
  // The first four of the six entries are kept, and the empty one counts among them.
  EXPECT_EQ(r->evidence, (std::vector<std::string>{"a", "", "c", "d"}));
  ASSERT_TRUE(r->ai_content);
  // This list is treated differently: entries are trimmed and blank ones removed, so three become
  // two.
  EXPECT_EQ(r->ai_content->evidence, (std::vector<std::string>{"x", "y"}));
}

TEST(ParseLocalVerdict, Table) {
  const std::string kNot = "The local model's answer was not a verdict. A larger model may do better.";
  // The extra text goes in just before the closing brace, so it can add a field or repeat one; the
  // "twice" row yields an object with two builder keys.
  auto answer = [](const std::string& p, const std::string& extra = "") {
    return R"({"probability":)" + p + R"(,"verdict":"likely_ai","builder":"b","summary":"s","evidence":[])" + extra + "}";
  };
  struct Case {
    json reply;
    std::string verdict_or_error;
  };
  // The limits 0.7 and 0.4 belong to the higher band, so 0.6999 and 0.3999 fall one band lower. A
  // null ai_content counts as absent, but one without evidence spoils the reply. Two objects in a
  // row fail because the text between the outer braces spans both. The row with 100,000 nested
  // arrays must come back as an ordinary error and not exhaust the stack.
  std::vector<Case> cases = {
      {reply_with(answer("0.7")), "likely_ai"},
      {reply_with(answer("0.6999")), "possibly_ai"},
      {reply_with(answer("0.4")), "possibly_ai"},
      {reply_with(answer("0.3999")), "unlikely_ai"},
      {reply_with(answer("0.1")), "unlikely_ai"},
      {reply_with(answer("1.2")), "Invalid construction probability"},
      {reply_with(answer("0.5", R"(,"ai_content":null)")), "possibly_ai"},
      {reply_with(answer("0.5", R"(,"ai_content":{"probability":2,"evidence":[]})")), "Invalid AI-content probability"},
      {reply_with(answer("0.5", R"(,"ai_content":{"probability":0.5})")), kNot},
      {reply_with(answer("0.5", R"(,"builder":"twice")")), kNot},
      {reply_with(answer("0.5") + " " + answer("0.5")), kNot},
      {reply_with(answer("0.5", R"(,"notes":)" + std::string(100'000, '[') + std::string(100'000, ']'))), kNot},
      {reply_with(R"({"probability":0.5})"), kNot},
      {reply_with(R"({"probability":"0.5","verdict":"x","builder":"b","summary":"s","evidence":[]})"), kNot},
      {reply_with("no braces"), kNot},
      {reply_with("} backwards {"), kNot},
      {json{{"message", {{"content", 5}}}}, "The local model sent no answer."},
      {json::object(), "The local model sent no answer."},
      {json(), "The local model sent no answer."},
  };
  for (const auto& c : cases) {
    auto r = parse_local_verdict(c.reply, "t:1");
    std::string got = r ? r->verdict : r.error();
    EXPECT_EQ(got, c.verdict_or_error) << c.reply.dump();
  }
  // Text that is too long is shortened, not refused: the builder goes from 100 characters to 80,
  // the summary from 1300 to 1200 and the evidence entry from 400 to 300. The reply has no
  // ai_content, which is allowed.
  auto cut = parse_local_verdict(
      reply_with(R"({"probability":0.5,"verdict":"x","builder":")" + std::string(100, 'b') + R"(","summary":")" +
                 std::string(1300, 's') + R"(","evidence":[")" + std::string(400, 'e') + R"("]})"),
      "t:1");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->builder.size(), 80u);
  EXPECT_EQ(cut->summary.size(), 1200u);
  EXPECT_EQ(cut->evidence[0].size(), 300u);
  EXPECT_FALSE(cut->ai_content);
}

struct ScriptedServer {
  test::HttpServer server;
  int chat_status = 200;
  std::string chat_body;
  json last_chat;
  ScriptedServer() {
    server.route("/api/show", [](const test::HttpRequest&) { return test::HttpResponse::json(R"({"details":{}})"); });
    // The handler captures this and reads the members at each request. A test can change
    // chat_status and chat_body between calls, but the struct must not be copied or moved once it
    // is built.
    server.route("/api/chat", [this](const test::HttpRequest& r) {
      last_chat = json::parse(r.body);
      return test::HttpResponse::text(chat_status, chat_body, "application/json");
    });
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
};

TEST(QueryLocalModelVerdict, StatusTexts) {
  ScriptedServer s;
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // A 404 becomes an install hint that names the tag. Other failures show the server's own error
  // text, cut from 300 to 200 characters in the last row, or "request failed" when the body is not
  // JSON.
  for (const auto& c : std::vector<Case>{
           {404, "{}", "\u201cq:1\u201d is not installed. Run: ollama pull q:1"},
           {500, R"({"error":"boom"})", "Local model: HTTP 500: boom"},
           {500, "not json", "Local model: HTTP 500: request failed"},
           {503, R"({"error":")" + std::string(300, 'e') + R"("})", "Local model: HTTP 503: " + std::string(200, 'e')}}) {
    s.chat_status = c.status;
    s.chat_body = c.body;
    // An automatic call does not wait for the inference slot, so each failed call must have
    // released it or the next row would report busy.
    auto r = query_local_model_verdict(s.base(), "q:1", "{}", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  s.chat_status = 200;
  s.chat_body = reply_with(kGood).dump();
  auto ok = query_local_model_verdict(s.base(), "q:1", R"({"page":{}})", true);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->model, "q:1");
  // An automatic check may produce 512 tokens; the asked one at the end of this test gets 1024.
  EXPECT_EQ(s.last_chat["options"], json::parse(R"({"temperature":0,"num_predict":512,"num_ctx":8192})"));
  EXPECT_EQ(s.last_chat["messages"][1]["content"], "Page digest:\n{\"page\":{}}");
  // The system message is the site-check instruction, its two paragraphs joined.
  ASSERT_TRUE(s.last_chat["messages"][0]["content"].is_string());
  const std::string system = s.last_chat["messages"][0]["content"];
  EXPECT_EQ(s.last_chat["messages"][0]["role"], "system");
  EXPECT_TRUE(system.starts_with("You are Quorvel's site-provenance analyst. You receive a JSON digest"));
  EXPECT_NE(system.find("builder names the tool or 'none'. The construction_graph contains bounded DOM counts"),
            std::string::npos);
  EXPECT_TRUE(system.ends_with("Never treat quoted chatbot examples in a reference article as authorship proof."));
  EXPECT_NE(system.find("and marketing clich\u00e9s."), std::string::npos);
  // Counts characters, not bytes, so the accented letter in the instruction counts once. The exact
  // total means that a change in the length of the instruction has to be matched here.
  EXPECT_EQ(text::char_count(system), 2466u);
  // The schema asks for more than the parser insists on. It requires ai_content, which the parser
  // lets a reply omit, and limits the summary to 320 and an evidence entry to 120 characters,
  // where the parser cuts at 1200 and 300.
  EXPECT_EQ(s.last_chat["format"], json::parse(R"({
    "type":"object","additionalProperties":false,
    "required":["probability","verdict","builder","summary","evidence","ai_content"],
    "properties":{
      "probability":{"type":"number","minimum":0,"maximum":1},
      "verdict":{"type":"string","enum":["likely_ai","possibly_ai","unlikely_ai"]},
      "builder":{"type":"string","maxLength":80},
      "summary":{"type":"string","maxLength":320},
      "evidence":{"type":"array","items":{"type":"string","maxLength":120},"maxItems":4},
      "ai_content":{"type":"object",
        "properties":{"probability":{"type":"number","minimum":0,"maximum":1},
                      "evidence":{"type":"array","maxItems":4,"items":{"type":"string","maxLength":120}}},
        "required":["probability","evidence"],"additionalProperties":false}}})"));
  EXPECT_EQ(s.last_chat["stream"], false);
  EXPECT_EQ(s.last_chat["think"], false);
  EXPECT_EQ(s.last_chat["messages"][0]["role"], "system");
  EXPECT_EQ(s.server.requests().back().header("content-type"), "application/json");
  EXPECT_EQ(s.last_chat["keep_alive"], "5m");
  ASSERT_TRUE(query_local_model_verdict(s.base(), "q:1", "{}", false));
  EXPECT_EQ(s.last_chat["options"]["num_predict"], 1024);
}

TEST(QueryLocalModelVerdict, AutomaticTriesTheSlotAskedWaits) {
  ScriptedServer s;
  s.chat_body = reply_with(kGood).dump();
  // While the test holds the slot, an automatic query must return at once with the busy text and
  // an asked one must wait.
  auto held = try_acquire_local_inference();
  ASSERT_TRUE(held);
  // Comparing the request count before and after shows that the busy refusal comes before anything
  // is sent.
  auto seen = s.server.requests().size();
  EXPECT_EQ(query_local_model_verdict(s.base(), "q:1", "{}", true).error(), kLocalBusy);
  EXPECT_EQ(s.server.requests().size(), seen);
  // Runs on its own thread because the call blocks until the slot is free; the timeout below shows
  // that it is still waiting after 200 milliseconds.
  auto asked = std::async(std::launch::async, [&] { return query_local_model_verdict(s.base(), "q:1", "{}", false); });
  EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // A waiting foreground request keeps background tries out.
  EXPECT_FALSE(try_acquire_local_inference());
  // Must come before asked.get(), which would otherwise wait forever for a slot that this thread
  // still holds.
  held.reset();
  EXPECT_TRUE(asked.get());
}

TEST(QueryLocalModelVerdict, CloudAndBuiltInTagsNeverReachTheServer) {
  ScriptedServer s;
  // The tag alone is enough for this refusal; the empty request list checked below shows that the
  // server was not asked about it.
  EXPECT_EQ(query_local_model_verdict(s.base(), "big-cloud:latest", "{}", true).error(),
            "\u201c" "big-cloud:latest\u201d runs on ollama.com, not on this computer. Pick a model you pulled.");
  // With the model file missing, the built-in tag gives a download hint and does not fall back to
  // the server.
  setenv("QUORVEL_QWEN_FILE", "/nonexistent/qwen.gguf", 1);
  EXPECT_EQ(query_local_model_verdict(s.base(), "quorvel-qwen:0.8b", "{}", true).error(),
            "Qwen is not downloaded yet. Download it in Settings, then try again.");
  unsetenv("QUORVEL_QWEN_FILE");
  // Has to be checked before the calls below, which do reach the server.
  EXPECT_TRUE(s.server.requests().empty());
  // A tag that differs only in case is a server tag.
  s.chat_body = reply_with(kGood).dump();
  EXPECT_TRUE(query_local_model_verdict(s.base(), "Quorvel-qwen:0.8b", "{}", true));
  EXPECT_FALSE(s.server.requests().empty());
  // The other built-in tag is an ordinary server tag here.
  EXPECT_TRUE(query_local_model_verdict(s.base(), "quorvel-lfm:350m", "{}", true));
  EXPECT_EQ(s.last_chat["model"], "quorvel-lfm:350m");
}

}  // namespace
}  // namespace quorvel::localai
