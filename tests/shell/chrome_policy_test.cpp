// The chrome view's navigation filter and message check, and when the browser finds its chrome stalled, without a
// web view.
#include <gtest/gtest.h>

#include "shell/core/chrome_view.h"
#include "shell/core/chrome_watchdog.h"
#include "shell/core/event_loop.h"

namespace quorvel::shell {
namespace {

TEST(ChromePolicy, NavigationFilterAdmitsOnlyThePageNowLoaded) {
  ChromePolicy policy;
  policy.set_html("<p>first</p>");
  std::string first = chrome_data_url("<p>first</p>");
  EXPECT_EQ(first, "data:text/html;charset=utf-8;base64,PHA+Zmlyc3Q8L3A+");
  for (std::string_view ok : {"about:blank", "about:srcdoc"}) EXPECT_TRUE(chrome_navigation_filter(policy, ok)) << ok;
  EXPECT_TRUE(chrome_navigation_filter(policy, first));
  for (std::string_view no : {"https://example.com/", "about:blank#x", "ABOUT:BLANK", "data:text/html,<p>first</p>",
                              "data:text/html;charset=utf-8;base64,PHA+Zmlyc3Q8L3A/"})
    EXPECT_FALSE(chrome_navigation_filter(policy, no)) << no;
  policy.set_html("<p>second</p>");
  EXPECT_FALSE(chrome_navigation_filter(policy, first)) << "after a reload the old address is refused";
  EXPECT_TRUE(chrome_navigation_filter(policy, chrome_data_url("<p>second</p>")));
}

TEST(ChromePolicy, APagePreparedAheadAdmitsWhatTheSamePageSetOnTheMainThreadAdmits) {
  PreparedChromePage page = prepare_chrome_page(false, "en");
  ASSERT_NE(page.html.find("<html"), std::string::npos);
  ChromePolicy set, restored;
  set.set_html(page.html);
  restored.restore(page.mark);
  EXPECT_EQ(restored.mark().length, set.mark().length);
  EXPECT_EQ(restored.mark().hash, set.mark().hash);
  std::string url = chrome_data_url(page.html);
  EXPECT_TRUE(chrome_navigation_filter(restored, url));
  url.back() = url.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(chrome_navigation_filter(restored, url));
}

TEST(ChromePolicy, MessagesOnlyFromTheChromeDocumentAndUpToTheLimit) {
  BrowserContext ctx;
  std::vector<std::string> bodies;
  {
    EventLoop loop(ctx);
    auto proxy = loop.proxy(0);
    struct Case {
      std::string uri;
      bool main_frame;
      std::size_t size;
      bool arrives;
    } cases[] = {
        {"about:blank", true, 1'000'000, true},
        {"about:blank", true, 1'000'001, false},
        {"about:blank", false, 10, false},  // a sandboxed srcdoc frame also reports about:blank
        {"about:srcdoc", false, 10, false},
        {"https://example.com/", true, 10, false},
    };
    ctx.observe_command = [&](std::string_view body) { bodies.emplace_back(body); };
    for (const auto& c : cases) chrome_ipc_handler(proxy, false, webview::IpcRequest{.uri = c.uri, .main_frame = c.main_frame, .body = std::string(c.size, 'x')});
    testing::internal::CaptureStderr();
    loop.dispatch_pending(std::chrono::steady_clock::now());
    testing::internal::GetCapturedStderr();
  }
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].size(), 1'000'000u);
}


// When the browser asks its chrome for a sign of life and when it gives the chrome its page again.
using Step = ChromeLiveness::Step;
using namespace std::chrono_literals;

