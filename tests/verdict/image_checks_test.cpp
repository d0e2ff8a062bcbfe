/*
 * Drives an image check from admission to the script that reaches the page, and checks the
 * configuration handed to the page's content filter. The fixture passes start_image_check a
 * spawner that stores the worker's body and a vision function with a fixed answer, so no thread or
 * model runs. A test then calls the stored body, which posts a task to the fake host, and
 * run_tasks delivers the outcome. Between those steps it changes settings or navigation to see
 * which results are dropped. The page's image state carries over from one start to the next within
 * a test.
 */
#include "verdict/image_checks.h"

#include <gtest/gtest.h>

#include "fake_presentation_host.h"
#include "verdict/content_filter.h"

namespace quorvel::verdict {
namespace {

using base::json;
using app::AiFilterLevel;

constexpr TabId kImageTab = 500;  // the registry is process-wide: ids of our own
constexpr const char* kUrl = "https://pics.example/gallery";

struct ImageChecks : ::testing::Test {
  FakePresentationHost h;
  // Bodies wait here until a test calls them, so a started check stays running for as long as the
  // test needs.
  std::vector<std::function<void()>> workers;
  std::vector<std::vector<localai::ImageCandidate>> checked;

  // The address and nav 4 match what message() sends, and a model tag must be set, or every start
  // would be refused.
  void SetUp() override {
    h.add_tab(kImageTab, kUrl, 4);
    h.s.local_vision_model = "llava:7b";
  }
  // The registry outlives the fixture, so the tab's token is raised here and not left for the next
  // test.
  void TearDown() override { tab_registry_cancel(kImageTab); }
  // Ids restart at 1 in each batch. The page limit therefore counts images sent, not distinct ids.
  LocalMedia message(std::size_t n = 4, uint64_t epoch = 1) {
    LocalMedia m{.url = kUrl, .nav = 4, .epoch = epoch};
    for (std::size_t i = 0; i < n; ++i) m.images.push_back({static_cast<uint32_t>(i + 1), "png"});
    return m;
  }
  // Tells an admitted check from a refused one by whether a new body reached workers.
  bool start(LocalMedia m) {
    std::size_t before = workers.size();
    start_image_check(h, kImageTab, std::move(m), [this](std::function<void()> body) {
      workers.push_back(std::move(body));
      return true;
    }, [this](const std::string&, const std::vector<localai::ImageCandidate>& images, const std::atomic<bool>&) {
      checked.push_back(images);
      return VisionOutcome(std::vector<localai::VisionAnswer>{{1, 0.9, "smooth"}});
    });
    return workers.size() > before;
  }
  ImageCheckState& state() { return h.tabs[kImageTab].page.images; }
};

TEST_F(ImageChecks, AdmissionRules) {
  struct Case {
    const char* name;
    std::function<void(FakePresentationHost&, LocalMedia&)> change;
  };
  // Each row spoils one condition of an otherwise admissible check. "other url" differs by a
  // fragment only, so addresses are compared exactly. "signed-in page" changes the tab and the
  // message together, so the refusal comes from the address itself and not from a mismatch.
  const std::vector<Case> refused = {
      {"gone tab", [](auto& h, auto&) { h.tabs.clear(); }},
      {"navigation error", [](auto& h, auto&) { h.tabs[kImageTab].facts.navigation_error = "x"; }},
      {"old nav", [](auto&, auto& m) { m.nav = 3; }},
      {"other url", [](auto&, auto& m) { m.url = std::string(kUrl) + "#x"; }},
      {"private", [](auto& h, auto&) { h.tabs[kImageTab].facts.is_private = true; }},
      {"block_ai off", [](auto& h, auto&) { h.s.block_ai = false; }},
      {"media off", [](auto& h, auto&) { h.s.block_ai_media = false; }},
      {"level evidence", [](auto& h, auto&) { h.s.ai_filter_level = AiFilterLevel::Evidence; }},
      {"exempt", [](auto& h, auto&) { h.exempt.insert(kUrl); }},
      {"always_show", [](auto& h, auto&) { h.rules.always_show.insert("pics.example"); }},
      {"no_score", [](auto& h, auto&) { h.rules.no_score.insert("pics.example"); }},
      {"not AI-built", [](auto& h, auto&) { h.corrections["pics.example"].ai_built = false; }},
      {"signed-in page", [](auto& h, auto& m) { h.tabs[kImageTab].facts.url = m.url = "https://mail.google.com/mail/u/0/"; }},
      {"sign-in report", [](auto& h, auto&) { h.tabs[kImageTab].facts.has_report = h.tabs[kImageTab].facts.sign_in = true; }},
      {"cloud tag", [](auto& h, auto&) { h.s.local_vision_model = "llava:cloud"; }},
      {"dash cloud tag", [](auto& h, auto&) { h.s.local_vision_model = "qwen-vl-cloud"; }},
      {"blank tag", [](auto& h, auto&) { h.s.local_vision_model = "lla va"; }},
      {"no tag", [](auto& h, auto&) { h.s.local_vision_model.reset(); }},
      {"empty tag", [](auto& h, auto&) { h.s.local_vision_model = ""; }},
  };
  for (const auto& c : refused) {
    // Adds the tab again, since a case may have removed or altered it. SetUp does not reset
    // settings, exemptions, rules or corrections, so the lines below do.
    SetUp();
    h.s = app::Settings{};
    h.s.local_vision_model = "llava:7b";
    h.exempt.clear();
    h.rules = {};
    h.corrections.clear();
    auto m = message();
    c.change(h, m);
    EXPECT_FALSE(start(m)) << c.name;
    // The "gone tab" case leaves no page state to read.
    if (h.tabs.contains(kImageTab)) {
      EXPECT_EQ(state().sent, 0u) << c.name;
    }
  }
  // A host corrected as AI-built is still checked; a page without a report is fine.
  SetUp();
  h.s = app::Settings{};
  h.s.local_vision_model = "llava:7b";
  h.corrections["pics.example"].ai_built = true;
  h.tabs[kImageTab].facts.sign_in = true;  // no report: the flag is not the report's
  EXPECT_TRUE(start(message()));
}

TEST_F(ImageChecks, SixteenImagesPerPageAndOneRunPerEpoch) {
  EXPECT_TRUE(start(message(4, 1)));
  EXPECT_TRUE(state().running);
  EXPECT_FALSE(start(message(4, 1)));  // the same batch while it runs
  // A new epoch is admitted although the run of epoch 1 has not finished.
  EXPECT_TRUE(start(message(4, 2)));
  EXPECT_TRUE(start(message(4, 3)));
  EXPECT_TRUE(start(message(3, 4)));
  // 4 + 4 + 4 + 3 = 15. The refused repeat of epoch 1 added nothing.
  EXPECT_EQ(state().sent, 15u);
  // 15 + 2 would be 17, so the whole batch is refused and not cut down to the one image that still
  // fits.
  EXPECT_FALSE(start(message(2, 5)));
  EXPECT_TRUE(start(message(1, 6)));  // 15 + 1
  EXPECT_FALSE(start(message(1, 7)));
  EXPECT_EQ(state().sent, 16u);
  // The refused epoch 7 left the stored epoch and the count untouched.
  EXPECT_EQ(state().epoch, 6u);
}

TEST_F(ImageChecks, ResultTaskHandsAnswersToThePageOnlyForTheCurrentPageAndModel) {
  h.active = kImageTab;
  ASSERT_TRUE(start(message(1, 1)));
  workers.back()();
  ASSERT_EQ(h.tasks->size(), 1u);
  h.run_tasks();
  EXPECT_FALSE(state().running);
  // The configuration goes first, then the answers with nav 4 and epoch 1, and null in place of an
  // error.
  ASSERT_EQ(h.scripts.size(), 2u);
  EXPECT_TRUE(h.scripts[0].second.starts_with("window.__quorvelContentFilter && window.__quorvelContentFilter.configure("));
  EXPECT_EQ(h.scripts[1].second,
            "window.__quorvelContentFilter && window.__quorvelContentFilter.applyVision(4, 1, "
            "[{\"id\":1,\"probability\":0.9,\"reason\":\"smooth\"}], null)");

  // A changed model: the filter is reconfigured but the answers are dropped.
  h.scripts.clear();
  ASSERT_TRUE(start(message(1, 2)));
  // Changed after the start, so the job still carries llava:7b and no longer matches the setting
  // when its result arrives.
  h.s.local_vision_model = "moondream:1.8b";
  workers.back()();
  h.run_tasks();
  ASSERT_EQ(h.scripts.size(), 1u);
  EXPECT_NE(h.scripts[0].second.find("configure("), std::string::npos);

  // A navigation in between: nothing at all.
  h.scripts.clear();
  h.s.local_vision_model = "llava:7b";
  ASSERT_TRUE(start(message(1, 3)));
  h.tabs[kImageTab].facts.nav = 5;
  workers.back()();
  h.run_tasks();
  EXPECT_TRUE(h.scripts.empty());
  // The result for nav 4 is discarded before it touches the state, so the run still counts as
  // open. The next step relies on that.
  EXPECT_TRUE(state().running);

  // An error reaches the page cut to 300 characters, and the chrome for the shown tab.
  h.scripts.clear();
  // With nav back at 4 and epoch 3 still current, the direct call below is accepted as that run's
  // result.
  h.tabs[kImageTab].facts.nav = 4;
  finish_image_check(h, kImageTab, 4, 3, "llava:7b", std::unexpected(std::string(400, 'e')));
  ASSERT_EQ(h.scripts.size(), 2u);
  EXPECT_NE(h.scripts[1].second.find(", [], \"" + std::string(300, 'e') + "\")"), std::string::npos);
  ASSERT_EQ(h.chrome.size(), 1u);
  EXPECT_EQ(h.chrome[0], (json{{"type", "local.vision"}, {"tab", kImageTab}, {"error", std::string(300, 'e')}}));
}

TEST_F(ImageChecks, WorkerHoldsTheTabsTokenUntilItPosts) {
  ASSERT_TRUE(start(message(1, 1)));
  tab_registry_cancel(kImageTab);  // the tab navigated: the worker sees its token raised
  // Empty until the vision function is called, which tells "never called" apart from "called with
  // the flag down".
  std::optional<bool> seen;
  // Built by hand with a token from a neighbouring id, so raising it does not involve the
  // fixture's own tab.
  ImageCheckJob job{h.task_poster(), "llava:7b", {{1, "x"}}, tab_registry_acquire(kImageTab + 1), kImageTab, 4, 9};
  job.token->cancelled = true;
  image_check_worker(std::move(job), [&](const std::string&, const auto&, const std::atomic<bool>& stale) {
    seen = stale.load();
    return VisionOutcome(std::unexpected(std::string(localai::kVisionStale)));
  });
  // The worker calls the vision function even when its token is already raised, and passes the
  // flag on. Stopping early is up to that function.
  EXPECT_EQ(seen, true);
  h.run_tasks();
  EXPECT_TRUE(h.scripts.empty());  // epoch 9 is not the page's
  // TearDown covers kImageTab only, so this extra id is cancelled here.
  tab_registry_cancel(kImageTab + 1);
}

TEST(ContentFilterConfig, EnabledAndVisionRules) {
  FakePresentationHost h;
  h.add_tab(1, kUrl, 8);
  h.s.local_vision_model = "llava:7b";
  // Builds the configuration anew on each call, so later changes to h show up in it.
  auto config = [&] { return content_filter_config_json(*content_filter_config(h, 1)); };
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(config().dump(),
            R"({"enabled":true,"media":true,"content":true,"level":"likely","threshold":0.85,"nav":8,"vision":true,"vision_model":"llava:7b"})");
  struct Case {
    const char* name;
    std::function<void(FakePresentationHost&)> change;
    bool enabled;
    bool vision;
  };
  // The first seven rows switch the whole filter off, and vision with it. The remaining five lose
  // only vision, so the page is still filtered without image checks.
  const std::vector<Case> cases = {
      {"block_ai off", [](auto& h) { h.s.block_ai = false; }, false, false},
      {"navigation error", [](auto& h) { h.tabs[1].facts.navigation_error = "x"; }, false, false},
      {"exempt", [](auto& h) { h.exempt.insert(kUrl); }, false, false},
      {"always_show", [](auto& h) { h.rules.always_show.insert("pics.example"); }, false, false},
      {"no_score", [](auto& h) { h.rules.no_score.insert("pics.example"); }, false, false},
      {"not AI-built", [](auto& h) { h.corrections["pics.example"].ai_built = false; }, false, false},
      {"password page", [](auto& h) { h.tabs[1].facts.has_report = h.tabs[1].facts.sign_in = true; }, false, false},
      {"private", [](auto& h) { h.tabs[1].facts.is_private = true; }, true, false},
      {"media off", [](auto& h) { h.s.block_ai_media = false; }, true, false},
      {"evidence", [](auto& h) { h.s.ai_filter_level = AiFilterLevel::Evidence; }, true, false},
      {"cloud tag", [](auto& h) { h.s.local_vision_model = "x:cloud"; }, true, false},
      {"signed-in page", [](auto& h) { h.tabs[1].facts.url = "https://mail.google.com/mail/u/0/"; }, true, false},
  };
  for (const auto& c : cases) {
    // A fresh host for each row keeps changes from piling up and leaves h as it was for the checks
    // after the loop.
    FakePresentationHost fresh;
    fresh.add_tab(1, kUrl, 8);
    fresh.s.local_vision_model = "llava:7b";
    c.change(fresh);
    auto got = content_filter_config(fresh, 1);
    EXPECT_EQ(got->enabled, c.enabled) << c.name;
    EXPECT_EQ(got->vision, c.vision) << c.name;
  }
  h.s.ai_filter_level = AiFilterLevel::Evidence;
  EXPECT_EQ(config()["threshold"], 0.95);
  h.s.ai_filter_level = AiFilterLevel::Possible;
  EXPECT_EQ(config()["threshold"], 0.6);

  // Only http(s) pages with a view that are not sign-in pages get the configuration.
  configure_content_filter(h, 1);
  EXPECT_EQ(h.scripts.size(), 1u);
  h.tabs[1].facts.url = "https://accounts.google.com/signin";
  configure_content_filter(h, 1);
  h.tabs[1].facts.url = "about:blank";
  configure_content_filter(h, 1);
  // The good address is restored, so the missing view is the only reason left to skip the page.
  h.tabs[1].facts.url = kUrl;
  h.tabs[1].facts.has_web_view = false;
  configure_content_filter(h, 1);
  // Still the one script from the first call: the sign-in page, about:blank and the tab without a
  // view added none.
  EXPECT_EQ(h.scripts.size(), 1u);
}

}  // namespace
}  // namespace quorvel::verdict
