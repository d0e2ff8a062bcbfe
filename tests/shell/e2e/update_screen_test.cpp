// The self-update through its screen: a browser of the test build started from a bundle, an update feed
// for the real update host names over a loopback TLS front, "Check now" clicked in the settings, the
// restart prompt answered from the keyboard; the browser ends and the new bundle starts in its place.
#include <filesystem>

#include "app/http_client.h"
#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"
#include "test_support/tls_front.h"
#include "update/signing.h"

namespace quorvel::shell::test {
namespace {

namespace fs = std::filesystem;
using update::testing::read_text;
using update::testing::TestSigner;
using update::testing::write_text;

const std::string kMakeBundle = QUORVEL_SOURCE_DIR "/scripts/make-bundle";

TEST(UpdateScreen, CheckNowThenRestartPutsTheNewVersionInPlace) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  qt::TempDir root;
  const fs::path apps = root.path() / "apps", bundle = apps / "Quorvel.app", stamp = root.path() / "stamp";
  // The running bundle: this build's browser with the test hook, and its extension (laid out, not packed).
  auto made = qt::run_process(kMakeBundle, {"--version", "0.0.1", "--out", apps.string(), "--build", QUORVEL_BINARY_DIR,
                                            "--browser", qt::quorvel_testing_executable(), "--no-archive"});
  ASSERT_TRUE(made.exited(0)) << made.err;
  // The new version: a bundle whose quorvel only leaves a stamp.
  fs::path script = root.path() / "new-quorvel";
  write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + stamp.string() + ".tmp' && mv '" + stamp.string() +
                         ".tmp' '" + stamp.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  made = qt::run_process(kMakeBundle, {"--version", "99.0.0", "--out", (root.path() / "new").string(), "--quorvel", script.string()});
  ASSERT_TRUE(made.exited(0)) << made.err;
  const std::string archive = read_text(root.path() / "new" / "Quorvel-99.0.0.app.tar.gz");

  TestSigner signer;
  qt::HttpServer server;
  qt::TlsFront front({"api.quorvel.app", "downloads.quorvel.app"}, server.port());
  const std::string manifest = R"({"platforms":{"linux-x86_64":{"url":"https://downloads.quorvel.app/Quorvel-99.0.0.app.tar.gz","signature":")" +
                               signer.signature_text(archive) + R"("}},"version":"99.0.0"})";
  server.route("/updates/linux/latest.json", [&](const qt::HttpRequest&) { return qt::HttpResponse::text(200, manifest); });
  const std::string manifest_sig = signer.signature_text(manifest);
  server.route("/updates/linux/latest.json.sig", [&](const qt::HttpRequest&) { return qt::HttpResponse::text(200, manifest_sig); });
  server.route("/Quorvel-99.0.0.app.tar.gz", [&](const qt::HttpRequest&) { return qt::HttpResponse::text(200, archive); });
  const app::TestConnectionOverride* tls = app::test_connection_override();
  ASSERT_NE(tls, nullptr);
  std::string connect_to;
  for (const auto& entry : tls->connect_to) connect_to += (connect_to.empty() ? "" : ",") + entry;

  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir data;
  Browser b(data.path(), {},
            {{"DISPLAY", display.name()},
             {"XDG_CACHE_HOME", (root.path() / "cache").string()},
             {"QUORVEL_TEST_UPDATE_KEYS", signer.key_line()},
             {"QUORVEL_TEST_CA_FILE", tls->ca_file},
             {"QUORVEL_TEST_CONNECT_TO", connect_to}},
            true, (bundle / "quorvel-browser").string());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) {
    return m.value("type", "") == "update.status" && m.value("supported", false) && m.value("state", "") == "idle";
  })) << b.process().err_so_far();

  qt::ProcessOptions o;
  o.env["DISPLAY"] = display.name();
  auto windows = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(b.process().pid())}, o);
  std::string xid = windows.out.substr(0, windows.out.find('\n'));
  ASSERT_FALSE(xid.empty()) << windows.err;
  qt::run_process("/usr/bin/xdotool", {"windowfocus", "--sync", xid}, o);
  Input input(display.name());
  ASSERT_TRUE(input.locate(b, 100, 700));

  // The settings button opens the panel; the updates section is scrolled into view and "Check now" clicked.
  auto settings = input.wait_centre(b, "document.getElementById('settings')");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(input.click(settings->first, settings->second));
  auto check = input.wait_centre(b, "(() => { const e = document.querySelector('#panel-settings .update-check');"
                                    " if (e) e.scrollIntoView({block: 'center'}); return e && e.offsetParent ? e : null; })()");
  ASSERT_TRUE(check) << b.eval("document.querySelector('#panel-settings [data-section=\"updates\"]') !== null");
  ASSERT_TRUE(input.click(check->first, check->second));
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) {
    return m.value("type", "") == "update.status" && m.value("state", "") == "ready" && m.value("available", "") == "99.0.0";
  })) << b.process().err_so_far();
  EXPECT_EQ(b.eval("document.querySelector('#panel-settings .update-restart').hidden"), "false");

  // The restart prompt takes the focus on "Later"; Tab reaches "Restart now" and Enter presses it.
  ASSERT_TRUE(eventually([&] { return b.eval("document.activeElement && document.activeElement.textContent") == "\"Later\""; }));
  // The prompt is on the screen: its primary button painted in its own colour at its centre (the shot is
  // kept beside the test binary for a look).
  auto restart = input.centre(b, "[...document.querySelectorAll('.modal button')].find(e => e.textContent === 'Restart now')");
  ASSERT_TRUE(restart);
  auto colour = b.eval_json("(() => { const m = getComputedStyle([...document.querySelectorAll('.modal button')]"
                            ".find(e => e.textContent === 'Restart now')).backgroundColor.match(/\\d+/g);"
                            " return JSON.stringify(m.slice(0, 3).map(Number)); })()");
  ASSERT_TRUE(colour.is_array() && colour.size() == 3) << colour.dump();
  std::array<int, 3> want{colour[0].get<int>(), colour[1].get<int>(), colour[2].get<int>()};
  Shot shot = display.capture_when(QUORVEL_BINARY_DIR "/tests/shell/update-prompt.ppm", [&](const Shot& s) {
    return count_colour(s, restart->first - 20, restart->second - 4, restart->first + 20, restart->second + 4, want, 12) > 40;
  });
  EXPECT_GT(count_colour(shot, restart->first - 20, restart->second - 4, restart->first + 20, restart->second + 4, want, 12), 40);
  ASSERT_TRUE(input.run({"key", "Tab"}));
  ASSERT_TRUE(eventually([&] { return b.eval("document.activeElement.textContent") == "\"Restart now\""; }));
  ASSERT_TRUE(input.run({"key", "Return"}));

  auto ended = b.process().wait();
  EXPECT_TRUE(ended.exited(0)) << ended.err;
  EXPECT_NE(ended.out.find("chrome-command: {\"cmd\":\"update.install\"}"), std::string::npos);
  while (!fs::exists(stamp)) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_text(stamp), (bundle / "quorvel").string() + "\n");
  EXPECT_EQ(read_text(bundle / ".quorvel-bundle"), "99.0.0\n");
  EXPECT_FALSE(fs::exists(apps / ".Quorvel-update"));
}

}  // namespace
}  // namespace quorvel::shell::test
