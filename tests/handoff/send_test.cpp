// Sending tabs over a fake tab model: the checks of "continuity.send" in order, the per-tab rules and the
// page script's answers, the deadline and a change of instance; then sealing and the send queue with a
// relay on 127.0.0.1 that confirms or refuses.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

#include "continuity/validate.h"
#include "handoff/commands.h"
#include "handoff/send.h"
#include "handoff/send_queue.h"
#include "handoff/status.h"
#include "handoff/support/paired.h"

namespace quorvel::handoff {
namespace {

using base::json;
using test::kNow;

// A tab model held in memory. It answers a page check inside the call that asks for it, so a whole
// check ends within handle_send_command unless a tab is listed in silent. Timers are stored and
// never fire by themselves; a test calls them.
struct FakeTabs : HandoffTabs {
  // Equal by default. With the table empty, instance 0 has no InstanceInfo, and the first test
  // then expects the name "Personal".
  uint64_t current = 0, visible = 0;
  std::map<uint64_t, InstanceInfo> table;
  std::optional<TabId> active;
  // Kept apart from tabs on purpose: a tab erased from tabs is still listed here, which is how a
  // test closes a tab while its check is running.
  std::vector<TabId> order;
  std::map<TabId, SendableTab> tabs;
  // Pages whose script answers: blocked ones, silent ones (never answer), and failing ones.
  std::set<TabId> blocked, silent, failing;
  std::map<TabId, std::string> page_urls;  // location.href when it differs from the tab's address
  // Completions of silent pages, kept so that a test can deliver an answer after the deadline has
  // passed.
  std::deque<std::function<void(base::Result<std::string>)>> unanswered;
  // The tabs in the order their script was asked for. Silent and failing pages are counted too,
  // because the id is added before either is looked at.
  std::vector<TabId> scripted;
  std::function<void(TabId)> during_check;  // runs before a page answers
  int sessions_saved = 0;
  std::vector<std::move_only_function<void()>> timers;

  TabId add(std::string url, std::string title = "A page", bool is_private = false) {
    // Ids run 1, 2, 3 as long as nothing is erased. After erasing tab 1 of two the next id would
    // be 2 again and overwrite the remaining tab, so tests add their tabs before they remove one.
    TabId id = tabs.size() + 1;
    SendableTab t;
    t.id = id;
    t.url = std::move(url);
    t.title = std::move(title);
    t.is_private = is_private;
    tabs[id] = t;
    order.push_back(id);
    // The first tab added becomes the active one; a test that needs another sets active itself.
    if (!active) active = id;
    return id;
  }

  uint64_t current_instance() override { return current; }
  uint64_t visible_instance() override { return visible; }
  std::optional<InstanceInfo> instance(uint64_t id) override {
    auto it = table.find(id);
    return it == table.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<TabId> active_tab() override { return active; }
  std::vector<TabId> ordered_tab_ids() override { return order; }
  std::optional<SendableTab> tab(TabId id) override {
    auto it = tabs.find(id);
    return it == tabs.end() ? std::nullopt : std::optional(it->second);
  }
  // at() throws for a tab that is gone, so giving an id to a closed tab fails the test instead of
  // creating an empty entry.
  void set_continuity_id(TabId id, const std::string& cid) override { tabs.at(id).continuity_id = cid; }
  std::optional<std::string> bookmarkable_tab_url(TabId id) override {
    auto it = tabs.find(id);
    if (it == tabs.end() || !(it->second.url.starts_with("https://") || it->second.url.starts_with("http://")))
      return std::nullopt;
    return it->second.url;
  }
  bool tab_is_private(TabId id) override { return tabs.contains(id) && tabs.at(id).is_private; }
  void run_page_script(TabId id, std::string_view script, std::function<void(base::Result<std::string>)> done) override {
    EXPECT_EQ(script, kPageCheckScript);
    scripted.push_back(id);
    // Moving the completion away leaves the sender waiting: neither an answer nor a failure
    // arrives until the test calls it.
    if (silent.contains(id)) {
      unanswered.push_back(std::move(done));
      return;
    }
    // Read before during_check runs, because that hook may erase the tab and at() would then
    // throw.
    std::string href = page_urls.contains(id) ? page_urls[id] : tabs.at(id).url;
    // Whatever the hook changes happens between the request and the answer, so the sender sees it
    // only if it looks at the tab again after the answer.
    if (during_check) during_check(id);
    if (failing.contains(id)) return done(base::fail("The web process went away."));
    // Two layers, as page_check_value expects them: the page's result is turned into JSON text,
    // and that text becomes the string under "ok".
    json inner{{"url", href}, {"blocked", blocked.contains(id)}, {"fraction", 0.25}};
    done(json{{"ok", inner.dump()}}.dump());
  }
  void save_session_now() override { ++sessions_saved; }
  void arm_instance_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) override {
    // The deadline is part of the contract: a send arms its timer with exactly 12 seconds.
    EXPECT_EQ(delay, std::chrono::milliseconds(12000));
    timers.push_back(std::move(fire));
  }
};

// Joins a relay, a paired owner and member, and the fake tabs. A test sends with send(), which may
// end at once with a refusal or leave a delivery running, and then reads the result through
// outcome().
struct SendTest : ::testing::Test {
  test::FakeRelay relay;
  test::Paired paired;
  FakeTabs tabs;
  std::size_t posted_before = 0;

