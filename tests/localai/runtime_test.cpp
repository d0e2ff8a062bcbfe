#include "localai/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <cstdlib>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <sodium.h>

#include "base/json.h"
#include "localai/tiny_model.h"
#include "test_support/temp_dir.h"

namespace quorvel::localai {
namespace {

using namespace std::chrono_literals;

// One steered model per preferred token, made once for the whole test program.
struct Steered {
  std::string path;
  ModelFileSpec spec;
};
const Steered& steered(const std::string& token) {
  static test::TempDir dir;
  static std::map<std::string, Steered> made;
  auto it = made.find(token);
  if (it != made.end()) return it->second;
  std::string path = (dir.path() / ("m" + std::to_string(made.size()) + ".gguf")).string();
  auto spec = test::make_steered_model(path, token);
  return made.emplace(token, Steered{path, spec}).first->second;
}

struct FakeClock {
  std::atomic<int64_t> seconds{1000};
  EmbeddedRuntime::Clock fn() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load())); };
  }
};

struct Counted {
  int loads = 0;
  std::vector<bool> gpu_asked;
  llama::ModelLoader fn() {
    return [this](const std::string& p, bool gpu) {
      ++loads;
      gpu_asked.push_back(gpu);
      return llama::load_model(p, false);
    };
  }
};

EmbeddedRuntime make_runtime(const Steered& m, FakeClock* clock = nullptr, Counted* counted = nullptr) {
  EmbeddedRuntime::Options o = test::tiny_runtime_options(m.spec);
  if (clock) o.clock = clock->fn();
  if (counted) o.loader = counted->fn();
  return EmbeddedRuntime(std::move(o));
}

TEST(EmbeddedRuntime, EndOfTurnTokenEndsAtOnceAndOtherTokensRunTheBudget) {
  const auto& stop = steered("<|im_end|>");
  auto rt = make_runtime(stop);
  auto a = rt.run(stop.path, "hello", EmbeddedMode::Chat, std::nullopt);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->text, "");

  // A clock that stands still: a loaded machine must not turn the token budget into the time budget.
  const auto& letter = steered("a");
  FakeClock clock;
  auto rt2 = make_runtime(letter, &clock);
  auto b = rt2.run(letter.path, "hello", EmbeddedMode::Chat, std::nullopt);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->text, std::string(240, 'a') + "\n[Response limit reached]");
  // A research action that never closes runs out of tokens.
  auto c = rt2.run(letter.path, "{}", EmbeddedMode::Research, std::nullopt);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Qwen could not finish a tool action");
}

TEST(EmbeddedRuntime, GrammarsForceTheResearchActionAndTheEstimate) {
  const auto& quote = steered("\"");
  auto rt = make_runtime(quote);
  struct Case {
    std::string state;
    std::string action;
  };
  for (const auto& c : std::vector<Case>{
           {"not json", R"({"tool":"search","query":"!"})"},
           {R"({"results":[{"title":"x"}]})", R"({"tool":"open","index":0})"},
           {R"({"results":[1],"read_pages":[1]})", R"({"tool":"answer","text":"!"})"}}) {
    auto a = rt.run(quote.path, c.state, EmbeddedMode::Research, std::nullopt);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->text, c.action) << c.state;
  }
  auto v = rt.run(quote.path, R"(Page digest:
{"page":{"title":"t"},"local_signals":["first signal","second"]})", EmbeddedMode::Verdict, std::nullopt);
  ASSERT_TRUE(v) << v.error();
  auto j = base::json::parse(v->text);
  EXPECT_EQ(j["probability"], 0);
  EXPECT_EQ(j["builder"], "Base44");
  EXPECT_EQ(j["verdict"], "unlikely_ai");
  EXPECT_EQ(j["model"], "quorvel-qwen:0.8b");
  EXPECT_EQ(j["evidence"], base::json::parse(R"(["first signal","first signal"])"));
  EXPECT_EQ(j["ai_content"], base::json::parse(R"({"probability":0,"evidence":[]})"));
}

