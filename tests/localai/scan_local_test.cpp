// quorvel scan with --local-model and --ai, through the executable (which passes the local check in).
#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "localai/tiny_model.h"
#include "test_support/http_server.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace quorvel::localai {
namespace {

using base::json;

TEST(ScanLocalModel, AsksTheServerAndShowsItsVerdict) {
  test::HttpServer server;
  json chat;
  server.route("/api/show", [](const test::HttpRequest&) { return test::HttpResponse::json(R"({"details":{}})"); });
  server.route("/api/chat", [&](const test::HttpRequest& r) {
    chat = json::parse(r.body);
    json content = {{"probability", 0.8}, {"verdict", "likely_ai"}, {"builder", "Lovable"},
                    {"summary", "Builder assets."}, {"evidence", {"a"}}};
    return test::HttpResponse::json(json{{"message", {{"content", content.dump()}}}}.dump());
  });
  test::ProcessOptions o;
  o.env["QUORVEL_LOCAL_MODEL_URL"] = "http://127.0.0.1:" + std::to_string(server.port());
  auto r = test::run_quorvel({"scan", "--file", QUORVEL_FIXTURES "/analysis/builder_site.html", "--url",
                              "https://example.lovable.app/", "--local-model", "qwen3:4b"},
                             o);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("Local AI: qwen3:4b 80% — Builder assets."), std::string::npos) << r.out;
  ASSERT_TRUE(chat.is_object());
  EXPECT_EQ(chat["model"], "qwen3:4b");
  EXPECT_EQ(chat["options"]["num_predict"], 512);  // the scan is an automatic check
  EXPECT_TRUE(chat["messages"][1]["content"].get<std::string>().starts_with("Page digest:\n{"));
}

TEST(ScanLocalModel, AiRunsTheBuiltInModel) {
  test::TempDir dir;
  auto model = dir.path() / "qwen.gguf";
  (void)test::make_steered_model(model, "\"");
  test::ProcessOptions o;
  o.env["QUORVEL_QWEN_FILE"] = model.string();
  // The real file's digest is built in, so a tiny model is refused before it is loaded.
  auto r = test::run_quorvel({"scan", "--file", QUORVEL_FIXTURES "/analysis/plain_site.html", "--ai"}, o);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("Local AI: error: Incomplete or unsupported embedded model"), std::string::npos) << r.out;
  o.env["QUORVEL_QWEN_FILE"] = (dir.path() / "missing.gguf").string();
  r = test::run_quorvel({"scan", "--file", QUORVEL_FIXTURES "/analysis/plain_site.html", "--ai", "--json"}, o);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("Qwen is not downloaded yet"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quorvel::localai
