// The install on a temporary tree: bundles made by scripts/make-bundle, whose `quorvel` is a script that
// writes a stamp, swapped for real, and the relaunch waiting for a stand-in browser process.
#include "update/install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "test_support/permissions.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"
#include "update/archive_scan.h"
#include "update/bundle.h"
#include "update/signing.h"

namespace quorvel::update {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TestSigner;
using testing::write_text;

// Rewrites the size field of the tar member named `name` (and its header's checksum) to `size`, leaving its
// data as it was: an archive whose header claims more than it holds.
void claim_member_size(const fs::path& tar, const std::string& name, uint64_t size) {
  std::string bytes = read_text(tar);
  for (size_t at = 0; at + 512 <= bytes.size(); at += 512) {
    char* header = bytes.data() + at;
    if (std::string(header, strnlen(header, 100)) != name) continue;
    std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    std::fill(header + 148, header + 156, ' ');
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(header[i]);
    std::snprintf(header + 148, 8, "%06o", sum);
    header[155] = ' ';
    write_text(tar, bytes);
    return;
  }
  ADD_FAILURE() << name << " is not a member of " << tar;
}

// One tar header block: `name`, its kind and size, with its checksum.
std::string tar_header(const std::string& name, char kind, uint64_t size) {
  std::string h(512, '\0');
  h.replace(0, std::min<std::size_t>(name.size(), 99), name.substr(0, 99));
  std::snprintf(h.data() + 100, 8, "%07o", 0644);
  std::snprintf(h.data() + 108, 8, "%07o", 0);
  std::snprintf(h.data() + 116, 8, "%07o", 0);
  std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(h.data() + 136, 12, "%011o", 0);
  h[156] = kind;
  h.replace(257, 8, std::string("ustar\0" "00", 8));
  std::fill(h.begin() + 148, h.begin() + 156, ' ');
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  return h;
}

std::string padded(std::string data) {
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

// A pipe that only a reader which applies a pax size to the GNU long name after it (rather than to the
// entry the two describe, as tar does) passes over: to such a reader the long name is one block long, its
// second block a header whose size covers the pipe.
std::string pipe_behind_a_pax_size_and_a_long_name() {
  const std::string record = "12 size=512\n";
  std::string long_name = "Quorvel.app/" + std::string(500, 'n');
  long_name.resize(512, 'n');
  long_name += tar_header("Quorvel.app/decoy", '0', 3 * 512);
  return tar_header("PaxHeaders/x", 'x', record.size()) + padded(record) + tar_header("././@LongLink", 'L', long_name.size()) +
         long_name + tar_header("Quorvel.app/short", '0', 0) + std::string(512, '\0') +
         tar_header("Quorvel.app/pipe", '6', 0) + std::string(1024, '\0');
}

class Install : public ::testing::Test {
 protected:
  test::TempDir root;
  TestSigner signer;
  fs::path apps = root.path() / "apps";
  fs::path bundle = apps / "Quorvel.app";
  fs::path stamp = root.path() / "stamp";

  // A bundle of `version` in `out` whose quorvel writes its own path and arguments to the stamp.
  fs::path make_bundle(const std::string& version, const fs::path& out) {
    fs::path script = root.path() / ("quorvel-" + version);
    write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + stamp.string() + ".tmp' && mv '" + stamp.string() +
                           ".tmp' '" + stamp.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    auto made = test::run_process(QUORVEL_SOURCE_DIR "/scripts/make-bundle", {"--version", version, "--out", out.string(), "--quorvel", script.string()});
    EXPECT_TRUE(made.exited(0)) << made.err;
    return out / ("Quorvel-" + version + ".app.tar.gz");
  }
  void SetUp() override {
    fs::create_directories(apps);
    make_bundle("0.2.36", apps);
    fs::remove(apps / "Quorvel-0.2.36.app.tar.gz");
  }
  Ready ready_for(const fs::path& archive) { return Ready{"0.2.37", archive, signer.signature_text(read_text(archive))}; }
  // The process the relaunch waits for; by default one that has already ended, so the new version starts
  // at once.
  InstallConfig config(pid_t pid = ended_pid()) {
    InstallConfig c;
    c.key_list = signer.key_line();
    c.bundle = bundle;
    c.wait_pid = pid;
    c.relaunch_args = {"--profile", "work"};
    return c;
  }
  static pid_t ended_pid() {
    test::ChildProcess done("/bin/true", {});
    done.wait();
    return done.pid();
  }
  std::string marker() const { return read_text(bundle / kBundleMarker); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(apps)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Install, SwapsTheBundleAndStartsTheNewVersionOnceTheBrowserHasEnded) {
  fs::path archive = make_bundle("0.2.37", root.path() / "new");
  test::ChildProcess browser("/bin/sleep", {"1000"});
  auto report = install_update(config(browser.pid()), ready_for(archive));
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(report->restart_error);
  EXPECT_EQ(marker(), "0.2.37\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"Quorvel.app"}) << "no unpack folder or old bundle is left";
  EXPECT_FALSE(fs::exists(stamp)) << "the new version waits for the browser to end";
  browser.signal(SIGKILL);
  browser.wait();  // reaped: a zombie would still answer kill -0
  while (!fs::exists(stamp)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_text(stamp), (bundle / "quorvel").string() + "\n--profile\nwork\n");
}

// The model is shipped only while one of its heads earns its place (models/README.md): without one the bundle
// carries no model, rather than a file the browser would refuse at every start.
TEST_F(Install, TheBundleCarriesTheModelBesideTheExecutableAndAnUpdateKeepsIt) {
  auto model_of = [](const fs::path& file) -> std::optional<std::string> {
    if (!fs::exists(file)) return std::nullopt;
    return read_text(file);
  };
  const std::optional<std::string> shipped = model_of(QUORVEL_SOURCE_DIR "/models/tier1.json");
  EXPECT_EQ(model_of(bundle / "models" / "tier1.json"), shipped);
  auto report = install_update(config(), ready_for(make_bundle("0.2.37", root.path() / "new")));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(model_of(bundle / "models" / "tier1.json"), shipped);
}

TEST_F(Install, ARenamedBundleKeepsItsName) {
  fs::path renamed = apps / "My Browser.app";
  fs::rename(bundle, renamed);
  bundle = renamed;
  auto report = install_update(config(), ready_for(make_bundle("0.2.37", root.path() / "new")));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(entries(), std::vector<std::string>{"My Browser.app"});
  EXPECT_EQ(marker(), "0.2.37\n");
}

TEST_F(Install, ARelaunchThatCannotStartIsReportedWithTheNewVersionInPlace) {
  InstallConfig cfg = config();
  cfg.wait_pid = 0;  // no process to wait for: the script is not started
  auto report = install_update(cfg, ready_for(make_bundle("0.2.37", root.path() / "new")));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->restart_error, "Quorvel could not restart itself: Invalid argument");
  EXPECT_EQ(marker(), "0.2.37\n");
}

TEST_F(Install, FailuresLeaveTheRunningBundleInPlace) {
  fs::path good = make_bundle("0.2.37", root.path() / "new");
  // An archive whose top level holds another folder.
  fs::create_directories(root.path() / "other" / "Other.app");
  fs::path wrong = root.path() / "wrong.tar.gz";
  ASSERT_TRUE(test::run_process("/usr/bin/tar", {"-czf", wrong.string(), "-C", (root.path() / "other").string(), "Other.app"}).exited(0));
  fs::path junk = root.path() / "junk.tar.gz";
  write_text(junk, "not a gzip stream");
  // Signed archives whose Quorvel.app is not a whole bundle: the executable a link out of it, no marker and
  // no executable, an executable that cannot run.
  auto archive_of = [&](const std::string& name, const std::function<void(const fs::path&)>& fill) {
    fs::path top = root.path() / name;
    fs::create_directories(top / "Quorvel.app");
    fill(top / "Quorvel.app");
    fs::path out = root.path() / (name + ".tar.gz");
    EXPECT_TRUE(test::run_process("/usr/bin/tar", {"-czf", out.string(), "-C", top.string(), "Quorvel.app"}).exited(0));
    return out;
  };
  fs::path linked = archive_of("linked", [&](const fs::path& app) {
    write_text(app / kBundleMarker, "0.2.37\n");
    fs::create_symlink("/bin/sh", app / kBundleExecutable);
  });
  fs::path empty = archive_of("empty", [](const fs::path&) {});
  fs::path not_runnable = archive_of("not-runnable", [&](const fs::path& app) {
    write_text(app / kBundleMarker, "0.2.37\n");
    write_text(app / kBundleExecutable, "#!/bin/sh\n");
    fs::permissions(app / kBundleExecutable, fs::perms::owner_read | fs::perms::owner_write);
  });

  struct Case {
    const char* name;
    Ready ready;
    std::optional<fs::path> bundle;
    std::string expected;
  } cases[] = {
      {"no Quorvel.app inside", ready_for(wrong), bundle, "the update could not be unpacked"},
      {"not an archive", ready_for(junk), bundle, "the update could not be unpacked"},
      {"the executable links out of the bundle", ready_for(linked), bundle, "the update could not be unpacked"},
      {"no marker and no executable", ready_for(empty), bundle, "the update could not be unpacked"},
      {"an executable that cannot run", ready_for(not_runnable), bundle, "the update could not be unpacked"},
      {"the archive changed", Ready{"0.2.37", good, signer.signature_text("other bytes")}, bundle,
       "the installer changed or failed its signature check: the signature does not match"},
      {"the archive is gone", Ready{"0.2.37", root.path() / "gone.tar.gz", signer.signature_text("x")}, bundle,
       "the installer changed or failed its signature check: No such file or directory"},
      {"not running from a bundle", ready_for(good), std::nullopt, "Quorvel is not running from an app bundle"},
  };
  for (const auto& c : cases) {
    InstallConfig cfg = config();
    cfg.bundle = c.bundle;
    auto report = install_update(cfg, c.ready);
    ASSERT_FALSE(report) << c.name;
    EXPECT_EQ(report.error(), c.expected) << c.name;
    EXPECT_EQ(marker(), "0.2.36\n") << c.name;
    EXPECT_EQ(entries(), std::vector<std::string>{"Quorvel.app"}) << c.name;
  }
}

// Signed archives that a root install must not take as they stand: set-id bits and open modes are masked,
// device nodes and pipes are refused before anything is unpacked, and so is an archive that would unpack
// to more than the bound (a sparse gigabyte is a few megabytes compressed).
TEST_F(Install, WhatAnArchiveMayUnpackIsBounded) {
  auto archive_of = [&](const std::string& name, const std::function<void(const fs::path&)>& fill) {
    fs::path top = root.path() / name;
    fs::create_directories(top / "Quorvel.app");
    write_text(top / "Quorvel.app" / kBundleMarker, "0.2.37\n");
    write_text(top / "Quorvel.app" / kBundleExecutable, "#!/bin/sh\n");
    fill(top / "Quorvel.app");
    fs::path out = root.path() / (name + ".tar.gz");
    EXPECT_TRUE(test::run_process("/usr/bin/tar", {"-czf", out.string(), "-C", top.string(), "Quorvel.app"}).exited(0));
    return out;
  };
  fs::path modes = archive_of("modes", [](const fs::path& app) {
    ::chmod((app / kBundleExecutable).c_str(), 06777);
    write_text(app / "shared", "x");
    ::chmod((app / "shared").c_str(), 01777);
  });
  auto report = install_update(config(), ready_for(modes));
  ASSERT_TRUE(report) << report.error();
  struct stat st {};
  ASSERT_EQ(::lstat((bundle / kBundleExecutable).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::lstat((bundle / "shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  fs::path pipe = archive_of("pipe", [](const fs::path& app) { ::mkfifo((app / "pipe").c_str(), 0644); });
  // The bound is read from the members' headers, so the huge member's header claims the size: compressing a
  // real gigabyte of zeros takes tar over a minute on a busy machine.
  fs::path huge = archive_of("huge", [](const fs::path& app) { write_text(app / "big", "x"); });
  ASSERT_TRUE(test::run_process("/usr/bin/gzip", {"-d", huge.string()}).exited(0));
  fs::path huge_tar = huge;
  huge_tar.replace_extension();
  claim_member_size(huge_tar, "Quorvel.app/big", kMaxUnpackedBytes + 1);
  ASSERT_TRUE(test::run_process("/usr/bin/gzip", {"-n", huge_tar.string()}).exited(0));
  // What tar lists of the crafted archive is what the check must see: the pipe.
  fs::path hidden = root.path() / "hidden-pipe.tar";
  write_text(hidden, pipe_behind_a_pax_size_and_a_long_name());
  auto listed = test::run_process("/usr/bin/tar", {"-tvf", hidden.string()});
  EXPECT_NE(listed.out.find("\np"), std::string::npos) << listed.out;
  ASSERT_TRUE(test::run_process("/usr/bin/gzip", {"-n", hidden.string()}).exited(0));
  hidden += ".gz";
  struct Case {
    fs::path archive;
    std::string expected;
  } cases[] = {
      {pipe, "the update could not be unpacked: it holds a device node or a pipe"},
      {hidden, "the update could not be unpacked: it holds a device node or a pipe"},
      {huge, "the update could not be unpacked: it would take more than 1024 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive.filename().string());
    auto refused = install_update(config(), ready_for(c.archive));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.expected);
    EXPECT_EQ(marker(), "0.2.37\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"Quorvel.app"});
  }
}

// The archive forms tar writes install whatever names they carry (POSIX pax headers, with their padding, for
// every member; names beyond ASCII; a path of 3,900 characters); links that stay inside the bundle are kept,
// while a link that is absolute or climbs out of it, directly or through another link, refuses the whole
// update before it is swapped in.
TEST_F(Install, ArchiveFormsAndLinks) {
  auto archive_of = [&](const std::string& name, const std::string& format,
                        const std::function<void(const fs::path&)>& fill) {
    fs::path top = root.path() / name;
    fs::create_directories(top / "Quorvel.app" / kBundleExtensionFolder);
    write_text(top / "Quorvel.app" / kBundleMarker, "0.2.37\n");
    write_text(top / "Quorvel.app" / kBundleExecutable, "#!/bin/sh\n");
    ::chmod((top / "Quorvel.app" / kBundleExecutable).c_str(), 0755);
    fill(top / "Quorvel.app");
    fs::path out = root.path() / (name + ".tar.gz");
    auto made = test::run_process("/usr/bin/tar", {"--format=" + format, "-czf", out.string(), "-C", top.string(), "Quorvel.app"});
    EXPECT_TRUE(made.exited(0)) << made.err;
    return out;
  };
  fs::path deep_file;
  auto names = [&](const fs::path& app) {
    write_text(app / "résumé-日本語.txt", "x");
    fs::path deep = app;
    for (int i = 0; i < 19; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    fs::create_directories(deep);
    write_text(deep / "end", "deep");
    deep_file = fs::relative(deep / "end", app);
    fs::create_symlink("résumé-日本語.txt", app / "inside-link");
    fs::create_directories(app / "lib");
    fs::create_symlink("../" + std::string(kBundleMarker), app / "lib" / "marker-link");
    // Through two links and a ".." that stays inside.
    fs::create_symlink("lib", app / "lib-link");
    fs::create_symlink("lib-link/../lib-link/marker-link", app / "via-links");
  };
  for (const std::string format : {"posix", "gnu", "ustar"}) {
    SCOPED_TRACE(format);
    if (format == "ustar") {
      auto short_names = archive_of("ustar", format, [](const fs::path& app) { write_text(app / "plain", "x"); });
      auto report = install_update(config(), ready_for(short_names));
      EXPECT_TRUE(report) << report.error();
      continue;
    }
    auto report = install_update(config(), ready_for(archive_of(format, format, names)));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(read_text(bundle / "résumé-日本語.txt"), "x");
    EXPECT_EQ(read_text(bundle / deep_file), "deep");
    EXPECT_EQ(read_text(bundle / "inside-link"), "x");
    EXPECT_EQ(read_text(bundle / "lib" / "marker-link"), "0.2.37\n");
    EXPECT_EQ(read_text(bundle / "via-links"), "0.2.37\n");
  }

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> fill;
  } cases[] = {
      {"the extension folder as a link to /tmp",
       [](const fs::path& app) {
         fs::remove_all(app / kBundleExtensionFolder);
         fs::create_symlink("/tmp", app / kBundleExtensionFolder);
       }},
      {"an absolute link", [](const fs::path& app) { fs::create_symlink("/etc/passwd", app / "passwd"); }},
      {"a link that climbs out", [](const fs::path& app) { fs::create_symlink("../../../outside", app / "up"); }},
      {"a link that climbs out through another link",
       [](const fs::path& app) {
         fs::create_symlink(".", app / "here");
         fs::create_symlink("here/..", app / "parent");
       }},
      // Inside the bundle while it waits in the unpack folder, outside it once swapped in.
      {"a link that climbs out and back in through the unpack folder's name",
       [](const fs::path& app) {
         fs::create_symlink("../../" + std::string(kUnpackFolderName) + "/Quorvel.app/" + std::string(kBundleMarker),
                            app / "back");
       }},
      {"a link that climbs out and back in through a link",
       [](const fs::path& app) {
         fs::create_directories(app / "lib");
         fs::create_symlink("..", app / "lib" / "up");
         fs::create_symlink("lib/up/../../" + std::string(kUnpackFolderName) + "/Quorvel.app/" + std::string(kBundleMarker),
                            app / "again");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = install_update(config(), ready_for(archive_of("links", "posix", c.fill)));
    fs::remove_all(root.path() / "links");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("the update could not be unpacked"), std::string::npos) << refused.error();
    EXPECT_EQ(marker(), "0.2.37\n");
    EXPECT_FALSE(fs::is_symlink(bundle / kBundleExtensionFolder));
    EXPECT_EQ(entries(), std::vector<std::string>{"Quorvel.app"});
  }
}

TEST_F(Install, AFolderItCannotWriteTo) {
  test::PermissionsApply permissions;
  if (!permissions.applies()) GTEST_SKIP() << "file permissions do not apply to this process";
  fs::path archive = make_bundle("0.2.37", root.path() / "new");
  fs::permissions(apps, fs::perms::owner_read | fs::perms::owner_exec);
  auto report = install_update(config(), ready_for(archive));
  fs::permissions(apps, fs::perms::owner_all);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "Quorvel cannot write to " + apps.string() + ". Download the update from quorvel.app instead.");
  EXPECT_EQ(marker(), "0.2.36\n");
}

TEST_F(Install, WithoutTheExchangeTwoRenamesAndAWayBack) {
  fs::path archive = make_bundle("0.2.37", root.path() / "new");
  fs::path previous = apps / kPreviousBundleName;
  auto refused_exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
  auto plain = system_folder_ops().rename;

  {  // The file system refuses the exchange: a leftover previous bundle goes, then two renames.
    fs::create_directories(previous / "stale");
    InstallConfig cfg = config();
    cfg.ops.exchange = refused_exchange;
    auto report = install_update(cfg, ready_for(archive));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(marker(), "0.2.37\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"Quorvel.app"});
  }
  fs::path older = make_bundle("0.2.38", root.path() / "newer");
  {  // The final rename fails: the old bundle is back under its own name first.
    InstallConfig cfg = config();
    cfg.ops.exchange = refused_exchange;
    cfg.ops.rename = [plain](const fs::path& from, const fs::path& to) {
      return from.parent_path().filename() == kUnpackFolderName ? EACCES : plain(from, to);
    };
    auto report = install_update(cfg, ready_for(older));
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), "the new version could not be put in place: Permission denied");
    EXPECT_EQ(marker(), "0.2.37\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"Quorvel.app"});
  }
  {  // Renaming back fails too: the only copy stays where the message says.
    InstallConfig cfg = config();
    cfg.ops.exchange = refused_exchange;
    cfg.ops.rename = [plain](const fs::path& from, const fs::path& to) {
      return from.filename() == kPreviousBundleName || from.parent_path().filename() == kUnpackFolderName
                 ? EACCES : plain(from, to);
    };
    auto report = install_update(cfg, ready_for(older));
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), "the new version could not be put in place: Permission denied; the old version is at " +
                                  previous.string());
    EXPECT_EQ(read_text(previous / kBundleMarker), "0.2.37\n");
  }
}

// Killed between the fallback's two renames: nothing at the bundle's path. The next install (or start) puts
// the new bundle in place when it is whole, else the old one, and never removes the only copies.
TEST_F(Install, AKillBetweenTheRenamesIsRecovered) {
  const fs::path previous = apps / kPreviousBundleName;
  const fs::path unpack = apps / kUnpackFolderName;
  auto interrupted = [&](bool with_fresh) {
    fs::remove_all(unpack);
    fs::create_directories(unpack);
    if (with_fresh) {
      fs::path archive = make_bundle("0.2.37", root.path() / "new");
      ASSERT_TRUE(test::run_process("/usr/bin/tar", {"-xzf", archive.string(), "-C", unpack.string()}).exited(0));
    }
    fs::rename(bundle, previous);
  };
  interrupted(true);
  EXPECT_TRUE(recover_interrupted_swap(bundle));
  EXPECT_EQ(marker(), "0.2.37\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"Quorvel.app"});

  interrupted(false);  // the new one is not whole: the old one goes back
  auto report = install_update(config(), ready_for(make_bundle("0.2.38", root.path() / "newer")));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(marker(), "0.2.38\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"Quorvel.app"});
}

// An install killed between its two renames leaves nothing at the bundle's path, and the bundle's own
// program cannot run to repair it: the launcher beside the bundle (what the link and the desktop entry start)
// puts the new bundle in place when it is whole, else the previous one, and starts it; a link planted where
// the new bundle would be is never taken.
TEST_F(Install, TheLauncherPutsABundleBackAfterAKilledSwap) {
  const fs::path launcher = apps / "quorvel-launcher";
  fs::copy_file(QUORVEL_SOURCE_DIR "/scripts/quorvel-launcher", launcher);
  const fs::path previous = apps / kPreviousBundleName;
  const fs::path unpack = apps / kUnpackFolderName;
  const fs::path elsewhere = root.path() / "elsewhere";
  enum class Fresh { None, Whole, Link };
  struct Row {
    const char* name;
    bool killed;
    Fresh fresh;
    std::string marker;
  } rows[] = {
      {"nothing interrupted", false, Fresh::None, "0.2.36\n"},
      {"killed after the first rename, the new bundle whole", true, Fresh::Whole, "0.2.37\n"},
      {"killed after the first rename, the new bundle not unpacked yet", true, Fresh::None, "0.2.36\n"},
      {"a link to a whole bundle where the new one would be", true, Fresh::Link, "0.2.36\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(unpack);
    fs::remove_all(previous);
    fs::remove_all(bundle);
    fs::remove_all(elsewhere);
    fs::remove(stamp);
    make_bundle("0.2.36", apps);
    fs::remove(apps / "Quorvel-0.2.36.app.tar.gz");
    fs::create_directories(unpack);
    fs::path archive = make_bundle("0.2.37", root.path() / "new");
    if (row.fresh == Fresh::Whole) {
      ASSERT_TRUE(test::run_process("/usr/bin/tar", {"-xzf", archive.string(), "-C", unpack.string()}).exited(0));
    } else if (row.fresh == Fresh::Link) {
      fs::create_directories(elsewhere);
      ASSERT_TRUE(test::run_process("/usr/bin/tar", {"-xzf", archive.string(), "-C", elsewhere.string()}).exited(0));
      fs::create_symlink(elsewhere / "Quorvel.app", unpack / "Quorvel.app");
    }
    if (row.killed) fs::rename(bundle, previous);
    auto started = test::run_process(launcher.string(), {"--profile", "work"});
    ASSERT_TRUE(started.exited(0)) << started.err;
    EXPECT_EQ(read_text(stamp), (bundle / kBundleExecutable).string() + "\n--profile\nwork\n");
    EXPECT_EQ(marker(), row.marker);
    EXPECT_FALSE(fs::is_symlink(bundle));
  }
}

TEST_F(Install, AnExchangeThatFailsOtherwiseLeavesEverything) {
  InstallConfig cfg = config();
  cfg.ops.exchange = [](const fs::path&, const fs::path&) { return EBUSY; };
  auto report = install_update(cfg, ready_for(make_bundle("0.2.37", root.path() / "new")));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "the new version could not be put in place: Device or resource busy");
  EXPECT_EQ(entries(), std::vector<std::string>{"Quorvel.app"});
  EXPECT_EQ(marker(), "0.2.36\n");
}

TEST(Bundle, FoundByItsMarkerFromTheRealPath) {
  test::TempDir root;
  fs::path app = root.path() / "opt" / "Quorvel.app";
  fs::create_directories(app / "bin");
  write_text(app / "bin" / "quorvel-browser", "");
  fs::create_symlink(app / "bin" / "quorvel-browser", root.path() / "link");
  EXPECT_EQ(find_bundle(root.path() / "link"), std::nullopt) << "no marker: not a bundle";
  write_text(app / kBundleMarker, "0.2.36\n");
  EXPECT_EQ(find_bundle(root.path() / "link"), fs::canonical(app));
  // A folder named like a bundle inside a real one does not count without its own marker.
  fs::create_directories(app / "inner.app");
  write_text(app / "inner.app" / "x", "");
  EXPECT_EQ(find_bundle(app / "inner.app" / "x"), fs::canonical(app));
  fs::create_directories(root.path() / "Quorvel.APP");
  write_text(root.path() / "Quorvel.APP" / kBundleMarker, "");
  write_text(root.path() / "Quorvel.APP" / "q", "");
  EXPECT_EQ(find_bundle(root.path() / "Quorvel.APP" / "q"), std::nullopt) << "the extension is lower-case";
}

}  // namespace
}  // namespace quorvel::update
