// A default web browser for the sign-in tests: GIO's handler for http addresses, registered in a
// temporary XDG_CONFIG_HOME and XDG_DATA_HOME under `dir`, is a script that follows the consent page's
// redirects with curl and a cookie jar, ending on the callback, and keeps the last page in `dir`/page.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/run_process.h"

namespace quorvel::test {

inline void install_consent_follower(const std::filesystem::path& dir, ProcessOptions& options) {
  auto config = dir / "config";
  auto apps = dir / "data" / "applications";
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(apps);
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=consent-follower.desktop\n";
  auto script = dir / "follow.sh";
  std::string jar = (dir / "jar").string();
  std::ofstream(script) << "#!/bin/sh\nexec curl -sL -c '" << jar << "' -b '" << jar << "' -o '" << (dir / "page").string()
                        << "' \"$1\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::ofstream(apps / "consent-follower.desktop")
      << "[Desktop Entry]\nType=Application\nName=Consent follower\nExec=" << script.string() << " %u\n";
  options.env["XDG_CONFIG_HOME"] = config.string();
  options.env["XDG_DATA_HOME"] = (dir / "data").string();
  options.env["XDG_DATA_DIRS"] = (dir / "none").string();
}

// The last page the follower fetched.
inline std::string followed_page(const std::filesystem::path& dir) {
  std::ifstream f(dir / "page");
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace quorvel::test
