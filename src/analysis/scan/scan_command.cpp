#include "analysis/scan/scan_command.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "analysis/facts/page_facts.h"
#include "analysis/fusion/fusion.h"
#include "analysis/model/features.h"
#include "analysis/pipeline/analyze_page.h"
#include "analysis/report/analysis_contract.h"
#include "analysis/scan/scan_report.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "text/charset.h"
#include "text/utf8.h"
#include "url/predicates.h"

namespace quorvel::analysis {

namespace {

constexpr std::string_view kRefusal =
    "quorvel scan no longer fetches pages: Quorvel never connects to a site on its own.\n"
    "Save the page first (in your browser: Save page as, HTML only), then run:\n"
    "quorvel scan --file <PATH> [--url <URL>]";

struct ScanOptions {
  std::optional<std::string> file;
  std::optional<std::string> url;
  std::optional<std::string> local_model;
  bool json = false;
  bool features = false;
  bool ai = false;
};

base::Result<ScanOptions> parse_scan_args(std::span<const std::string> args, std::string_view usage) {
  if (args.empty()) return base::fail(std::string(kRefusal));
  ScanOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string_view missing) -> base::Result<std::string> {
      if (i + 1 >= args.size()) return base::fail(std::string(missing));
      return args[++i];
    };
    if (a == "--file") {
      auto v = value("--file needs a path");
      if (!v) return std::unexpected(v.error());
      o.file = *v;
    } else if (a == "--url") {
      auto v = value("--url needs a value");
      if (!v) return std::unexpected(v.error());
      o.url = *v;
    } else if (a == "--local-model") {
      auto v = value("--local-model needs an installed tag");
      if (!v) return std::unexpected(v.error());
      o.local_model = *v;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--features") {
      o.features = true;
    } else if (a == "--ai") {
      o.ai = true;
    } else if (a.starts_with('-')) {
      return base::fail(fmt::format("unexpected argument {}\n\n{}", a, usage));
    } else {
      return base::fail(std::string(kRefusal));
    }
  }
  if (!o.file) return base::fail(std::string(kRefusal));
  return o;
}

// Reads at most kScanReadLimit bytes.
base::Result<std::string> read_limited(const std::string& path) {
  auto bytes = base::read_file_prefix(path, kScanReadLimit);
  if (!bytes) return base::fail(fmt::format("reading {}: {}", path, base::file_error_text(bytes.error())));
  return std::move(*bytes);
}

// How many continuation bytes follow a UTF-8 lead byte, or -1 for a byte that cannot start a sequence.
int continuation_count(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 1;
  if (b >= 0xE0 && b <= 0xEF) return 2;
  if (b >= 0xF0 && b <= 0xF4) return 3;
  return -1;
}

bool valid_second_byte(unsigned char lead, unsigned char b) {
  if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
  if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
  if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
  if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
  return b >= 0x80 && b <= 0xBF;
}

}  // namespace

std::size_t incomplete_utf8_tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;
    int need = continuation_count(b);
    if (need < 0 || static_cast<std::size_t>(need) < back) return 0;  // complete or not a lead byte
    for (std::size_t k = 1; k < back; ++k) {
      unsigned char c = static_cast<unsigned char>(bytes[n - back + k]);
      if (k == 1 ? !valid_second_byte(b, c) : (c & 0xC0) != 0x80) return 0;
    }
    return text::is_valid_utf8(bytes.substr(0, n - back)) ? back : 0;
  }
  return 0;
}

base::Status scan_command(std::span<const std::string> args, std::string_view usage,
                          const LocalVerdictFn& local_check) {
  auto options = parse_scan_args(args, usage);
  if (!options) return std::unexpected(options.error());
  std::string url = options->url.value_or("");
  if (!url.empty() && !url::is_http_url(url)) return base::fail(fmt::format("--url {} is not an http(s) address", url));
  if ((options->local_model || options->ai) && !local_check) {
    return base::fail(std::string(options->local_model ? "--local-model" : "--ai") +
                      " is not available yet: this build has no local-model check. Run the scan without it.");
  }

  auto bytes = read_limited(*options->file);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() == kScanReadLimit) bytes->resize(bytes->size() - incomplete_utf8_tail(*bytes));

  PageInput input;
  input.url = url;
  input.html = text::decode_html_file(*bytes);
  bytes->clear();
  bytes->shrink_to_fit();
  // The analysis judges a page's first kMaxHtmlBytes: what it left out is said, not passed over.
  if (input.html.size() > kMaxHtmlBytes) {
    std::fputs(fmt::format("note: {} holds {} bytes of HTML; the first {} were judged\n", *options->file,
                           input.html.size(), kMaxHtmlBytes)
                   .c_str(),
               stderr);
  }
  std::optional<ProvenanceReport> report = analyze_page(input);
  if (!report) return base::fail(fmt::format("Quorvel couldn't read {}", *options->file));

  EngineState local = EngineOff{};
  std::optional<ClaudeResult> local_result;
  if (options->local_model || options->ai) {
    std::string tag = options->local_model.value_or(std::string(kBuiltInModelTag));
    auto answer = local_check(tag, base::dump_compact(build_analysis_contract(*report)));
    if (answer) {
      local_result = *answer;
      local = EngineReady{*answer};
    } else {
      local = EngineError{answer.error()};
    }
  }
  // One engine: a server model's answer counts, the built-in model's is printed but leaves the verdict alone.
  EngineEntry engine{"claude", nullptr};
  if (local_result) engine = EngineEntry{"local_model", is_builtin_model_tag(local_result->model) ? nullptr : &*local_result};
  FusedVerdict fused = fuse_verdict(*report, nullptr, {engine});

  std::string out;
  if (options->json) {
    std::optional<std::vector<std::pair<std::string, float>>> features;
    if (options->features) {
      const std::vector<std::string> names = feature_names();
      const std::vector<float> values = feature_vector(*report);
      features.emplace();
      for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) features->emplace_back(names[i], values[i]);
    }
    out = base::dump_pretty(scan_json_report(*report, fused, local, features)) + "\n";
  } else {
    out = scan_text_report(*report, fused, local);
  }
  return base::write_stdout(out);
}

int run_scan_command(std::span<const std::string> args, std::string_view usage) {
  base::Status status = scan_command(args, usage);
  if (status) return 0;
  std::fputs(fmt::format("error: {}\n", status.error().to_string()).c_str(), stderr);
  return 1;
}

}  // namespace quorvel::analysis
