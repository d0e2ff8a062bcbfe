// session.json: what the snapshot writes down and leaves out, the exact text, the strict reader, the
// cleaning of what was read, the restored strip, and writes that never leave an empty, partial or older file.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "tabs/fake_host.h"
#include "tabs/session.h"
#include "tabs/tab_json.h"
#include "test_support/permissions.h"
#include "test_support/temp_dir.h"

namespace quorvel::tabs {
namespace {

using testing::FakeHost;

// Tabs are put straight into the model's strip, without open_tab, and tests change their fields in
// place before taking a snapshot. The host is declared first because the model is built with it
// and must be destroyed before it.
struct SessionTest : ::testing::Test {
  FakeHost host;
  TabModel model{host};

  // A resting tab (no page view) at the end of the strip.
  TabId add(std::string url, std::string title = "T", bool pinned = false, bool is_private = false) {
    auto tab = std::make_unique<Tab>(take_next_tab_id(), is_private);
    TabId id = tab->id;
    tab->url = std::move(url);
    tab->title = std::move(title);
    tab->pinned = pinned;
    model.insert_tab(std::move(tab), TabPlacement::at(model.regular_ids.size()));
    return id;
  }
  Session snapshot(std::optional<TabId> active = std::nullopt, bool unpinned = true) {
    return build_session_snapshot(model, active, 42, unpinned);
  }
};

// Nine tabs go in and the private one drops out, so each saved index is one lower than the order
// of adding: a is 0, b is 1, up to g at 7. A tab whose address may not be kept still holds its
// place, with no url.
TEST_F(SessionTest, SnapshotWritesDownOnlyWhatMayBeKept) {
  TabId priv = add("https://private.test/", "P", false, true);
  add("https://a.test/x#frag", "A");
  TabId b = add("https://b.test/?password=hunter2", "Secret title");
  add("https://accounts.google.com/signin", "Sign in");
  // The part before the padding is 15 bytes, so this makes 15 + 2034 = 2049, one byte over the
  // longest address that is kept.
  add("https://c.test/" + std::string(2049 - 15, 'x'), "Long");
  add("https://d.test/", "  line one\n\nline two  ");
  TabId z1 = add("https://e.test/");
  TabId z2 = add("https://f.test/");
  // Below and exactly on the lowest zoom allowed. The value below it is saved as 1.0, not raised
  // to 0.25, and the bound itself is kept.
  model.tab_entry(z1)->zoom = 0.2;
  model.tab_entry(z2)->zoom = 0.25;
  // Proves the 15 used in the sums for the long addresses, as this address is as long as their
  // prefix. The add also brings the saved tabs to the eight counted below.
  ASSERT_EQ(model.tab_entry(add("https://g.test/"))->url.size(), 15u);

  Session s = snapshot(priv);
  ASSERT_EQ(s.tabs.size(), 8u);  // the private tab is left out
  EXPECT_EQ(s.active, 0u);       // the active tab was not taken
  EXPECT_EQ(s.tabs[0].url, "https://a.test/x");
  EXPECT_FALSE(s.tabs[1].url);
  EXPECT_EQ(s.tabs[1].title, "");
  EXPECT_FALSE(s.tabs[2].url);  // sign-in host
  EXPECT_FALSE(s.tabs[3].url);  // 2049 bytes
  EXPECT_EQ(s.tabs[4].title, "line one line two");
  EXPECT_EQ(s.tabs[5].zoom, 1.0);
  EXPECT_EQ(s.tabs[6].zoom, 0.25);
  EXPECT_EQ(snapshot(b).active, 1u);

  std::string at_limit = "https://c.test/" + std::string(2048 - 15, 'x');
  model.tab_entry(z2)->url = at_limit;
  EXPECT_EQ(snapshot().tabs[6].url, at_limit);

  // Sixty times 11 bytes is 660, over the 512 allowed. 46 whole repeats make 506 and six more
  // bytes end on the w of a word, so trimming spaces at the cut cannot shorten the result and the
  // size is exact.
  std::string long_title;
  for (int i = 0; i < 60; ++i) long_title += "word\nwords ";
  model.tab_entry(z2)->title = long_title;
  std::string saved = snapshot().tabs[6].title;
  EXPECT_EQ(saved.size(), 512u);
  EXPECT_EQ(saved.find('\n'), std::string::npos);
}

// The strip holds p pinned and a, b, c, x after it, with x private, so the saved order is p, a, b,
// c although p was added fourth. The indices below follow from that order.
TEST_F(SessionTest, SnapshotKeepsPinnedTabsFirstAndGroupsInStripOrder) {
  TabId a = add("https://a.test/");
  TabId b = add("https://b.test/");
  TabId c = add("https://c.test/");
  TabId p = add("https://p.test/", "P", true);
  model.tab_entry(p)->pin_url = "https://p.test/home#top";
  TabId x = add("https://x.test/", "X", false, true);
  auto g1 = model.create_group({b, c}, "Work", GroupColor::Red, true);
  auto g2 = model.create_group({x}, "Hidden", GroupColor::Blue, false);
  ASSERT_TRUE(g1 && g2);

  Session s = snapshot(c);
  ASSERT_EQ(s.tabs.size(), 4u);
  EXPECT_TRUE(s.tabs[0].pinned);
  EXPECT_EQ(s.tabs[0].pin_url, "https://p.test/home");
  EXPECT_FALSE(s.tabs[0].group);
  EXPECT_EQ(s.active, 3u);
  ASSERT_EQ(s.groups.size(), 1u);  // the group of only private tabs is not listed
  EXPECT_EQ(s.groups[0].name, "Work");
  EXPECT_EQ(s.groups[0].color, "red");
  EXPECT_TRUE(s.groups[0].collapsed);
  // A tab names its group by the position in s.groups, not by the id the model gave it, so b and c
  // both hold 0.
  EXPECT_EQ(s.tabs[2].group, 0u);
  EXPECT_EQ(s.tabs[3].group, 0u);
  EXPECT_FALSE(s.tabs[1].group);
  (void)a;

  Session pinned_only = snapshot(a, false);
  ASSERT_EQ(pinned_only.tabs.size(), 1u);
  EXPECT_TRUE(pinned_only.groups.empty());
}

// The whole text is compared, which fixes key order, spacing and number form: 1.0 keeps its
// decimal part. A url or pin_url without a value is written as null, while such a continuity_id or
// group is left out.
TEST(SessionText, IsCompactInTheDeclaredOrder) {
  Session s;
  s.saved_ms = 7;
  s.active = 1;
  s.tabs.push_back(SessionTab{"0a1b2c3d-0000-4000-8000-000000000001", "https://a.test/", "A", false, std::nullopt, 1.5, 0});
  s.tabs.push_back(SessionTab{std::nullopt, std::nullopt, "", true, std::nullopt, 1.0, std::nullopt});
  s.groups.push_back(SessionGroup{"G", "cyan", false});
  EXPECT_EQ(session_text(s),
            R"({"version":1,"saved_ms":7,"active":1,"tabs":[{"continuity_id":"0a1b2c3d-0000-4000-8000-000000000001",)"
            R"("url":"https://a.test/","title":"A","pinned":false,"pin_url":null,"zoom":1.5,"group":0},)"
            R"({"url":null,"title":"","pinned":true,"pin_url":null,"zoom":1.0}],)"
            R"("groups":[{"name":"G","color":"cyan","collapsed":false}]})");
  auto back = parse_session_text(session_text(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(session_text(*back), session_text(s));
}

TEST(SessionText, StrictReaderTable) {
  struct Case {
    std::string text;
    bool readable;
  };
  // The version must be the integer 1, so 1.0 is refused. active may not be negative, but saved_ms
  // may. A repeated key is refused at both levels, even with the same value. null is allowed for
  // continuity_id, url, pin_url and a tab's group, not for title, name or color. An unknown key is
  // passed over, yet one nested 200000 deep is refused.
  const Case cases[] = {
      {R"({"version":1,"saved_ms":0,"active":0,"tabs":[]})", true},  // no "groups"
      {R"({"version":2,"saved_ms":0,"active":0,"tabs":[]})", false},
      {R"({"version":1.0,"saved_ms":0,"active":0,"tabs":[]})", false},
      {R"({"version":1,"saved_ms":0,"active":-1,"tabs":[]})", false},
      {R"({"version":1,"saved_ms":0,"tabs":[]})", false},  // no "active"
      {R"({"version":1,"version":1,"saved_ms":0,"active":0,"tabs":[]})", false},
      {R"({"version":1,"saved_ms":0,"active":0,"tabs":[{"url":"a","url":"b"}]})", false},
      {R"({"version":1,"saved_ms":-5,"active":0,"tabs":[{"continuity_id":null,"url":null,"pin_url":null,"group":null}]})", true},
      {R"({"version":1,"saved_ms":0,"active":0,"tabs":[{"title":null}]})", false},
      {R"({"version":1,"saved_ms":0,"active":0,"tabs":[],"groups":[{"name":null}]})", false},
      {R"({"version":1,"saved_ms":0,"active":0,"tabs":[],"groups":[{"color":null}]})", false},
      {R"({"version":1,"saved_ms":0,"active":0,"tabs":[{"group":1.0}]})", false},
      {R"({"version":1,"saved_ms":0,"active":0,"tabs":[],"extra":{"x":1}} )", true},
      {R"({"version":1,"saved_ms":0,"active":0,"tabs":[]}x)", false},
      {"", false},
      {R"({"version":1,"saved_ms":0,"active":0,"tabs":[],"extra":)" + std::string(200000, '[') + std::string(200000, ']') + "}",
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_session_text(c.text).has_value(), c.readable) << c.text;
}

// Each of the first tabs carries its own odd value, so a rule that threw away a whole tab instead
// of one value would shift the later indices and show up in the checks.
TEST(SessionClean, DropsOnlyTheBadValues) {
  Session s;
  s.active = 99;
  for (int i = 0; i < 250; ++i) s.tabs.push_back(SessionTab{std::nullopt, "https://t.test/" + std::to_string(i)});
  for (int i = 0; i < 60; ++i) s.groups.push_back(SessionGroup{"  group \n " + std::to_string(i), "blue", false});
  // 55 points at one of the 60 groups made above but past the 50 that stay, so the index has to be
  // checked against the shortened list. 49 is the last that holds.
  s.tabs[0].group = 55;
  s.tabs[1].group = 49;
  s.tabs[2].pinned = true;
  s.tabs[2].group = 0;
  s.tabs[3].pin_url = "https://pin.test/";
  // The same id in two spellings. Ids are put in lower case before they are compared, so the first
  // tab keeps it and the next one, now a duplicate, loses it.
  s.tabs[4].continuity_id = "0A1B2C3D-0000-4000-8000-0000000000AA";
  s.tabs[5].continuity_id = "0a1b2c3d-0000-4000-8000-0000000000aa";
  s.tabs[6].continuity_id = "00000000-0000-0000-0000-000000000000";
  s.tabs[7].continuity_id = "not a uuid";
  s.tabs[8].url = "file:///etc/passwd";
  s.tabs[9].zoom = 6;
  s.tabs[10].zoom = 5.0;
  clean_session(s, true);
  ASSERT_EQ(s.tabs.size(), 200u);
  ASSERT_EQ(s.groups.size(), 50u);
  EXPECT_EQ(s.groups[3].name, "group 3");
  EXPECT_FALSE(s.tabs[0].group);
  EXPECT_EQ(s.tabs[1].group, 49u);
  EXPECT_FALSE(s.tabs[2].group);
  EXPECT_FALSE(s.tabs[3].pin_url);
  EXPECT_EQ(s.tabs[4].continuity_id, "0a1b2c3d-0000-4000-8000-0000000000aa");
  EXPECT_FALSE(s.tabs[5].continuity_id);
  EXPECT_FALSE(s.tabs[6].continuity_id);
  EXPECT_FALSE(s.tabs[7].continuity_id);
  EXPECT_FALSE(s.tabs[8].url);
  EXPECT_EQ(s.tabs[9].zoom, 1.0);
  EXPECT_EQ(s.tabs[10].zoom, 5.0);
  EXPECT_EQ(s.active, 99u);

  Session three;
  // The same 99 was left alone above, where 200 tabs remained. With three tabs it becomes the last
  // index, 2.
  three.active = 99;
  three.tabs.resize(3);
  clean_session(three, true);
  EXPECT_EQ(three.active, 2u);

  // Taking only pinned tabs renumbers them: 1, 4 and 6 become 0, 1 and 2, so the active index has
  // to move from 4 to 1 with its tab.
  Session mixed;
  mixed.tabs.resize(8);
  for (int i : {1, 4, 6}) mixed.tabs[static_cast<std::size_t>(i)].pinned = true;
  mixed.active = 4;
  clean_session(mixed, false);
  EXPECT_EQ(mixed.tabs.size(), 3u);
  EXPECT_EQ(mixed.active, 1u);
}

TEST_F(SessionTest, RestoredTabsRestInStripOrderWithTheirGroups) {
  Session s;
  s.tabs = {SessionTab{std::nullopt, "https://a.test/", "A", false, std::nullopt, 1.0, 0},
            SessionTab{std::nullopt, std::nullopt, "", false, std::nullopt, 1.0, std::nullopt},
            SessionTab{std::nullopt, "https://p.test/", "P", true, "https://p.test/", 2.0, std::nullopt},
            SessionTab{std::nullopt, "https://c.test/", "C", false, std::nullopt, 1.0, 0},
            SessionTab{std::nullopt, "https://d.test/", "D", false, std::nullopt, 1.0, 1}};
  s.groups = {SessionGroup{"Work", "green", true}, SessionGroup{"Other", "mauve", false}};
  clean_session(s, true);
  auto ids = restore_session_tabs(model, s);
  ASSERT_EQ(ids.size(), 5u);
  // ids follow s.tabs, not the strip. p goes first as pinned, c is drawn up to a because they
  // share a group, and the tab without an address comes after them.
  EXPECT_EQ(model.ordered_tab_ids(), (std::vector<TabId>{ids[2], ids[0], ids[3], ids[1], ids[4]}));
  for (TabId id : ids) EXPECT_EQ(model.tab_entry(id)->webview, nullptr);
  EXPECT_TRUE(host.views.empty());
  EXPECT_EQ(model.tab_entry(ids[2])->zoom, 2.0);
  EXPECT_EQ(model.tab_entry(ids[1])->url, "");
  ASSERT_EQ(model.groups.size(), 2u);
  EXPECT_EQ(model.tab_group_of(ids[0]), model.tab_group_of(ids[3]));
  auto groups = model.groups_in_strip_order();
  EXPECT_EQ(groups[0].colour, GroupColor::Green);
  EXPECT_TRUE(groups[0].collapsed);
  EXPECT_NE(groups[1].colour, GroupColor::Unset);  // an unknown colour name is picked by the model

  model.activate_tab(ids[4]);
  EXPECT_NE(model.tab_entry(ids[4])->webview, nullptr);
  EXPECT_EQ(host.views.size(), 1u);

  // What was restored saves back the same.
  Session again = build_session_snapshot(model, ids[4], 0, true);
  EXPECT_EQ(again.tabs.size(), 5u);
  EXPECT_EQ(again.active, 4u);
}

struct SessionFileTest : ::testing::Test {
  test::TempDir dir;
  // The fixture does not make the profile folder. write_session_file creates it on the first save,
  // and a test that writes the file by hand before any save has to create it itself.
  std::filesystem::path file() const { return dir.path() / "profile" / "session.json"; }
  static Session with_tabs(std::size_t n) {
    Session s;
    for (std::size_t i = 0; i < n; ++i) s.tabs.push_back(SessionTab{std::nullopt, "https://t.test/" + std::to_string(i)});
    return s;
  }
  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(SessionFileTest, ReadsWhatWasWrittenAndTellsMissingFromUnreadable) {
  EXPECT_EQ(read_session_file(file()).kind, SessionRead::Missing);
  ASSERT_TRUE(write_session_file(file(), with_tabs(2)));
  SessionRead read = read_session_file(file());
  ASSERT_EQ(read.kind, SessionRead::Loaded);
  EXPECT_EQ(read.session.tabs.size(), 2u);

  std::ofstream(file(), std::ios::trunc) << "";
  EXPECT_EQ(read_session_file(file()).kind, SessionRead::Unreadable);
  // The byte 0xff cannot occur in UTF-8. The JSON around it is well formed, and this case gets a
  // kind of its own, ReadError.
  std::ofstream(file(), std::ios::trunc) << "{\"version\":1,\"saved_ms\":0,\"active\":0,\"tabs\":[{\"title\":\"\xff\"}]}";
  EXPECT_EQ(read_session_file(file()).kind, SessionRead::ReadError);

  // Over 16 MiB: unreadable, never read whole.
  {
    // The closing brace is taken off and an unknown key added, which the reader would pass over in
    // a smaller file. The padding alone reaches the limit, so size is the only reason to turn this
    // file down.
    std::string big = session_text(with_tabs(0));
    big.pop_back();
    big += ",\"pad\":\"" + std::string(kMaxSessionFileBytes, 'x') + "\"}";
    std::ofstream(file(), std::ios::trunc | std::ios::binary) << big;
  }
  EXPECT_EQ(read_session_file(file()).kind, SessionRead::Unreadable);
  ASSERT_TRUE(set_aside_bad_session(file()));
  EXPECT_TRUE(std::filesystem::exists(file().string() + ".bad"));
  EXPECT_EQ(read_session_file(file()).kind, SessionRead::Missing);

  // One that cannot be opened is not damaged: refused with the reason.
  ASSERT_TRUE(write_session_file(file(), with_tabs(1)));
  std::filesystem::permissions(file(), std::filesystem::perms::none);
  {
    // Root can open a file whatever its mode, so the guard puts that power aside for this block;
    // otherwise the refusal could not be seen when the tests run as root.
    quorvel::test::PermissionsApply apply;
    ASSERT_TRUE(apply.applies());
    SessionRead refused = read_session_file(file());
    EXPECT_EQ(refused.kind, SessionRead::Refused);
    EXPECT_EQ(refused.error, "Permission denied");
  }
  std::filesystem::permissions(file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(read_session_file(file()).kind, SessionRead::Loaded);
}

// Three damaged files turn up one after another under the same name. The first becomes
// session.json.bad, and the later ones need other names with that beginning, or they would replace
// it.
TEST_F(SessionFileTest, EachDamagedFileKeepsItsOwnCopy) {
  std::vector<std::string> damaged = {"{\"version\":2}", "", "{ torn"};
  for (const auto& text : damaged) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::trunc | std::ios::binary) << text;
    ASSERT_EQ(read_session_file(file()).kind, SessionRead::Unreadable) << text;
    ASSERT_TRUE(set_aside_bad_session(file()));
    EXPECT_EQ(read_session_file(file()).kind, SessionRead::Missing);
  }
  std::multiset<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(file().parent_path())) {
    EXPECT_TRUE(e.path().filename().string().starts_with("session.json.bad")) << e.path();
    std::ifstream in(e.path(), std::ios::binary);
    kept.insert(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  EXPECT_EQ(kept, std::multiset<std::string>(damaged.begin(), damaged.end()));
  EXPECT_TRUE(std::filesystem::exists(file().string() + ".bad"));
}

TEST_F(SessionFileTest, AnOlderSnapshotNeverReplacesANewerOne) {
  uint64_t older = take_session_stamp();
  uint64_t newer = take_session_stamp();
  ASSERT_TRUE(write_session_file(file(), with_tabs(3), newer));
  // Returns true although nothing is written, so a late writer does not report a failure.
  ASSERT_TRUE(write_session_file(file(), with_tabs(1), older));  // a late detached writer
  EXPECT_EQ(read_session_file(file()).session.tabs.size(), 3u);
  ASSERT_TRUE(write_session_file(file(), with_tabs(5)));
  EXPECT_EQ(read_session_file(file()).session.tabs.size(), 5u);
}

TEST_F(SessionFileTest, AFailedWriteOrRenameKeepsWhatWasThere) {
  ASSERT_TRUE(write_session_file(file(), with_tabs(2)));
  std::string before = contents();
  // A write cut short (file size limit) in a child: the old file stays whole.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit is set in a child because it would otherwise stay on the test process. Ignoring
  // SIGXFSZ makes the write return an error instead of ending the child, and _exit skips the
  // destructors, which would otherwise run on the parent's folder.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(write_session_file(file(), with_tabs(40)) ? 0 : 7);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(read_session_file(file()).kind, SessionRead::Loaded);

  // A folder in the way of the rename: the write fails and leaves no temporary file behind.
  std::filesystem::path blocked = dir.path() / "blocked" / "session.json";
  // A folder that is not empty cannot be replaced by renaming a file onto it, while its parent is
  // writable, so it is the rename that fails.
  std::filesystem::create_directories(blocked / "inner");
  EXPECT_FALSE(write_session_file(blocked, with_tabs(4)));
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inner"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(blocked.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);

  // A read-only profile folder: the write fails and the old file stays whole, alone.
  namespace fs = std::filesystem;
  fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  {
    quorvel::test::PermissionsApply apply;
    ASSERT_TRUE(apply.applies()) << "could not set aside root's permission override";
    EXPECT_FALSE(write_session_file(file(), with_tabs(40)));
  }
  fs::permissions(file().parent_path(), fs::perms::owner_all);
  EXPECT_EQ(contents(), before);
  entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// A writer killed at any moment leaves the last finished snapshot or a newer one, never an empty, partial
// or older file.
TEST_F(SessionFileTest, KillNineDuringSavesNeverLeavesAnEmptyPartialOrOlderFile) {
  // The rounds share one file, so later ones can start with a snapshot from an earlier child. The
  // kill comes after 2 ms in the first round and 35 ms in the last, to hit different points of a
  // save.
  for (int round = 0; round < 12; ++round) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      for (uint32_t n = 1;; ++n) {
        // The number of tabs follows from saved_ms, so a file that mixes two snapshots can be
        // recognised: 149 gives 150 tabs and 150 gives 1.
        Session s = with_tabs(1 + n % 150);
        s.saved_ms = n;
        if (!write_session_file(file(), s)) ::_exit(3);
        (void)!::write(report[1], &n, sizeof n);
      }
    }
    ::close(report[1]);
    ::usleep(static_cast<useconds_t>(2000 + round * 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // With the parent's write end closed and the child dead, reading ends after the last number in
    // the pipe, so last is the newest save known to have finished.
    uint32_t n = 0, last = 0;
    while (::read(report[0], &n, sizeof n) == sizeof n) last = n;
    ::close(report[0]);
    SessionRead read = read_session_file(file());
    if (last == 0 && read.kind == SessionRead::Missing) continue;
    ASSERT_EQ(read.kind, SessionRead::Loaded) << "round " << round << ": " << read.error;
    // The child can be killed between saving and reporting, so the file may be ahead: last is 9
    // when 10 is already in place.
    EXPECT_GE(read.session.saved_ms, static_cast<int64_t>(last)) << "round " << round;
    EXPECT_EQ(read.session.tabs.size(), 1 + static_cast<std::size_t>(read.session.saved_ms) % 150);
  }
}

}  // namespace
}  // namespace quorvel::tabs
