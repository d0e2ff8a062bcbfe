// The update check against a feed served over TLS for the real update host names (the outbound gate sees
// them unchanged), from a loopback server.
#include "update/check.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

#include "test_support/http_server.h"
#include "test_support/temp_dir.h"
#include "test_support/tls_front.h"
#include "update/download.h"
#include "update/signing.h"

namespace quorvel::update {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TestSigner;
using testing::write_text;

// The route, the request count and the file name expected in the download folder rest on this one
// path, so a change here must be matched in archive_path().
constexpr const char* kInstallerPath = "/q/Quorvel-0.2.37.app.tar.gz";
const std::string kInstallerUrl = std::string("https://downloads.quorvel.app") + kInstallerPath;

// Flattens the outcome to one string, so a single comparison covers both the alternative and its
// text. Anything that is neither UpToDate nor Ready must be Failed, or std::get throws.
std::string describe(const UpdateOutcome& o) {
  if (std::holds_alternative<UpToDate>(o)) return "up_to_date";
  if (const auto* r = std::get_if<Ready>(&o)) return "ready:" + r->version;
  return "failed:" + std::get<Failed>(o).message;
}

class UpdateFeed : public ::testing::Test {
 protected:
  test::HttpServer server;
  // Takes the server's port, so it must stay declared after `server`: members are initialised in
  // declaration order.
  test::TlsFront front{{"api.quorvel.app", "downloads.quorvel.app"}, server.port()};
  TestSigner signer;
  test::TempDir dir;
  // Read at two moments: the route sends the value held when a request arrives, while manifest()
  // signs the value held when it is called. After a change the manifest must be built and served
  // again, or the signature no longer fits.
  std::string archive = "installer bytes of 0.2.37";

  void SetUp() override {
    server.route(kInstallerPath, [this](const test::HttpRequest&) { return test::HttpResponse::text(200, archive); });
  }
  // The running version is one step below the 0.2.37 that manifest() offers. The accepted record
  // and the clock are left at their defaults; tests about replay and expiry set them on their own
  // copy.
  CheckConfig config(uint64_t bucket = 0) {
    CheckConfig c;
    c.key_list = signer.key_line();
    c.update_host = "api.quorvel.app";
    c.manifest_url = default_manifest_url(c.update_host);
    c.running_version = "0.2.36";
    c.download_folder = dir.path() / "updates";
    c.rollout_bucket = [bucket] { return bucket; };
    return c;
  }
  // Serves `manifest` with a signature from `by` (the test's key unless given).
  void serve(const std::string& manifest, const TestSigner* by = nullptr, bool legacy = false,
             const std::string& trusted = std::string(testing::kGoodTrusted)) {
    // Signs the exact manifest text, so even an added space needs a new call. `trusted` is the
    // signature's trusted comment, where the tests put the signing time and the expiry.
    std::string sig = (by ? *by : signer).signature_text(manifest, trusted, legacy);
    // The handlers hold copies, because they answer after this call has returned. Manifest and
    // signature are replaced together, so a later call leaves no mismatched pair behind.
    server.route("/updates/linux/latest.json", [manifest](const test::HttpRequest&) { return test::HttpResponse::text(200, manifest); });
    server.route("/updates/linux/latest.json.sig", [sig](const test::HttpRequest&) { return test::HttpResponse::text(200, sig); });
  }
  // `asset_extra` lands inside the platform's object and `top_extra` after the top-level version,
  // so each must begin with its own comma: `,"pause":true` as the first pauses this platform
  // alone, as the second the whole manifest.
  std::string manifest(const std::string& asset_extra = "", const std::string& top_extra = "",
                       const std::string& url = kInstallerUrl) {
    return R"({"platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" + signer.signature_text(archive) + "\"" +
           asset_extra + R"(}},"version":"0.2.37")" + top_extra + "}";
  }
  // Counts from the start of the test, not since the last run: a second download shows as 2.
  std::size_t installer_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == kInstallerPath;
    return n;
  }
  fs::path archive_path() const { return dir.path() / "updates" / "Quorvel-0.2.37.app.tar.gz"; }
  // Builds a new configuration for each call, so what one run leaves to the next is in the
  // download folder alone.
  std::string run(bool manual = true, uint64_t bucket = 0) { return describe(run_update_check(config(bucket), manual).outcome); }
};