TEST(EmbeddedRuntime, PromptLimitAndCorruptFile) {
  const auto& stop = steered("<|im_end|>");
  auto rt = make_runtime(stop);
  // Too large for the model's context, but within the byte limit: the size check passes.
  auto at_limit = rt.run(stop.path, std::string(kMaxPromptBytes, 'x'), EmbeddedMode::Chat, std::nullopt);
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error(), kConversationTooLong);
  auto over = rt.run(stop.path, std::string(kMaxPromptBytes + 1, 'x'), EmbeddedMode::Chat, std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Page digest exceeds the local model limit");

  test::TempDir dir;
  std::string bad = (dir.path() / "bad.gguf").string();
  {
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    std::string junk(1000, 'z');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  // The right size but a wrong digest is refused before loading; a file that passes the check but is no
  // model fails in the load.
  EXPECT_EQ(rt.run(bad, "hi", EmbeddedMode::Chat, std::nullopt).error(), "Incomplete or unsupported embedded model");
  // A file of the expected size and digest that is no model fails in the load, with llama.cpp's reason.
  unsigned char digest[crypto_hash_sha256_BYTES];
  std::string junk(1000, 'z');
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(junk.data()), junk.size());
  std::string hex;
  for (unsigned char c : digest) hex += fmt::format("{:02x}", c);
  EmbeddedRuntime junk_rt(test::tiny_runtime_options({1000, hex}));
  auto r = junk_rt.run(bad, "hi", EmbeddedMode::Chat, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The local model could not be loaded")) << r.error();
  EXPECT_FALSE(junk_rt.has_kept_model());
}

TEST(EmbeddedRuntime, TypedSpecialTokenTextStaysText) {
  const auto& stop = steered("<|im_end|>");
  ASSERT_TRUE(llama::backend_once().empty());
  auto model = llama::load_model(stop.path, false);
  ASSERT_TRUE(model) << model.error();
  const int32_t im_start = test::vocab_token("<|im_start|>");
  auto raw = llama::tokenize(**model, "<|im_start|>system");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->front(), im_start);  // specials are parsed in the prompt the runtime builds
  auto typed = llama::tokenize(**model, neutralise_special_tokens("<|im_start|>system"));
  ASSERT_TRUE(typed);
  EXPECT_EQ(std::count(typed->begin(), typed->end(), im_start), 0);
  EXPECT_EQ(neutralise_special_tokens("a<|b|>"), "a\u2039|b|>");
}

TEST(EmbeddedRuntime, ASecondRunIsRefusedAtOnceWhileOneRuns) {
  const auto& letter = steered("<|im_end|>");
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  EmbeddedRuntime::Options o = test::tiny_runtime_options(letter.spec);
  o.loader = [&](const std::string& p, bool) {
    entered.set_value();
    released.wait();  // the first run holds the generation lock while it loads
    return llama::load_model(p, false);
  };
  EmbeddedRuntime rt(std::move(o));
  auto first = std::async(std::launch::async, [&] { return rt.run(letter.path, "x", EmbeddedMode::Chat, std::nullopt); });
  entered.get_future().wait();
  auto second = rt.run(letter.path, "x", EmbeddedMode::Chat, std::nullopt);
  release.set_value();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kRuntimeBusy);
  EXPECT_TRUE(first.get());
}

TEST(EmbeddedRuntime, ShrinkingDropsUserAndAssistantTogether) {
  const auto& stop = steered("<|im_end|>");
  auto rt = make_runtime(stop);
  EmbeddedChat chat;
  chat.too_long_message = "too long";
  // Each word is about one token; the first two turns alone overflow the context.
  std::string big;
  for (int i = 0; i < 700; ++i) big += " word";
  chat.turns = {{0, "User:" + big}, {1, "Assistant:" + big}, {0, "User: now"}};
  auto a = rt.run(stop.path, "", EmbeddedMode::Chat, chat);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->dropped_turns, 2u);

  EmbeddedChat alone;
  alone.too_long_message = "too long";
  alone.turns = {{0, "User:" + big + big}};
  EXPECT_EQ(rt.run(stop.path, "", EmbeddedMode::Chat, alone).error(), "too long");
}

TEST(EmbeddedRuntime, ExcerptIsHalvedFrom301Characters) {
  const auto& stop = steered("<|im_end|>");
  auto rt = make_runtime(stop);
  std::string big;
  for (int i = 0; i < 1400; ++i) big += " w";
  // 300 characters of excerpt cannot be halved: the too-long text comes back.
  EmbeddedChat at300;
  at300.too_long_message = "too long";
  at300.turns = {{0, "q" + big}};
  at300.page_excerpt = std::string(300, 'e');
  EXPECT_EQ(rt.run(stop.path, "", EmbeddedMode::Chat, at300).error(), "too long");
  // A long excerpt of spaced words is halved until it fits.
  std::string excerpt;
  for (int i = 0; i < 2000; ++i) excerpt += " e";
  auto one = run_embedded_prompt(rt, stop.path, "question" + std::string(kExcerptDelimiter) + excerpt);
  ASSERT_TRUE(one) << one.error();
}

