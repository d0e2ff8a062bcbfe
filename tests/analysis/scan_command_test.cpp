/*
 * Tests the scan command from its arguments to its exit status and the exact text on both output
 * streams. Most cases run the command inside the test process through one capturing helper, on
 * fixture pages or on files written to a temporary directory. The report writers are also called
 * directly with a hand-made report, which reaches states that no command line here produces.
 * Golden files hold the whole output for the fixture pages, and a last test starts the built
 * executable to cover the way in from its own entry.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "analysis/facts/page_facts.h"
#include "analysis/scan/scan_command.h"
#include "analysis/scan/scan_report.h"
#include "base/json.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace quorvel::analysis {
namespace {

constexpr std::string_view kUsage = "USAGE TEXT";
// Compared byte for byte with standard error, so a change in the command's wording has to be made
// here too.
const std::string kRefusal =
    "error: quorvel scan no longer fetches pages: Quorvel never connects to a site on its own.\n"
    "Save the page first (in your browser: Save page as, HTML only), then run:\n"
    "quorvel scan --file <PATH> [--url <URL>]\n";

struct ScanRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the command with both streams captured. GoogleTest allows one capture per stream at a time,
// so both are collected before returning; a capture left open would abort the next call.
ScanRun scan(const std::vector<std::string>& args) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = run_scan_command(args, kUsage);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  return ScanRun{status, out, err};
}

// Binary mode keeps line endings as they are. A file that can't be opened reads as an empty
// string, so a missing golden file shows up as a mismatch with the report.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// caller runs the command.
void write(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(ScanCommand, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Among these refusals only the unexpected argument is followed by the usage text.
  const std::string usage_suffix = "\n\n" + std::string(kUsage) + "\n";
  // Without --file the answer is the refusal to fetch, whatever else is given, even an empty
  // argument. The ftp case names a file that doesn't exist and still gets the address error, which
  // shows that --url is checked before the file is read.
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
  // The helper passes no function that could answer for a local model, so the option is refused
  // even with a tag. The fused verdict test below hands one to scan_command and gets an answer.
  ScanRun r = scan({"--file", (dir.path() / "p.html").string(), "--local-model", "llama3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--local-model is not available yet"), std::string::npos);
}

// Both report forms from a hand-made report: every local state's line and JSON, a head without an outcome,
// the brand and warning of the impersonation line, and the signed weights in their four-character field.
TEST(ScanReport, LocalStatesHeadsAndWeights) {
  // The sign counts towards the width of four: 7 becomes "+7" behind two spaces, and 120 fills the
  // field. 1234 takes five characters rather than being cut, and zero gets a plus sign.
  for (auto [weight, text] : {std::pair{7, "  +7"}, {-12, " -12"}, {12, " +12"}, {-5, "  -5"}, {120, "+120"},
                              {1234, "+1234"}, {0, "  +0"}}) {
    EXPECT_EQ(signed_weight(weight), text) << weight;
  }

  ProvenanceReport r;
  r.url = "https://a.example/";
  r.word_count = 3;
  r.model = ModelRecord{"tier1-test", HeadOutcome{"positive", 0.87, 2}, HeadOutcome{}, HeadOutcome{"negative", 0.13, 0}};
  r.spoof.score = 90;
  r.spoof.label = kLikelySpoofLabel;
  r.spoof.brand = "PayPal";
  r.spoof.warn = true;
  // The first score line comes from this fused verdict (12), while the heuristics line comes from
  // the report itself, whose score is left at 0.
  FusedVerdict fused;
  fused.score = 12;
  fused.label = "No strong AI signs";
  // The text before and after the local AI line is the same for every state, so each case supplies
  // only what stands between head and tail.
  const std::string head =
      "https://a.example/\nScore: 12/100 \u2014 No strong AI signs\nHeuristics: 0/100 from 3 words\n"
      "Local model tier1-test: AI-built 87% (positive), slop \u2013, spoof 13% (negative)\n"
      "Slop: 0/100 \u2014 No slop signs\n"
      "Impersonation: 90/100 \u2014 Likely impersonation (PayPal) \u2014 Quorvel warns before showing this page\n\n";
  const std::string tail =
      "\nNo local signals found.\n\nEstimate only. A saved HTML file can miss JavaScript-rendered content; the "
      "browser sees the rendered page.\n";

  ClaudeResult result;
  result.probability = 0.5;
  result.verdict = "possibly_ai";
  result.builder = "Lovable";
  result.summary = "Some builder marks.";
  result.evidence = {"a tag", "a script"};
  result.model = "qwen3:4b";
  struct Case {
    EngineState state;
    std::string line;
    std::string json;
  };
  // The ready state's builder and verdict appear in the JSON but not in the text, which shows
  // model, percentage, summary and evidence. The JSON is compared as dumped text, so key order
  // counts.
  const Case cases[] = {
      {EngineOff{}, "Local AI: off (pass --ai or --local-model)\n", R"({"state":"off"})"},
      {EngineNoKey{}, "Local AI: no API key\n", R"({"state":"no_key"})"},
      {EngineSkipped{"Private tab"}, "Local AI: Private tab\n", R"({"reason":"Private tab","state":"skipped"})"},
      {EnginePending{}, "Local AI: pending\n", R"({"state":"pending"})"},
      {EngineError{"server down"}, "Local AI: error: server down\n", R"({"message":"server down","state":"error"})"},
      {EngineReady{result}, "Local AI: qwen3:4b 50% \u2014 Some builder marks.\n        - a tag\n        - a script\n",
       R"({"result":{"builder":"Lovable","evidence":["a tag","a script"],"model":"qwen3:4b","probability":0.5,)"
       R"("summary":"Some builder marks.","verdict":"possibly_ai"},"state":"ready"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_text_report(r, fused, c.state), head + c.line + tail);
    EXPECT_EQ(local_check_json(c.state).dump(), c.json);
  }
  // Set only after the cases above, whose ready JSON therefore shows that "ai_content" is left out
  // while it is unset.
  result.ai_content = AiContentPart{0.25, {"stock text"}};
  EXPECT_EQ(local_check_json(EngineReady{result})["result"]["ai_content"],
            base::json::parse(R"({"evidence":["stock text"],"probability":0.25})"));

  // Evidence, then the slop and the impersonation signals, each with its detail line.
  r.spoof.signals.push_back({"Look-alike address", "paypa1.example", "spoof_lookalike",
                             EvidenceCategory::builder_fingerprint, "Impersonation", std::nullopt, -5});
  // Added after the impersonation signal yet printed before it: the order follows the kind of
  // signal, not the order of insertion. Both share one category, so the bracketed text can only
  // come from the label.
  r.signals.push_back({"Builder script", "cdn.builder.example", "builder_script", EvidenceCategory::builder_fingerprint,
                       "AI builder fingerprint", std::nullopt, 55});
  std::string text = scan_text_report(r, fused, EngineOff{});
  EXPECT_NE(text.find("\n\n   +55  [AI builder fingerprint] Builder script\n        cdn.builder.example\n"
                      "    -5  [Impersonation] Look-alike address\n        paypa1.example\n\nEstimate only."),
            std::string::npos)
      << text;
}

// The fused verdict takes a server model's answer; the built-in models' answers are shown but never fused.
TEST(ScanCommand, OnlyAServerModelsAnswerMovesTheFusedVerdict) {
  const std::string page = (std::filesystem::path(QUORVEL_FIXTURES) / "analysis" / "plain_site.html").string();
  struct Case {
    std::string tag;
    bool fused;
  } cases[] = {{"qwen3:4b", true}, {"quorvel-qwen:0.8b", false}, {"quorvel-lfm:350m", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // Gives the same certain answer for every tag, so a difference in the fused score can come
    // only from how the tag is treated.
    LocalVerdictFn check = [](const std::string& tag, const std::string&) -> std::expected<ClaudeResult, std::string> {
      ClaudeResult r;
      r.probability = 1.0;
      r.verdict = "likely_ai";
      r.summary = "Made by a builder.";
      r.model = tag;
      return r;
    };
    ::testing::internal::CaptureStdout();
    const std::vector<std::string> args = {"--file", page, "--json", "--local-model", c.tag};
    base::Status status = scan_command(args, kUsage, check);
    // Ends the capture before the ASSERT below, which would otherwise leave the test with standard
    // output still captured.
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(status) << status.error().to_string();
    base::json j = base::json::parse(out);
    EXPECT_EQ(j["local"]["state"], "ready");
    EXPECT_EQ(j["local"]["result"]["model"], c.tag);
    base::json sources = c.fused ? base::json{"heuristics", "local_model"} : base::json{"heuristics"};
    EXPECT_EQ(j["fused"]["sources"], sources);
    // The arithmetic below holds only if the heuristics give this page 0, so the test stops here
    // if they don't.
    ASSERT_EQ(j["report"]["score"], 0);
    // The heuristics' 0 beside one engine at 100 % weighed 1.5: 150 / 2.5.
    EXPECT_EQ(j["fused"]["score"], c.fused ? 60 : 0);
  }
}

TEST(ScanCommand, FeaturesAddTheFeatureVectorToTheJsonReport) {
  test::TempDir dir;
  write(dir.path() / "p.html", "<html><body><div><p>x</p></div></body></html>");
  ScanRun r = scan({"--file", (dir.path() / "p.html").string(), "--json", "--features"});
  ASSERT_EQ(r.status, 0) << r.err;
  base::json j = base::json::parse(r.out);
  ASSERT_TRUE(j["features"].is_object());
  // The vector's size is pinned, so adding or removing a feature means changing this number.
  EXPECT_EQ(j["features"].size(), 327u);
  // The page has one word, and log2(1 + 1) = 1; a plain log2 of the count would give 0.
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
  // The file must be named by the bare word --url, since a full path wouldn't look like an option.
  // The working directory belongs to the whole process, so it is put back right after the run.
  std::filesystem::current_path(dir.path());
  // The last --file wins, and missing.html is never read, or the run would fail. The word after
  // --file is taken as its value even when it is spelled like an option.
  ScanRun r = scan({"--file", "missing.html", "--file", "--url"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Untouched scaffold page title"), std::string::npos);
}

TEST(ScanCommand, IncompleteCharacterAtTheReadLimitIsDropped) {
  // The result is the number of trailing bytes that begin a character without finishing it. E2
  // opens a three-byte character and only two bytes are there, so 2; with AC added it is complete,
  // so 0. F0 opens four bytes, of which three are present, giving 3.
  std::string bytes(kScanReadLimit - 1, 'a');
  bytes += "\xE2\x82";
  EXPECT_EQ(incomplete_utf8_tail(bytes), 2u);
  EXPECT_EQ(incomplete_utf8_tail("ab\xE2\x82\xAC"), 0u);
  EXPECT_EQ(incomplete_utf8_tail("\xFF" "ab\xE2\x82"), 0u);  // invalid before the tail: left to the decoder
  EXPECT_EQ(incomplete_utf8_tail("ab\xF0\x9F\x98"), 3u);
  EXPECT_EQ(incomplete_utf8_tail("ab\xC3"), 1u);
}

// A file longer than the analysis judges is judged from its start, and the command says so; one that fits
// gets no note.
TEST(ScanCommand, SaysHowMuchOfALongFileWasJudged) {
  test::TempDir dir;
  const std::string head = "<title>Vite App</title>";
  // The two sizes sit on either side of the limit: exactly at it there is no note, one byte over
  // there is.
  for (std::size_t size : {kMaxHtmlBytes, kMaxHtmlBytes + 1}) {
    // The title stays at the start and spaces fill the file to the exact size, so the signal is
    // found whether or not the end is cut.
    write(dir.path() / "page.html", head + std::string(size - head.size(), ' '));
    ScanRun r = scan({"--file", (dir.path() / "page.html").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Untouched scaffold page title"), std::string::npos);
    // The limit is spelled out as a number here, so changing kMaxHtmlBytes fails this test until
    // the text is changed too.
    const std::string note = "note: " + (dir.path() / "page.html").string() + " holds " + std::to_string(size) +
                             " bytes of HTML; the first 3000000 were judged\n";
    EXPECT_EQ(r.err, size > kMaxHtmlBytes ? note : "") << size;
  }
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
  // Only the variable's presence counts: an empty value or 0 also turns rewriting on.
  const bool update = std::getenv("QUORVEL_UPDATE_GOLDEN") != nullptr;
  for (const Golden& g : pages) {
    for (bool json : {false, true}) {
      std::vector<std::string> args{"--file", (dir / (g.page + ".html")).string()};
      if (!g.url.empty()) args.insert(args.end(), {"--url", g.url});
      if (json) args.push_back("--json");
      ScanRun r = scan(args);
      // Stops before the write below, so a failed run can't replace a golden file.
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // The report names the file's address only through --url, so the golden files hold no local paths.
      std::filesystem::path expected = dir / (g.page + (json ? ".json" : ".txt"));
      // When updating, the comparison that follows reads back what was just written, so it says
      // nothing about whether the new report is right. The changed files have to be read by eye.
      if (update) write(expected, r.out);
      EXPECT_EQ(r.out, read(expected)) << expected;
    }
  }
}

// The executable's own entry reaches the command and ends with its status.
TEST(ScanCommand, ThroughTheExecutable) {
  const std::string page = (std::filesystem::path(QUORVEL_FIXTURES) / "analysis" / "builder_site.html").string();
  // Runs the built program as a separate process, which covers the step from its own arguments to
  // the command that the in-process tests bypass. Only the start of the output is compared, as the
  // golden files hold the full report for this page and address.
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
