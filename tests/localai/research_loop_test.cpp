/*
 * Drives the web research loop with a scripted model, scripted browser tabs and canned pages, so a
 * run needs no network. The loop hands the model a JSON state, reads back one strict JSON action,
 * carries it out and puts the outcome in the next state's observation. The tests therefore judge a
 * step mostly by the observation that the following model call receives. The first tests cover the
 * pieces alone (action reader, state text, search address and reply), the middle ones whole runs
 * with their limits, and the last one the chat message built from an outcome.
 */
#include "localai/research_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "app/net_policy.h"
#include "localai/fake_host.h"
#include "localai/local_chat.h"
#include "localai/research_tabs.h"

namespace quorvel::localai {
namespace {

using base::json;

TEST(ResearchAction, StrictReader) {
  struct Case {
    const char* text;
    int kind;  // 0 search, 1 open, 2 answer, -1 refused
  };
  const Case cases[] = {
      {R"({"tool":"search","query":"rust"})", 0},
      {"{\"tool\":\"open\",\"index\":0} \t\r\n", 1},
      {R"({"tool":"open","index":18446744073709551615})", 1},
      {R"({"tool":"answer","text":"It is."})", 2},
      {R"({"tool":"search","query":"a"} {})", -1},  // a second value
      {R"({"tool":"search","query":"a"} x)", -1},
      {R"({"query":"a"})", -1},                      // no tool
      {R"({"tool":"browse","query":"a"})", -1},
      {R"({"tool":1,"query":"a"})", -1},
      {R"({"tool":"search"})", -1},                  // own key missing
      {R"({"tool":"search","query":"a","extra":1})", -1},
      {R"({"tool":"search","text":"a"})", -1},       // another variant's key
      {R"({"tool":"search","query":5})", -1},
      {R"({"tool":"open","index":-1})", -1},
      {R"({"tool":"open","index":1.0})", -1},
      {R"({"tool":"open","index":1e0})", -1},
      {R"({"tool":"open","index":"1"})", -1},
      {R"({"tool":"answer","text":"a","tool":"answer"})", -1},  // a repeated key
      {R"(["search"])", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    auto a = read_research_action(c.text);
    if (c.kind < 0) {
      EXPECT_FALSE(a) << c.text;
      // A refusal has to carry a message, because the loop ends the run with that text when an
      // action cannot be read.
      EXPECT_TRUE(!a && !a.error().empty()) << c.text;
    } else {
      ASSERT_TRUE(a) << c.text << ": " << a.error();
      // The kind numbers are the positions of the alternatives in the action variant, so
      // reordering that variant breaks this table even if parsing still works.
      EXPECT_EQ(static_cast<int>(a->index()), c.kind) << c.text;
    }
  }
  EXPECT_EQ(std::get<OpenAction>(*read_research_action(R"({"tool":"open","index":3})")).index, 3u);
}

TEST(ResearchState, KeysInOrderAndCut) {
  ResearchState s;
  s.observation = "obs";
  s.question = "q?";
  s.step = 1;
  s.pages.push_back({"t", "https://a.org/", std::string(1200, 'x')});
  s.results.push_back({std::string(100, 'T'), "https://b.org/" + std::string(200, 'p'), ""});
  // The comparison is on the exact text, so key order counts: the keys are alphabetical at both
  // levels. With step 1 the state shows 3 remaining actions, and with step 0 below it shows 4. The
  // page title is not part of the text.
  std::string expected = R"({"observation":"obs","question":"q?","read_pages":[{"text":")" + std::string(1100, 'x') +
                         R"(","url":"https://a.org/"}],"remaining_actions":3,"results":[{"index":0,"title":")" +
                         std::string(80, 'T') + R"(","url":")" + ("https://b.org/" + std::string(106, 'p')) + R"("}]})";
  EXPECT_EQ(research_state_text(s), expected);
  ResearchState empty;
  empty.observation = "No searches or pages read yet.";
  EXPECT_EQ(research_state_text(empty),
            R"({"observation":"No searches or pages read yet.","question":"","read_pages":[],"remaining_actions":4,"results":[]})");
}

