#include "localai/canvas_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/plugin_package.h"
#include "localai/canvas_format.h"
#include "localai/canvas_workers.h"
#include "localai/inference_slot.h"
#include "test_support/http_server.h"

namespace quorvel::localai {
namespace {

using base::ordered_json;

// The main thread's task queue, shared by every instance of the fake browser.
struct TaskQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> tasks;
  void push(std::function<void()> t) {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(t));
    changed.notify_all();
  }
  bool run_one(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    std::function<void()> t;
    {
      std::unique_lock lock(mutex);
      if (!changed.wait_for(lock, wait, [&] { return !tasks.empty(); })) return false;
      t = std::move(tasks.front());
      tasks.pop_front();
    }
    t();
    return true;
  }
};

// One browser instance as the canvas sees it.
struct FakeCanvasHost : CanvasHost {
  app::Settings s;
  CanvasState state;
  std::vector<ordered_json> sent;
  std::optional<bool> active_private = false;
  bool fail_store = false;
  std::shared_ptr<TaskQueue> queue;

  explicit FakeCanvasHost(std::shared_ptr<TaskQueue> q = std::make_shared<TaskQueue>()) : queue(std::move(q)) {
    app::PluginPackage p;
    p.schema = 1;
    p.id = "qwen-chat";
    p.name = "Qwen chat";
    p.version = "1.0.0";
    p.local_chat = true;
    s.qwen_chat_plugin = p;
    s.qwen_chat_enabled = true;
  }
  const app::Settings& settings() const override { return s; }
  void post_to_chrome(ordered_json m) override { sent.push_back(std::move(m)); }
  CanvasState& canvas_state() override { return state; }
  base::Status store_canvas_layout(const std::optional<ordered_json>& layout) override {
    if (layout)
      if (auto ok = app::parse_canvas_layout(*layout); !ok) return ok;
    if (fail_store) return base::fail("state.json could not be written");
    s.canvas_layout = layout;
    sent.push_back({{"type", "settings"}});
    return {};
  }
  void post_canvas_open(const ordered_json& req) override { sent.push_back({{"type", "canvas.open"}, {"req", req}}); }
  std::optional<bool> active_tab_private() const override { return active_private; }
  CanvasPoster instance_task_poster() override {
    auto q = queue;
    return [q, self = this](CanvasTask t) {
      q->push([self, t = std::move(t)] { t(*self); });
      return true;
    };
  }
  ordered_json last() const { return sent.empty() ? ordered_json() : sent.back(); }
};

ordered_json cmd(std::string_view text) { return ordered_json::parse(text); }

// Workers that only record the jobs they were given.
struct RecordedWorkers {
  std::vector<CanvasGenerationJob> generations;
  std::vector<CanvasListingJob> listings;
  bool start_fails = false;
  CanvasWorkers workers() {
    CanvasWorkers w;
    w.generate = [this](CanvasGenerationJob j) { generations.push_back(std::move(j)); };
    w.list = [this](CanvasListingJob j) { listings.push_back(std::move(j)); };
    w.start = [this](const char*, std::function<void()> body) -> base::Status {
      if (start_fails) return base::fail("Resource temporarily unavailable");
      body();
      return {};
    };
    return w;
  }
};

TEST(CanvasRequestId, Table) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {"0", true},         {"9007199254740991", true}, {"9007199254740992", false}, {"1.0", false},
      {"1e3", false},      {"1.5", false},             {"-1", false},               {"\"\"", false},
      {"\"r-1\"", true},   {"\"\\u0001\"", false},     {"\"\\u007f\"", false},      {"\"\\u0085\"", false},
      {"\"\\u00a0é\"", true}, {"true", false},         {"null", false},             {"[1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(check_canvas_request_id(cmd(c.json))), c.ok) << c.json;
  EXPECT_TRUE(check_canvas_request_id(std::string(128, 'r')));
  EXPECT_FALSE(check_canvas_request_id(std::string(129, 'r')));
}

