// The data folder and the one-time take-over of a folder left by an earlier product name.
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "app/folders.h"
#include "main/entry_test_util.h"
#include "test_support/temp_dir.h"

namespace app = quorvel::app;
namespace qt = quorvel::test;
namespace fs = std::filesystem;

namespace {

// Breaks off the listing of one folder partway, as a failing disk or a folder removed while it is read
// does: on that folder's stream, the readdir calls after the first `reads` fail with EIO.
struct ListingFault {
  std::mutex lock;
  bool armed = false;
  dev_t dev = 0;
  ino_t ino = 0;
  int reads = 0;
  DIR* stream = nullptr;
  int reads_left = 0;
};
ListingFault& listing_fault() {
  static ListingFault fault;
  return fault;
}

class BreakListingOf {
 public:
  BreakListingOf(const fs::path& dir, int reads) {
    if (reads <= 0) return;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return;
    auto& f = listing_fault();
    std::lock_guard guard(f.lock);
    f.armed = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.reads = reads;
    f.stream = nullptr;
  }
  ~BreakListingOf() {
    std::lock_guard guard(listing_fault().lock);
    listing_fault().armed = false;
    listing_fault().stream = nullptr;
  }
  BreakListingOf(const BreakListingOf&) = delete;
  BreakListingOf& operator=(const BreakListingOf&) = delete;
};

}  // namespace

// The standard library lists folders through readdir; this one stands in for the C library's.
// A stream counts from its first call until it returns nothing: a closed stream's address may be reused.
extern "C" struct dirent* readdir(DIR* dir) {
  using Real = struct dirent* (*)(DIR*);
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "readdir"));
  auto& f = listing_fault();
  std::lock_guard guard(f.lock);
  struct stat st {};
  if (!f.armed || ::fstat(::dirfd(dir), &st) != 0 || st.st_dev != f.dev || st.st_ino != f.ino) return real(dir);
  if (f.stream != dir) {
    f.stream = dir;
    f.reads_left = f.reads;
  }
  if (f.reads_left == 0) {
    f.stream = nullptr;
    errno = EIO;
    return nullptr;
  }
  --f.reads_left;
  struct dirent* entry = real(dir);
  if (!entry) f.stream = nullptr;
  return entry;
}

namespace {

using Entries = std::optional<std::vector<std::string>>;  // nothing: the folder is missing
constexpr std::nullopt_t kMissing = std::nullopt;

// Makes `dir` with `entries`: a trailing '/' makes a folder, "@target" after a name a symbolic link.
void make(const fs::path& dir, const Entries& entries) {
  if (!entries) return;
  fs::create_directories(dir);
  for (const std::string& e : *entries) {
    if (e.ends_with('/')) {
      fs::create_directories(dir / e.substr(0, e.size() - 1));
    } else {
      std::ofstream(dir / e) << "data of " << e;
    }
  }
}

// The folder's entries, sorted, folders with a trailing '/'; nothing when it is missing.
Entries list(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return kMissing;
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string() + (fs::is_directory(e.symlink_status()) ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

struct TakeOverCase {
  const char* name;
  Entries tolvina, plonix, quorvel;
  bool override_profile;
  const char* result;  // folder name of the data folder
  Entries tolvina_after, plonix_after, quorvel_after;
  const char* stderr_line;  // with {T} {Q} {P} for the folders; "" for none
  int tolvina_reads = 0;     // readdir calls on "tolvina" that succeed before its listing breaks off; 0: never
};

std::string fill(std::string text, const fs::path& base) {
  for (auto [key, name] : {std::pair{"{T}", "tolvina"}, {"{P}", "plonix"}, {"{Q}", "quorvel"}}) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, 3, (base / name).string());
  }
  return text;
}

}  // namespace