TEST(ResearchSearch, AddressAndReplyDecoding) {
  SearchEngine engine;
  EXPECT_EQ(search_address(engine, "rust borrow checker & you"), "https://duckduckgo.com/?q=rust+borrow+checker+%26+you");
  // Encoding works on UTF-8 bytes, so é becomes two escapes. A literal plus must be escaped, since
  // a bare one already stands for a space.
  EXPECT_EQ(search_address(engine, "100% é+"), "https://duckduckgo.com/?q=100%25+%C3%A9%2B");
  EXPECT_NE(search_results_script(engine).find(R"(["duckduckgo.com","html.duckduckgo.com"])"), std::string::npos);

  // Eight links, the first three sign-in or private: the next five are the results.
  json list = json::array({{{"url", "https://accounts.google.com/x"}, {"title", "a"}},
                           {{"url", "https://example.org/login"}, {"title", "b"}},
                           {{"url", "https://192.168.1.1/"}, {"title", "c"}}});
  for (int i = 0; i < 5; ++i) list.push_back({{"url", "https://r" + std::to_string(i) + ".org/"}, {"title", "R"}});
  // The inner dump turns the list into text and the outer one quotes that text as a JSON string,
  // so the parser has to decode twice to reach the list.
  std::string as_literal = json(list.dump()).dump();  // how a string result arrives
  auto results = parse_search_reply(as_literal);
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 5u);
  // The three filtered links come first in the list, so finding r0 here shows that they were
  // dropped before the five results were taken and used up none of the places.
  EXPECT_EQ((*results)[0].url, "https://r0.org/");
  // The list itself also reads; a title that is not text becomes the address, cut to 150 characters.
  auto plain = parse_search_reply(R"([{"url":"https://x.org/a","title":3},{"url":"https://y.org/","title":")" +
                                  std::string(200, 'z') + "\"}]");
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0].title, "https://x.org/a");
  EXPECT_EQ((*plain)[1].title, std::string(150, 'z'));
  // A reply that decodes to something other than a list gets a different error from an empty list,
  // which tells a page that gave no list from one that gave no links.
  EXPECT_EQ(parse_search_reply("\"{}\"").error(), "Search returned no result list");
  EXPECT_EQ(parse_search_reply("[]").error(),
            "Search page has no readable results; check the search tab for a challenge");
}

// A browser with scripted search tabs: each poll answers the next reply of the queue; nullopt drops the
// reply uncalled (a view that is not ready).
struct FakeTabs : ResearchTabs {
  std::vector<std::string> opened;
  std::vector<std::string> sources;
  // evaluate_with_reply expects this same number, so a poll sent to a tab other than the one just
  // opened fails the test.
  std::optional<uint64_t> open_answer = 7;
  std::deque<std::optional<std::string>> polls;
  // Left unset, it makes the polls after the queue go unanswered.
  std::optional<std::string> poll_default;  // after the queue
  int evaluations = 0;
  std::function<void()> on_poll;
  std::optional<uint64_t> open_private_tab(const std::string& address) override {
    opened.push_back(address);
    return open_answer;
  }
  bool evaluate_with_reply(uint64_t tab, const std::string&, std::function<void(std::string)> reply) override {
    EXPECT_EQ(tab, 7u);
    ++evaluations;
    // The hook runs after the count is raised, so it sees the current poll included: evaluations
    // is 3 during the third poll.
    if (on_poll) on_poll();
    // A queued nullopt replaces the default rather than falling back to it, so one poll can go
    // unanswered even when poll_default is set.
    std::optional<std::string> next = poll_default;
    if (!polls.empty()) {
      next = polls.front();
      polls.pop_front();
    }
    // The call reports success even when the reply is not used. The callback is then destroyed on
    // return, which is how a reply that will never come looks to the waiting side.
    if (next) reply(*next);
    return true;
  }
  void open_tab(const std::string& address) override { sources.push_back(address); }
  void close_tab(uint64_t) override {}
};

struct ResearchHost : FakeHost {
  FakeTabs tabs;
  ResearchTabs* research_tabs() override { return &tabs; }
};

// Builds a search reply in the doubly encoded form that a script result arrives in, with a
// distinct title for each address.
std::string results_reply(std::vector<std::string> urls) {
  json list = json::array();
  for (auto& u : urls) list.push_back({{"url", u}, {"title", "T " + u}});
  return json(list.dump()).dump();
}

// Holds the scripts for one run and the record of what the loop did. The callbacks from deps()
// capture this object by pointer, so it has to stay in place until the run has ended.
struct Harness {
  ResearchHost host;
  std::deque<std::string> actions;
  std::vector<json> states;
  std::vector<std::string> reads;
  std::map<std::string, std::expected<PageRead, std::string>> pages;
  std::vector<std::string> progress;
  std::atomic<bool> stop{false};
  std::function<void(int call)> on_action;