TEST(CanvasCommands, ErrorsUsersReadAndReplacedOnes) {
  FakeCanvasHost host;
  RecordedWorkers rec;
  testing::internal::CaptureStderr();
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.bogus","req":1})"), rec.workers());
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.save","req":1.5,"layout":{}})"), rec.workers());
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.release","req":"r","field":"panel"})"), rec.workers());
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.cancel","req":null})"), rec.workers());
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.models","req":2,"x":1})"), rec.workers());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(host.sent.size(), 5u);
  EXPECT_EQ(host.sent[0].dump(),
            R"({"type":"canvas.result","req":1,"error":"Local canvas generation failed. Check the selected installed model."})");
  EXPECT_EQ(host.sent[1].dump(), R"({"type":"canvas.saved","req":null,"error":"Could not save canvas appearance"})");
  EXPECT_EQ(host.sent[2].dump(), R"({"type":"canvas.appearance","req":"r","error":"Invalid appearance value."})");
  EXPECT_EQ(host.sent[3]["type"], "canvas.result");
  EXPECT_EQ(host.sent[3]["req"], nullptr);
  EXPECT_EQ(host.sent[4].dump(),
            R"({"type":"canvas.models","req":2,"error":"Could not verify an installed local model","models":[]})");
  EXPECT_NE(err.find("canvas: canvas.bogus: Unknown canvas command\n"), std::string::npos) << err;
  EXPECT_NE(err.find("canvas: canvas.release: Unsupported canvas appearance field\n"), std::string::npos) << err;
  EXPECT_NE(err.find("canvas: canvas.save: Invalid canvas request ID\n"), std::string::npos) << err;
  // A text meant for users passes with no line.
  testing::internal::CaptureStderr();
  auto reply = build_canvas_error_reply("canvas.result", "canvas.generate", 3, "Enter a canvas prompt");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(reply["error"], "Enter a canvas prompt");
}

TEST(CanvasCommands, AppearanceSequences) {
  FakeCanvasHost host;
  host.s.canvas_layout = cmd(R"({"theme":"washi"})");
  RecordedWorkers rec;
  auto send = [&](std::string_view text) {
    handle_canvas_message(host, cmd(text), rec.workers());
    return host.last().dump();
  };
  EXPECT_EQ(send(R"({"cmd":"canvas.sync","req":1})"),
            R"({"type":"canvas.appearance","layout":{"theme":"washi"},"previous":null,"req":1})");
  EXPECT_EQ(send(R"({"cmd":"canvas.appearance","req":2,"layout":{"tabs":"compact","theme":"midnight"}})"),
            R"({"type":"canvas.appearance","layout":{"tabs":"compact","theme":"midnight"},"previous":{"theme":"washi"},"req":2})");
  EXPECT_EQ(send(R"({"cmd":"canvas.undo","req":3})"),
            R"({"type":"canvas.appearance","layout":{"theme":"washi"},"previous":null,"req":3})");
  EXPECT_EQ(send(R"({"cmd":"canvas.undo","req":4})"),
            R"({"type":"canvas.appearance","layout":{"theme":"washi"},"previous":null,"req":4})");
  send(R"({"cmd":"canvas.appearance","req":5,"layout":{"tabs":"compact","theme":"midnight"}})");
  EXPECT_EQ(send(R"({"cmd":"canvas.release","req":6,"field":"theme"})"),
            R"({"type":"canvas.appearance","layout":{"tabs":"compact"},"previous":{},"req":6})");
  EXPECT_EQ(send(R"({"cmd":"canvas.appearance","req":7,"layout":{"theme":"autumn"}})"),
            R"({"type":"canvas.appearance","req":7,"error":"Invalid appearance value."})");

  // Restore: the settings message, the cleared appearance, then the saved answer.
  host.sent.clear();
  send(R"({"cmd":"canvas.restore","req":8})");
  ASSERT_EQ(host.sent.size(), 3u);
  EXPECT_EQ(host.sent[0]["type"], "settings");
  EXPECT_EQ(host.sent[1].dump(), R"({"type":"canvas.appearance","layout":{},"previous":null,"req":8})");
  EXPECT_EQ(host.sent[2].dump(), R"({"type":"canvas.saved","req":8,"layout":null})");
  EXPECT_FALSE(host.s.canvas_layout);

  // A fresh instance without a saved layout starts from {}.
  FakeCanvasHost fresh;
  handle_canvas_message(fresh, cmd(R"({"cmd":"canvas.undo","req":"u"})"), rec.workers());
  EXPECT_EQ(fresh.last().dump(), R"({"type":"canvas.appearance","layout":{},"previous":null,"req":"u"})");
}

