// The settings panel fills its sections in as their answers come (here the list of local models, which the
// test's model server gives only when the test says so). A person who has scrolled to a control and put
// the pointer on it sees it stay there while a section above it fills in, and the click lands on it.
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

// A model server whose model list comes only once released.
class HeldModelList {
 public:
  explicit HeldModelList(qt::HttpServer& server) {
    server.route("/api/tags", [this](const qt::HttpRequest&) {
      std::unique_lock lock(mu_);
      ++asked_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
      return qt::HttpResponse::json(R"({"models":[{"name":"llama3.2:3b"}]})");
    });
  }
  ~HeldModelList() { release(); }
  bool asked() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return asked_ > 0; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int asked_ = 0;
  bool released_ = false;
};

class SettingsFill : public Walk {};

TEST_F(SettingsFill, AControlUnderThePointerKeepsItsPlaceWhileASectionAboveFillsInAndTakesTheClick) {
  HeldModelList models(server);
  start(true, {{"QUORVEL_LOCAL_MODEL_URL", server.url("")}});
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  const std::string history = "document.querySelector('#panel-settings input[data-key=\"history_enabled\"]')";
  const std::string status = "document.getElementById('localModelsStatus')";
  click("document.getElementById('settings')");
  ASSERT_TRUE(eventually_drawn(status, [](const std::string& t) { return t == "Looking for models\u2026"; }))
      << drawn_text(status);
  ASSERT_TRUE(models.asked());

  // The wheel over the panel brings the history switch (below the model section) into view.
  auto panel = input->wait_centre(*b, "document.getElementById('sidebar')");
  ASSERT_TRUE(panel);
  ASSERT_TRUE(input->run({"mousemove", "--sync", std::to_string(panel->first), std::to_string(panel->second)}));
  const std::string visible = "(() => { const e = " + history + "; const r = e.getBoundingClientRect();"
                              " const s = document.getElementById('sidebar').getBoundingClientRect();"
                              " return r.top > s.top + 80 && r.bottom < s.bottom - 80; })()";
  for (int i = 0; i < 200 && b->eval(visible) != "true"; ++i) ASSERT_TRUE(input->run({"click", "5"}));
  ASSERT_EQ(b->eval(visible), "true") << "the wheel brought the switch into view";
  // The scroll has come to rest: two reads a moment apart agree.
  std::string place;
  ASSERT_TRUE(eventually([&] {
    std::string now = b->eval("JSON.stringify(" + history + ".getBoundingClientRect().top)");
    bool still = now == place;
    place = now;
    return still;
  }));

  // The pointer on the switch; then the model list comes and its section grows by the server's address.
  auto at = input->centre(*b, history);
  ASSERT_TRUE(at);
  ASSERT_TRUE(input->run({"mousemove", "--sync", std::to_string(at->first), std::to_string(at->second)}));
  auto top = [&] { return b->eval_json(history + ".getBoundingClientRect().top"); };
  const base::json before = top();
  ASSERT_TRUE(before.is_number());
  const std::string server_line_before = drawn_text("document.getElementById('localModelsServer')");
  models.release();
  ASSERT_TRUE(eventually_drawn(status, [](const std::string& t) { return t == "One model found."; })) << drawn_text(status);
  EXPECT_TRUE(server_line_before.empty());
  EXPECT_FALSE(drawn_text("document.getElementById('localModelsServer')").empty()) << "the section grew by a line";
  const base::json after = top();
  ASSERT_TRUE(after.is_number());
  EXPECT_LT(std::abs(after.get<double>() - before.get<double>()), 1.0)
      << "the switch under the pointer kept its place: " << before << " then " << after;

  // The click goes to the switch it was aimed at.
  std::size_t mark = b->messages().size();
  ASSERT_TRUE(input->run({"click", "1"}));
  EXPECT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "settings") && m.contains("settings") && m["settings"].value("history_enabled", true) == false;
  })) << "the click turned history off";
  EXPECT_EQ(b->eval(history + ".checked"), "false");
  EXPECT_EQ(b->eval("document.activeElement === " + history), "true") << b->eval("document.activeElement.outerHTML");
}

}  // namespace
}  // namespace quorvel::shell::test