  void send(json command) {
    // Remembers where this send's messages begin, so a test can look at the first one even after
    // later messages have followed.
    posted_before = paired.host.posted.size();
    handle_send_command(paired.continuity, tabs, command);
  }
  json command(bool all = true) { return {{"cmd", "continuity.send"}, {"recipient", paired.recipient()}, {"all", all}}; }
  // Runs the delivery's end on the main thread when a worker started, and answers the last message.
  std::string outcome() {
    // busy is still set here when a delivery was started; after a refusal it is clear and the last
    // message is already the answer. A send waiting for a silent page is busy as well, so the test
    // of that case reads last_message itself.
    if (paired.continuity.busy) {
      EXPECT_TRUE(paired.host.run_next_task());
    }
    EXPECT_FALSE(paired.continuity.busy);
    return paired.host.last_message();
  }
};

// Two of the five tabs stay: the private one and the one whose page reports blocked. The other
// three travel in tab order, so positions 0, 1 and 2 of the opened handoff are a, c and d.
TEST_F(SendTest, FiveTabsWithAPrivateAndAPasswordPage) {
  TabId a = tabs.add("https://example.com/a", "First");
  tabs.add("https://example.com/private", "Private", true);
  TabId pw = tabs.add("https://example.com/login-form", "Form");
  TabId c = tabs.add("https://example.org/c", "  Third \n  page ");
  TabId d = tabs.add("https://example.net/d", "Fourth");
  tabs.blocked.insert(pw);
  // Not the first tab, so the check of selected_tab further down can't pass by a default that
  // picks the first page.
  tabs.active = c;
  // A resting tab has no page to ask. It is judged by what the model knows of it and travels
  // without a scroll position.
  tabs.tabs[d].resting = true;
  tabs.tabs[a].group_name = "Reading";
  send(command());
  // The progress message has to be the first one of this send, before the result.
  EXPECT_EQ(paired.host.posted[posted_before].value("message", ""), kCheckingPages);
  EXPECT_EQ(outcome(), "Sent 3 safe pages. 2 stayed here. Your source tabs remain open.");
  EXPECT_EQ(tabs.scripted, (std::vector<TabId>{a, pw, c})) << "the private tab is never checked; the resting one has no script";
  EXPECT_EQ(tabs.sessions_saved, 1);
  ASSERT_EQ(relay.send_count(), 1u);
  EXPECT_TRUE(paired.state().metadata.outbox.empty()) << "a confirmed envelope leaves the queue";
  auto sealed = continuity::envelope_from_json(relay.sends[0]);
  ASSERT_TRUE(sealed);
  // Opened as the receiving device would do it, with the member's keys and the owner's key and
  // account, so the checks below concern what really arrives.
  auto h = continuity::open(paired.member.keys, paired.group.owner.owner_key, paired.group.owner.account_id, *sealed,
                            kNow, {}, {}, 0);
  ASSERT_TRUE(h) << h.error().to_string();
  ASSERT_EQ(h->tabs.size(), 3u);
  EXPECT_EQ(h->instance_name, "Personal");
  EXPECT_EQ(h->tabs[0].group, "Reading");
  EXPECT_EQ(h->tabs[0].scroll_fraction, 0.25);
  EXPECT_EQ(h->tabs[1].title, "Third page");
  EXPECT_EQ(h->tabs[2].scroll_fraction, std::nullopt) << "a resting tab carries no fraction";
  // The selection is given by the continuity id and not by the local TabId, which would mean
  // nothing on another device.
  EXPECT_EQ(h->selected_tab, h->tabs[1].tab_id);
  EXPECT_EQ(h->tabs[1].tab_id, tabs.tabs[c].continuity_id);
  // The number is kept in the metadata and in the vault, and both have to move together;
  // SequencesFromTheLargerCounter shows what happens when they differ.
  EXPECT_EQ(paired.state().metadata.sequence, 1u);
  EXPECT_EQ(paired.state().vault->sent_sequence, 1u);
}

// Several cases open no tab at all and still get their own message, so those refusals come before
// the tabs are counted. The first case names an unknown recipient and is still told about the
// private tab, so that check comes before the recipient's.
TEST_F(SendTest, RefusalsBeforeAnyPageIsChecked) {
  struct Case {
    const char* name;
    std::function<void(SendTest&)> arrange;
    json command;  // null: the default "all" command
    std::string message;
  } cases[] = {
      {"a private active tab", [](SendTest& t) { t.tabs.add("https://example.com/", "P", true); },
       json{{"cmd", "continuity.send"}, {"recipient", "x"}}, std::string(kPrivateStaysHere)},
      {"not approved", [](SendTest& t) { t.paired.state().vault->approved = false; }, nullptr,
       std::string(kPairBeforeSending)},
      {"no certificate", [](SendTest& t) { t.paired.state().vault->certificate.reset(); }, nullptr,
       std::string(kFinishPairing)},
      {"32 queued", [](SendTest& t) { t.paired.state().metadata.outbox.resize(32); }, nullptr, std::string(kQueueFull)},
      {"no recipient text", [](SendTest&) {}, json{{"cmd", "continuity.send"}, {"recipient", 5}, {"all", true}},
       std::string(kChooseDevice)},
      {"65 tabs",
       [](SendTest& t) {
         // One more than the limit of 64; SixtyFourTabsAndThirtyOneQueuedAreAccepted holds the
         // other side of the boundary.
         for (int i = 0; i < 65; ++i) t.tabs.add("https://example.com/" + std::to_string(i));
       },
       nullptr, "Send up to 64 tabs at once. Select fewer pages."},
  };
  for (auto& c : cases) {
    // Tabs, vault and metadata all start afresh, otherwise an unapproved vault or a full queue
    // would decide the next case too.
    tabs = FakeTabs();
    paired.state().vault = paired.group.owner;
    paired.state().metadata = Metadata();
    c.arrange(*this);
    send(c.command.is_null() ? command() : c.command);
    EXPECT_EQ(paired.host.last_message(), c.message) << c.name;
    EXPECT_FALSE(paired.continuity.busy) << c.name;
    EXPECT_TRUE(tabs.scripted.empty()) << c.name;
    // No deadline has been armed, so a refused send leaves nothing behind that could post a
    // message later.
    EXPECT_TRUE(tabs.timers.empty()) << c.name;
  }
  // The refusals after the binding step have saved the instance's id and binding.
  Continuity reread(paired.host);
  // A new Continuity reads the files, so this proves that the save took place and not just the
  // change in memory.
  auto& m = (*reread.ensure_state())->metadata;
  ASSERT_EQ(m.profiles.size(), 1u);
  // A binding is keyed by the account id, a colon and the instance's id, so the same instance has
  // another key under another account.
  EXPECT_EQ(m.bindings.at(paired.group.owner.account_id + ":" + m.profiles.at(0)), 0u);
}

TEST_F(SendTest, AnInstanceIdThatCouldNotBeSavedIsSavedByTheNextSend) {
  // A recipient that is not text is refused after the id has been saved, so neither send gets as
  // far as a page.
  json no_recipient{{"cmd", "continuity.send"}, {"recipient", 5}, {"all", true}};
  // This one alias is as long as the whole document may be, so any save with it is too large.
  paired.state().metadata.aliases["x"] = std::string(kMaxMetadataBytes, 'a');
  send(no_recipient);
  // The storage message and not kChooseDevice: saving the instance's id comes before the recipient
  // is looked at.
  EXPECT_EQ(paired.host.last_message(), kStorageFull);
  ASSERT_EQ(paired.state().metadata.profiles.size(), 1u);
  paired.state().metadata.aliases.clear();
  // The id and binding were in memory already; the files did not have them yet.
  send(no_recipient);
  EXPECT_EQ(paired.host.last_message(), kChooseDevice);
  Continuity reread(paired.host);
  auto& m = (*reread.ensure_state())->metadata;
  // Compares whole maps, so a second id made by the retry would be noticed as well as a missing
  // one.
  EXPECT_EQ(m.profiles, paired.state().metadata.profiles);
  EXPECT_EQ(m.bindings, paired.state().metadata.bindings);
}

TEST_F(SendTest, SixtyFourTabsAndThirtyOneQueuedAreAccepted) {
  // With 31 waiting, this send is number 32 and still fits; with 32 waiting,
  // RefusalsBeforeAnyPageIsChecked expects kQueueFull.
  paired.state().metadata.outbox.resize(31);
  for (int i = 0; i < 64; ++i) tabs.add("https://example.com/" + std::to_string(i));
  send(command());
  EXPECT_EQ(outcome(), "Sent 64 safe pages. 0 stayed here. Your source tabs remain open.");
  EXPECT_EQ(tabs.scripted.size(), 64u);
}

// Every case adds an ordinary tab beside the one under test. One refused tab therefore doesn't
// stop the send, and the counts tell which way it was judged: 2 and 0, or 1 and 1.
TEST_F(SendTest, EachTabIsJudgedOnItsOwn) {
  struct Case {
    const char* name;
    std::function<void(FakeTabs&, TabId)> arrange;
    bool travels;
  } cases[] = {
      {"a plain page", [](FakeTabs&, TabId) {}, true},
      {"a sign-in host", [](FakeTabs& f, TabId t) { f.tabs[t].scan_state = "sensitive"; }, false},
      {"a password page", [](FakeTabs& f, TabId t) { f.tabs[t].scan_state = "password"; }, false},
      {"a sign-in report", [](FakeTabs& f, TabId t) { f.tabs[t].sign_in = true; }, false},
      {"a refused address", [](FakeTabs& f, TabId t) { f.tabs[t].url = "http://192.168.1.4/"; }, false},
      {"a token in the address", [](FakeTabs& f, TabId t) { f.tabs[t].url = "https://example.com/?access_token=1"; }, false},
      {"a page that navigated", [](FakeTabs& f, TabId t) { f.page_urls[t] = "https://example.com/elsewhere"; }, false},
      {"a failed evaluation", [](FakeTabs& f, TabId t) { f.failing.insert(t); }, false},
      {"turned private during the check",
       [](FakeTabs& f, TabId t) { f.during_check = [&f, t](TabId id) { if (id == t) f.tabs[id].is_private = true; }; }, false},
      {"closed during the check", [](FakeTabs& f, TabId t) { f.during_check = [&f, t](TabId id) { if (id == t) f.tabs.erase(id); }; }, false},
      {"a title with U+0007", [](FakeTabs& f, TabId t) { f.tabs[t].title = "Bell\x07 ring\xC2\x85here"; }, true},
  };
  for (auto& c : cases) {
    // The hooks hold a reference to the fixture's tabs, which stays valid because the object is
    // assigned to and not replaced. The relay isn't reset, so its sends add up over the cases.
    tabs = FakeTabs();
    TabId keep = tabs.add("https://example.com/keep", "Keep");
    TabId t = tabs.add("https://example.com/page", "Page");
    c.arrange(tabs, t);
    send(command());
    std::string expected = c.travels ? "Sent 2 safe pages. 0 stayed here. Your source tabs remain open."
                                     : "Sent 1 safe page. 1 stayed here. Your source tabs remain open.";
    EXPECT_EQ(outcome(), expected) << c.name;
    (void)keep;
  }
  // The last send belongs to the last case, so the one with the control characters has to stay at
  // the end of the list.
  auto last = continuity::envelope_from_json(relay.sends.back());
  auto h = continuity::open(paired.member.keys, paired.group.owner.owner_key, paired.group.owner.account_id, *last,
                            kNow, {}, {}, 0);
  ASSERT_TRUE(h) << h.error().to_string();
  // U+0007 is removed without a trace, while U+0085, written as the bytes C2 85, counts as white
  // space and leaves one blank between "ring" and "here".
  EXPECT_EQ(h->tabs[1].title, "Bell ring here") << "the control character goes, the white space collapses";
}

TEST_F(SendTest, ThisTabOnlyUnlessAllIsTrueAndASignInPageAloneSendsNothing) {
  tabs.add("https://example.com/a");
  tabs.add("https://example.com/b");
  json as_text = command();
  // The text "true" is not the JSON value true, so only the active tab is sent although two are
  // open.
  as_text["all"] = "true";
  send(as_text);
  EXPECT_EQ(outcome(), "Sent 1 safe page. 0 stayed here. Your source tabs remain open.");
  // Now the active tab is the only candidate and it must stay, which leaves nothing to send.
  tabs.tabs[*tabs.active].scan_state = "sensitive";
  send(command(false));
  EXPECT_EQ(outcome(), "Private tabs, sign-in pages and pages with password fields stay on this device.");
  // One save for each of the two sends, although the second ended without an envelope.
  EXPECT_EQ(tabs.sessions_saved, 2) << "the check is complete: the session is saved before anything is sealed";
  EXPECT_EQ(relay.send_count(), 1u);
  EXPECT_EQ(paired.state().metadata.sequence, 1u) << "no sequence number is used for nothing";
}

// The receiver can recognise a tab it has had before: two sends give two sequence numbers, 1 and
// 2, but the same tab id and the same instance id.
TEST_F(SendTest, TheSameTabKeepsItsIdAndTheInstanceItsId) {
  TabId a = tabs.add("https://example.com/a");
  send(command(false));
  ASSERT_EQ(outcome(), "Sent 1 safe page. 0 stayed here. Your source tabs remain open.");
  send(command(false));
  ASSERT_EQ(outcome(), "Sent 1 safe page. 0 stayed here. Your source tabs remain open.");
  ASSERT_EQ(relay.sends.size(), 2u);
  std::vector<continuity::Handoff> got;
  for (std::size_t i = 0; i < 2; ++i) {
    auto e = continuity::envelope_from_json(relay.sends[i]);
    got.push_back(*continuity::open(paired.member.keys, paired.group.owner.owner_key, paired.group.owner.account_id,
                                    *e, kNow, {}, {}, 0));
    EXPECT_EQ(e->header.sequence, i + 1);
  }
  EXPECT_EQ(got[0].tabs[0].tab_id, got[1].tabs[0].tab_id);
  EXPECT_EQ(got[0].tabs[0].tab_id, tabs.tabs[a].continuity_id);
  EXPECT_EQ(got[0].instance_id, got[1].instance_id);
}

TEST_F(SendTest, AnInstanceOfTheTableSendsUnderItsDataProfileAndName) {
  // The instance's id is 3 and its data profile is 2. The stored id is looked up under 2 below, so
  // using the instance's id as the key would fail.
  tabs.table[3] = InstanceInfo{3, "Work", false, 2};
  tabs.current = tabs.visible = 3;
  tabs.add("https://example.com/a");
  send(command(false));
  ASSERT_EQ(outcome(), "Sent 1 safe page. 0 stayed here. Your source tabs remain open.");
  auto e = continuity::envelope_from_json(relay.sends[0]);
  auto h = continuity::open(paired.member.keys, paired.group.owner.owner_key, paired.group.owner.account_id, *e, kNow,
                            {}, {}, 0);
  EXPECT_EQ(h->instance_name, "Work");
  EXPECT_EQ(paired.state().metadata.profiles.at(2), h->instance_id);
}

// Two ways for a check to end without a result, both leaving the relay untouched. In the first the
// deadline fires while the page is silent; in the second the visible instance changes before the
// first answer.
TEST_F(SendTest, ThePageThatNeverAnswersAndTheInstanceThatChanged) {
  TabId a = tabs.add("https://example.com/a");
  tabs.silent.insert(a);
  send(command());
  ASSERT_TRUE(paired.continuity.busy);
  ASSERT_EQ(tabs.timers.size(), 1u);
  // The test fires the deadline itself, so nothing waits for 12 seconds.
  tabs.timers[0]();
  EXPECT_EQ(paired.host.last_message(), kPageCheckTimedOut);
  EXPECT_FALSE(paired.continuity.busy);
  std::size_t posted = paired.host.posted.size();
  // The answer is a good one that would have let the page travel, so it is dropped for being late
  // and not for its content.
  tabs.unanswered.front()(json{{"ok", json{{"url", "https://example.com/a"}, {"blocked", false}}.dump()}}.dump());
  EXPECT_EQ(paired.host.posted.size(), posted) << "the late answer changes nothing";
  EXPECT_TRUE(paired.state().metadata.outbox.empty());

  tabs = FakeTabs();
  a = tabs.add("https://example.com/a");
  tabs.add("https://example.com/b");
  // Only the visible instance moves to 7; the current one stays 0. That alone is enough to end the
  // send.
  tabs.during_check = [this](TabId) { tabs.visible = 7; };
  send(command());
  EXPECT_EQ(paired.host.last_message(), kSourceInstanceChanged);
  EXPECT_FALSE(paired.continuity.busy);
  // The second tab is never asked: the change is noticed when the first answer comes in.
  EXPECT_EQ(tabs.scripted.size(), 1u);
  // The timer isn't withdrawn when a send ends, so its action has to find out that its send is
  // over.
  tabs.timers[0]();
  EXPECT_EQ(paired.host.last_message(), kSourceInstanceChanged) << "the deadline of an ended send does nothing";
  EXPECT_EQ(relay.send_count(), 0u);
}

// Pins both layers of unwrapping. A failure at either one is an error: an "err" member, text under
// "ok" that is not JSON, an answer that can't be parsed, or a script that did not run.
TEST(PageCheckValue, TheWrapperAndTheScriptText) {
  EXPECT_EQ(*page_check_value(std::string(R"({"ok":"{\"blocked\":false}"})")), (json{{"blocked", false}}));
  EXPECT_FALSE(page_check_value(std::string(R"({"err":"boom"})")));
  EXPECT_FALSE(page_check_value(std::string(R"({"ok":"not json"})")));
  EXPECT_EQ(*page_check_value(std::string(R"({"ok":{"blocked":false}})")), (json{{"blocked", false}}))
      << "an answer that is already a value is taken as it is";
  // An answer that is no object has no wrapper to remove and is returned whole.
  EXPECT_EQ(*page_check_value(std::string("[1]")), json::array({1}));
  EXPECT_FALSE(page_check_value(std::string("not json")));
  EXPECT_FALSE(page_check_value(base::Result<std::string>(base::fail("no view"))));
}

// --- Sealing and the queue --------------------------------------------------------------------------------

continuity::Handoff one_page() {
  continuity::Handoff h;
  // Instance and page get new random ids at each call, so two handoffs made here share nothing but
  // their text.
  h.instance_id = *base::random_uuid();
  h.instance_name = "Personal";
  h.tabs.push_back(continuity::Page{*base::random_uuid(), "https://example.com/", "Example", false, std::nullopt, std::nullopt});
  return h;
}

TEST_F(SendTest, SequencesFromTheLargerCounter) {
  // The next number is one above the larger counter: max(5, 9) + 1 = 10. Counting on from 5 would
  // give out 6 to 9 a second time.
  paired.state().metadata.sequence = 5;
  paired.state().vault->sent_sequence = 9;
  // Sealing is called directly here, without the command that would set the flag, and outcome()
  // runs the delivery's end only while it is set.
  paired.continuity.busy = true;
  ASSERT_TRUE(seal_and_queue_handoff(paired.continuity, one_page(), paired.recipient(), 0));
  ASSERT_EQ(paired.state().metadata.outbox.size(), 1u);
  EXPECT_EQ(paired.state().metadata.outbox[0].header.sequence, 10u);
  EXPECT_EQ(paired.state().metadata.sequence, 10u);
  EXPECT_EQ(paired.state().vault->sent_sequence, 10u);
  EXPECT_EQ(outcome(), "Sent 1 safe page. 0 stayed here. Your source tabs remain open.");

  // A failed save puts the queue and both counters back.
  paired.state().metadata.sequence = 5;
  paired.state().vault->sent_sequence = 9;
  // Makes the document too large, so the refusal comes from saving, after the envelope and the new
  // numbers were made.
  paired.state().metadata.aliases["x"] = std::string(kMaxMetadataBytes, 'a');
  auto refused = seal_and_queue_handoff(paired.continuity, one_page(), paired.recipient(), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kStorageFull);
  EXPECT_TRUE(paired.state().metadata.outbox.empty());
  // Back to 5 and 9, the values before the call, and not to a common one.
  EXPECT_EQ(paired.state().metadata.sequence, 5u);
  EXPECT_EQ(paired.state().vault->sent_sequence, 9u);
}

// With both counters at UINT64_MAX the next number would wrap round to 0, so sealing refuses
// instead. The other cases cover the recipient, an empty page list and a missing vault, which
// sealing checks for itself.
TEST_F(SendTest, SealingRefusals) {
  struct Case {
    const char* name;
    std::function<void(ContinuityState&)> arrange;
    std::string recipient;  // empty: the member
    continuity::Handoff handoff;
    std::string message;
  } cases[] = {
      {"both counters exhausted",
       [](ContinuityState& s) { s.metadata.sequence = s.vault->sent_sequence = UINT64_MAX; }, "", one_page(),
       std::string(kSequenceExhausted)},
      {"this device itself", [](ContinuityState&) {}, paired.self_id(), one_page(), std::string(kChooseDestination)},
      {"an unknown device", [](ContinuityState&) {}, *base::random_uuid(), one_page(), std::string(kChooseDestination)},
      {"no page", [](ContinuityState&) {}, "",
       [] {
         auto h = one_page();
         h.tabs.clear();
         return h;
       }(),
       std::string(continuity::kInvalidPages)},
      {"no vault", [](ContinuityState& s) { s.vault.reset(); }, "", one_page(), std::string(kPairFirst)},
  };
  for (auto& c : cases) {
    ContinuityState before = paired.state();
    c.arrange(paired.state());
    // Taken after arrange, since that changes the state on purpose. Comparing with this copy shows
    // what the refused call did, and before undoes both for the next case.
    ContinuityState arranged = paired.state();
    auto st = seal_and_queue_handoff(paired.continuity, c.handoff, c.recipient.empty() ? paired.recipient() : c.recipient, 0);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message, c.message) << c.name;
    EXPECT_EQ(paired.state(), arranged) << c.name << ": nothing stored, no sequence used";
    paired.state() = before;
  }
}

TEST_F(SendTest, UndeliveredSendsStayQueued) {
  // The relay fails the delivery, yet sealing succeeds: the envelope is saved in the queue before
  // it is sent.
  relay.fail_send = 0;
  paired.continuity.busy = true;
  ASSERT_TRUE(seal_and_queue_handoff(paired.continuity, one_page(), paired.recipient(), 2));
  EXPECT_EQ(outcome(), kSavedInQueue);
  ASSERT_EQ(paired.state().metadata.outbox.size(), 1u);
  // What waits in the queue is a complete envelope that still opens, so it can be sent later as it
  // is.
  auto opened = paired.open_queued(0);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->tabs.size(), 1u);
  Continuity reread(paired.host);
  EXPECT_EQ((*reread.ensure_state())->metadata.outbox.size(), 1u) << "the queue is on disk";

  // An outcome from before the work was erased is dropped and leaves the flag alone.
  paired.continuity.busy = true;
  // One off the current generation is enough to be dropped. With a matching one the end of a
  // delivery clears busy, as outcome() expects elsewhere.
  finish_handoff_send(paired.continuity, "x", continuity_generation().load() + 1, {}, 1, 0);
  EXPECT_TRUE(paired.continuity.busy);
  paired.continuity.busy = false;
}

TEST(WriteHandoffPages, NullsForAbsentGroupAndFraction) {
  continuity::Handoff h = one_page();
  // Has both optional values, while the page from one_page() has neither, so the two forms can be
  // compared side by side.
  h.tabs.push_back(continuity::Page{*base::random_uuid(), "https://example.com/2", "Two", true, "G", 0.5});
  json pages = write_handoff_pages(h);
  EXPECT_TRUE(pages[0]["group"].is_null());
  EXPECT_TRUE(pages[0]["scroll_fraction"].is_null());
  EXPECT_EQ(pages[1]["group"], "G");
  EXPECT_EQ(pages[1]["scroll_fraction"], 0.5);
}

}  // namespace
}  // namespace quorvel::handoff
