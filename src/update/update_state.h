// The process-wide state of the self-update and the chrome's "update.status" message built from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"

namespace quorvel::update {

struct Idle {};
struct Checking {};
struct UpToDate {};
struct Ready {
  std::string version;
  std::filesystem::path archive;  // the verified installer in the download folder
  std::string signature;          // checked once more before installing
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Installing {};
struct Failed {
  std::string message;
};

using UpdateState = std::variant<Idle, Checking, UpToDate, Ready, Installing, Failed>;

// "idle", "checking", "up_to_date", "ready", "installing", "failed".
std::string_view state_name(const UpdateState& state);

// What a finished check hands back: up to date, failed with a message, or a verified installer.
using UpdateOutcome = std::variant<UpToDate, Failed, Ready>;

// What the status message shows beside the state.
struct StatusFacts {
  bool supported = false;
  std::string_view version;  // the running version
  bool auto_update = false;
  bool local_only = false;
  int64_t checked_ms = 0;
};

// {"type":"update.status", ...}; "available" and "message" are null outside "ready" and "failed", and the
// archive and signature never leave the core.
base::json status_message(const UpdateState& state, const StatusFacts& facts);

}  // namespace quorvel::update