TEST_F(UpdateFeed, DownloadsOnceAndKeepsAVerifiedArchive) {
  serve(manifest());
  EXPECT_EQ(run(), "ready:0.2.37");
  EXPECT_EQ(read_text(archive_path()), archive);
  EXPECT_FALSE(fs::exists(partial_download_path(archive_path())));
  // Exactly 0700: the owner has full access, group and others none.
  EXPECT_EQ(fs::status(dir.path() / "updates").permissions() & fs::perms::all, fs::perms::owner_all);
  // The same offer again: the archive is there and valid, so nothing is fetched but the manifest.
  EXPECT_EQ(run(), "ready:0.2.37");
  EXPECT_EQ(installer_requests(), 1u);
  // A new build of the same version, signed anew: the kept archive no longer verifies and is replaced.
  archive = "rebuilt installer bytes of 0.2.37";
  serve(manifest());
  EXPECT_EQ(run(), "ready:0.2.37");
  EXPECT_EQ(installer_requests(), 2u);
  EXPECT_EQ(read_text(archive_path()), archive);
}

// One signed before the last accepted (replayed to hold an update back) is refused, and so is one without a
// signing time once a dated one was accepted.
TEST_F(UpdateFeed, AManifestOlderThanTheLastAcceptedIsRefused) {
  // One configuration serves the whole test, since the record file has to carry the accepted time
  // from one check to the next.
  CheckConfig c = config();
  c.accepted_record = dir.path() / "accepted";
  auto outcome = [&] { return describe(run_update_check(c, true).outcome); };
  // Far later than the signing times used here, so the refusals below come from the order of
  // signing and not from expiry.
  const std::string expiry = "\texpires:4102444800";
  serve(manifest(), nullptr, false, "timestamp:1700000100\tfile:latest.json" + expiry);
  EXPECT_EQ(outcome(), "ready:0.2.37");
  EXPECT_EQ(read_text(c.accepted_record), "1700000100\n");
  // Signed 50 seconds before the recorded time and also paused. Were the pause read first, the
  // outcome would be up_to_date; the replay error shows that the signing time is judged before the
  // content.
  serve(R"({"pause":true,"platforms":{},"version":"0.2.36"})", nullptr, false, "timestamp:1700000050\tfile:latest.json" + expiry);
  EXPECT_EQ(outcome(), "failed:" + std::string(kReplayedManifest));
  serve(manifest(), nullptr, false, "no time here" + expiry);
  EXPECT_EQ(outcome(), "failed:" + std::string(kReplayedManifest));
  // Equal to the recorded 1700000100: just a smaller time counts as older, otherwise an unchanged
  // feed would fail at its second check.
  serve(manifest(), nullptr, false, "timestamp:1700000100" + expiry);
  EXPECT_EQ(outcome(), "ready:0.2.37") << "the same manifest again is not older";
  // Fields are separated by tabs and found at any position. A value must be a number throughout:
  // "4x2" gives nothing, not 4.
  EXPECT_EQ(trusted_timestamp("file:x\ttimestamp:42\thashed"), 42u);
  EXPECT_EQ(trusted_timestamp("timestamp:4x2"), std::nullopt);
}

