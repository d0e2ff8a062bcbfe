// Typing on a busy machine: the browser, its display and four spinning threads share two cores, and a
// person presses Ctrl+T, types an address and presses Enter, and does it again as soon as the page is
// asked for, while it still loads and is being checked (the server answers only once every address was
// typed). Every address reaches the server exactly as typed, each in a tab of its own, and the last page
// is drawn.
#include <condition_variable>
#include <mutex>

#include "shell/walks/walk_support.h"
#include "test_support/cpu_hog.h"

namespace quorvel::shell::test {
namespace {

constexpr int kAddresses = 6;

std::array<int, 3> form_colour(int i) { return {40 + 30 * i, 150 - 15 * i, 90 + 20 * i}; }
std::string form_target(int i) { return "/my/form" + std::to_string(i) + ".html?try=" + std::to_string(i); }

class TypingUnderLoad : public Walk {
 protected:
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.path.starts_with("/my/")) out.push_back(r.target);
    return out;
  }
  bool requested(const std::string& target) {
    for (const auto& t : targets())
      if (t == target) return true;
    return false;
  }
  std::string all_targets() {
    std::string s;
    for (const auto& t : targets()) s += t + " ";
    return s;
  }
  int rail_tabs() {
    auto n = b->eval_json("JSON.stringify(document.querySelectorAll('#sbTabs .tab-item').length)");
    return n.is_number() ? n.get<int>() : -1;
  }
};

// The answers to the typed addresses wait until `release`.
struct HeldAnswers {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, kPatience, [&] { return released; });
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

TEST_F(TypingUnderLoad, EveryAddressTypedAfterCtrlTReachesItsTabAsTyped) {
  auto held = std::make_shared<HeldAnswers>();
  for (int i = 0; i < kAddresses; ++i)
    server.route("/my/form" + std::to_string(i) + ".html", [i, held](const qt::HttpRequest&) {
      if (i > 0) held->wait();
      return qt::HttpResponse::text(200, colour_page("Form " + std::to_string(i), form_colour(i)), "text/html");
    });
  qt::CpuHog hog(2, 4);
  if (!hog.pinned()) GTEST_SKIP() << "this process may not choose its cores (sched_setaffinity)";
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  // A page first, so that the first Ctrl+T is pressed in a page as the others are.
  go(server.url(form_target(0)));
  ASSERT_TRUE(shows(page_shows("first", form_colour(0)), form_colour(0)));
  server.clear_requests();

  for (int i = 1; i < kAddresses; ++i) {
    key("ctrl+t");
    type(server.url(form_target(i)));
    key("Return");
    const bool asked = eventually([&] { return requested(form_target(i)); });
    if (!asked) held->release();
    ASSERT_TRUE(asked) << "address " << i << " was not asked for as typed; the server saw: " << all_targets()
                       << "; the chrome has "
                       << b->eval("JSON.stringify([document.hasFocus(), document.activeElement && (document.activeElement.id ||"
                                  " document.activeElement.tagName), document.getElementById('address').value])");
  }
  held->release();
  // Nothing garbled was asked for on the way.
  for (const auto& t : targets()) {
    bool typed = false;
    for (int i = 1; i < kAddresses; ++i) typed = typed || t == form_target(i);
    EXPECT_TRUE(typed) << "asked for " << t;
  }
  EXPECT_TRUE(eventually([&] { return rail_tabs() == kAddresses; })) << "one tab per Ctrl+T: " << rail_tabs();
  const auto last = form_colour(kAddresses - 1);
  EXPECT_TRUE(shows(page_shows("last", last), last)) << "the last address's page is drawn";
}

}  // namespace
}  // namespace quorvel::shell::test
