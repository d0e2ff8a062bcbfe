// Opening and dismissing received hand-offs over a fake instance table: the bound instance selected,
// reopened or created and named, the choice of pages, reuse by continuity id and address, the tab and group
// limits, the blank starting tab, the session written before the hand-off leaves the inbox.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "base/random.h"
#include "continuity/validate.h"
#include "handoff/open_handoff.h"
#include "handoff/support/paired.h"
#include "text/utf8.h"

namespace quorvel::handoff {
namespace {

using base::json;
using test::kNow;

// Stands in for the browser's instances and tabs so that opening a hand-off can be followed step
// by step. Commands change which instance is current, and the tab, group and session calls then
// act on the current one, so selecting the wrong instance puts pages in the wrong strip. Instance
// 0 is the user's own and has no entry in the table. The fixture below places hand-offs straight
// into the inbox, calls open(), and compares the strips, the recorded commands and the saved
// metadata.
struct FakeInstances : HandoffInstances {
  struct Tab {
    InstanceTab tab;
    std::string title;
    bool pinned = false;
  };
  std::vector<InstanceInfo> table;
  uint64_t next = 1, current = 0, visible = 0;
  // In this fake the limit counts every entry in the table, closed ones too; 0 makes even the
  // first creation fail.
  std::size_t open_limit = 8;
  std::map<uint64_t, std::vector<Tab>> strips;  // each instance's tabs
  std::map<uint64_t, std::vector<std::pair<std::string, std::vector<TabId>>>> groups;
  // Groups that were there before the hand-off, as a bare number: a test can come close to the
  // limit without building them. group_count() adds the ones made through create_group().
  std::map<uint64_t, std::size_t> existing_groups;
  std::vector<json> commands;
  std::optional<TabId> activated;
  int sessions_written = 0;
  bool session_fails = false;
  // Runs once the session has been written, which is before the hand-off is taken out of the
  // inbox. A test can use it to make just that last save fail.
  std::function<void()> on_session_write;
  bool old_system = false;
  TabId next_tab = 100;

  bool can_create_instances() override { return !old_system; }

  // The pointer goes into the table and is valid only until an instance is added. Null means no
  // entry, which is also the answer for instance 0.
  InstanceInfo* find(uint64_t id) {
    for (auto& i : table)
      if (i.id == id) return &i;
    return nullptr;
  }
  std::vector<InstanceInfo> instances() override { return table; }
  uint64_t next_instance_id() override { return next; }
  uint64_t current_instance() override { return current; }
  uint64_t visible_instance() override { return visible; }
  void instance_command(const json& c) override {
    // Recorded before it is carried out, so a creation that the limit refuses appears in the list
    // as well.
    commands.push_back(c);
    std::string cmd = c["cmd"];
    if (cmd == "instance.new") {
      // The refusal is silent: no entry is added and the current instance stays the same. The code
      // under test has to notice that itself.
      if (table.size() >= open_limit) return;
      uint64_t id = next++;
      table.push_back({id, "Instance " + std::to_string(id), false, id});
      // A new instance starts with one blank tab that has neither address nor continuity id. The
      // code under test is expected to close it once the pages are in.
      strips[id].push_back({{next_tab++, "", false, std::nullopt}, "", false});
      current = visible = id;
    } else if (cmd == "instance.select") {
      // No look into the table, so that 0 can be selected too. Reopening and renaming do look, and
      // need an id that is there.
      current = visible = c["id"].get<uint64_t>();
    } else if (cmd == "instance.reopen") {
      find(c["id"].get<uint64_t>())->closed = false;
      current = visible = c["id"].get<uint64_t>();
    } else if (cmd == "instance.rename") {
      find(c["id"].get<uint64_t>())->name = c["name"].get<std::string>();
    }
  }
  std::vector<InstanceTab> tabs() override {
    std::vector<InstanceTab> out;
    for (const auto& t : strips[current]) out.push_back(t.tab);
    return out;
  }
  std::size_t group_count() override { return existing_groups[current] + groups[current].size(); }
  TabId insert_tab(const continuity::Page& page, const std::string& cid) override {
    TabId id = next_tab++;
    // Stores the continuity id it is given, not the page's own; the two differ when a page had to
    // get a fresh id.
    strips[current].push_back({{id, page.url, false, cid}, page.title, page.pinned});
    return id;
  }
  void remove_tab(TabId id) override {
    std::erase_if(strips[current], [id](const Tab& t) { return t.tab.id == id; });
  }
  void create_group(const std::vector<TabId>& ids, const std::string& name) override {
    groups[current].push_back({name, ids});
  }
  bool has_session_path() override { return true; }
  base::Status write_session_now() override {
    // Fails before counting, so sessions_written holds successful writes only.
    if (session_fails) return base::fail("disk full");
    ++sessions_written;
    if (on_session_write) on_session_write();
    return {};
  }
  void post_tab_list() override {}
  void activate_tab(TabId id) override { activated = id; }
  // Fills the current instance with `n` plain tabs.
  void fill(std::size_t n) {
    // These tabs have no continuity id and addresses of their own, so no page of a hand-off can be
    // matched to them; they only take up room.
    for (std::size_t i = 0; i < n; ++i)
      strips[current].push_back({{next_tab++, "https://example.com/f" + std::to_string(i), false, std::nullopt}, "", false});
  }
};

struct OpenHandoffTest : ::testing::Test {
  test::Paired paired;
  FakeInstances instances;
  // The same for all hand-offs of a test, so a second one meets the binding the first one made.
  std::string sender_instance = *base::random_uuid();

