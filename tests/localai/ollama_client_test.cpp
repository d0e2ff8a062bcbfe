#include "localai/ollama_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "test_support/http_server.h"

namespace quorvel::localai {
namespace {

using base::json;

std::string base_of(const test::HttpServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()); }

TEST(LocalModelBaseUrl, LoopbackValuesOnly) {
  struct Case {
    const char* value;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{{"http://localhost:11500/", "http://localhost:11500"},
                                         {"http://localhost:11500//", "http://localhost:11500"},
                                         {"http://[::1]:11434", "http://[::1]:11434"},
                                         {"http://192.168.1.5:11434", "http://127.0.0.1:11434"},
                                         {"", "http://127.0.0.1:11434"},
                                         {"/", "http://127.0.0.1:11434"},
                                         {"http://127.9.9.9:1\xff", "http://127.0.0.1:11434"}}) {
    setenv("QUORVEL_LOCAL_MODEL_URL", c.value, 1);
    EXPECT_EQ(local_model_base_url(), c.expected) << c.value;
  }
  unsetenv("QUORVEL_LOCAL_MODEL_URL");
  setenv("PLONIX_LOCAL_MODEL_URL", "http://127.0.0.1:9", 1);
  EXPECT_EQ(local_model_base_url(), "http://127.0.0.1:9");
  unsetenv("PLONIX_LOCAL_MODEL_URL");
  EXPECT_EQ(local_model_base_url(), "http://127.0.0.1:11434");
}

TEST(ModelTags, ValidAndCloud) {
  EXPECT_TRUE(is_valid_model_tag("qwen3:4b"));
  EXPECT_TRUE(is_valid_model_tag("NoColon_1.0/x-y"));
  EXPECT_FALSE(is_valid_model_tag(""));
  EXPECT_TRUE(is_valid_model_tag(std::string(128, 'a')));
  EXPECT_FALSE(is_valid_model_tag(std::string(129, 'a')));
  EXPECT_FALSE(is_valid_model_tag("a b"));
  EXPECT_FALSE(is_valid_model_tag("a\xc3\xa9"));
  for (const char* t : {"gpt-oss:120b-cloud", "QWEN:CLOUD", "kimi-cloud:latest", "x-Cloud"})
    EXPECT_TRUE(is_cloud_model_tag(t)) << t;
  for (const char* t : {"cloudy:1b", "cloud", "a:b-cloudy", "cloud:x"}) EXPECT_FALSE(is_cloud_model_tag(t)) << t;
}

TEST(ListLocalModels, KeepsLocalValidTagsSorted) {
  test::HttpServer server;
  server.route("/api/tags", [](const test::HttpRequest&) {
    return test::HttpResponse::json(R"({"models":[{"name":"b:1"},{"name":"a:1"},{"name":"x-cloud"},
      {"name":"r:1","remote_host":null},{"size":1},"text",{"name":"bad tag"},{"name":"a:1"}]})");
  });
  auto base_url = base_of(server);
  auto tags = list_local_models(base_url);
  ASSERT_TRUE(tags) << tags.error();
  EXPECT_EQ(*tags, (std::vector<std::string>{"a:1", "a:1", "b:1"}));

  server.route("/api/tags", [](const test::HttpRequest&) { return test::HttpResponse::json("{}"); });
  EXPECT_EQ(list_local_models(base_url).value(), std::vector<std::string>{});
  server.route("/api/tags", [](const test::HttpRequest&) { return test::HttpResponse::text(500, "x"); });
  EXPECT_EQ(list_local_models(base_url).error(), "Local model: HTTP 500");
  server.route("/api/tags", [](const test::HttpRequest&) {
    return test::HttpResponse::json("\"" + std::string(kMaxLocalReplyBytes - 2, 'x') + "\"");
  });
  EXPECT_TRUE(list_local_models(base_url).has_value());  // exactly 1 MiB is read
  server.route("/api/tags", [](const test::HttpRequest&) {
    return test::HttpResponse::json("\"" + std::string(kMaxLocalReplyBytes - 2, 'x') + "\" ");
  });
  EXPECT_EQ(list_local_models(base_url).error(), "the response is larger than 1048576 bytes");
}

TEST(ListLocalModels, NoServerAndTimeOutAreToldApart) {
  std::string closed;
  {
    test::HttpServer gone;
    closed = base_of(gone);
  }
  EXPECT_EQ(list_local_models(closed).error(), "No model server answers at " + closed + ". Install Ollama and start it.");
  test::HttpServer slow;
  slow.route("/api/tags", [](const test::HttpRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    return test::HttpResponse::json("{}");
  });
  EXPECT_EQ(list_local_models(base_of(slow)).error(), kLocalModelTookTooLong);
}

TEST(CheckModelCapabilities, Table) {
  struct Case {
    const char* show;
    bool vision;
    const char* error;  // nullptr: passes
  };
  const char* kAlias = "This Ollama model is a remote alias; choose a model installed on this computer";
  const char* kNoVision = "The selected model does not support images; choose an installed vision model";
  for (const auto& c : std::vector<Case>{
           {R"({"details":{}})", false, nullptr},
           {R"({"details":{}})", true, kNoVision},
           {R"({"details":{},"capabilities":["completion","vision"]})", true, nullptr},
           {R"({"details":{},"projector_info":{}})", true, kNoVision},
           {R"({"details":{},"projector_info":{"a":1}})", true, nullptr},
           {R"({"model_info":{},"remote_host":""})", false, nullptr},
           {R"({"model_info":{},"remote_host":null,"remote_model":null})", false, nullptr},
           {R"({"model_info":{},"remote_host":"https://x"})", false, kAlias},
           {R"({"model_info":{},"remote_model":"big"})", false, kAlias},
           {R"({"other":1})", false, "Could not verify that this model is installed locally"},
           {R"([1])", false, "Could not verify that this model is installed locally"}}) {
    auto r = check_model_capabilities(json::parse(c.show), c.vision);
    if (c.error == nullptr) EXPECT_TRUE(r) << c.show << " " << c.vision;
    else EXPECT_EQ(r.error(), c.error) << c.show << " " << c.vision;
  }
}

TEST(CheckLocalModel, AsksShowAndChecksTheReply) {
  test::HttpServer server;
  std::string body_seen;
  std::string type_seen;
  server.route("/api/show", [&](const test::HttpRequest& r) {
    body_seen = r.body;
    type_seen = r.header("Content-Type").value_or("");
    if (r.body.find("missing") != std::string::npos) return test::HttpResponse::text(404, "no");
    return test::HttpResponse::json(R"({"details":{"family":"q"}})");
  });
  auto ok = check_local_model(base_of(server), "qwen3:4b", false);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(json::parse(body_seen), json({{"model", "qwen3:4b"}}));
  EXPECT_EQ(type_seen, "application/json");
  EXPECT_EQ(check_local_model(base_of(server), "missing:1", false).error(),
            "Could not find a local model named missing:1. Choose a model you installed in Ollama");
  auto seen = server.requests().size();
  EXPECT_EQ(check_local_model(base_of(server), "x:cloud", false).error(),
            "Choose an installed local model; ollama.com models are refused");
  EXPECT_EQ(server.requests().size(), seen);
}

}  // namespace
}  // namespace quorvel::localai
