#include "main/app_main.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "app/agent_options.h"
#include "app/folders.h"
#include "app/once_values.h"
#include "app/profile.h"
#include "base/free_memory.h"
#include "main/usage.h"
#include "app/utf8_text.h"
#include "base/files.h"
#include "store/sqlite.h"

namespace quorvel::main {
namespace {

using Args = std::span<const std::string>;

base::Status run_browser_path(Args args, const CommandTable& table) {
  if (auto home = app::settle_home_folder(); !home) return home;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--profile") {
      kept.push_back(args[i]);
      continue;
    }
    if (i + 1 >= args.size()) return base::fail("--profile needs a name");
    auto name = app::check_profile_name(args[++i]);
    if (!name) return base::fail(name.error());
    if (!app::isolated_profiles_supported())
      return base::fail("Isolated profiles require a supported browser engine (WebKitGTK 6.0 or later)");
    if (!app::set_selected_profile_name(std::move(*name))) return base::fail("Only one profile may be selected");
  }

  if (app::selected_profile_name()) {
    // Fix the data folder first, so that the profile folder made below is not taken for data already
    // moved under the current name. A named profile moves nothing, so this only settles the value.
    app::prime_data_dirs();
    if (auto dir = app::profile_dir()) {
      if (auto locked = app::take_profile_lock(*dir); !locked) return locked;
    }
  }

  auto parsed = app::validate_agent_options(kept);
  if (!parsed) return base::fail(parsed.error());
  for (const std::string& arg : parsed->rest) {
    if (arg.size() >= 2 && arg.starts_with("--")) return base::fail("unknown option " + arg + "; see quorvel --help");
  }
  if (parsed->rest.size() > 1) return base::fail("expected at most one URL; see quorvel --help");

  app::store_agent_options(parsed->options);  // a value stored earlier stays
  app::prime_data_dirs();
  std::optional<std::string> url;
  if (!parsed->rest.empty()) url = parsed->rest.front();
  return table.browser(std::move(url));
}

// The name of an option before its first '=' (the whole argument without one).
std::string_view option_name(std::string_view arg) { return arg.substr(0, arg.find('=')); }

base::Status run_mcp_path(Args args, const CommandTable& table) {
  if (auto home = app::settle_home_folder(); !home) return home;
  auto has = [&](std::string_view a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  bool isolated = has("--headless") || has("--separate-profile");
  if (isolated && has("--main-profile"))
    return base::fail("Choose either --main-profile or --separate-profile, not both.");

  std::vector<std::string> rewritten{"--agent"};
  for (const std::string& a : args)
    if (a != "--separate-profile") rewritten.push_back(a);
  bool names_devtools_port = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    auto name = option_name(a);
    return name == "--remote-debugging-port" || name == "--cdp-port";
  });
  if (!isolated && !names_devtools_port && !has("--main-profile")) rewritten.push_back("--main-profile");

  auto parsed = app::validate_agent_options(rewritten);
  if (!parsed) return base::fail(parsed.error());
  if (!parsed->rest.empty())
    return base::fail("unknown argument " + parsed->rest.front() + " for quorvel mcp; see quorvel --help");

  app::store_agent_options(parsed->options);
  app::prime_data_dirs();
  return table.mcp_server(rewritten);
}

// The command line's table hands the browser path over whole: the browser executable reads it again.
base::Status browser_path(const std::vector<std::string>& args, const CommandTable& table) {
  if (table.hand_over) return table.hand_over(args);
  return run_browser_path(args, table);
}

base::Status dispatch(const std::vector<std::string>& args, const CommandTable& table) {
  if (args.empty()) return browser_path(args, table);
  const std::string& first = args.front();
  Args rest = Args(args).subspan(1);
  if (first == "-h" || first == "--help" || first == "help") {
    return base::write_stdout(std::string(kUsageText) + "\n");
  }
  for (const SubCommand& command : table.subcommands)
    if (first == command.name) return command.run(rest);
  if (first == "mcp") return run_mcp_path(rest, table);
  return browser_path(args, table);
}

}  // namespace

base::Error not_available_yet(std::string_view what) { return base::Error(std::string(what) + " is not available yet"); }

int app_main(std::vector<std::string> args, const CommandTable& table) {
  // Before any thread of ours or of the web engine uses SQLite.
  store::configure_sqlite_for_process();
  (void)app::start_instant();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!app::is_valid_utf8(args[i])) {
      std::fprintf(stderr, "error: argument %zu is not valid UTF-8 text\n", i + 1);
      return 1;
    }
  }
  base::Status result = dispatch(args, table);
  // Whatever a command printed must have reached its destination for the command to have succeeded.
  if (auto flushed = base::flush_stdout(); !flushed && result) result = flushed;
  if (result) return 0;
  std::string line = "error: " + result.error().to_string() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

int app_main(int argc, char** argv, const CommandTable& table) {
  (void)app::start_instant();
  base::map_big_allocations_alone();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return app_main(std::move(args), table);
}

}  // namespace quorvel::main
