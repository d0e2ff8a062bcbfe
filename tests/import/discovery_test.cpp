/*
 * Lays out small browser folder trees under a temporary directory and checks which import sources
 * come back, in what order, and with what ids, labels and flags. Most tests take the same path: a
 * FakeHome supplies the search roots, write_file puts profile files below them,
 * find_import_sources scans the result, and ids() reduces the answer to a list that can be
 * compared whole. No browser is started, so an empty History file is enough to make a profile
 * count. The remaining checks call the INI parser, the lock link test, the id helpers and the JSON
 * form directly.
 */
#include "import/discovery.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "import/fixture.h"
#include "import/ini.h"
#include "import/process_lock.h"
#include "test_support/temp_dir.h"

namespace quorvel::import {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Creates no folders itself: home and .config appear once a test writes below them, so each test
// starts with no browsers at all. The config folder lies inside home, so paths built from either
// accessor end up in one tree.
struct FakeHome {
  quorvel::test::TempDir dir;
  fs::path home() const { return dir.path() / "home"; }
  fs::path config() const { return dir.path() / "home/.config"; }
  SearchRoots roots() const { return SearchRoots{home(), config()}; }
};

// Keeps the order of the sources, so one comparison checks ranking and "#2" numbering as well as
// presence.
std::vector<std::string> ids(const std::vector<ImportSource>& s) {
  std::vector<std::string> out;
  for (const auto& x : s) out.push_back(x.id);
  return out;
}

std::string host_name() {
  char buf[256] = {};
  // The buffer starts zeroed and the call is told of one byte less than it holds, so the text ends
  // in a zero even when the name had to be cut.
  gethostname(buf, sizeof buf - 1);
  return buf;
}

TEST(IniTest, LongLinesSectionsAndErrors) {
  std::string path(1024, 'a');
  // The text starts with a UTF-8 byte order mark and a comment, and neither may hide the section
  // that follows. "Default = p" has blanks around the equals sign, which must not end up in the
  // key or the value.
  auto ini = parse_ini("\xEF\xBB\xBF; comment\n[Profile0]\nName=x\nPath=" + path + "\n\n[Install1]\nDefault = p\n");
  ASSERT_TRUE(ini);
  ASSERT_EQ(ini->sections.size(), 2u);
  EXPECT_EQ(ini->find("Profile0")->get("Path"), path);
  EXPECT_EQ(ini->find("Install1")->get("Default"), "p");
  EXPECT_EQ(ini->find("profile0"), nullptr);  // names match exactly
  // A line without an equals sign and a key before the first section each fail the whole parse;
  // they are not skipped.
  EXPECT_FALSE(parse_ini("[a]\njunk\n"));
  EXPECT_FALSE(parse_ini("k=v\n"));
}

TEST(DiscoveryTest, ChromiumProfilesInOrderAndRefusedKeys) {
  FakeHome h;
  fs::path ud = h.config() / "google-chrome";
  // All seven folders get a History file, so the two that are absent from the result were refused
  // for their names and not for being empty.
  for (auto p : {"Default", "Profile 1", "Profile 2", "Profile 10", "Guest Profile", "System Profile", "blank"}) {
    write_file(ud / p / "History", "");
  }
  // The cache also lists "..", "a/b" and "Missing". The first two are not plain folder names below
  // the data folder and the third has no folder on disk, so none of them may become a source.
  write_file(ud / "Local State", R"({"profile":{"info_cache":{
    "Profile 2":{"name":"Two"},"Profile 10":{"name":"Ten"},"Default":{"name":"Me"},"Profile 1":{},
    "Guest Profile":{},"System Profile":{},"..":{},"a/b":{},"Missing":{},"blank":{"name":"  "},
    "Profile 1":{"name":"One"}}}})");
  auto s = find_import_sources(h.roots(), std::nullopt);
  // The order is that of the bytes, not of the cache: "Profile 10" comes before "Profile 2"
  // because '1' is less than '2', and lowercase "blank" comes after every capital.
  EXPECT_EQ(ids(s), (std::vector<std::string>{"chrome:Default", "chrome:Profile 1", "chrome:Profile 10",
                                              "chrome:Profile 2", "chrome:blank"}));
  EXPECT_EQ(s[0].profile_label, "Me");
  EXPECT_EQ(s[1].profile_label, "One");  // a repeated info_cache key keeps its last value
  // A name made of blanks counts as no name, and the folder name takes its place.
  EXPECT_EQ(s[4].profile_label, "blank");
  EXPECT_EQ(s[0].browser_label, "Google Chrome");
  EXPECT_TRUE(s[0].has_history);
  EXPECT_FALSE(s[0].has_bookmarks);
}