TEST(HomeFolder, HomeWhenItNamesAFolderElseThePasswordDatabase) {
  qt::TempDir dir;
  const fs::path home = dir.path() / "home", account = dir.path() / "account", file = dir.path() / "file";
  fs::create_directories(home);
  fs::create_directories(account);
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<fs::path> password;
    std::optional<fs::path> chosen;  // none: refused
  } cases[] = {
      {"HOME a folder", home.string(), account, home},
      {"HOME unset", std::nullopt, account, account},
      {"HOME empty", std::string(), account, account},
      {"HOME a file", file.string(), account, account},
      {"HOME missing", (dir.path() / "gone").string(), account, account},
      {"HOME relative", std::string("home"), account, account},
      {"neither", file.string(), file, std::nullopt},
      {"no account entry", std::string(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto chosen = app::choose_home_folder(c.variable, c.password);
    if (c.chosen) {
      ASSERT_TRUE(chosen) << c.name << ": " << chosen.error().to_string();
      EXPECT_EQ(*chosen, *c.chosen) << c.name;
    } else {
      ASSERT_FALSE(chosen) << c.name;
      EXPECT_EQ(chosen.error().to_string(), app::kNoHomeFolder) << c.name;
    }
  }
}

TEST(DataFolder, TakesOverAnEarlierFolderOnce) {
  using V = std::vector<std::string>;
  const std::vector<TakeOverCase> cases = {
      {"no earlier folder, nothing created", kMissing, kMissing, kMissing, false, "quorvel", kMissing, kMissing,
       kMissing, ""},
      {"no earlier folder, current one kept", kMissing, kMissing, V{"state.json"}, false, "quorvel", kMissing,
       kMissing, V{"state.json"}, ""},
      {"whole folder renamed", V{"state.json", "models/"}, kMissing, kMissing, false, "quorvel", kMissing, kMissing,
       V{"models/", "state.json"}, ""},
      {"empty folder renamed", V{}, kMissing, kMissing, false, "quorvel", kMissing, kMissing, V{}, ""},
      {"DLL stays behind", V{"plugin.dll", "state.json", "sub/"}, kMissing, kMissing, false, "quorvel",
       V{"plugin.dll"}, kMissing, V{"state.json", "sub/"}, ""},
      {"binaries-only folder skipped for the next name", V{"a.EXE", "b.dll"}, V{"profile.sqlite"}, kMissing, false,
       "quorvel", V{"a.EXE", "b.dll"}, kMissing, V{"profile.sqlite"}, ""},
      {"only the first earlier folder is used", V{"state.json"}, V{"other.json"}, kMissing, false, "quorvel",
       kMissing, V{"other.json"}, V{"state.json"}, ""},
      {"entries move into a current folder holding only binaries", V{"profile.sqlite", "old.exe"}, kMissing,
       V{"x.dll"}, false, "quorvel", V{"old.exe"}, kMissing, V{"profile.sqlite", "x.dll"}, ""},
      {"a current folder with data is left alone", V{"profile.sqlite"}, kMissing, V{"state.json"}, false, "quorvel",
       V{"profile.sqlite"}, kMissing, V{"state.json"}, ""},
      // A name in both folders: everything already moved goes back and the earlier folder serves this run.
      {"clash rolls back", V{"a.txt", "state.json", "x.dll/", "z.txt"}, kMissing, V{"x.dll"}, false, "tolvina",
       V{"a.txt", "state.json", "x.dll/", "z.txt"}, kMissing, V{"x.dll"},
       "could not move data from {T} to {Q}: File exists; using the old folder for now\n"},
      {"override, no current folder: earlier used in place", V{"state.json"}, kMissing, kMissing, true, "tolvina",
       V{"state.json"}, kMissing, kMissing, ""},
      {"override, current folder exists: nothing moves", V{"state.json"}, kMissing, V{}, true, "quorvel",
       V{"state.json"}, kMissing, V{}, ""},
      // Named profiles always live under the current name, so a current folder holding only "profiles" has
      // not yet received the default profile's data.
      {"named profiles alone do not block the take-over", V{"state.json"}, kMissing, V{"profiles/"}, false,
       "quorvel", V{}, kMissing, V{"profiles/", "state.json"}, ""},
      // Three calls return the two dot entries and at least one file: a partial listing would move that part.
      {"a listing broken off partway moves nothing", V{"a.json", "profile.sqlite", "state.json"}, kMissing, V{},
       false, "tolvina", V{"a.json", "profile.sqlite", "state.json"}, kMissing, V{},
       "could not move data from {T} to {Q}: Input/output error; using the old folder for now\n", 3},
  };
  for (const auto& c : cases) {
    qt::TempDir tmp;
    const fs::path base = tmp.path() / "share";
    fs::create_directories(base);
    make(base / "tolvina", c.tolvina);
    make(base / "plonix", c.plonix);
    make(base / "quorvel", c.quorvel);
    testing::internal::CaptureStderr();
    fs::path got;
    {
      BreakListingOf fault(base / "tolvina", c.tolvina_reads);
      got = app::resolve_data_dir(base / "quorvel", c.override_profile);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, base / c.result) << c.name;
    EXPECT_EQ(list(base / "tolvina"), c.tolvina_after) << c.name;
    EXPECT_EQ(list(base / "plonix"), c.plonix_after) << c.name;
    EXPECT_EQ(list(base / "quorvel"), c.quorvel_after) << c.name;
    EXPECT_EQ(err, fill(c.stderr_line, base)) << c.name;
  }
}

TEST(DataFolder, FailedRenameOrCreateKeepsTheEarlierFolder) {
  // A dangling link where the current folder belongs: it cannot be read, renamed over or created.
  for (bool with_dll : {false, true}) {
    qt::TempDir tmp;
    const fs::path base = tmp.path();
    make(base / "tolvina", with_dll ? Entries{{"state.json", "plugin.dll"}} : Entries{{"state.json"}});
    fs::create_symlink(base / "nowhere", base / "quorvel");
    testing::internal::CaptureStderr();
    fs::path got = app::resolve_data_dir(base / "quorvel", false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, base / "tolvina");
    EXPECT_EQ(err, fill(std::string("could not move {T} to {Q}: ") + (with_dll ? "File exists" : "Not a directory") +
                            "; using the old folder for now\n",
                        base));
    EXPECT_TRUE(fs::exists(base / "tolvina/state.json"));
  }
}

TEST(DataFolder, EarlierNamedProfilesAreMergedProfileByProfile) {
  qt::TempDir tmp;
  const fs::path base = tmp.path();
  make(base / "tolvina", Entries{{"state.json", "profiles/home/", "profiles/play/"}});
  std::ofstream(base / "tolvina/profiles/home/state.json") << "home";
  // A named profile started under the current name before the take-over.
  make(base / "quorvel", Entries{{"profiles/work/"}});
  testing::internal::CaptureStderr();
  fs::path got = app::resolve_data_dir(base / "quorvel", false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(got, base / "quorvel");
  EXPECT_EQ(list(base / "tolvina"), Entries(std::vector<std::string>{}));
  EXPECT_EQ(list(base / "quorvel"), Entries({"profiles/", "state.json"}));
  EXPECT_EQ(list(base / "quorvel/profiles"), Entries({"home/", "play/", "work/"}));
  EXPECT_TRUE(fs::exists(base / "quorvel/profiles/home/state.json"));

  // The same profile on both sides cannot be merged: everything goes back, and the earlier folder serves.
  qt::TempDir clash;
  make(clash.path() / "tolvina", Entries{{"state.json", "profiles/work/", "profiles/zeta/"}});
  make(clash.path() / "quorvel", Entries{{"profiles/work/"}});
  testing::internal::CaptureStderr();
  got = app::resolve_data_dir(clash.path() / "quorvel", false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            fill("could not move data from {T} to {Q}: File exists; using the old folder for now\n", clash.path()));
  EXPECT_EQ(got, clash.path() / "tolvina");
  EXPECT_EQ(list(clash.path() / "tolvina/profiles"), Entries({"work/", "zeta/"}));
  EXPECT_EQ(list(clash.path() / "quorvel"), Entries({"profiles/"}));
  EXPECT_EQ(list(clash.path() / "quorvel/profiles"), Entries({"work/"}));
}

TEST(DataFolder, TakeOverAcrossFileSystemsIsExplainedOnce) {
  qt::TempDir tmp;
  const fs::path other_root = "/dev/shm";
  struct stat here {}, there {};
  if (::stat(tmp.path().c_str(), &here) != 0 || ::stat(other_root.c_str(), &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "needs " << other_root << " on another file system than " << tmp.path();
  std::string elsewhere_name = (other_root / "quorvel-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(elsewhere_name.data()), nullptr);
  const fs::path elsewhere = elsewhere_name;
  make(elsewhere, Entries{{"state.json"}});
  // The earlier folder is a link to another disk; the current folder exists, so entries are moved.
  fs::create_symlink(elsewhere, tmp.path() / "tolvina");
  fs::create_directory(tmp.path() / "quorvel");
  std::vector<std::string> said;
  for (int start = 0; start < 3; ++start) {
    testing::internal::CaptureStderr();
    fs::path got = app::resolve_data_dir(tmp.path() / "quorvel", false);
    said.push_back(testing::internal::GetCapturedStderr());
    EXPECT_EQ(got, tmp.path() / "tolvina");
  }
  EXPECT_TRUE(fs::exists(elsewhere / "state.json"));
  fs::remove_all(elsewhere);
  const std::string first = said[0];
  EXPECT_TRUE(first.starts_with(fill("could not move data from {T} to {Q}: Invalid cross-device link; using the old "
                                     "folder for now\n",
                                     tmp.path())))
      << first;
  EXPECT_NE(first.find("are on different file systems"), std::string::npos) << first;
  EXPECT_NE(first.find(fill("move everything in {T} into {Q} yourself", tmp.path())), std::string::npos) << first;
  EXPECT_EQ(said[1], "") << "said again on the next start";
  EXPECT_EQ(said[2], "");
}

// Two first starts at the same moment: the data ends up whole in one folder, never split between the two.
TEST(DataFolder, TwoProcessesStartingAtOnceNeverSplitTheData) {
  std::vector<std::string> files;
  for (int i = 0; i < 300; ++i) files.push_back("f" + std::to_string(1000 + i));
  for (int round = 0; round < 40; ++round) {
    const bool with_dll = round % 2 == 1;  // entries moved one by one, or the whole folder renamed
    qt::TempDir home;
    const fs::path share = home.path() / ".local/share";
    Entries earlier = files;
    if (with_dll) earlier->push_back("plugin.dll");
    make(share / "tolvina", earlier);
    auto o = qt::options_with_home(home.path());
    o.stdin_text = "";
    qt::ChildProcess first(qt::entry_probe(), {}, o);
    qt::ChildProcess second(qt::entry_probe(), {}, o);
    auto one = first.wait();
    auto two = second.wait();
    for (const auto* r : {&one, &two}) {
      ASSERT_TRUE(r->exited(0)) << r->err;
      EXPECT_NE(r->out.find("data_dir=" + (share / "quorvel").string() + "\n"), std::string::npos)
          << "round " << round << ": " << r->out << r->err;
    }
    EXPECT_EQ(list(share / "quorvel"), Entries(files)) << "round " << round;
    EXPECT_EQ(list(share / "tolvina"), with_dll ? Entries{{"plugin.dll"}} : kMissing) << "round " << round;
    if (HasFailure()) break;
  }
}

TEST(DataFolder, DllOrExeExtension) {
  qt::TempDir tmp;
  make(tmp.path(), Entries{{"a.dll", "B.EXE", "c.Dll", ".dll", "d.dlls", "e.dl", "f", "g.tar.exe", "dir.exe/"}});
  fs::create_symlink(tmp.path() / "a.dll", tmp.path() / "link.exe");
  fs::create_symlink(tmp.path() / "missing", tmp.path() / "dangling.dll");
  for (auto [name, want] : std::vector<std::pair<const char*, bool>>{
           {"a.dll", true}, {"B.EXE", true}, {"c.Dll", true}, {"g.tar.exe", true}, {"link.exe", true},
           {".dll", false}, {"d.dlls", false}, {"e.dl", false}, {"f", false}, {"dir.exe", false},
           {"dangling.dll", false}, {"..", false}, {"absent.dll", false}}) {
    EXPECT_EQ(app::has_dll_or_exe_extension(tmp.path() / name), want) << name;
  }
}

// The whole start-up on a temporary home: the take-over happens before the browser would start.
TEST(DataFolder, StartUpTakesOverTheEarlierFolderOfATemporaryHome) {
  qt::TempDir home;
  const fs::path share = home.path() / ".local/share";
  make(share / "tolvina", Entries{{"state.json", "plugin.dll", "profile.sqlite"}});
  auto o = qt::options_with_home(home.path());
  o.stdin_text = "";

  // A named profile: nothing moves, this run keeps the earlier folder as its data folder.
  auto named = qt::run_process(qt::entry_probe(), {"--profile", "work"}, o);
  ASSERT_TRUE(named.exited(0)) << named.err;
  EXPECT_NE(named.out.find("data_dir=" + (share / "tolvina").string() + "\n"), std::string::npos) << named.out;
  EXPECT_NE(named.out.find("profile_dir=" + (share / "quorvel/profiles/work").string() + "\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(share / "tolvina/state.json"));

  // The next default start takes it over: entries move, the DLL stays.
  auto plain = qt::run_quorvel_testing({}, o);
  EXPECT_EQ(plain.err, "error: the browser start was stopped by the test hook\n");
  EXPECT_EQ(list(share / "tolvina"), Entries{{"plugin.dll"}});
  EXPECT_EQ(list(share / "quorvel"), Entries({"profile.sqlite", "profiles/", "state.json"}));

  // And only once: a later start finds its data in place.
  auto later = qt::run_process(qt::entry_probe(), {}, o);
  EXPECT_NE(later.out.find("data_dir=" + (share / "quorvel").string() + "\n"), std::string::npos);
  EXPECT_EQ(later.err, "");
}

TEST(DataFolder, XdgDataHomeMovesTheWholeDataFolder) {
  qt::TempDir home, xdg;
  make(xdg.path() / "plonix", Entries{{"state.json"}});
  auto o = qt::options_with_home(home.path());
  o.env["XDG_DATA_HOME"] = xdg.path().string();
  auto r = qt::run_quorvel_testing({}, o);
  EXPECT_TRUE(r.exited(1));
  EXPECT_EQ(list(xdg.path()), Entries({".quorvel-takeover.lock", "quorvel/"}));
  EXPECT_TRUE(fs::exists(xdg.path() / "quorvel/state.json"));
  EXPECT_FALSE(fs::exists(home.path() / ".local"));
}
