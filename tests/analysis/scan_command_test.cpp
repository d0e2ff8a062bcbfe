#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "analysis/scan_command.h"
#include "base/json.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace quorvel::analysis {
namespace {

constexpr std::string_view kUsage = "USAGE TEXT";
const std::string kRefusal =
    "error: quorvel scan no longer fetches pages: Quorvel never connects to a site on its own.\n"
    "Save the page first (in your browser: Save page as, HTML only), then run:\n"
    "quorvel scan --file <PATH> [--url <URL>]\n";

struct ScanRun {
  int status;
  std::string out;
  std::string err;
};

ScanRun scan(const std::vector<std::string>& args) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = run_scan_command(args, kUsage);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  return ScanRun{status, out, err};
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(ScanCommand, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string usage_suffix = "\n\n" + std::string(kUsage) + "\n";
  const Case cases[] = {
      {{}, kRefusal},
      {{"page.html"}, kRefusal},
      {{""}, kRefusal},
      {{"--url", "https://example.org/"}, kRefusal},
      {{"--file"}, "error: --file needs a path\n"},
      {{"--file", "x", "--url"}, "error: --url needs a value\n"},
      {{"--file", "x", "--local-model"}, "error: --local-model needs an installed tag\n"},
      {{"--file", "x", "--verbose"}, "error: unexpected argument --verbose" + usage_suffix},
      {{"--file", "/nonexistent/x", "--url", "ftp://example.org/"}, "error: --url ftp://example.org/ is not an http(s) address\n"},
      {{"--file", "/nonexistent/x.html"}, "error: reading /nonexistent/x.html: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    ScanRun r = scan(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(ScanCommand, OptionsOfLaterWorkAnswerWithAnError) {
  test::TempDir dir;
  write(dir.path() / "p.html", "<p>x</p>");
  for (const char* option : {"--ai"}) {
    ScanRun r = scan({"--file", (dir.path() / "p.html").string(), option});
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_NE(r.err.find(std::string("error: ") + option + " is not available yet"), std::string::npos) << r.err;
  }
  ScanRun r = scan({"--file", (dir.path() / "p.html").string(), "--local-model", "llama3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--local-model is not available yet"), std::string::npos);
}

TEST(ScanCommand, FeaturesAddTheFeatureVectorToTheJsonReport) {
  test::TempDir dir;
  write(dir.path() / "p.html", "<html><body><div><p>x</p></div></body></html>");
  ScanRun r = scan({"--file", (dir.path() / "p.html").string(), "--json", "--features"});
  ASSERT_EQ(r.status, 0) << r.err;
  base::json j = base::json::parse(r.out);
  ASSERT_TRUE(j["features"].is_object());
  EXPECT_EQ(j["features"].size(), 327u);
  EXPECT_EQ(j["features"]["page.words_log2"], 1.0);
  // Without --json the option changes nothing.
  ScanRun text = scan({"--file", (dir.path() / "p.html").string(), "--features"});
  ScanRun plain = scan({"--file", (dir.path() / "p.html").string()});
  EXPECT_EQ(text.out, plain.out);
}

TEST(ScanCommand, FileAfterFileAndFileNamedLikeAnOption) {
  test::TempDir dir;
  write(dir.path() / "--url", "<title>Vite App</title>");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ScanRun r = scan({"--file", "missing.html", "--file", "--url"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Untouched scaffold page title"), std::string::npos);
}

TEST(ScanCommand, IncompleteCharacterAtTheReadLimitIsDropped) {
  std::string bytes(kScanReadLimit - 1, 'a');
  bytes += "\xE2\x82";
  EXPECT_EQ(incomplete_utf8_tail(bytes), 2u);
  EXPECT_EQ(incomplete_utf8_tail("ab\xE2\x82\xAC"), 0u);
  EXPECT_EQ(incomplete_utf8_tail("\xFF" "ab\xE2\x82"), 0u);  // invalid before the tail: left to the decoder
  EXPECT_EQ(incomplete_utf8_tail("ab\xF0\x9F\x98"), 3u);
  EXPECT_EQ(incomplete_utf8_tail("ab\xC3"), 1u);
}

// The pages under tests/fixtures/analysis and their reports. QUORVEL_UPDATE_GOLDEN=1 rewrites them.
TEST(ScanCommand, GoldenReports) {
  const std::filesystem::path dir = std::filesystem::path(QUORVEL_FIXTURES) / "analysis";
  struct Golden {
    std::string page;
    std::string url;
  };
  const Golden pages[] = {{"builder_site", "https://harbor-coffee.lovable.app/"},
                          {"plain_site", "https://parish.example.org.uk/notes/march"},
                          {"phishing_site", "https://paypal-login.netlify.app/signin"},
                          {"empty", ""}};
  const bool update = std::getenv("QUORVEL_UPDATE_GOLDEN") != nullptr;
  for (const Golden& g : pages) {
    for (bool json : {false, true}) {
      std::vector<std::string> args{"--file", (dir / (g.page + ".html")).string()};
      if (!g.url.empty()) args.insert(args.end(), {"--url", g.url});
      if (json) args.push_back("--json");
      ScanRun r = scan(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // The report names the file's address only through --url, so the golden files hold no local paths.
      std::filesystem::path expected = dir / (g.page + (json ? ".json" : ".txt"));
      if (update) write(expected, r.out);
      EXPECT_EQ(r.out, read(expected)) << expected;
    }
  }
}

// The executable's own entry reaches the command and ends with its status.
TEST(ScanCommand, ThroughTheExecutable) {
  const std::string page = (std::filesystem::path(QUORVEL_FIXTURES) / "analysis" / "builder_site.html").string();
  test::ProcessResult ok = test::run_quorvel({"scan", "--file", page, "--url", "https://harbor-coffee.lovable.app/"});
  EXPECT_TRUE(ok.exited(0)) << ok.err;
  EXPECT_TRUE(ok.out.starts_with("https://harbor-coffee.lovable.app/\nScore: 100/100 — Likely AI-built\nBuilder: Lovable\n"))
      << ok.out;
  test::ProcessResult refused = test::run_quorvel({"scan", "--file", page, "--url", "ftp://example.org/"});
  EXPECT_TRUE(refused.exited(1));
  EXPECT_EQ(refused.err, "error: --url ftp://example.org/ is not an http(s) address\n");
  EXPECT_EQ(refused.out, "");
}

}  // namespace
}  // namespace quorvel::analysis