TEST(CanvasCommands, SaveRefusesPrivateTabsAndKeepsTheOldSettingOnFailure) {
  FakeCanvasHost host;
  RecordedWorkers rec;
  host.s.canvas_layout = cmd(R"({"panel":"left"})");
  host.active_private = true;
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.save","req":1,"layout":{"panel":"right"}})"), rec.workers());
  EXPECT_EQ(host.last().dump(),
            R"({"type":"canvas.saved","req":1,"error":"Canvas appearance cannot be saved in private browsing"})");
  host.active_private = std::nullopt;  // no active tab
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.save","req":1,"layout":{"panel":"right"}})"), rec.workers());
  EXPECT_EQ(host.last()["error"], "Canvas appearance cannot be saved in private browsing");
  host.active_private = false;
  host.fail_store = true;
  testing::internal::CaptureStderr();
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.save","req":1,"layout":{"panel":"right"}})"), rec.workers());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(host.last()["error"], "Could not save canvas appearance");
  EXPECT_EQ(host.s.canvas_layout, cmd(R"({"panel":"left"})"));
  host.fail_store = false;
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.save","req":1,"layout":{"panel":"right"}})"), rec.workers());
  EXPECT_EQ(host.last().dump(), R"({"type":"canvas.saved","req":1,"layout":{"panel":"right"}})");
  EXPECT_EQ(host.s.canvas_layout, cmd(R"({"panel":"right"})"));
  EXPECT_FALSE(host.state.layout);  // the instance's layouts are untouched
}

TEST(CanvasCommands, GenerateChecksBusyAndCancel) {
  FakeCanvasHost host;
  RecordedWorkers rec;
  auto send = [&](std::string_view text) {
    host.sent.clear();
    testing::internal::CaptureStderr();
    handle_canvas_message(host, cmd(text), rec.workers());
    testing::internal::GetCapturedStderr();
    return host.sent.empty() ? std::string() : host.sent.back().value("error", std::string());
  };
  EXPECT_EQ(send(R"({"cmd":"canvas.generate","req":1,"model":"llama3-cloud","prompt":"p"})"),
            "Choose an installed local Ollama model");
  EXPECT_EQ(send(R"({"cmd":"canvas.generate","req":1,"model":"gpt oss","prompt":"p"})"),
            "Choose an installed local Ollama model");
  EXPECT_EQ(send(R"({"cmd":"canvas.generate","req":1,"model":"m","prompt":"   "})"), "Enter a canvas prompt");
  EXPECT_EQ(send(R"({"cmd":"canvas.generate","req":1,"model":"m","prompt":"p","current":{"version":2,"title":"","blocks":[]}})"),
            "Local canvas generation failed. Check the selected installed model.");
  EXPECT_EQ(send(R"({"cmd":"canvas.generate","req":1,"model":"m"})"),
            "Local canvas generation failed. Check the selected installed model.");
  rec.start_fails = true;
  EXPECT_EQ(send(R"({"cmd":"canvas.generate","req":1,"model":"m","prompt":"p"})"),
            "Local canvas generation failed. Check the selected installed model.");
  EXPECT_FALSE(host.state.pending_request);
  rec.start_fails = false;

  EXPECT_EQ(send(R"({"cmd":"canvas.generate","req":"g1","model":"qwen3:4b","prompt":" p ","current":null})"), "");
  ASSERT_EQ(rec.generations.size(), 1u);
  EXPECT_EQ(rec.generations[0].prompt, " p ");
  EXPECT_FALSE(rec.generations[0].current);
  EXPECT_EQ(send(R"({"cmd":"canvas.generate","req":2,"model":"m","prompt":"p"})"),
            "Canvas generation is busy; wait for the previous request to finish");
  EXPECT_EQ(send(R"({"cmd":"canvas.models","req":3})"), "");
  EXPECT_EQ(send(R"({"cmd":"canvas.models","req":4})"), "Canvas model listing is busy");

  auto generation = rec.generations[0].cancel;
  auto listing = rec.listings[0].cancel;
  send(R"({"cmd":"canvas.cancel","req":"other"})");
  EXPECT_FALSE(generation->load());
  EXPECT_FALSE(listing->load());
  EXPECT_TRUE(host.sent.empty());  // no answer
  send(R"({"cmd":"canvas.cancel","req":"g1"})");
  EXPECT_TRUE(generation->load());
  EXPECT_TRUE(listing->load());
  EXPECT_TRUE(host.state.pending_request);  // still busy until the worker's result arrives
}