TEST(DiscoveryTest, RepeatedProfileMemberFailsTheFileAndFallsBack) {
  FakeHome h;
  fs::path ud = h.config() / "chromium";
  write_file(ud / "Profile 1" / "History", "");
  // The doubled key is now inside one profile's entry, where it spoils the whole file, while the
  // doubled profile key in the test above is accepted. "Profile 1" is then not offered although
  // its History exists.
  write_file(ud / "Local State", R"({"profile":{"info_cache":{"Profile 1":{"name":"a","name":"b"}}}})");
  // Nothing listed, no "Default" folder, no files at the top: no profile.
  EXPECT_TRUE(find_import_sources(h.roots(), std::nullopt).empty());
  // A Bookmarks file directly in the data folder makes that folder the profile. The id still says
  // Default, but profile_dir is the data folder itself.
  write_file(ud / "Bookmarks", "{}");
  auto s = find_import_sources(h.roots(), std::nullopt);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, "chromium:Default");
  EXPECT_EQ(std::get<ChromiumLocation>(s[0].location).profile_dir, ud);
}

TEST(DiscoveryTest, EncryptedBookmarksHintAndEmptyProfilesSkipped) {
  FakeHome h;
  fs::path ud = h.config() / "google-chrome";
  // Encrypted bookmarks give the profile a place in the list with a hint and both flags off.
  // Preferences alone is not enough, so "Profile 1" drops out although the cache lists it.
  write_file(ud / "Default" / "EncryptedBookmarks2", "x");
  write_file(ud / "Profile 1" / "Preferences", "{}");
  write_file(ud / "Local State", R"({"profile":{"info_cache":{"Default":{},"Profile 1":{}}}})");
  auto s = find_import_sources(h.roots(), std::nullopt);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].hint, "Export bookmarks to an HTML file from Google Chrome and import that file.");
  EXPECT_FALSE(s[0].has_bookmarks || s[0].has_history);
}

TEST(DiscoveryTest, LockLinkCountsOnlyForALiveProcess) {
  FakeHome h;
  fs::path ud = h.config() / "chromium";
  write_file(ud / "Default" / "History", "");
  // The target is not a path to a file: its text carries the host name and process number.
  // 2147483646 is far above the highest process number Linux gives out, 4194304, so it cannot
  // belong to a running process.
  struct Case {
    std::string target;
    bool running;
  } cases[] = {
      {host_name() + "-" + std::to_string(getpid()), true},   // this test is alive
      {host_name() + "-2147483646", false},                   // no such process
      {"another-machine.example-" + std::to_string(getpid()), true},  // cannot be checked: held
      {"nonsense", false},
  };
  for (const auto& c : cases) {
    // The link has to go first because create_symlink fails on a name that is taken. In the first
    // round there is nothing to remove, which fs::remove does not treat as an error.
    fs::remove(ud / "SingletonLock");
    fs::create_symlink(c.target, ud / "SingletonLock");
    auto s = find_import_sources(h.roots(), std::nullopt);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].running, c.running) << c.target;
  }
  // The loop leaves its last link, "nonsense", in place, so this puts the same question to the
  // lower-level check.
  EXPECT_TRUE(lock_link_is_live(ud / "SingletonLock") == false);
  fs::path ff = h.dir.path() / "ff";
  fs::create_directories(ff);
  // Firefox writes its link as address, colon, plus sign and process number, and the same function
  // has to read this form too.
  fs::create_symlink("127.0.0.1:+" + std::to_string(getpid()), ff / "lock");
  EXPECT_TRUE(lock_link_is_live(ff / "lock"));
  fs::remove(ff / "lock");
  fs::create_symlink("127.0.0.1:+2147483646", ff / "lock");
  EXPECT_FALSE(lock_link_is_live(ff / "lock"));
}