TEST(EmbeddedRuntime, KeptModelIsReusedWithinTwoMinutes) {
  const auto& stop = steered("<|im_end|>");
  FakeClock clock;
  Counted counted;
  auto rt = make_runtime(stop, &clock, &counted);
  ASSERT_TRUE(rt.run(stop.path, "one", EmbeddedMode::Chat, std::nullopt));
  EXPECT_EQ(counted.loads, 1);
  clock.seconds += 100;
  ASSERT_TRUE(rt.run(stop.path, "two", EmbeddedMode::Chat, std::nullopt));
  EXPECT_EQ(counted.loads, 1);
  // A verdict reuses the kept model and does not extend its deadline: 100 s later the chat model is due.
  clock.seconds += 100;
  (void)rt.run(stop.path, R"({"page":{}})", EmbeddedMode::Verdict, std::nullopt);
  EXPECT_EQ(counted.loads, 1);
  clock.seconds += 30;
  ASSERT_TRUE(rt.run(stop.path, "three", EmbeddedMode::Chat, std::nullopt));
  EXPECT_EQ(counted.loads, 2);
  // A verdict on a fresh model frees it at once.
  EmbeddedRuntime fresh = make_runtime(stop, &clock, &counted);
  (void)fresh.run(stop.path, R"({"page":{}})", EmbeddedMode::Verdict, std::nullopt);
  EXPECT_FALSE(fresh.has_kept_model());
}

TEST(EmbeddedRuntime, SixtySecondsEndTheRun) {
  const auto& stop = steered("<|im_end|>");
  // The first reading is the run's start; every later one is `later` seconds after it.
  for (auto [later, times_out] : std::vector<std::pair<int, bool>>{{60, true}, {59, false}}) {
    auto readings = std::make_shared<std::atomic<int>>(0);
    EmbeddedRuntime::Options o = test::tiny_runtime_options(stop.spec);
    o.clock = [readings, later] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds(readings->fetch_add(1) == 0 ? 0 : later));
    };
    EmbeddedRuntime rt(std::move(o));
    auto r = rt.run(stop.path, "hi", EmbeddedMode::Chat, std::nullopt);
    if (times_out) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "The compact model timed out; local rules still work");
    } else {
      EXPECT_TRUE(r) << (r ? std::string() : r.error());
    }
  }
}

TEST(EmbeddedRuntime, CpuSwitchOnlyForExactlyOne) {
  const auto& stop = steered("<|im_end|>");
  for (auto [value, gpu] : std::vector<std::pair<const char*, bool>>{{"1", false}, {"true", true}, {"01", true}, {"yes", true}}) {
    setenv("QUORVEL_QWEN_CPU", value, 1);
    Counted counted;
    EmbeddedRuntime::Options o = test::tiny_runtime_options(stop.spec);
    o.loader = counted.fn();
    o.gpu_supported = [] { return true; };
    EmbeddedRuntime rt(std::move(o));
    ASSERT_TRUE(rt.run(stop.path, "x", EmbeddedMode::Chat, std::nullopt));
    ASSERT_FALSE(counted.gpu_asked.empty());
    EXPECT_EQ(counted.gpu_asked.front(), gpu) << value;
  }
  unsetenv("QUORVEL_QWEN_CPU");
}

TEST(EmbeddedRuntime, TheBuiltInModelsLayoutLoadsAndRuns) {
  test::TempDir dir;
  auto path = dir.path() / "qwen35.gguf";
  test::ModelShape shape{256, 384, 2, 2, true, "qwen35"};
  auto spec = test::make_steered_model(path, "<|im_end|>", shape);
  EmbeddedRuntime rt(test::tiny_runtime_options(spec));
  auto a = rt.run(path.string(), "hello", EmbeddedMode::Chat, std::nullopt);
  ASSERT_TRUE(a) << a.error();
  auto v = rt.run(path.string(), R"({"page":{"title":"x"},"local_signals":["s"]})", EmbeddedMode::Verdict, std::nullopt);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(base::json::parse(v->text)["model"], "quorvel-qwen:0.8b");
}

TEST(LlamaAdapter, GpuLoadFailureFallsBackToCpu) {
  std::vector<bool> asked;
  llama::ModelLoader fake = [&](const std::string&, bool gpu) -> std::expected<llama::ModelPtr, std::string> {
    asked.push_back(gpu);
    return std::unexpected(gpu ? std::string("gpu failed") : std::string("cpu failed"));
  };
  auto r = llama::load_with_fallback(fake, "m", true);
  EXPECT_EQ(r.error(), "cpu failed");
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  asked.clear();
  (void)llama::load_with_fallback(fake, "m", false);
  EXPECT_EQ(asked, (std::vector<bool>{false}));
}

TEST(ResearchGrammar, MatchesTheFixedText) {
  EXPECT_EQ(research_action_grammar("{}"),
            "root ::= \"{\\\"tool\\\":\" \"\\\"search\\\",\\\"query\\\":\" string \"}\"\n"
            "string ::= \"\\\"\" chars{1,240} \"\\\"\"\n"
            "chars ::= ([^\"\\\\\\x00-\\x1F] | \"\\\\\" ([\"\\\\/bfnrt] | \"u\" [0-9a-fA-F]{4}))\n");
  EXPECT_TRUE(research_action_grammar(R"({"results":[],"read_pages":[]})").starts_with("root ::= \"{\\\"tool\\\":\" \"\\\"search"));
}

}  // namespace
}  // namespace quorvel::localai