TEST(CanvasCommands, PluginFreeCommands) {
  FakeCanvasHost host;
  host.s.qwen_chat_enabled = false;
  RecordedWorkers rec;
  struct Case {
    const char* command;
    const char* error;  // nullptr: works
  };
  const Case cases[] = {
      {R"({"cmd":"canvas.sync","req":1})", nullptr},
      {R"({"cmd":"canvas.undo","req":1})", nullptr},
      {R"({"cmd":"canvas.release","req":1,"field":"tabs"})", nullptr},
      {R"({"cmd":"canvas.restore","req":1})", nullptr},
      {R"({"cmd":"canvas.generate","req":1,"model":"m","prompt":"p"})", "Enable the Qwen chat plugin to use canvas"},
      {R"({"cmd":"canvas.models","req":1})", "Enable the Qwen chat plugin to list canvas models"},
      {R"({"cmd":"canvas.open","req":1})", "Enable the Qwen chat plugin to open canvas"},
      {R"({"cmd":"canvas.save","req":1,"layout":{}})", "Enable the Qwen chat plugin to save canvas appearance"},
      {R"({"cmd":"canvas.appearance","req":1,"layout":{}})", "Enable the Qwen chat plugin to change canvas appearance"},
  };
  for (const auto& c : cases) {
    host.sent.clear();
    handle_canvas_message(host, cmd(c.command), rec.workers());
    ASSERT_FALSE(host.sent.empty()) << c.command;
    if (c.error == nullptr) EXPECT_FALSE(host.sent.back().contains("error")) << c.command;
    else EXPECT_EQ(host.sent.back()["error"], c.error) << c.command;
  }
  host.sent.clear();
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.cancel"})"), rec.workers());
  EXPECT_TRUE(host.sent.empty());
  host.s.qwen_chat_enabled = true;
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.open","req":"o"})"), rec.workers());
  EXPECT_EQ(host.last().dump(), R"({"type":"canvas.open","req":"o"})");
  // A command read as a free-form object keeps the kind of its numbers: 1.0 is still refused.
  handle_canvas_message(host, base::json::parse(R"({"cmd":"canvas.sync","req":1.0})"), rec.workers());
  EXPECT_EQ(host.last().dump(), R"({"type":"canvas.appearance","req":null,"error":"Invalid appearance value."})");
}

