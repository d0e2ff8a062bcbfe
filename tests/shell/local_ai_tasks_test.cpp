// The local AI tasks against a recording host with hand-made outcomes: stale and switched-model image
// verdicts, a long error cut to 300 characters, the sources of a chat reply (at most 8 tabs), the stop
// mark, and the progress and model-list messages.
#include <gtest/gtest.h>

#include <map>

#include "shell/localai/local_ai_tasks.h"

namespace quorvel::shell {
namespace {

// Each test sets up a fake host, calls one task function on it directly and then reads back what
// the host recorded. Queries are answered from fields the test fills in beforehand, while effects
// are appended to lists in call order. Nothing here is asynchronous: even a script's reply arrives
// before the call returns, so expectations can follow at once. Records pile up for the host's
// whole life, which is why cases that count effects start with a fresh host.
struct RecordingHost : LocalAiTaskHost {
  std::map<TabId, ImageCheck> tabs;
  std::map<TabId, bool> running;
  std::set<TabId> without_view;
  std::optional<std::string> vision_model = "llava:7b";
  bool stands = true;
  bool shown = true;
  std::vector<std::string> scripts, opened;
  std::vector<TabId> filters;
  std::vector<base::json> posted;

  // A tab missing from the map gives nullopt, which is how a test plays a closed tab.
  std::optional<ImageCheck> image_check(TabId t) override {
    auto it = tabs.find(t);
    return it == tabs.end() ? std::nullopt : std::optional(it->second);
  }
  // Writes false even for a tab with no entry, so a test that watches the mark must set it to true
  // first.
  void clear_image_check_running(TabId t) override { running[t] = false; }
  void configure_content_filter(TabId t) override { filters.push_back(t); }
  std::optional<std::string> local_vision_model() override { return vision_model; }
  // A script is recorded only when the tab has a view, so the list holds just the scripts that
  // were accepted.
  bool evaluate_in_tab(TabId t, const std::string& s) override {
    if (without_view.contains(t)) return false;
    scripts.push_back(s);
    return true;
  }
  // The reply runs inside the call with a fixed empty JSON list; without a view it is dropped
  // uncalled and false is returned.
  bool evaluate_in_tab_with_reply(TabId t, const std::string& s, std::move_only_function<void(std::string)> reply) override {
    if (without_view.contains(t)) return false;
    scripts.push_back(s);
    reply("[]");
    return true;
  }
  bool shown_and_active(TabId) override { return shown; }
  bool chat_reply_stands() override { return stands; }
  void open_private_link(const std::string& url) override { opened.push_back(url); }
  void post_to_chrome(const base::json& m) override { posted.push_back(m); }
};

// The tab is fixed at 5, so a test must register its check under that key. The default model
// equals the host's default, so the model comparison passes unless a test changes one of them.
VisionVerdictsRecord record(uint64_t nav, uint64_t check, base::Result<std::vector<VisionVerdict>> outcome,
                            std::string model = "llava:7b") {
  return {std::move(model), 5, nav, check, std::move(outcome)};
}

TEST(LocalAiTasks, VisionVerdictsTable) {
  // Stale: the tab navigated, or a newer check started: nothing at all happens.
  for (auto [nav, check] : {std::pair<uint64_t, uint64_t>{2, 1}, {1, 0}}) {
    RecordingHost h;
    // The tab stands at navigation 1, check 1: the pair {2, 1} differs only in the first number
    // and {1, 0} only in the second, so each comparison is tested alone.
    h.tabs[5] = {1, 1};
    h.running[5] = true;
    on_vision_verdicts(h, record(nav, check, std::vector<VisionVerdict>{{3, 0.9, "generated"}}));
    // The mark may belong to the newer check by now, so a stale record must leave it set.
    EXPECT_TRUE(h.running[5]);
    EXPECT_TRUE(h.filters.empty());
    EXPECT_TRUE(h.scripts.empty());
  }
  {
    RecordingHost h;  // the tab is gone
    on_vision_verdicts(h, record(1, 1, std::vector<VisionVerdict>{}));
    EXPECT_TRUE(h.filters.empty());
  }
  {
    // The user switched the vision model: the mark is cleared and the filter reconfigured, nothing applied.
    RecordingHost h;
    h.tabs[5] = {1, 1};
    h.running[5] = true;
    // The record still carries llava:7b, so only the model differs; both numbers match.
    h.vision_model = "moondream";
    on_vision_verdicts(h, record(1, 1, std::vector<VisionVerdict>{{3, 0.9, "generated"}}));
    EXPECT_FALSE(h.running[5]);
    EXPECT_EQ(h.filters, std::vector<TabId>{5});
    EXPECT_TRUE(h.scripts.empty());
  }
  {
    RecordingHost h;
    h.tabs[5] = {1, 1};
    // The quotes in the reason test the escaping, and 0.5 is exact in binary, so its printed text
    // is stable.
    on_vision_verdicts(h, record(1, 1, std::vector<VisionVerdict>{{3, 0.5, "flat \"light\""}}));
    ASSERT_EQ(h.scripts.size(), 1u);
    // The verdicts go into the script as JSON, so a quote in the reason cannot end the string
    // early. The closing null is the error argument.
    EXPECT_NE(h.scripts[0].find(".applyVision(1, 1, [{\"id\":3,\"probability\":0.5,\"reason\":\"flat \\\"light\\\"\"}], null)"),
              std::string::npos) << h.scripts[0];
    EXPECT_EQ(h.scripts[0].find("__quorvel"), std::string::npos) << "the per-run namespace replaces the prefix";
    EXPECT_TRUE(h.posted.empty()) << "no error, no message";
  }
}

TEST(LocalAiTasks, VisionErrorIsCutTo300Characters) {
  std::string long_error;
  for (int i = 0; i < 500; ++i) long_error += "\xC3\xA9x";  // 1,000 characters, 1,500 bytes
  for (bool shown : {true, false}) {
    RecordingHost h;
    // Two different numbers, so swapping navigation and check would make the record look stale.
    h.tabs[5] = {4, 9};
    h.shown = shown;
    on_vision_verdicts(h, record(4, 9, base::Result<std::vector<VisionVerdict>>(base::fail(long_error))));
    std::string cut = first_chars(long_error, 300);
    // 300 characters are 150 pairs of a two-byte and a one-byte character, 150 * 3 = 450 bytes; a
    // cut by bytes would give 300.
    EXPECT_EQ(cut.size(), 450u);
    ASSERT_EQ(h.scripts.size(), 1u);
    // On failure the verdict list is empty and the shortened error takes the last argument.
    EXPECT_NE(h.scripts[0].find(", [], " + base::json(cut).dump() + ")"), std::string::npos);
    if (shown) {
      ASSERT_EQ(h.posted.size(), 1u);
      EXPECT_EQ(h.posted[0], (base::json{{"type", "local.vision"}, {"tab", 5}, {"error", cut}}));
    } else {
      EXPECT_TRUE(h.posted.empty()) << "the chrome hears of it only while the user looks at the tab";
    }
  }
  RecordingHost h;  // no web view: the chrome still hears of the error
  h.tabs[5] = {4, 9};
  h.without_view.insert(5);
  on_vision_verdicts(h, record(4, 9, base::Result<std::vector<VisionVerdict>>(base::fail("boom"))));
  EXPECT_EQ(h.posted.size(), 1u);
}

TEST(LocalAiTasks, ChatReplySourcesOpenAtMostEightTabs) {
  {
    RecordingHost h;
    base::json reply = {{"type", "local.chat"}, {"text", "answer"},
                        {"sources", {{{"url", "https://a.test/"}}, {{"title", "no url"}}, "plain text", {{"url", 7}}}}};
    // Only the first source has a url that is a string; the entries with no url, plain text or a
    // number are skipped without failing the reply.
    on_local_chat_reply(h, 3, reply);
    EXPECT_EQ(h.opened, std::vector<std::string>{"https://a.test/"});
    ASSERT_EQ(h.posted.size(), 1u);
    // The posted message is the reply plus its request number, so even the sources that could not
    // be opened are passed on.
    base::json want = reply;
    want["req"] = 3;
    EXPECT_EQ(h.posted[0], want);
  }
  {
    RecordingHost h;
    base::json sources = base::json::array();
    for (int i = 0; i < 30; ++i) sources.push_back({{"url", "https://s" + std::to_string(i) + ".test/"}});
    on_local_chat_reply(h, std::nullopt, {{"type", "local.chat"}, {"sources", sources}});
    ASSERT_EQ(h.opened.size(), 8u);
    // Counting starts at s0, so the eighth and last tab opened is s7.
    EXPECT_EQ(h.opened.back(), "https://s7.test/");
    ASSERT_EQ(h.posted.size(), 1u);
    EXPECT_EQ(h.posted[0]["sources"].size(), 30u) << "the rest stay in the reply";
    EXPECT_EQ(h.posted[0]["req"], nullptr);
  }
  {
    RecordingHost h;  // stopped meanwhile
    h.stands = false;
    on_local_chat_reply(h, 9, {{"type", "local.chat"}, {"sources", {{{"url", "https://a.test/"}}}}});
    EXPECT_TRUE(h.opened.empty());
    ASSERT_EQ(h.posted.size(), 1u);
    // The error replaces the whole reply, dropping its sources, but keeps the request number so
    // the answer can still be matched.
    EXPECT_EQ(h.posted[0], (base::json{{"type", "local.chat"}, {"error", "Research stopped"}, {"req", 9}}));
  }
}

TEST(LocalAiTasks, SearchResultsProgressAndModels) {
  RecordingHost h;
  std::vector<std::string> replies;
  extract_search_results(h, 5, "window.__quorvelX && 1", [&](std::string r) { replies.push_back(r); });
  EXPECT_EQ(replies, std::vector<std::string>{"[]"});
  h.without_view.insert(6);
  bool called = false;
  extract_search_results(h, 6, "1", [&](std::string) { called = true; });
  EXPECT_FALSE(called) << "a tab without a view drops the reply unanswered";

  post_model_download_progress(h, 1234);
  post_local_models(h, "http://127.0.0.1:11434", 4);
  ASSERT_EQ(h.posted.size(), 2u);
  // The call passes only the 1234 done so far; the total is supplied by the function.
  EXPECT_EQ(h.posted[0], (base::json{{"type", "local.qwen"}, {"state", "downloading"}, {"complete", 1234}, {"total", 563036064}}));
  EXPECT_EQ(h.posted[1], (base::json{{"type", "local.models"}, {"models", {"quorvel-qwen:0.8b"}},
                                     {"url", "http://127.0.0.1:11434"}, {"embedded_supported", true}, {"req", 4}}));
}

}  // namespace
}  // namespace quorvel::shell