  ResearchDeps deps() {
    ResearchDeps d;
    d.next_action = [this](const std::string& state) -> std::expected<std::string, std::string> {
      // The state is recorded before the hook runs and before the queue is checked. The hook's
      // call number therefore starts at 1, and the state of a call that finds no action left can
      // still be inspected.
      states.push_back(json::parse(state));
      if (on_action) on_action(static_cast<int>(states.size()));
      // An exhausted script is an error that ends the run, so a test may leave out a final answer
      // when it only checks observations.
      if (actions.empty()) return std::unexpected(std::string("no more actions"));
      std::string a = actions.front();
      actions.pop_front();
      return a;
    };
    d.read_page = [this](const std::string& url, const std::string&) -> std::expected<PageRead, std::string> {
      reads.push_back(url);
      // Pages not set by a test read successfully with default text and no heading answer, so a
      // test lists just the pages that must fail or behave differently.
      auto it = pages.find(url);
      if (it != pages.end()) return it->second;
      return PageRead{{"Title", url, "Some page text that is long enough."}, std::nullopt};
    };
    // Tasks run at once on the worker: the fake main thread.
    d.post = [this](MainTask t) {
      // Running the task inside post means that a tab is opened or a reply delivered before the
      // loop starts to wait for it.
      t(host);
      return true;
    };
    d.progress = [this](const std::string& t) { progress.push_back(t); };
    d.stop = &stop;
    // Short waits keep the tests quick when a reply is withheld on purpose.
    d.timings.open_wait = std::chrono::milliseconds(200);
    d.timings.poll_wait = std::chrono::milliseconds(50);
    d.timings.poll_pause = std::chrono::milliseconds(1);
    return d;
  }
  std::expected<ResearchOutcome, std::string> run(std::string question = "What is it?") {
    auto d = deps();
    return run_web_research(question, d);
  }
  // Step 0 is the state before any action, so observation(n) is the outcome of the nth action. A
  // step that was not reached throws from at().
  std::string observation(std::size_t step) const { return states.at(step)["observation"].get<std::string>(); }
};

std::string search(std::string q) { return json{{"tool", "search"}, {"query", q}}.dump(); }
std::string open(int i) { return json{{"tool", "open"}, {"index", i}}.dump(); }
std::string answer(std::string t) { return json{{"tool", "answer"}, {"text", t}}.dump(); }

const std::string kBrowseLimit =
    "The browsing limit was reached. The sources below were read, but Qwen did not finish an answer. Try a more focused "
    "question.";
const std::string kNoPageLimit = "I could not read a public page within the browsing limit. Try a more specific question.";

TEST(ResearchLoop, EarlyAnswersCostActionsAndTheLimitAnswersWithoutPages) {
  Harness h;
  // Five answers are needed because the model is still asked when remaining_actions is 0: the five
  // states count 4, 3, 2, 1, 0. With no page read, the fifth one leads to the fixed text and the
  // answer itself is dropped.
  for (int i = 0; i < 5; ++i) h.actions.push_back(answer("Too soon"));
  auto out = h.run();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->answer, kNoPageLimit);
  EXPECT_TRUE(out->pages.empty());
  ASSERT_EQ(h.states.size(), 5u);
  EXPECT_EQ(h.observation(0), "No searches or pages read yet.");
  EXPECT_EQ(h.observation(1), "No page has been read. Search and open a result before answering.");
  EXPECT_EQ(h.states[0]["remaining_actions"], 4);
  EXPECT_EQ(h.states[4]["remaining_actions"], 0);
}

TEST(ResearchLoop, QueriesAreLimitedToTwoDistinctOnes) {
  Harness h;
  h.host.tabs.poll_default = results_reply({"https://a.org/1"});
  // The repeated "alpha" is refused without using the second place, so "beta" still runs and
  // "gamma" is the third distinct query. A fifth call finds the script empty, which is why the run
  // fails.
  h.actions = {search("alpha"), search("alpha"), search("beta"), search("gamma")};
  auto out = h.run();
  ASSERT_FALSE(out);  // the model ran out of actions in this script
  const std::string limit = "Search limit reached. Open a result or answer using the pages already read.";
  EXPECT_EQ(h.observation(1), "Search completed. Choose an index to open and read a page before answering.");
  EXPECT_EQ(h.observation(2), limit);  // the same query again, though only one search ran
  EXPECT_EQ(h.observation(3), "Search completed. Choose an index to open and read a page before answering.");
  EXPECT_EQ(h.observation(4), limit);  // a third distinct query
  EXPECT_EQ(h.host.tabs.opened, (std::vector<std::string>{"https://duckduckgo.com/?q=alpha", "https://duckduckgo.com/?q=beta"}));
  EXPECT_EQ(h.progress, (std::vector<std::string>{"Search: alpha", "Search: beta"}));
}