TEST(ChromeLiveness, AsksOnceAtATimeAndRestoresAChromeSilentForTheWholeStall) {
  auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  ChromeLiveness l(t0);
  EXPECT_EQ(l.tick(t0), Step::Probe);
  EXPECT_EQ(l.tick(t0 + 1s), Step::Wait) << "one question out at a time";
  l.answered(true, t0 + 1s);
  EXPECT_EQ(l.tick(t0 + 2s), Step::Probe);
  // Answers that say the page is not set up (a reload in progress) do not count as life.
  l.answered(false, t0 + 3s);
  EXPECT_EQ(l.tick(t0 + 4s), Step::Probe);
  // No answer: restored exactly when the stall has passed since the last sign of life, not before.
  EXPECT_EQ(l.tick(t0 + 1s + kChromeStall - 1ms), Step::Wait);
  EXPECT_EQ(l.tick(t0 + 1s + kChromeStall), Step::Restore);
  // Once restored, the stall is counted again from then; an answer to the old question is void.
  uint64_t old = l.probe();
  l.restored(t0 + 1s + kChromeStall);
  EXPECT_NE(l.probe(), old);
  EXPECT_EQ(l.tick(t0 + 2s + kChromeStall), Step::Probe);
  EXPECT_EQ(l.tick(t0 + 1s + 2 * kChromeStall - 1ms), Step::Wait);
  l.answered(true, t0 + 1s + 2 * kChromeStall - 1ms);
  l.gave_work();  // the new page is given its state
  EXPECT_EQ(l.tick(t0 + 1s + 2 * kChromeStall), Step::Probe) << "a chrome that answered is not restored";
}

// A chrome off screen (its window hidden or minimised) draws no frames, so it is not asked, and the time
// spent there is never counted as a stall; once back on screen it is asked and judged again.
TEST(ChromeLiveness, AChromeOffScreenIsNeitherAskedNorRestored) {
  auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  ChromeLiveness l(t0);
  EXPECT_EQ(l.tick(t0, false), Step::Wait);
  EXPECT_EQ(l.tick(t0 + 5 * kChromeStall, false), Step::Wait);
  EXPECT_EQ(l.tick(t0 + 5 * kChromeStall + 1s), Step::Probe);
  EXPECT_EQ(l.tick(t0 + 6 * kChromeStall - 1ms), Step::Wait);
  EXPECT_EQ(l.tick(t0 + 6 * kChromeStall), Step::Restore) << "silent for the whole stall on screen";
}

