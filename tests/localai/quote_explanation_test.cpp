/*
 * Checks that a quotation is explained by either the in-process model or a chat server, and that
 * the unusable replies listed here end in the same kExplanationFailed error. The model tag picks
 * the route: one tag is answered from a tiny model file built in a temporary directory, the other
 * by a scripted server. The server cases also pin the exact request body, the cut of a long answer
 * and the size limit on a reply.
 */
#include "localai/quote_explanation.h"

#include <gtest/gtest.h>

#include "localai/scripted_chat.h"
#include "localai/tiny_model.h"
#include "test_support/temp_dir.h"

namespace quorvel::localai {
namespace {

using base::json;

TEST(QuoteExplanation, TheBuiltInTagRunsTheBuiltInModelWithoutAServer) {
  test::TempDir dir;
  std::string path = (dir.path() / "tiny.gguf").string();
  // Steering the model to "a" makes the start of the answer show which model spoke. The directory
  // is declared first, so it outlives the runtime that uses its file.
  EmbeddedRuntime runtime(test::tiny_runtime_options(test::make_steered_model(path, "a")));
  // Nothing listens at this address: only the built-in model can answer.
  const std::string no_server = "http://127.0.0.1:9";
  auto out = explain_quotation("quorvel-qwen:0.8b", "To be or not to be.", no_server, runtime, path);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->starts_with("aaaa")) << *out;
  // Any other tag needs the server.
  EXPECT_EQ(explain_quotation("qwen3:4b", "To be.", no_server, runtime, path).error(), kExplanationFailed);
  // A model that says nothing is a failure too.
  std::string silent = (dir.path() / "silent.gguf").string();
  EmbeddedRuntime quiet_runtime(test::tiny_runtime_options(test::make_steered_model(silent, "<|im_end|>")));
  EXPECT_EQ(explain_quotation("quorvel-qwen:0.8b", "x", no_server, quiet_runtime, silent).error(), kExplanationFailed);
}

TEST(QuoteExplanation, ServerAnswers) {
  EmbeddedRuntime::Options unused;
  EmbeddedRuntime runtime(std::move(unused));
  auto ask = [&](test::ScriptedChat& s) { return explain_quotation("qwen3:4b", "  Quoted\ttext ", s.base(), runtime, ""); };

  test::ScriptedChat fine;
  // 20,000 letters fit the reply limit but not the answer limit, so the call succeeds with the
  // first 12,000.
  fine.push_message(std::string(20000, 'w'));
  auto cut = ask(fine);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(*cut, std::string(12000, 'w'));
  auto body = json::parse(fine.chat_bodies().at(0));
  EXPECT_EQ(body, json({{"model", "qwen3:4b"},
                        {"stream", false},
                        {"options", {{"num_predict", 512}}},
                        {"messages", json::array({{{"role", "system"}, {"content", kQuoteInstruction}},
                                                  {{"role", "user"}, {"content", "  Quoted\ttext "}}})}}));
  EXPECT_EQ(kQuoteInstruction.size(), 239u);

  std::vector<test::HttpResponse> failing = {
      test::HttpResponse::json(R"({"message":{"content":"  \n "}})"),
      test::HttpResponse::json(R"({"message":{"content":7}})"),
      test::HttpResponse::json("{\"message\":{\"content\":\"" + std::string(65537 - 26, 'x') + "\"}}"),
      test::HttpResponse::text(404, "model not found"),
      test::HttpResponse::text(500, "server error"),
      test::HttpResponse::json("nope"),
  };
  // The JSON around the content takes 26 bytes, 23 before and 3 after, so 65,537 - 26 letters make
  // a body one byte over the limit.
  ASSERT_EQ(failing[2].body.size(), 65537u);
  for (auto& reply : failing) {
    test::ScriptedChat s;
    s.push(reply);
    EXPECT_EQ(ask(s).error(), kExplanationFailed) << reply.body.substr(0, 40);
  }
  // 65,536 bytes are still read.
  test::ScriptedChat edge;
  edge.push(test::HttpResponse::json("{\"message\":{\"content\":\"" + std::string(65536 - 26, 'x') + "\"}}"));
  EXPECT_TRUE(ask(edge));
}

}  // namespace
}  // namespace quorvel::localai