TEST(ResearchLoop, ATooLongQueryStillCounts) {
  Harness h;
  h.host.tabs.poll_default = results_reply({"https://a.org/1"});
  // One character over the limit of 300. The query is refused before a tab opens but still takes
  // one of the two places, so the 300-character one runs and "third" is turned away.
  std::string long_query(301, 'q');
  h.actions = {search(long_query), search(std::string(300, 'w')), search("third")};
  auto out = h.run();
  EXPECT_EQ(h.observation(1), "Search failed: Search query must be 1–300 characters. Do not pretend to have browsed.");
  EXPECT_EQ(h.observation(2), "Search completed. Choose an index to open and read a page before answering.");
  EXPECT_EQ(h.observation(3), "Search limit reached. Open a result or answer using the pages already read.");
  // Progress is reported before the length is checked, so even a refused query is announced in
  // full.
  EXPECT_EQ(h.progress.at(0), "Search: " + long_query);
  EXPECT_EQ(h.host.tabs.opened.size(), 1u);
}

TEST(ResearchLoop, AFailedReadShiftsTheResults) {
  Harness h;
  h.host.tabs.poll_default = results_reply({"https://a.org/", "https://b.org/", "https://c.org/"});
  h.pages["https://a.org/"] = std::unexpected(std::string("Page request failed: 404 Not Found"));
  // The failed read removes a.org, so the list becomes b.org at 0 and c.org at 1. That makes
  // open(2) out of range, and the second open(0) now reaches b.org.
  h.actions = {search("x"), open(0), open(2), open(0), answer("B says so.")};
  auto out = h.run();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(h.observation(2),
            "Page read failed: Page request failed: 404 Not Found. Try another result or report the limitation.");
  ASSERT_EQ(h.states[2]["results"].size(), 2u);
  EXPECT_EQ(h.states[2]["results"][0]["url"], "https://b.org/");
  EXPECT_EQ(h.states[2]["results"][1]["index"], 1);
  EXPECT_EQ(h.observation(3), "Invalid result index. Select an index from results.");
  EXPECT_EQ(h.observation(4), "READ PAGE https://b.org/ completed. Use read_pages evidence to answer.");
  EXPECT_EQ(out->answer, "B says so.");
  ASSERT_EQ(out->pages.size(), 1u);
  // The failed page stays among the steps because it was attempted, while the invalid index adds
  // nothing.
  EXPECT_EQ(out->steps, (std::vector<std::string>{"Search: x", "Open and read: https://a.org/", "Open and read: https://b.org/"}));
}

TEST(ResearchLoop, AlreadyReadIsByteForByte) {
  Harness h;
  h.host.tabs.poll_default = results_reply({"https://a.org/p", "https://a.org/p/"});
  // The second open(0) repeats the exact address and is refused without a read. The result stays
  // in the list after a successful read, so index 1 still means the address with the slash.
  h.actions = {search("x"), open(0), open(0), open(1), answer("done")};
  auto out = h.run();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(h.observation(3), "This page was already read. Answer or select another result.");
  EXPECT_EQ(h.reads, (std::vector<std::string>{"https://a.org/p", "https://a.org/p/"}));  // a trailing slash differs
  EXPECT_EQ(out->pages.size(), 2u);
}

TEST(ResearchLoop, AnswerLengthAndValidity) {
  struct Case {
    std::string text;
    std::string expected;  // empty: the research fails
  };
  // 239 and 240 sit on either side of the length at which an answer counts as cut off and gets the
  // notice. The other limit is 6,000: that length still passes with the notice added, and 6,001
  // fails the whole run. A blank answer fails too.
  std::string a239(239, 'a'), a240(240, 'a');
  const Case cases[] = {
      {a239, a239},
      {a240, a240 + "… [Answer length limit reached]"},
      {"   ", ""},
      {std::string(6000, 'b'), std::string(6000, 'b') + "… [Answer length limit reached]"},
      {std::string(6001, 'b'), ""},
  };
  for (const auto& c : cases) {
    Harness h;
    h.host.tabs.poll_default = results_reply({"https://a.org/"});
    h.actions = {search("x"), open(0), answer(c.text)};
    auto out = h.run();
    if (c.expected.empty()) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), "Qwen returned an invalid answer");
    } else {
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->answer, c.expected);
    }
  }
}