// A window nobody uses: its chrome is asked every kChromeRestProbe once it answered while the browser gives
// it work and every kChromeQuietProbe while it gives it none, each question still gets the whole stall but a
// tick for its answer, a chrome that said it is not set up is asked every tick, and a person's input brings
// the questions back to every tick at once.
TEST(ChromeLiveness, AtRestAChromeThatAnsweredIsAskedSeldomAndStillRestoredWhenSilent) {
  auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  ChromeLiveness l(t0);
  const auto rest = t0 + kChromeStall;  // the first moment at rest
  for (auto t = t0; t < rest; t += 1s) {
    ASSERT_EQ(l.tick(t), Step::Probe) << "in use, asked every tick";
    l.answered(true, t);
  }
  // The last question went out a tick before the rest began.
  const auto last = rest - 1s;
  l.gave_work();
  EXPECT_EQ(l.tick(rest), Step::Wait);
  EXPECT_EQ(l.tick(last + kChromeRestProbe - 1ms), Step::Wait);
  EXPECT_FALSE(l.at_rest(rest - 1ms));
  EXPECT_TRUE(l.at_rest(rest)) << "a question at rest asks for no frame";
  EXPECT_EQ(l.tick(last + kChromeRestProbe), Step::Probe) << "at rest, asked again after the rest interval";
  l.answered(true, last + kChromeRestProbe);
  // Silence at rest: the skipped ticks are not held against the chrome, so an unanswered question is
  // restored the whole stall after the last tick before it.
  const auto asked = last + 2 * kChromeRestProbe;
  l.gave_work();
  EXPECT_EQ(l.tick(asked - 1s), Step::Wait);
  EXPECT_EQ(l.tick(asked), Step::Probe);
  EXPECT_EQ(l.tick(asked - 1s + kChromeStall - 1ms), Step::Wait);
  EXPECT_EQ(l.tick(asked - 1s + kChromeStall), Step::Restore);
  l.restored(asked - 1s + kChromeStall);

  // A chrome that answers it is not set up is asked at every tick, at rest too.
  ChromeLiveness m(t0);
  for (auto t = t0; t < rest; t += 1s) {
    ASSERT_EQ(m.tick(t), Step::Probe);
    m.answered(true, t);
  }
  m.gave_work();
  const auto a = last + kChromeRestProbe;
  EXPECT_EQ(m.tick(a), Step::Probe);
  m.answered(false, a);
  EXPECT_EQ(m.tick(a + 1s), Step::Probe);
  m.answered(true, a + 1s);
  EXPECT_EQ(m.tick(a + 2s), Step::Wait);
  m.person_input(a + 2s);
  EXPECT_EQ(m.tick(a + 2s), Step::Probe) << "a person's input: asked at once";
  EXPECT_FALSE(m.at_rest(a + 2s)) << "and for a frame";
  m.answered(true, a + 2s);
  EXPECT_EQ(m.tick(a + 3s), Step::Probe);
  m.answered(true, a + 3s);
  EXPECT_EQ(m.tick(a + 2s + kChromeStall - 1ms), Step::Probe) << "in use until the stall has passed since the input";
  m.answered(true, a + 2s + kChromeStall - 1ms);
  EXPECT_EQ(m.tick(a + 2s + kChromeStall), Step::Wait) << "at rest again";

  // Given no work at rest, the chrome is asked every kChromeQuietProbe, and still restored when silent;
  // work given in between brings the next question to kChromeRestProbe after the last one.
  ChromeLiveness q(t0);
  for (auto t = t0; t < rest; t += 1s) {
    ASSERT_EQ(q.tick(t), Step::Probe);
    q.answered(true, t);
  }
  for (auto t = rest; t < last + kChromeQuietProbe; t += 1s) ASSERT_EQ(q.tick(t), Step::Wait) << "nothing given, not asked";
  const auto quiet = last + kChromeQuietProbe;
  EXPECT_EQ(q.tick(quiet), Step::Probe);
  q.answered(true, quiet);
  q.gave_work();
  for (auto t = quiet + 1s; t < quiet + kChromeRestProbe; t += 1s) ASSERT_EQ(q.tick(t), Step::Wait);
  EXPECT_EQ(q.tick(quiet + kChromeRestProbe - 1ms), Step::Wait);
  EXPECT_EQ(q.tick(quiet + kChromeRestProbe), Step::Probe) << "work given: asked after the rest interval";
  q.answered(true, quiet + kChromeRestProbe);
  const auto silent = quiet + kChromeRestProbe + kChromeQuietProbe;
  for (auto t = quiet + kChromeRestProbe + 1s; t < silent; t += 1s)
    ASSERT_EQ(q.tick(t), Step::Wait) << "the question took the work given before it";
  EXPECT_EQ(q.tick(silent), Step::Probe);
  EXPECT_EQ(q.tick(silent - 1s + kChromeStall - 1ms), Step::Wait);
  EXPECT_EQ(q.tick(silent - 1s + kChromeStall), Step::Restore);
}

// The probe's reply: life only from an object that says so, the address field's point only when it is a
// pair of finite numbers inside the chrome.
TEST(ChromeSign, ReadsLifeAndTheAddressFieldsPointOnlyFromAWellFormedReply) {
  struct Case {
    const char* reply;
    bool alive;
    std::optional<std::pair<double, double>> at;
  } cases[] = {
      {R"({"alive":true,"address":[400.5,72]})", true, std::pair{400.5, 72.0}},
      {R"({"alive":true,"address":null})", true, std::nullopt},
      {R"({"alive":true})", true, std::nullopt},
      {R"({"alive":false,"address":[1,2]})", false, std::pair{1.0, 2.0}},
      {R"({"alive":"yes"})", false, std::nullopt},
      {R"({"alive":true,"address":[-1,5]})", true, std::nullopt},
      {R"({"alive":true,"address":[1e999,5]})", false, std::nullopt},
      {R"({"alive":true,"address":[1,2,3]})", true, std::nullopt},
      {R"({"alive":true,"address":["1","2"]})", true, std::nullopt},
      {R"("alive")", false, std::nullopt},
      {"", false, std::nullopt},
      {"not json", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ChromeSign sign = read_chrome_sign(c.reply);
    EXPECT_EQ(sign.alive, c.alive);
    ASSERT_EQ(sign.address.has_value(), c.at.has_value());
    if (c.at) {
      EXPECT_EQ(sign.address->x, c.at->first);
      EXPECT_EQ(sign.address->y, c.at->second);
    }
  }
}

}  // namespace
}  // namespace quorvel::shell
