// The yardstick of the command line's start-up: a program that links only the analysis and does what
// "quorvel --help" and "quorvel scan" do, printing a usage text or judging one saved page.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/scan/scan_command.h"

namespace {

constexpr std::string_view kUsage =
    "analysis_only: the analysis alone\n\nUSAGE:\n    analysis_only scan --file <PATH> [--url <URL>] [--json]\n"
    "    analysis_only --help\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args.front() == "--help") {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (args.front() != "scan") return 2;
  return quorvel::analysis::run_scan_command(std::span<const std::string>(args).subspan(1), kUsage);
}