TEST(DiscoveryTest, OtherChromiumFoldersAndArcSidebar) {
  FakeHome h;
  // A folder with a Local State in it, or in its "User Data" folder, is taken for a Chromium
  // browser and gets its id from the folder name: "Chromium Fork" becomes chromium_fork.
  write_file(h.config() / "Chromium Fork" / "Local State", "{}");
  write_file(h.config() / "Chromium Fork" / "Default" / "Bookmarks", "{}");
  write_file(h.config() / "\xC3\x89pic Browser" / "User Data" / "Local State", "{}");
  write_file(h.config() / "\xC3\x89pic Browser" / "User Data" / "Default" / "History", "");
  // Nothing of "__" is left to make an id from, so it falls back to chromium. The real Chromium
  // has that id already, hence chromium:Default#2 in the result.
  write_file(h.config() / "__" / "Local State", "{}");
  write_file(h.config() / "__" / "History", "");
  // Laid out just like a browser, yet no source may come from this folder.
  write_file(h.config() / "Quorvel" / "Local State", "{}");
  write_file(h.config() / "Quorvel" / "History", "");
  write_file(h.config() / "Arc" / "User Data" / "Local State",
             R"({"profile":{"info_cache":{"Default":{},"Profile 1":{}}}})");
  // Default stays empty. What keeps it in the list is StorableSidebar.json, which counts as its
  // bookmarks and is attached to Default, not to "Profile 1".
  fs::create_directories(h.config() / "Arc" / "User Data" / "Default");
  write_file(h.config() / "Arc" / "User Data" / "Profile 1" / "History", "");
  write_file(h.config() / "Arc" / "StorableSidebar.json", "{}");
  write_file(h.config() / "chromium" / "Default" / "History", "");
  // Following the link would offer the Chromium profile a second time.
  fs::create_directory_symlink(h.config() / "chromium", h.config() / "linked");
  auto s = find_import_sources(h.roots(), std::nullopt);
  // Chromium and Arc lead, then the other folders by the bytes of their names: "Chromium Fork",
  // "__", and last "Épic Browser", which starts with byte 0xC3.
  EXPECT_EQ(ids(s), (std::vector<std::string>{"chromium:Default", "arc:Default", "arc:Profile 1",
                                              "chromium_fork:Default", "chromium:Default#2",
                                              "pic_browser:Default"}));
  EXPECT_EQ(s[0].browser_label, "Chromium");
  EXPECT_TRUE(s[1].has_bookmarks);  // the sidebar alone
  EXPECT_TRUE(std::get<ChromiumLocation>(s[1].location).sidebar);
  EXPECT_FALSE(std::get<ChromiumLocation>(s[2].location).sidebar);
  EXPECT_EQ(s[3].browser_label, "Chromium Fork");
  EXPECT_EQ(derive_browser_id("Épic Browser"), "pic_browser");
  EXPECT_EQ(derive_browser_id(std::string(40, 'x') + "y"), std::string(32, 'x'));
}

