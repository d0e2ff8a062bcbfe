// The update manifest: which version is offered, and per platform the installer's address, its signature
// and the switches that hold it back. Read strictly: a known key given twice, a missing required key or a
// value of the wrong type makes the whole document unreadable; unknown keys are ignored.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "update/minisign.h"

namespace quorvel::update {

struct Asset {
  std::optional<std::string> version;  // replaces the manifest's version when given
  std::string url;
  std::string signature;  // base64 minisign signature of the archive
  bool pause = false;
  // The share of automatic checks offered the installer, 1 to 99; none: every check.
  std::optional<int> rollout;
};

struct Manifest {
  std::map<std::string, Asset, std::less<>> platforms;  // a platform given twice: the later one
  std::string version;
  bool pause = false;
};

// The JSON reader's text on failure (the caller prefixes "update information is unreadable: ").
Outcome<Manifest> parse_manifest(std::string_view bytes);

}  // namespace quorvel::update
