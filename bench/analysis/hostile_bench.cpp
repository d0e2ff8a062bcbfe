// The processor time of whole analyses (analyze_page) of pages built to be expensive, next to a bare gumbo
// parse of the same (capped) bytes. Some of these pages take gumbo alone many seconds or minutes, so each
// bare parse runs in a child process stopped after kBareParseLimit seconds of processor time ("> N s").
// Prints one line per page: medians of the analysis, the bare parse, their ratio, and how the document
// was read. Run: build/bench/analysis/hostile_bench [runs]
#include <gumbo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/facts/page_facts.h"
#include "analysis/pipeline/analyze_page.h"
#include "html/document.h"

namespace {

// Times every built page in two ways and prints one row for each. main runs analyze_page in this
// process on the thread's CPU clock, then has bare_parse_seconds fork a child for each bare parse,
// which sends its time back through a pipe. A negative time means there is no figure, and the row
// then shows bounds instead of medians. One more parse, untimed, tells how the document was read.
constexpr int kBareParseLimit = 20;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Sorts its own copy and takes the upper middle: index 2 of 4 values. The vector must not be
// empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// CPU seconds of one bare gumbo parse and free, in a child; negative when the child ran out of time.
double bare_parse_seconds(const std::string& html) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The soft limit ends the child with SIGXCPU. A forked child starts with no CPU time used, so
    // analyses already run in the parent do not count against it.
    rlimit limit{kBareParseLimit, kBareParseLimit + 1};
    setrlimit(RLIMIT_CPU, &limit);
    double t = thread_cpu_seconds();
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    t = thread_cpu_seconds() - t;
    if (write(fds[1], &t, sizeof t) != sizeof t) _exit(1);
    // _exit skips the stdio flush, so text still buffered from the parent is not printed twice.
    _exit(0);
  }
  // The parent must drop its own write end, or the read below would block forever when the child
  // dies before writing.
  close(fds[1]);
  double t = -1;
  if (read(fds[0], &t, sizeof t) != sizeof t) t = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return t;
}

std::string fixture(const char* name) {
  std::ifstream in(std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests/fixtures/analysis" / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string repeat(int n, const std::function<std::string(int)>& piece) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece(i);
  return out;
}

struct HostilePage {
  const char* name;
  std::string url;
  std::string html;
};

std::vector<HostilePage> pages() {
  // The text of each paragraph makes the parser reopen all 500 unclosed b elements, about 10
  // million over 20,000 paragraphs. The ids differ because HTML parsing keeps at most three
  // identical elements to reopen.
  const std::string recreated =
      "<p>" + repeat(500, [](int i) { return "<b id=" + std::to_string(i) + ">"; }) + repeat(20'000, [](int) { return "<p>.</p>"; });
  // Each closing b crosses a div that is still open, and no div is ever closed, so the nesting
  // deepens with every piece.
  const std::string misnested = repeat(100'000, [](int i) { return "<b id=" + std::to_string(i) + "><div>x </b>"; });
  const std::string builder = fixture("builder_site.html"), phishing = fixture("phishing_site.html");
  const std::string builder_url = "https://harbor-coffee.lovable.app/", phishing_url = "https://paypal-login.netlify.app/signin";
  return {
      {"builder page + recreated formatting", builder_url, builder + recreated},
      {"builder page + misnested formatting", builder_url, builder + misnested},
      {"phishing page + recreated formatting", phishing_url, phishing + recreated},
      {"phishing page + misnested formatting", phishing_url, phishing + misnested},
      {"formatting bomb (misnested, 2.2 MB)", "https://site.example/", misnested},
      {"56,000 password forms", "https://site.example/",
       "<html><body>" + repeat(56'000, [](int i) { return "<form action=https://h" + std::to_string(i) + ".io><input type=password></form>"; })},
      {"100,000 links", "https://site.example/",
       "<html><body>" + repeat(100'000, [](int i) { return "<a href=//s" + std::to_string(i) + ".io>l</a>"; })},
      {"nested tables (30,000)", "https://site.example/", repeat(30'000, [](int) { return "<table><tr><td>"; }) + "deep"},
      {"deep divs then 700,000 paragraphs", "https://site.example/",
       repeat(511, [](int) { return "<div>"; }) + repeat(700'000, [](int) { return "<p>x"; })},
      {"plain builder page", builder_url, builder},
  };
}

const char* mode_name(quorvel::html::ParseMode m) {
  switch (m) {
    case quorvel::html::ParseMode::full: return "full";
    case quorvel::html::ParseMode::strict: return "strict";
    case quorvel::html::ParseMode::flat: return "flat";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("%-40s %9s %10s %12s %7s  %s\n", "page", "bytes", "analysis", "bare gumbo", "ratio", "reading");
  for (const HostilePage& page : pages()) {
    // Only the bare parse, the mode lookup and the bytes column use the capped text; analyze_page
    // is given the whole page.
    const std::string capped(quorvel::analysis::cap_html(page.html));
    std::vector<double> analysis;
    for (int r = 0; r < runs; ++r) {
      // Built before the clock starts, so copying the page is not timed.
      quorvel::analysis::PageInput input{page.url, page.html, {}, {}, std::nullopt};
      double t = thread_cpu_seconds();
      auto report = quorvel::analysis::analyze_page(input);
      analysis.push_back(thread_cpu_seconds() - t);
      if (!report) std::printf("  (no report)\n");
    }
    std::vector<double> bare;
    for (int r = 0; r < std::min(runs, 3); ++r) {
      double t = bare_parse_seconds(capped);
      // One run without a figure discards the earlier ones and ends the loop, so a slow page is
      // not waited for again.
      if (t < 0) {
        bare.clear();
        break;
      }
      bare.push_back(t);
    }
    auto doc = quorvel::html::Document::parse(capped);
    const double a = median(analysis);
    char bare_text[32], ratio_text[16];
    if (bare.empty()) {
      std::snprintf(bare_text, sizeof bare_text, "> %d s", kBareParseLimit);
      // The bare time is at least the limit, so this is an upper bound: an analysis of 1 s prints
      // "< 0.05".
      std::snprintf(ratio_text, sizeof ratio_text, "< %.2f", a / kBareParseLimit);
    } else {
      std::snprintf(bare_text, sizeof bare_text, "%.3f s", median(bare));
      std::snprintf(ratio_text, sizeof ratio_text, "%.2f", a / median(bare));
    }
    std::printf("%-40s %9zu %8.3f s %12s %7s  %s%s\n", page.name, capped.size(), a, bare_text, ratio_text,
                mode_name(doc->stats().mode), doc->stats().cut() ? ", cut" : "");
    std::fflush(stdout);
  }
  return 0;
}
