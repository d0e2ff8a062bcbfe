#include "localai/local_vision.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>

#include <atomic>
#include <thread>

#include "base/json.h"
#include "localai/inference_slot.h"
#include "test_support/http_server.h"

namespace quorvel::localai {
namespace {

using base::json;

std::string png_base64(uint32_t width, uint32_t height, uint8_t shade = 0) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> pixels(std::size_t{width} * height, shade);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::vector<uint8_t> bytes(size);
  png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// A scripted local model server: /api/show answers `show`, /api/chat answers `content` as the message.
struct VisionServer : ::testing::Test {
  test::HttpServer server;
  json show = {{"details", {{"family", "x"}}}, {"capabilities", {"completion", "vision"}}};
  std::string content = R"({"probability": 0.8, "reason": "smooth skin"})";
  int status = 200;
  std::atomic<bool> stale{false};

  void SetUp() override {
    clear_vision_cache();
    setenv("QUORVEL_LOCAL_MODEL_URL", server.url("").c_str(), 1);
    server.route("/api/show", [this](const test::HttpRequest&) { return test::HttpResponse::json(show.dump()); });
    server.route("/api/chat", [this](const test::HttpRequest&) {
      return test::HttpResponse::json(json{{"message", {{"role", "assistant"}, {"content", content}}}}.dump(), status);
    });
  }
  void TearDown() override { unsetenv("QUORVEL_LOCAL_MODEL_URL"); }
  std::size_t chats() const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == "/api/chat";
    return n;
  }
  std::expected<std::vector<VisionAnswer>, std::string> run(std::vector<ImageCandidate> images,
                                                            std::string model = "llava:7b") {
    return run_local_vision_check(model, images, stale);
  }
};

TEST_F(VisionServer, OneRequestPerImageWithTheFixedBody) {
  auto answers = run({{1, png_base64(128, 128, 1)}, {2, png_base64(10, 5, 2)}});
  ASSERT_TRUE(answers) << answers.error();
  EXPECT_EQ(*answers, (std::vector<VisionAnswer>{{1, 0.8, "smooth skin"}, {2, 0.8, "smooth skin"}}));
  ASSERT_EQ(chats(), 2u);
  auto body = json::parse(server.requests().back().body);
  EXPECT_EQ(body["model"], "llava:7b");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["think"], false);
  EXPECT_EQ(body["keep_alive"], "5m");
  EXPECT_EQ(body["options"], (json{{"temperature", 0}, {"num_predict", 256}}));
  EXPECT_EQ(body["format"]["required"], (json{"probability", "reason"}));
  EXPECT_EQ(body["format"]["additionalProperties"], false);
  EXPECT_EQ(body["messages"][0]["content"].get<std::string>().size(), 345u);
  EXPECT_EQ(body["messages"][1]["images"], (json{png_base64(10, 5, 2)}));
  EXPECT_EQ(server.requests().back().header("Content-Type"), "application/json");
}

TEST_F(VisionServer, OneBadImageFailsTheWholeBatchBeforeAnyRequest) {
  std::string long_text = png_base64(16, 16);
  long_text.resize(kMaxVisionPngChars + 1, 'A');
  std::string truncated = png_base64(16, 16);
  truncated.resize(60);  // ends inside the image data
  for (const auto& bad : std::vector<ImageCandidate>{{3, png_base64(129, 10)}, {3, png_base64(10, 129)},
                                                     {3, long_text}, {0, png_base64(8, 8)}, {3, "not base64!"},
                                                     {3, "AAAA"}, {3, truncated}}) {
    auto r = run({{1, png_base64(8, 8)}, bad});
    ASSERT_FALSE(r) << bad.id << " " << bad.png.size();
    EXPECT_EQ(r.error(), kVisionBadImage) << bad.png.substr(0, 40);
  }
  EXPECT_TRUE(is_valid_vision_image({1, png_base64(128, 1)}));
  EXPECT_EQ(chats(), 1u);  // only the first, valid image of the first batch was asked (then cached)
}

TEST(FirstJsonObject, BalancedBracesOutsideStrings) {
  EXPECT_EQ(first_json_object(R"(Sure! {"a": {"b": 1}} and {"c": 2})"), R"({"a": {"b": 1}})");
  EXPECT_EQ(first_json_object(R"(x {"reason": "a } brace and a \" quote {", "p": 1} y)"),
            R"({"reason": "a } brace and a \" quote {", "p": 1})");
  EXPECT_EQ(first_json_object("no object"), "");
  EXPECT_EQ(first_json_object(R"({"open": "never closed")"), "");
}