TEST(ResearchLoop, AHeadingAnswerEndsTheLoop) {
  Harness h;
  h.host.tabs.poll_default = results_reply({"https://a.org/"});
  // The second member of PageRead is a ready answer taken from the page's headings. When it is
  // set, the loop returns it at once, so the queued answer is not used.
  h.pages["https://a.org/"] = PageRead{{"Pricing", "https://a.org/", "Page headings: ..."}, "- Free\n- Pro"};
  h.actions = {search("x"), open(0), answer("never asked")};
  auto out = h.run();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->answer, "- Free\n- Pro");
  EXPECT_EQ(h.states.size(), 2u);  // the model was not asked again
}

TEST(ResearchLoop, TheActionLimitAnswersWithThePagesRead) {
  Harness h;
  h.host.tabs.poll_default = results_reply({"https://a.org/"});
  // Just one of the five actions reads a page; the repeated open, the repeated query and the bad
  // index each use up an action as well. Because a page was read, the limit gives the text that
  // points to sources instead of the one for no page.
  h.actions = {search("x"), open(0), open(0), search("x"), open(5)};
  auto out = h.run();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->answer, kBrowseLimit);
  ASSERT_EQ(out->pages.size(), 1u);
  EXPECT_EQ(out->pages[0].url, "https://a.org/");
}

TEST(ResearchLoop, LocalOnlyTurnedOnMidRun) {
  Harness h;
  h.host.tabs.poll_default = results_reply({"https://a.org/", "https://b.org/"});
  h.actions = {search("x"), open(0), search("y"), answer("x")};
  // The second call is the one that returns open(0), so the setting changes after the search has
  // finished and before the page is read. This shows that it is checked at each step and not just
  // at the start.
  h.on_action = [](int call) {
    if (call == 2) app::set_local_only(true);
  };
  auto out = h.run();
  // The setting lives outside the harness, so it has to be turned off again or later tests in the
  // same process would run under it.
  app::set_local_only(false);
  EXPECT_TRUE(h.reads.empty());
  EXPECT_EQ(h.observation(2),
            "Page read failed: Turn off Local only to allow chat web research. Try another result or report the "
            "limitation.");
  // A read blocked by the setting drops its result just as a failed request does, leaving one of
  // the two.
  EXPECT_EQ(h.states[2]["results"].size(), 1u);
  // No search tab is opened under Local only either.
  EXPECT_EQ(h.observation(3), "Search failed: Turn off Local only to allow chat web research. Do not pretend to have browsed.");
  EXPECT_EQ(h.host.tabs.opened.size(), 1u);
}

TEST(ResearchLoop, PollsRetryUntilResultsAndStopWhenCancelled) {
  {
    // Not ready (no reply), then a page without a list, then no readable link, then results.
    Harness h;
    // The third reply is a valid list whose one link is filtered out, which counts as no results
    // and is polled again. The first three polls thus give nothing and the fourth ends the search.
    h.host.tabs.polls = {std::nullopt, std::string("\"{}\""), results_reply({"https://accounts.google.com/"}),
                         results_reply({"https://a.org/"})};
    h.actions = {search("x"), open(0), answer("ok")};
    auto out = h.run();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(h.host.tabs.evaluations, 4);
  }
  {
    // Twenty polls without results fail the search.
    Harness h;
    // An empty list is retried like a page still loading, and the error of the last poll becomes
    // the reason for the failure.
    h.host.tabs.poll_default = std::string("[]");
    h.actions = {search("x")};
    auto out = h.run();
    EXPECT_EQ(h.host.tabs.evaluations, 20);
    EXPECT_EQ(h.observation(1),
              "Search failed: Search page has no readable results; check the search tab for a challenge. Do not "
              "pretend to have browsed.");
  }
  {
    Harness h;
    // The flag is set in the middle of the third poll, so a count of 3 afterwards shows that no
    // further poll was made. Stopping ends the run with an error instead of an observation, and
    // the model is not asked again.
    h.host.tabs.on_poll = [&] {
      if (h.host.tabs.evaluations == 3) h.stop = true;
    };
    h.actions = {search("x"), answer("never")};
    auto out = h.run();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Research stopped");
    EXPECT_EQ(h.host.tabs.evaluations, 3);
    EXPECT_EQ(h.states.size(), 1u);
  }
  {
    Harness h;
    h.host.tabs.open_answer = std::nullopt;
    h.actions = {search("x")};
    h.run();
    EXPECT_EQ(h.observation(1), "Search failed: Could not open search tab. Do not pretend to have browsed.");
  }
}