// The result of a generation is delivered in the instance that started it, and frees that instance.
TEST(CanvasDelivery, AcrossInstancesAndItsRefusals) {
  auto queue = std::make_shared<TaskQueue>();
  FakeCanvasHost a(queue), b(queue);
  RecordedWorkers rec;
  handle_canvas_message(a, cmd(R"({"cmd":"canvas.generate","req":1,"model":"m","prompt":"p"})"), rec.workers());
  ASSERT_EQ(rec.generations.size(), 1u);
  auto& job = rec.generations[0];
  // The worker finishes while instance b is the one on screen: the task still runs with a.
  ordered_json answer = {{"type", "canvas.result"}, {"req", 1}, {"document", {{"version", 1}}}};
  job.post([answer, cancel = job.cancel](CanvasHost& h) { finish_canvas_generation(h, answer, cancel); });
  ASSERT_TRUE(queue->run_one());
  EXPECT_FALSE(a.state.pending_request);
  ASSERT_EQ(a.sent.size(), 1u);
  EXPECT_EQ(a.sent[0], answer);
  EXPECT_TRUE(b.sent.empty());

  // A result whose flag is not the pending one's is dropped and leaves the slot alone.
  handle_canvas_message(a, cmd(R"({"cmd":"canvas.generate","req":2,"model":"m","prompt":"p"})"), rec.workers());
  finish_canvas_generation(a, answer, new_canvas_flag());
  EXPECT_TRUE(a.state.pending_request);
  EXPECT_EQ(a.sent.size(), 1u);
  // The plugin switched off meanwhile: the slot is freed, nothing is posted.
  a.s.qwen_chat_enabled = false;
  finish_canvas_generation(a, answer, rec.generations[1].cancel);
  EXPECT_FALSE(a.state.pending_request);
  EXPECT_EQ(a.sent.size(), 1u);
  a.s.qwen_chat_enabled = true;
  // A cancelled one: freed, dropped; and the next generate is accepted.
  handle_canvas_message(a, cmd(R"({"cmd":"canvas.generate","req":3,"model":"m","prompt":"p"})"), rec.workers());
  handle_canvas_message(a, cmd(R"({"cmd":"canvas.cancel"})"), rec.workers());
  finish_canvas_generation(a, answer, rec.generations[2].cancel);
  EXPECT_FALSE(a.state.pending_request);
  EXPECT_EQ(a.sent.size(), 1u);
  handle_canvas_message(a, cmd(R"({"cmd":"canvas.generate","req":4,"model":"m","prompt":"p"})"), rec.workers());
  EXPECT_EQ(rec.generations.size(), 4u);
}

// A scripted local model server for the workers.
struct OllamaServer : testing::Test {
  test::HttpServer server;
  std::string show = R"({"details":{"family":"qwen"},"capabilities":["completion"]})";
  int show_status = 200;
  std::string chat;
  std::string tags = R"({"models":[{"name":"b"},{"name":"a"},{"name":"a"},{"name":"x:cloud"},{"name":")" +
                     std::string(129, 't') + R"("}]})";
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool hold_chat = false;
  bool chat_started = false;

  void SetUp() override {
    setenv("QUORVEL_LOCAL_MODEL_URL", ("http://127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
    server.route("/api/show", [this](const test::HttpRequest&) { return test::HttpResponse::json(show, show_status); });
    server.route("/api/chat", [this](const test::HttpRequest&) {
      std::unique_lock lock(gate_mutex);
      chat_started = true;
      gate_cv.notify_all();
      gate_cv.wait(lock, [&] { return !hold_chat; });
      return test::HttpResponse::json(chat);
    });
    server.route("/api/tags", [this](const test::HttpRequest&) { return test::HttpResponse::json(tags); });
  }
  void TearDown() override { unsetenv("QUORVEL_LOCAL_MODEL_URL"); }
  static std::string reply_with(const std::string& document, bool done = true) {
    return base::dump_compact(base::json{{"done", done}, {"message", {{"role", "assistant"}, {"content", document}}}});
  }
  ordered_json generate_answer(std::string prompt = "p") {
    CanvasGenerationJob job{nullptr, "qwen3:4b", std::move(prompt), std::nullopt, 5, new_canvas_flag()};
    testing::internal::CaptureStderr();
    auto a = canvas_generation_answer(job);
    testing::internal::GetCapturedStderr();
    return a;
  }
};

const std::string kDoc = R"({"version":1,"title":"Plan","blocks":[{"type":"metric","label":"Cost","value":"3"}]})";

TEST_F(OllamaServer, GenerationAnswersAndFailures) {
  chat = reply_with(kDoc);
  auto ok = generate_answer("  hi ");
  EXPECT_EQ(ok.dump(), R"({"type":"canvas.result","req":5,"document":)" + kDoc + "}");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"model":"qwen3:4b"})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  auto body = ordered_json::parse(requests[1].body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "stream", "think", "format", "options", "messages"}));
  EXPECT_EQ(body["format"], canvas_schema());
  EXPECT_EQ(body["options"].dump(), R"({"temperature":0,"num_predict":4096,"num_ctx":16384})");
  EXPECT_EQ(body["messages"][0]["content"].get<std::string>().size(), 482u);
  EXPECT_EQ(body["messages"][1]["content"], R"({"current":null,"prompt":"  hi "})");

  struct Case {
    std::function<void(OllamaServer&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {[](OllamaServer& s) { s.show = R"({"details":{"f":1},"capabilities":["embedding"]})"; },
       "Choose an installed local model with completion capability"},
      {[](OllamaServer& s) { s.show_status = 404; }, "The selected Ollama model is not installed locally"},
      {[](OllamaServer& s) { s.show = R"({"details":{},"model_info":{},"capabilities":["completion"]})"; },
       "Could not verify an installed local model"},
      {[](OllamaServer& s) { s.chat = reply_with(kDoc, false); }, "The local model did not finish the canvas"},
      {[](OllamaServer& s) { s.chat = std::string(131073, ' '); }, "Canvas response exceeds 128 KiB"},
      {[](OllamaServer& s) { s.chat = reply_with(R"({"version":1,"title":"x","blocks":[{"type":"html"}]})"); },
       std::string(kCanvasRejected)},
  };
  for (const auto& c : cases) {
    show = R"({"details":{"family":"qwen"},"capabilities":["completion"]})";
    show_status = 200;
    chat = reply_with(kDoc);
    c.setup(*this);
    EXPECT_EQ(generate_answer()["error"], c.error);
  }
  // 131,072 bytes is still read.
  chat = reply_with(kDoc);
  chat += std::string(131072 - chat.size(), ' ');
  EXPECT_TRUE(generate_answer().contains("document"));
  // Another local job holds the slot.
  auto held = try_acquire_local_inference();
  ASSERT_TRUE(held);
  EXPECT_EQ(generate_answer()["error"], "Local inference is busy. Retry when it finishes.");
}