TEST_F(VisionServer, AnswerRules) {
  struct Case {
    std::string content;
    std::string expected;  // error text, or "" for success
  };
  for (const auto& c : std::vector<Case>{
           {R"(Here: {"probability": 1, "reason": "  tiled {artifacts}  "} done)", ""},
           {R"({"probability": 0, "reason": "x"})", ""},
           {R"({"probability": 1.2, "reason": "x"})", std::string(kVisionBadProbability)},
           {R"({"probability": -0.1, "reason": "x"})", std::string(kVisionBadProbability)},
           {R"({"probability": "0.5", "reason": "x"})", std::string(kVisionBadProbability)},
           {R"({"probability": 0.5, "reason": "   "})", std::string(kVisionNoEvidence)},
           {R"({"probability": 0.5, "reason": 7})", std::string(kVisionNoEvidence)},
           {"no braces at all", std::string(kVisionNoVerdict)},
       }) {
    clear_vision_cache();
    content = c.content;
    auto r = run({{4, png_base64(8, 8)}});
    if (c.expected.empty()) {
      ASSERT_TRUE(r) << c.content << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.content;
      EXPECT_EQ(r.error(), c.expected) << c.content;
    }
  }
  clear_vision_cache();
  content = R"({"probability": 0.5, "reason": ")" + std::string(400, 'r') + "\"}";
  EXPECT_EQ(run({{4, png_base64(8, 8)}})->front().reason.size(), kMaxVisionReasonChars);
  content = R"({"probability": 1, "reason": "  tiled {artifacts}  "})";
  clear_vision_cache();
  EXPECT_EQ(run({{4, png_base64(8, 8)}})->front().reason, "tiled {artifacts}");

  clear_vision_cache();
  for (auto [code, text] : std::vector<std::pair<int, std::string>>{
           {503, "(HTTP 503 Service Unavailable)"}, {422, "(HTTP 422 Unprocessable Entity)"},
           {507, "(HTTP 507 Insufficient Storage)"}, {599, "(HTTP 599)"}}) {
    status = code;
    EXPECT_EQ(run({{4, png_base64(8, 8)}}).error(), "Local vision model could not answer " + text);
  }
  status = 200;
  server.route("/api/chat", [](const test::HttpRequest&) { return test::HttpResponse::json(R"({"message": {}})"); });
  EXPECT_EQ(run({{4, png_base64(8, 8)}}).error(), kVisionNoAnswer);
}

TEST_F(VisionServer, TagAndModelChecksComeFirst) {
  for (const char* tag : {"gpt-oss:120b-cloud", "qwen:cloud", "", "a b"})
    EXPECT_EQ(run({{1, png_base64(8, 8)}}, tag).error(), kVisionBadTag) << tag;
  EXPECT_TRUE(server.requests().empty());
  show = {{"details", {{"family", "x"}}}, {"capabilities", {"completion"}}};
  EXPECT_EQ(run({{1, png_base64(8, 8)}}).error(),
            "The selected model does not support images; choose an installed vision model");
  EXPECT_EQ(chats(), 0u);
  stale = true;
  EXPECT_EQ(run({{1, png_base64(8, 8)}}).error(), kVisionStale);
}

TEST_F(VisionServer, CacheHitsNewKeysAndEviction) {
  auto first = png_base64(8, 8, 0);
  ASSERT_TRUE(run({{1, first}}));
  ASSERT_TRUE(run({{9, first}}));  // same image, same model: no request, the new id answered
  EXPECT_EQ(chats(), 1u);
  EXPECT_EQ(run({{9, first}})->front().id, 9u);

  // A changed /api/show reply (the model pulled again) is a new key: the cache empties.
  show["details"]["family"] = "y";
  ASSERT_TRUE(run({{1, first}}));
  EXPECT_EQ(chats(), 2u);

  // 32 more distinct images evict the first (33 entries would be one too many).
  for (uint8_t i = 1; i <= 31; ++i) ASSERT_TRUE(run({{1, png_base64(8, 8, i)}}));
  ASSERT_TRUE(run({{1, first}}));
  EXPECT_EQ(chats(), 33u);  // 32 entries: the first is still held
  ASSERT_TRUE(run({{1, png_base64(8, 8, 200)}}));
  ASSERT_TRUE(run({{1, first}}));
  EXPECT_EQ(chats(), 35u);  // the 33rd entry evicted the oldest
}

TEST_F(VisionServer, StaleWhileWaitingForTheSlotGivesUp) {
  auto held = acquire_local_inference(true);
  ASSERT_TRUE(held);
  std::thread raise([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stale = true;
  });
  auto r = run({{1, png_base64(8, 8)}});
  raise.join();
  EXPECT_EQ(r.error(), kVisionStale);
  EXPECT_EQ(chats(), 0u);
}

}  // namespace
}  // namespace quorvel::localai