  continuity::Page page(std::string url, std::optional<std::string> group = std::nullopt) {
    return {*base::random_uuid(), std::move(url), "Title", false, std::move(group), std::nullopt};
  }
  // Puts a hand-off from the sender's instance into the inbox; answers its id.
  std::string receive(std::vector<continuity::Page> pages, std::optional<std::string> selected = std::nullopt,
                      uint64_t expires_at = kNow + 1000) {
    continuity::Handoff h;
    h.instance_id = sender_instance;
    h.instance_name = "Laptop work";
    h.tabs = std::move(pages);
    h.selected_tab = selected;
    std::string id = *base::random_uuid();
    // Goes into the inbox in memory only, without sealing, relay or save.
    paired.state().metadata.inbox.push_back(Incoming{id, paired.recipient(), "macos", expires_at, h});
    return id;
  }
  base::Status open(const std::string& id, json tab_ids = nullptr) {
    json c{{"cmd", "continuity.open"}, {"message_id", id}};
    // Null leaves tab_ids out of the command, which opens every page. An empty array is passed on
    // and means that nothing was chosen, which is refused.
    if (!tab_ids.is_null()) c["tab_ids"] = tab_ids;
    return open_handoff_in_instance(paired.continuity, &instances, c, true);
  }
  bool in_inbox(const std::string& id) {
    for (const auto& in : paired.state().metadata.inbox)
      if (in.id == id) return true;
    return false;
  }
  std::vector<FakeInstances::Tab>& shown() { return instances.strips[instances.current]; }
  std::vector<continuity::Page> pages(std::size_t n) {
    std::vector<continuity::Page> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(page("https://example.com/p" + std::to_string(i)));
    return out;
  }
  // The sender's instance bound to instance 1, which holds `n` tabs; Personal is current.
  void bind_filled(std::size_t n) {
    instances.table.push_back({1, "Bound", false, 1});
    instances.next = 2;
    // A binding maps the account and the sender's instance, joined by a colon, to the local
    // instance id.
    paired.state().metadata.bindings[paired.group.owner.account_id + ":" + sender_instance] = 1;
    // fill() writes to the current instance, so 1 is current just for that call. Going back to 0
    // afterwards means that opening has to find and select the bound instance itself.
    instances.current = 1;
    instances.fill(n);
    instances.current = 0;
  }
};

TEST_F(OpenHandoffTest, TheFirstCreatesAndNamesAnInstanceTheNextSelectsItAndReusesItsTabs) {
  auto a = page("https://example.com/a", "Reading"), b = page("https://example.com/b", "Reading");
  b.pinned = true;
  std::string first = receive({a, b}, b.tab_id);
  ASSERT_TRUE(open(first));
  EXPECT_EQ(instances.current, 1u);
  EXPECT_EQ(instances.table[0].name, "Laptop work");
  ASSERT_EQ(shown().size(), 2u) << "the blank starting tab is closed";
  EXPECT_EQ(shown()[0].tab.continuity_id, a.tab_id);
  EXPECT_TRUE(shown()[1].pinned);
  EXPECT_EQ(instances.activated, shown()[1].tab.id);
  ASSERT_EQ(instances.groups[1].size(), 1u);
  EXPECT_EQ(instances.groups[1][0].second.size(), 2u);
  EXPECT_EQ(instances.sessions_written, 1);
  EXPECT_FALSE(in_inbox(first));
  // A second Continuity reads the stored metadata, which shows that the binding, its reverse in
  // profiles and the page's id were all saved and not just held in memory.
  Continuity reread(paired.host);
  const Metadata& m = (*reread.ensure_state())->metadata;
  std::string account = paired.group.owner.account_id;
  EXPECT_EQ(m.bindings.at(account + ":" + sender_instance), 1u);
  EXPECT_EQ(m.profiles.at(1), sender_instance);
  EXPECT_EQ(m.tab_ids.at(account + ":" + sender_instance + ":" + a.tab_id), a.tab_id);

  // From the Personal instance again: the bound instance is selected, the same page reused, a moved one new.
  instances.current = instances.visible = 0;
  // Keeps the page's id but changes its address. Reuse needs both to match, so this page gets a
  // new tab with a fresh id, while b is found again. The strip grows from two tabs to three.
  auto moved = a;
  moved.url = "https://example.com/a-moved";
  std::string second = receive({b, moved});
  ASSERT_TRUE(open(second));
  EXPECT_EQ(instances.commands.back(), (json{{"cmd", "instance.select"}, {"id", 1}}));
  ASSERT_EQ(shown().size(), 3u);
  EXPECT_EQ(instances.activated, shown()[1].tab.id) << "the reused tab of the first page";
  EXPECT_NE(shown()[2].tab.continuity_id, a.tab_id) << "a fresh id for the changed address";
  EXPECT_EQ(instances.table.size(), 1u);
}

// The user's own instance has no entry in the table, yet a binding to it (made when it sent, local id 0)
// finds it: a hand-off from the instance this device once continued lands back in Personal.
TEST_F(OpenHandoffTest, ABindingToTheUsersOwnInstanceOpensThere) {
  instances.table.push_back({1, "Other", false, 1});
  instances.next = 2;
  instances.current = instances.visible = 1;
  paired.state().metadata.bindings[paired.group.owner.account_id + ":" + sender_instance] = 0;
  ASSERT_TRUE(open(receive({page("https://example.com/a")})));
  // Selecting 0 is the only command: nothing is created, reopened or renamed, although instance 0
  // isn't in the table.
  EXPECT_EQ(instances.commands, (std::vector<json>{{{"cmd", "instance.select"}, {"id", 0}}}));
  EXPECT_EQ(instances.current, 0u);
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_EQ(instances.table.size(), 1u) << "no instance was made";
}

// Every browser has a "Personal": the instance made for a hand-off from another device's instance of a name
// taken here carries the sending device's name too, within the 60 characters a name may hold.
TEST_F(OpenHandoffTest, ANameTakenHereGetsTheSendersNameAdded) {
  const std::string label = "macos \u00b7 " + paired.recipient().substr(0, 8);
  // 58 characters are within the limit, but not with the sender's label added. The label has 16
  // characters, so the name is cut to 60 - 3 - 16 = 41, the 3 being the space and the two
  // brackets, and the result is exactly 60 long.
  const std::string long_name(58, 'n');
  const struct {
    std::string sent, named;
  } cases[] = {
      {"Personal", "Personal (" + label + ")"},
      {"Existing", "Existing (" + label + ")"},
      {long_name, long_name.substr(0, 60 - 3 - text::char_count(label)) + " (" + label + ")"},
      {"Fresh", "Fresh"},
  };
  for (const auto& c : cases) {
    instances = FakeInstances();
    // Both existing instances are closed; their names still count as taken.
    instances.table.push_back({5, "Existing", true, 5});
    instances.table.push_back({6, long_name, true, 6});
    instances.next = 7;
    // A new sender instance for each row, so that the binding made by the row before doesn't apply
    // and an instance has to be created, always with id 7.
    sender_instance = *base::random_uuid();
    std::string id = receive({page("https://example.com/a")});
    paired.state().metadata.inbox.back().payload.instance_name = c.sent;
    ASSERT_TRUE(open(id)) << c.sent;
    EXPECT_EQ(instances.find(7)->name, c.named) << c.sent;
    // Counted in characters: the dot in the label takes two bytes in UTF-8, so the byte length may
    // be above 60.
    EXPECT_LE(text::char_count(instances.find(7)->name), 60u);
  }
}

TEST_F(OpenHandoffTest, Refusals) {
  struct Case {
    const char* name;
    // Runs before the hand-off is received and sets up the one condition that should make opening
    // fail. The limits are passed by as little as possible: 195 tabs and 6 new ones make 201, and
    // 48 groups with 3 new ones make 51.
    std::function<void(OpenHandoffTest&)> arrange;
    std::function<std::string(OpenHandoffTest&)> act;  // answers the message id
    json tab_ids;
    std::string error;
  } cases[] = {
      {"an empty choice", [](OpenHandoffTest&) {}, [](OpenHandoffTest& t) { return t.receive({t.page("https://example.com/")}); },
       json::array(), std::string(continuity::kInvalidPages)},
      {"an expired hand-off", [](OpenHandoffTest&) {},
       [](OpenHandoffTest& t) { return t.receive({t.page("https://example.com/")}, std::nullopt, kNow); }, nullptr,
       std::string(kHandoffGone)},
      {"195 tabs and 6 new",
       [](OpenHandoffTest& t) { t.bind_filled(195); },
       [](OpenHandoffTest& t) { return t.receive(t.pages(6)); }, nullptr, std::string(kInstanceFull)},
      {"48 groups and 3 new",
       [](OpenHandoffTest& t) {
         t.bind_filled(1);
         t.instances.existing_groups[1] = 48;
       },
       [](OpenHandoffTest& t) {
         return t.receive({t.page("https://example.com/1", "A"), t.page("https://example.com/2", "B"),
                           t.page("https://example.com/3", "C")});
       },
       nullptr, std::string(kTooManyGroups)},
      {"eight instances open", [](OpenHandoffTest& t) { t.instances.open_limit = 0; },
       [](OpenHandoffTest& t) { return t.receive({t.page("https://example.com/")}); }, nullptr,
       std::string(kTooManyInstances)},
      {"no system support", [](OpenHandoffTest& t) { t.instances.old_system = true; },
       [](OpenHandoffTest& t) { return t.receive({t.page("https://example.com/")}); }, nullptr,
       std::string(kNeedsNewerSystem)},
      {"a failed session write", [](OpenHandoffTest& t) { t.instances.session_fails = true; },
       [](OpenHandoffTest& t) { return t.receive({t.page("https://example.com/")}); }, nullptr, "disk full"},
  };
  for (auto& c : cases) {
    // Clears the inbox and the bindings of the row before; together with the fresh instances, each
    // row starts from nothing.
    paired.state().metadata = Metadata();
    instances = FakeInstances();
    c.arrange(*this);
    std::string id = c.act(*this);
    auto st = open(id, c.tab_ids);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message, c.error) << c.name;
    // For every other refusal the user must be able to try again, so the hand-off has to remain.
    // An expired one can't be opened any more, and whether it is still listed isn't checked.
    if (c.error != kHandoffGone) {
      EXPECT_TRUE(in_inbox(id)) << c.name << ": the hand-off stays";
    }
  }
}

TEST_F(OpenHandoffTest, TheChoiceTheLimitsExactlyAndAClosedBoundInstance) {
  auto a = page("https://example.com/a"), b = page("https://example.com/b"), c = page("https://example.com/c");
  std::string id = receive({a, b, c}, a.tab_id);
  // The 7 is not a page id and is ignored, so b alone is opened. The sender had selected a, which
  // wasn't chosen, so the first opened page becomes the active tab instead.
  ASSERT_TRUE(open(id, json::array({b.tab_id, 7})));
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].tab.continuity_id, b.tab_id);
  EXPECT_EQ(instances.activated, shown()[0].tab.id);

  instances.find(1)->closed = true;
  instances.current = instances.visible = 0;
  instances.strips[1].clear();
  // Ids from 1000 up stay clear of those the fake hands out from 100. With 195 tabs here, the five
  // new pages reach 200 exactly, which is still allowed; the sixth is refused in the test above.
  for (std::size_t i = 0; i < 195; ++i) instances.strips[1].push_back({{1000 + i, "https://example.com/x" + std::to_string(i), false, std::nullopt}, "", false});
  ASSERT_TRUE(open(receive(pages(5))));
  EXPECT_EQ(instances.commands.back(), (json{{"cmd", "instance.reopen"}, {"id", 1}}));
  EXPECT_EQ(shown().size(), 200u);
}