TEST(ResearchLoop, UnansweredOpenTimesOutAndAnActionErrorEnds) {
  Harness h;
  auto d = h.deps();
  std::vector<MainTask> kept;
  d.post = [&](MainTask t) {  // the first task is dropped unrun, the second kept and never run
    // One state is recorded when the first search posts its task, so that task is destroyed on
    // return and the loop can tell at once that it was dropped. By the second search there are two
    // states, and the stored task stays alive unrun, so only the 20 ms wait ends it.
    if (h.states.size() > 1) kept.push_back(std::move(t));
    return true;
  };
  d.timings.open_wait = std::chrono::milliseconds(20);
  // The third action lacks its query. Unlike a failed search, an action that cannot be read is not
  // reported back to the model but ends the run.
  h.actions = {search("x"), search("y"), "{\"tool\":\"search\"}"};
  auto out = run_web_research("q", d);
  EXPECT_EQ(h.observation(1),
            "Search failed: The browser dropped the request to open the search tab. Do not pretend to have browsed.");
  EXPECT_EQ(h.observation(2),
            "Search failed: The browser did not open the search tab in time. Do not pretend to have browsed.");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "The research action has no \"query\"");
}

TEST(ResearchLoop, TheTimeLimitIsCheckedBetweenSteps) {
  Harness h;
  auto d = h.deps();
  auto t0 = std::chrono::steady_clock::now();
  int calls = 0;
  // The first reading is the start time and later ones are 180 seconds on, so the limit is already
  // met at exactly 180 and the run fails without any real waiting.
  d.clock = [&] { return t0 + std::chrono::seconds(calls++ == 0 ? 0 : 180); };
  h.actions = {answer("x")};
  auto out = run_web_research("q", d);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Research reached its time limit");
}

TEST(ResearchChat, ResearchAnswersWithSourcesAndOpensThemOnDelivery) {
  ResearchHost host;
  ChatJob job{host.task_poster(), "What?", {}, "What?", 9u, true};
  ChatModel model = default_chat_model();
  // Asked before this test turns research on or installs a research function, the job yields an
  // error message and not an answer.
  EXPECT_EQ(local_chat_message(job, model, "/x")["error"], "Chat web research is not available yet.");
  job.research = true;
  model.research = [](const ChatJob& j, const std::string&) -> std::expected<ResearchOutcome, std::string> {
    EXPECT_EQ(j.question, "What?");
    return ResearchOutcome{"It is.", {{"A", "https://a.org/", "text a"}}, {"Search: what", "Open and read: https://a.org/"}};
  };
  json m = local_chat_message(job, model, "/x");
  // The text of each page read becomes the excerpt of a source, and the steps are passed on in
  // order.
  EXPECT_EQ(m, (json{{"type", "local.chat"},
                     {"answer", "It is."},
                     {"sources", {{{"title", "A"}, {"url", "https://a.org/"}, {"excerpt", "text a"}}}},
                     {"steps", {"Search: what", "Open and read: https://a.org/"}}}));
  // Building the message opens nothing; the source tabs are opened on delivery, where the request
  // number is also added to what is sent.
  deliver_local_chat(host, m, 9u);
  EXPECT_EQ(host.tabs.sources, std::vector<std::string>{"https://a.org/"});
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0]["req"], 9);
  model.research = [](const ChatJob&, const std::string&) -> std::expected<ResearchOutcome, std::string> {
    // An outcome with an empty answer is turned into an error here even though the research itself
    // reported success.
    return ResearchOutcome{"", {}, {"Search: what"}};
  };
  EXPECT_EQ(local_chat_message(job, model, "/x")["error"], "Qwen returned an empty answer. Try again.");
  model.research = [](const ChatJob&, const std::string&) -> std::expected<ResearchOutcome, std::string> {
    // An error from the research reaches the message word for word.
    return std::unexpected(std::string("Research stopped"));
  };
  EXPECT_EQ(local_chat_message(job, model, "/x")["error"], "Research stopped");
}

}  // namespace
}  // namespace quorvel::localai
