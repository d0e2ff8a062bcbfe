// The knowledge tests' browser: a KnowledgeHost whose tabs, settings, filter, clipboard, page checks,
// dialogs and timers the test sets and fires, with worker posts queued on the same pumped loop as the
// database replies, over a real profile database.
#pragma once

#include <set>

#include "library/fixture.h"
#include "library/knowledge.h"
#include "store/knowledge/knowledge_pages.h"

namespace quorvel::library::test {

class FakeKnowledgeHost : public KnowledgeHost {
 public:
  explicit FakeKnowledgeHost(std::shared_ptr<PumpLoop> loop) : loop_(std::move(loop)) {}

  std::optional<TabId> active_tab_id() override { return active; }
  std::optional<PageFacts> page(TabId tab) override {
    auto it = pages.find(tab);
    if (it == pages.end()) return std::nullopt;
    return it->second;
  }
  bool has_devtools_port() override { return devtools; }
  std::optional<std::string> local_model() override { return model; }
  bool hides_ai_sites() override { return filtering; }
  bool is_hidden_ai_site(std::string_view url) override { return hidden.contains(std::string(url)); }
  bool copy_text(const std::string& text) override {
    copied.push_back(text);
    return clipboard_works;
  }
  bool read_page_if_no_secret_fields(TabId tab,
                                     std::move_only_function<void(std::optional<std::string>)> answer) override {
    if (!live_pages) return false;
    page_checks.emplace_back(tab, std::move(answer));
    return true;
  }
  void choose_save_file(const SaveDialog& dialog,
                        std::move_only_function<void(std::optional<std::filesystem::path>)> done) override {
    dialogs.push_back(dialog);
    dialog_answers.push_back(std::move(done));
  }
  void arm_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) override {
    timers.emplace_back(delay, std::move(fire));
  }
  LoopPoster loop_poster() override {
    return [loop = loop_, open = loop_open](std::move_only_function<void()> task) {
      if (!*open) return false;
      loop->post([task = std::move(task)](store::ContextRef) mutable { task(); });
      return true;
    };
  }

  // A public, checked page in tab `id`.
  PageFacts& public_page(TabId id, std::string url, std::string title = "An article") {
    PageFacts facts;
    facts.id = id;
    facts.url = url;
    facts.title = title;
    facts.nav = 3;
    facts.seq = 5;
    PageReport report;
    report.report_url = url;
    report.document_url = url;
    report.seq = 5;
    report.title = title;
    report.text = "Body text of the article.";
    facts.report = report;
    return pages[id] = facts;
  }

  std::optional<TabId> active = 1;
  std::map<TabId, PageFacts> pages;
  bool devtools = false;
  std::optional<std::string> model = "qwen3:4b";
  bool filtering = true;
  std::set<std::string> hidden;
  std::vector<std::string> copied;
  bool clipboard_works = true;
  bool live_pages = true;
  std::vector<std::pair<TabId, std::move_only_function<void(std::optional<std::string>)>>> page_checks;
  std::vector<SaveDialog> dialogs;
  std::vector<std::move_only_function<void(std::optional<std::filesystem::path>)>> dialog_answers;
  std::vector<std::pair<std::chrono::milliseconds, std::move_only_function<void()>>> timers;
  std::shared_ptr<bool> loop_open = std::make_shared<bool>(true);

 private:
  std::shared_ptr<PumpLoop> loop_;
};

// A profile, both hosts and the knowledge side of one instance.
struct KnowledgeWorld {
  explicit KnowledgeWorld(QuoteExplainer explain = [](const std::string&, const std::string& quote) {
    return std::expected<std::string, std::string>("About: " + quote);
  })
      : host(profile.loop) {
    library.db = &profile.db;
    knowledge = std::make_unique<Knowledge>(library, host, std::move(explain));
  }
  // Runs posted tasks until `done` holds; false when none came within the bound.
  template <typename Pred>
  bool pump_until(Pred done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    while (!done())
      if (!profile.loop->run_one(bound)) return false;
    return true;
  }
  // The messages of one type sent so far.
  std::vector<base::json> of_type(std::string_view type) {
    std::vector<base::json> out;
    for (const auto& m : library.sent)
      if (m.value("type", "") == type) out.push_back(m);
    return out;
  }
  std::string save_page(const std::string& url, const std::string& title, const std::string& note = "",
                        std::vector<std::string> tags = {}, const std::string& excerpt = "Saved excerpt.") {
    auto id = profile.query([=](store::Connection& c) {
      return store::save_knowledge_page(c, url, title, excerpt, note, "", tags);
    });
    EXPECT_TRUE(id) << (id ? "" : id.error().to_string());
    return id.value_or("");
  }
  void command(base::json cmd) { knowledge->handle_command(cmd["cmd"].get<std::string>(), cmd); }

  Profile profile;
  FakeHost library;
  FakeKnowledgeHost host;
  std::unique_ptr<Knowledge> knowledge;
};

}  // namespace quorvel::library::test