// The last accepted manifest, served again, holds only until the expiry its signature carries: at that second
// and after it is refused, and so is a manifest that carries none.
TEST_F(UpdateFeed, AManifestHoldsUntilItsExpiry) {
  CheckConfig c = config();
  // The rows share this record and run in order. The first stores 1700000100; the rows lacking a
  // usable expiry are signed at 1700000200, so they cannot be refused as replays instead.
  c.accepted_record = dir.path() / "accepted";
  constexpr uint64_t kExpires = 1700600000;
  const std::string trusted = "timestamp:1700000100\texpires:" + std::to_string(kExpires);
  struct Row {
    const char* name;
    std::string trusted;
    uint64_t now;
    std::string expected;
  } rows[] = {
      {"a second before its expiry", trusted, kExpires - 1, "ready:0.2.37"},
      {"the same manifest at its expiry", trusted, kExpires, "failed:" + std::string(kExpiredManifest)},
      {"long after", trusted, kExpires + 86400 * 365, "failed:" + std::string(kExpiredManifest)},
      {"without an expiry", "timestamp:1700000200", kExpires - 1, "failed:" + std::string(kUndatedManifest)},
      {"an expiry that is not a number", "timestamp:1700000200\texpires:soon", kExpires - 1,
       "failed:" + std::string(kUndatedManifest)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    serve(manifest(), nullptr, false, row.trusted);
    // Copies the row's time into the clock, so expiry is tested to the second: 1700599999 is still
    // accepted, 1700600000 is not.
    c.now = [now = row.now] { return now; };
    EXPECT_EQ(describe(run_update_check(c, true).outcome), row.expected);
  }
  EXPECT_EQ(trusted_expiry("timestamp:1\texpires:42"), 42u);
}

TEST_F(UpdateFeed, AnswersOtherThan200) {
  server.route("/updates/linux/latest.json", [](const test::HttpRequest&) { return test::HttpResponse::text(404, "no"); });
  EXPECT_EQ(run(), "failed:api.quorvel.app answered 404 Not Found");
  server.route("/updates/linux/latest.json",
               [](const test::HttpRequest&) { return test::HttpResponse::redirect(302, "https://api.quorvel.app/moved.json"); });
  EXPECT_EQ(run(), "failed:api.quorvel.app answered 302 Found");
  // The redirect pointed to the update host itself, so a request for it would have reached this
  // server and been listed.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/moved.json") << "a redirect is never followed";

  serve(manifest());
  server.route(kInstallerPath, [](const test::HttpRequest&) { return test::HttpResponse::text(503, "busy"); });
  EXPECT_EQ(run(), "failed:the download answered 503 Service Unavailable");
  // is_empty throws for a path that does not exist, so this also shows that the folder was created
  // before the download failed.
  EXPECT_TRUE(fs::is_empty(dir.path() / "updates")) << "no partial download is left";

  // An installer that is not the one the manifest signed.
  server.route(kInstallerPath, [](const test::HttpRequest&) { return test::HttpResponse::text(200, "other bytes"); });
  EXPECT_EQ(run(), "failed:the download failed its check: the signature does not match");
  EXPECT_TRUE(fs::is_empty(dir.path() / "updates"));
}

TEST_F(UpdateFeed, UpdateInformationIsReadUpTo64KiB) {
  // With no platforms listed, a manifest that was read and verified ends in the "no installer"
  // failure, which tells it apart from one refused for its size.
  std::string base = R"({"platforms":{},"version":"0.2.36"})";
  // Trailing spaces are valid JSON whitespace: 35 bytes of manifest and 65,501 spaces make 65,536.
  // The signature covers the padding too, so size is the one thing that differs in the next step.
  std::string exact = base + std::string(kMaxUpdateInfoBytes - base.size(), ' ');
  serve(exact);
  EXPECT_EQ(run(), "failed:the new version has no installer for this system yet") << "65,536 bytes are read";
  serve(exact + " ");
  EXPECT_EQ(run(), "failed:update information is too large");
  // Past the limit, an answer other than 200 is still told by its status.
  server.route("/updates/linux/latest.json",
               [&](const test::HttpRequest&) { return test::HttpResponse::text(404, exact + exact); });
  EXPECT_EQ(run(), "failed:api.quorvel.app answered 404 Not Found");
}

TEST_F(UpdateFeed, InstallersUpTo300MiB) {
  // A body streamed in pieces of one pattern, hashed the same way for its signature.
  auto serve_installer = [this](uint64_t length) {
    std::string piece(1 << 20, '\0');
    // The cast wraps modulo 256: index 8 gives 255 and index 9 gives 286, stored as 30.
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 31 + 7);
    crypto_generichash_state h;
    // BLAKE2b without a key and with a 64-byte result, computed piece by piece so that the whole
    // installer is never held in memory.
    crypto_generichash_init(&h, nullptr, 0, 64);
    for (uint64_t left = length; left > 0;) {
      // The last piece may be short: a length of 1 MiB + 1 is hashed as 1,048,576 bytes and then
      // 1. The streaming loop below cuts its pieces the same way.
      std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, piece.size()));
      crypto_generichash_update(&h, reinterpret_cast<const unsigned char*>(piece.data()), n);
      left -= n;
    }
    std::array<uint8_t, 64> digest{};
    crypto_generichash_final(&h, digest.data(), digest.size());
    std::string sig = signer.signature_text_for_digest(digest);
    server.route(kInstallerPath, [piece, length](const test::HttpRequest&) {
      test::HttpResponse r;
      r.stream_length = length;
      r.stream = [piece, length](const std::function<bool(std::string_view)>& write) {
        for (uint64_t left = length; left > 0;) {
          std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, piece.size()));
          // A false result means the receiver takes no more, as can happen when it gives up on an
          // oversized download, so the stream ends early.
          if (!write(std::string_view(piece).substr(0, n))) return;
          left -= n;
        }
      };
      return r;
    });
    // Written out here because manifest() would sign the `archive` string instead of the streamed
    // bytes.
    serve(R"({"platforms":{"linux-x86_64":{"url":")" + kInstallerUrl + R"(","signature":")" + sig +
          R"("}},"version":"0.2.37"})");
  };
  serve_installer(kMaxInstallerBytes);
  EXPECT_EQ(run(), "ready:0.2.37");
  EXPECT_EQ(fs::file_size(archive_path()), kMaxInstallerBytes);
  // One byte over, with a signature that matches the longer body, so the size limit alone can
  // refuse it.
  serve_installer(kMaxInstallerBytes + 1);
  EXPECT_EQ(run(), "failed:the download is larger than any Quorvel installer");
  EXPECT_TRUE(fs::is_empty(dir.path() / "updates")) << "neither the old archive nor a partial one is left";
}

