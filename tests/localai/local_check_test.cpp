/*
 * Drives schedule_local_model_check against a FakeHost and checks which state it leaves for a page
 * and whether it starts a thread. The fixture's starter only stores the thread body, so a test
 * decides when the query runs by calling the stored body, and host.run_tasks then delivers the
 * posted result. The flag for a running local job is shared by the whole process, so it is cleared
 * before and after a test.
 */
#include "localai/local_check.h"

#include <gtest/gtest.h>

#include "localai/fake_host.h"
#include "localai/local_state.h"

namespace quorvel::localai {
namespace {

using analysis::EngineState;

std::string state_name(const EngineState& s) { return analysis::local_check_json(s).dump(); }

struct CheckTest : ::testing::Test {
  FakeHost host;
  std::vector<std::function<void()>> started;
  int queries = 0;
  LocalQuery query = [this](const std::string&, const std::string& tag, const std::string&, bool)
      -> std::expected<analysis::ClaudeResult, std::string> {
    ++queries;
    analysis::ClaudeResult r;
    r.probability = 0.9;
    r.model = tag;
    return r;
  };
  // Until a test calls the stored body or end_local_job, the check stays under way and holds the
  // local job.
  ThreadStarter start = [this](std::function<void()> body) {
    started.push_back(std::move(body));
    return true;
  };
  void SetUp() override {
    end_local_job();
    host.s.local_model = "q:1";
    // The first flag marks a private tab and the second a sign-in page; the last string is the key
    // looked up in host.cache.
    host.pages[1] = TabPage{false, false, "https://a.example/", "{}", "p1", "k1"};
  }
  void TearDown() override { end_local_job(); }
};

TEST_F(CheckTest, AutomaticSkipsPrivatePagesAskedChecksThem) {
  host.pages[1].private_tab = true;
  schedule_local_model_check(host, 1, true, query, start);
  EXPECT_EQ(state_name(host.states[1]), R"({"reason":"Private tab; automatic model check skipped","state":"skipped"})");
  schedule_local_model_check(host, 1, false, query, start);
  EXPECT_EQ(state_name(host.states[1]), R"({"state":"pending"})");
  host.pages[2] = TabPage{false, true, "https://a.example/", "{}", "p", "k"};
  host.pages[3] = TabPage{false, false, "http://10.0.0.1/", "{}", "p", "k"};
  // Page 1's body never ran, so its check still holds the job. Freeing it keeps a busy refusal
  // from standing in for the page rules tested next.
  end_local_job();
  schedule_local_model_check(host, 2, true, query, start);
  EXPECT_NE(state_name(host.states[2]).find("Sign-in page"), std::string::npos);
  schedule_local_model_check(host, 3, true, query, start);
  EXPECT_NE(state_name(host.states[3]).find("Private address"), std::string::npos);
  // Both flags are false, so here the address alone leads to the skip.
  host.pages[4] = TabPage{false, false, "https://mail.google.com/mail/u/0/", "{}", "p", "k"};
  schedule_local_model_check(host, 4, true, query, start);
  EXPECT_EQ(state_name(host.states[4]),
            R"j({"reason":"Looks like a signed-in page; sent to the cloud only when you ask (Rescan or Explain)","state":"skipped"})j");
  // A page whose check is under way is not checked again.
  ASSERT_EQ(started.size(), 1u);
  // The job was freed above, so it is page 1's own pending state, not a busy flag, that stops a
  // second thread.
  schedule_local_model_check(host, 1, false, query, start);
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(state_name(host.states[1]), R"({"state":"pending"})");
  schedule_local_model_check(host, 9, true, query, start);  // no record: nothing changes
  EXPECT_FALSE(host.states.contains(9));
}

TEST_F(CheckTest, CacheNoTagAndBusy) {
  host.cache["k1"] = analysis::ClaudeResult{};
  schedule_local_model_check(host, 1, true, query, start);
  EXPECT_TRUE(std::holds_alternative<analysis::EngineReady>(host.states[1]));
  EXPECT_TRUE(started.empty());
  host.cache.clear();
  host.states.clear();
  host.s.local_model.reset();
  schedule_local_model_check(host, 1, true, query, start);
  EXPECT_TRUE(std::holds_alternative<analysis::EngineNoKey>(host.states[1]));
  host.s.local_model = "q:1";
  // Both pages share the key k1, but the cache is empty by now. Page 1 takes the job and its body
  // never runs, so page 2 is refused at once instead of waiting.
  host.pages[2] = host.pages[1];
  host.states.clear();
  schedule_local_model_check(host, 1, true, query, start);
  schedule_local_model_check(host, 2, true, query, start);
  EXPECT_EQ(state_name(host.states[1]), R"({"state":"pending"})");
  EXPECT_EQ(state_name(host.states[2]),
            R"({"reason":"Local inference is busy; retry when the current check finishes.","state":"skipped"})");
}

TEST_F(CheckTest, ALateResultAfterAModelChangeIsDropped) {
  schedule_local_model_check(host, 1, true, query, start);
  ASSERT_EQ(started.size(), 1u);
  started[0]();
  EXPECT_FALSE(local_ai_flags().chat_running.load());
  // The tag changes between posting and delivery. The result was made for q:1, which no longer
  // matches the setting, so finished stays empty.
  host.s.local_model = "other:1";
  host.run_tasks();
  EXPECT_TRUE(host.finished.empty());
  host.s.local_model = "q:1";
  // Removes what the first round left, since a page still marked pending would not be checked
  // again.
  host.states.clear();
  schedule_local_model_check(host, 1, true, query, start);
  started[1]();
  host.run_tasks();
  ASSERT_EQ(host.finished.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<analysis::EngineReady>(host.finished[0].second));
  // A thread that cannot start leaves the flag free.
  host.states.clear();
  schedule_local_model_check(host, 1, true, query, [](std::function<void()>) { return false; });
  EXPECT_FALSE(local_ai_flags().chat_running.load());
  EXPECT_TRUE(std::holds_alternative<analysis::EngineError>(host.states[1]));
}

}  // namespace
}  // namespace quorvel::localai
