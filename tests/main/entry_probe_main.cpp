// A test stand-in for the executable: the real app_main with a browser and an MCP server that print what
// start-up decided, then wait for standard input to end.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/agent_options.h"
#include "main/app_main.h"
#include "app/folders.h"
#include "app/once_values.h"

namespace app = quorvel::app;
namespace qm = quorvel::main;

namespace {

std::string or_none(const std::optional<std::filesystem::path>& p) { return p ? p->string() : "none"; }

// What the browser's web engine needs before it starts: a HOME that names a folder.
quorvel::base::Status check_home() {
  const char* home = std::getenv("HOME");
  std::error_code ec;
  if (home == nullptr || !std::filesystem::is_directory(home, ec)) return quorvel::base::fail("HOME names no folder");
  return {};
}

void report(const std::string& what) {
  const app::AgentOptions& o = app::agent_options();
  std::cout << what << "\n"
            << "data_dir=" << or_none(app::data_dir()) << "\n"
            << "profile_dir=" << or_none(app::current_profile_dir()) << "\n"
            << "agent=" << o.agent << " headless=" << o.headless << " main_profile=" << o.main_profile
            << " allow_sensitive=" << o.allow_sensitive << " control_port=" << o.control_port << "\n"
            << "profile_lock=" << (app::profile_lock() >= 0 ? "held" : "none") << "\n"
            << "running" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  qm::CommandTable table;
  for (std::string_view name : {"scan", "eval", "features", "corrections", "connect"}) {
    table.subcommands.push_back({name, [name](std::span<const std::string>) -> quorvel::base::Status {
                                   return quorvel::base::fail(qm::not_available_yet(name));
                                 }});
  }
  table.browser = [](std::optional<std::string> url) -> quorvel::base::Status {
    if (auto home = check_home(); !home) return home;
    report("browser url=" + (url ? "[" + *url + "]" : std::string("none")));
    return {};
  };
  table.mcp_server = [](std::span<const std::string> args) -> quorvel::base::Status {
    if (auto home = check_home(); !home) return home;
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    report("mcp args=" + joined);
    return {};
  };
  return qm::app_main(argc, argv, table);
}