TEST_F(UpdateFeed, TheGateRefusesAnInstallerAddressBeforeAnyRequest) {
  // The first address has the right host without TLS, the second has TLS but a host outside the
  // update hosts.
  for (const std::string url : {"http://downloads.quorvel.app/q/Quorvel-0.2.37.app.tar.gz",
                                "https://elsewhere.example/q/Quorvel-0.2.37.app.tar.gz"}) {
    serve(manifest("", "", url));
    EXPECT_EQ(run(), "failed:Quorvel does not connect there for Updates") << url;
  }
  EXPECT_EQ(installer_requests(), 0u);
  for (const auto& r : server.requests()) EXPECT_NE(r.path.find("/updates/linux/"), std::string::npos);
}

TEST_F(UpdateFeed, WhatTheManifestOffersThisInstallation) {
  // Has its own key, which config() does not put in the key list.
  TestSigner stranger;
  const std::string offer = manifest();
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool manual;
    // A rollout of n admits buckets below n: 1 takes bucket 0 and refuses 1, and 100 takes 99. A
    // manual check ignores the bucket.
    uint64_t bucket;
    std::string expected;
  } cases[] = {
      {"another key", [&] { serve(offer, &stranger); }, true, 0,
       "failed:update information failed its check: the signature does not match"},
      {"a legacy signature", [&] { serve(offer, nullptr, true); }, true, 0,
       "failed:update information failed its check: the signature does not match"},
      {"paused everywhere, before the platform lookup", [&] { serve(R"({"platforms":{},"version":"9.0.0","pause":true})"); },
       true, 0, "up_to_date"},
      {"no installer for this platform, whatever the version",
       [&] { serve(R"({"platforms":{"macos-x86_64":{"url":"u","signature":"s"}},"version":"0.0.1"})"); }, true, 0,
       "failed:the new version has no installer for this system yet"},
      {"paused here", [&] { serve(manifest(R"(,"pause":true)")); }, true, 0, "up_to_date"},
      {"no version", [&] { serve(R"({"platforms":{"linux-x86_64":{"version":"0.3.0","url":"u","signature":"s"}}})"); }, true,
       0, "failed:update information is unreadable: the manifest has no \"version\""},
      {"the asset's version counts", [&] { serve(manifest(R"(,"version":"0.2.36")")); }, true, 0, "up_to_date"},
      {"two-part version", [&] { serve(manifest(R"(,"version":"0.3")")); }, true, 0, "up_to_date"},
      {"a leading v", [&] { serve(manifest(R"(,"version":"v0.2.37")")); }, true, 0,
       "failed:the new version number is unreadable"},
      {"rollout 1, bucket 0", [&] { serve(manifest(R"(,"rollout":1)")); }, false, 0, "ready:0.2.37"},
      {"rollout 1, bucket 1", [&] { serve(manifest(R"(,"rollout":1)")); }, false, 1, "up_to_date"},
      {"rollout 1, asked for", [&] { serve(manifest(R"(,"rollout":1)")); }, true, 99, "ready:0.2.37"},
      {"rollout 100 stages nothing", [&] { serve(manifest(R"(,"rollout":100)")); }, false, 99, "ready:0.2.37"},
  };
  for (const auto& c : cases) {
    // An archive kept from an earlier case would be finished whatever the bucket, so "rollout 1,
    // bucket 1" would come out ready after the case before it.
    fs::remove_all(dir.path() / "updates");
    c.setup();
    EXPECT_EQ(run(c.manual, c.bucket), c.expected) << c.name;
  }
  // An installer an earlier check began is always finished, whatever the bucket.
  serve(manifest(R"(,"rollout":30)"));
  EXPECT_EQ(run(true), "ready:0.2.37");
  // Bucket 99 lies outside a rollout of 30, so this automatic check is ready just because the
  // manual one left its archive in the folder.
  EXPECT_EQ(run(false, 99), "ready:0.2.37");
}

}  // namespace
}  // namespace quorvel::update