TEST(DiscoveryTest, FlatpakAndSnapCopies) {
  FakeHome h;
  // Sandboxed browsers keep their data elsewhere below home, not in .config. Neither copy has a
  // Local State, so each profile is found by its Default folder alone.
  write_file(h.home() / ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/Default/History", "");
  write_file(h.home() / "snap/chromium/common/chromium/Default/History", "");
  auto s = find_import_sources(h.roots(), std::nullopt);
  EXPECT_EQ(ids(s), (std::vector<std::string>{"chromium:Default", "brave:Default"}));
}

TEST(DiscoveryTest, FirefoxProfilesIniWalk) {
  FakeHome h;
  fs::path r = h.config() / "mozilla/firefox";
  // Empty pieces are skipped, so slashes pad a value to its exact length.
  std::string long_value = std::string(1024 - 16, '/') + "Profiles/edge.ok";
  // "Profiles/edge.ok" has 16 characters, so the two values are 1024 and 1025 long: the longest
  // that is accepted and the first that is refused.
  std::string too_long = std::string(1025 - 16, '/') + "Profiles/edge.no";
  for (auto p : {"Profiles/abcd.default-release", "Profiles/nodot", "Profiles/two.second", "elsewhere.x",
                 "escape.y"}) {
    write_file(r / p / "places.sqlite", "");
  }
  // With backups but no places.sqlite, these two are passed over by the folder scan. So edge.ok
  // can come only from its entry, and edge.no stays out once its value is refused.
  write_file(r / "Profiles/edge.ok/bookmarkbackups/x", "");
  write_file(r / "Profiles/edge.no/bookmarkbackups/x", "");
  fs::create_directories(r / "Profiles/empty.z");  // neither places nor backups: not offered
  write_file(h.home() / "abs.profile/places.sqlite", "");
  // Entries are taken by number, not by their place in the file, and Profile0 shows that a
  // backslash separates folders too. Profile3 is refused because it claims an absolute path and
  // gives a relative one. InstallDEF leads out of the folder and adds nothing.
  write_file(r / "profiles.ini",
             "[Profile1]\nName=Second\nIsRelative=1\nPath=Profiles/two.second\n"
             "[Profile0]\nName=Main\nIsRelative=1\nPath=Profiles\\abcd.default-release\n"
             "[Profile2]\nName=Escape\nPath=../escape.y\n"
             "[Profile3]\nIsRelative=0\nPath=relative/not/allowed\n"
             "[Profile4]\nIsRelative=0\nPath=" + (h.home() / "abs.profile").string() + "\n"
             "[Profile5]\nPath=" + long_value + "\n"
             "[Profile6]\nPath=" + too_long + "\n"
             "[Profile8]\nName=Gap\nPath=elsewhere.x\n"
             "[InstallABC]\nDefault=Profiles/two.second\n"
             "[InstallDEF]\nDefault=../escape.y\n");
  auto s = find_import_sources(h.roots(), std::nullopt);
  // Then the folder scan finds what the walk left: elsewhere.x after the gap in the numbers, and escape.y,
  // which lies in the folder although its entry's path leads out of it. Both are labelled by folder name.
  std::vector<std::string> want = {"firefox:two.second", "firefox:abcd.default-release", "firefox:abs.profile",
                                   "firefox:edge.ok", "firefox:nodot", "firefox:elsewhere.x", "firefox:escape.y"};
  // The Install default leads, then come the numbered entries, then the folder scan. two.second is
  // named by InstallABC and by Profile1 but appears once.
  EXPECT_EQ(ids(s), want);
  EXPECT_EQ(s[0].profile_label, "Second");  // named through its Install section
  EXPECT_EQ(s[4].profile_label, "nodot");
  // The scan labels elsewhere.x by the part after the dot; the name "Gap" was never reached.
  EXPECT_EQ(s[5].profile_label, "x");
  for (const auto& x : s) EXPECT_TRUE(x.has_bookmarks);
}

TEST(DiscoveryTest, FirefoxWithoutIniAndBackupOnlyProfiles) {
  FakeHome h;
  fs::path r = h.home() / ".mozilla/firefox";
  write_file(r / "Profiles/abcd1234.default-release/places.sqlite", "");
  write_file(r / "Profiles/zz.backup/bookmarkbackups/b.jsonlz4", "");  // no places: not in the folder scan
  // Firefox's own layout here: profile folders directly in its folder, beside files and other folders.
  write_file(r / "wxyz9876.default-esr/places.sqlite", "");
  // Neither this folder nor the installs.ini file holds a places.sqlite, so the scan must not take
  // them for profiles.
  fs::create_directories(r / "Crash Reports/events");
  write_file(r / "installs.ini", "");
  write_file(r / "profiles.ini", "[Profile0]\nPath=Profiles/zz.backup\n");
  auto s = find_import_sources(h.roots(), std::nullopt);
  // Order again: the INI entry, then the folders below Profiles, then those directly in the
  // Firefox folder.
  ASSERT_EQ(ids(s), (std::vector<std::string>{"firefox:zz.backup", "firefox:abcd1234.default-release",
                                              "firefox:wxyz9876.default-esr"}));
  EXPECT_FALSE(s[0].has_history);
  EXPECT_EQ(s[1].profile_label, "default-release");
  EXPECT_EQ(s[2].profile_label, "default-esr");
  EXPECT_EQ(std::get<FirefoxLocation>(s[2].location).profile_dir, r / "wxyz9876.default-esr");
}

TEST(DiscoveryTest, SafariOnlyFromAPickedFolder) {
  FakeHome h;
  write_file(h.home() / "Library/Safari/Bookmarks.plist", "x");
  // Safari files in the home folder are left alone until the folder is handed in as picked.
  EXPECT_TRUE(find_import_sources(h.roots(), std::nullopt).empty());
  fs::path lib = h.dir.path() / "picked";
  write_file(lib / "History.db", "");
  write_file(lib / "Profiles/B/History.db", "");
  write_file(lib / "Profiles/A/History.db", "");
  // Empty roots switch off the search of home and config, so whatever is found comes from the
  // picked folder.
  auto s = find_import_sources(SearchRoots{}, lib);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, "safari:default");
  EXPECT_FALSE(s[0].has_bookmarks);
  auto files = std::get<SafariLocation>(s[0].location).history_files;
  // The main history leads and the profiles follow by name, although B was written before A. All
  // three files belong to one source.
  EXPECT_EQ(files, (std::vector<fs::path>{lib / "History.db", lib / "Profiles/A/History.db",
                                          lib / "Profiles/B/History.db"}));
  // Root may read a file that has no permission bits, so the check would prove nothing there. For
  // other users an unreadable file still counts as bookmarks and sets needs_access; the source is
  // not dropped.
  if (geteuid() != 0) {
    write_file(lib / "Bookmarks.plist", "x");
    fs::permissions(lib / "Bookmarks.plist", fs::perms::none);
    auto n = find_import_sources(SearchRoots{}, lib);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_TRUE(n[0].needs_access && n[0].has_bookmarks && n[0].has_history);
  }
  EXPECT_TRUE(find_import_sources(SearchRoots{}, std::nullopt).empty());
}

TEST(DiscoveryTest, UniqueIdsAndSourceJson) {
  std::vector<ImportSource> s(3);
  for (auto& x : s) x.id = "chromium:Default";
  make_ids_unique(s);
  EXPECT_EQ(ids(s), (std::vector<std::string>{"chromium:Default", "chromium:Default#2", "chromium:Default#3"}));
  s[0].hint = "h";
  // This compares text, so the order of the keys is part of what is checked.
  EXPECT_EQ(base::dump_compact(source_json(s[0])),
            R"({"id":"chromium:Default","browser":"","browser_label":"","profile":"","profile_label":"",)"
            R"("has_bookmarks":false,"has_history":false,"needs_access":false,"running":false,"hint":"h"})");
}

}  // namespace
}  // namespace quorvel::import