TEST_F(OpenHandoffTest, TheSameHandoffTwiceAddsNothing) {
  auto a = page("https://example.com/a");
  std::string id = receive({a});
  ASSERT_TRUE(open(id));
  // As if the removal could not be saved: the hand-off is back in the inbox.
  paired.state().metadata.inbox.push_back(Incoming{id, paired.recipient(), "macos", kNow + 1000,
                                                   continuity::Handoff{1, sender_instance, "Laptop work", {a}, std::nullopt}});
  // The stored page id and the unchanged address lead back to the tab already open, so it is
  // activated and no second one is made.
  ASSERT_TRUE(open(id));
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_EQ(instances.activated, shown()[0].tab.id);
}

// continuity.json over its size limit makes every save fail.
TEST_F(OpenHandoffTest, FailedSavesKeepTheHandoff) {
  auto a = page("https://example.com/a");
  std::string id = receive({a});
  auto fill_up = [&] { paired.state().metadata.aliases["x"] = std::string(kMaxMetadataBytes, 'a'); };

  // The placement cannot be saved: nothing is opened and no map changes; the instance made stays, unbound.
  fill_up();
  Metadata before = paired.state().metadata;
  // The instance is created before the placement is saved, so the failure leaves instance 1 behind
  // with its blank tab, while the metadata, including the bindings, is as it was.
  auto st = open(id);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, kStorageFull);
  EXPECT_EQ(paired.state().metadata, before);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_FALSE(shown()[0].tab.continuity_id) << "only the blank starting tab";
  EXPECT_EQ(instances.sessions_written, 0);
  EXPECT_TRUE(in_inbox(id));

  // The removal cannot be saved: the pages are open and written, the hand-off stays for another try, which
  // finds the bound instance and reuses the page.
  paired.state().metadata.aliases.clear();
  // Saving works again until the session has been written, and then fails. The binding and the
  // page ids are therefore stored, and only the removal from the inbox is lost.
  instances.on_session_write = fill_up;
  st = open(id);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, kStorageFull);
  EXPECT_TRUE(in_inbox(id));
  // Instance 1 was never bound, so this try made a second one, and this time the binding was
  // saved.
  EXPECT_EQ(instances.current, 2u);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].tab.continuity_id, a.tab_id);
  EXPECT_EQ(instances.sessions_written, 1);
  instances.on_session_write = nullptr;
  paired.state().metadata.aliases.clear();
  // The third try finds the binding to instance 2 and the page in it, so it adds neither an
  // instance nor a tab and only completes the removal. The two instances in the table come from
  // the first two tries.
  ASSERT_TRUE(open(id));
  EXPECT_FALSE(in_inbox(id));
  EXPECT_EQ(instances.current, 2u);
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_EQ(instances.table.size(), 2u);
}

TEST_F(OpenHandoffTest, DismissingAndABuildWithoutInstances) {
  std::string id = receive({page("https://example.com/a")});
  // Without instances a hand-off can't be opened, but it can be dismissed, since that only touches
  // the inbox. The last argument chooses between the two: true opens, false dismisses.
  auto none = open_handoff_in_instance(paired.continuity, nullptr, json{{"message_id", id}}, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kCouldNotSelect);
  // A message id that isn't a string is an error, not a match, and the hand-off stays for the
  // dismissal below.
  EXPECT_FALSE(open_handoff_in_instance(paired.continuity, nullptr, json{{"message_id", 5}}, false));
  ASSERT_TRUE(open_handoff_in_instance(paired.continuity, nullptr, json{{"message_id", id}}, false));
  EXPECT_FALSE(in_inbox(id));
  // Dismissing twice isn't silently accepted: the second call finds nothing and says that the
  // hand-off is gone.
  auto again = open_handoff_in_instance(paired.continuity, nullptr, json{{"message_id", id}}, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kHandoffGone);
}

}  // namespace
}  // namespace quorvel::handoff