TEST_F(OllamaServer, ListingSortsDedupesAndSkipsCloudAndLongTags) {
  CanvasListingJob job{nullptr, "l", new_canvas_flag()};
  EXPECT_EQ(canvas_listing_answer(job).dump(), R"({"type":"canvas.models","req":"l","models":["a","b"]})");
  // At most 128 are listed, the first in byte order.
  base::json many = base::json::array();
  for (int i = 200; i > 0; --i) many.push_back({{"name", "m" + std::to_string(1000 + i)}});
  tags = base::json{{"models", many}}.dump();
  auto capped = canvas_listing_answer(job)["models"];
  ASSERT_EQ(capped.size(), 128u);
  EXPECT_EQ(capped.front(), "m1001");
  EXPECT_EQ(capped.back(), "m1128");
  job.cancel->store(true);
  testing::internal::CaptureStderr();
  auto cancelled = canvas_listing_answer(job);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(cancelled["error"], "Canvas generation stopped");
}

// A cancel during the chat exchange: no answer at all, and busy until the exchange has ended.
TEST_F(OllamaServer, CancelDuringTheChatGivesNoAnswerAndStaysBusy) {
  chat = reply_with(kDoc);
  hold_chat = true;
  FakeCanvasHost host;
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.generate","req":1,"model":"qwen3:4b","prompt":"p"})"));
  {
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate_cv.wait_for(lock, std::chrono::seconds(20), [&] { return chat_started; }));
  }
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.cancel","req":1})"));
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.generate","req":2,"model":"qwen3:4b","prompt":"p"})"));
  EXPECT_EQ(host.last()["error"], "Canvas generation is busy; wait for the previous request to finish");
  host.sent.clear();
  {
    std::lock_guard lock(gate_mutex);
    hold_chat = false;
  }
  gate_cv.notify_all();
  ASSERT_TRUE(host.queue->run_one());
  EXPECT_TRUE(host.sent.empty());
  EXPECT_FALSE(host.state.pending_request);
  // The next one runs and answers.
  handle_canvas_message(host, cmd(R"({"cmd":"canvas.generate","req":3,"model":"qwen3:4b","prompt":"p"})"));
  ASSERT_TRUE(host.queue->run_one());
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0]["req"], 3);
  EXPECT_TRUE(host.sent[0].contains("document"));
}

}  // namespace
}  // namespace quorvel::localai
