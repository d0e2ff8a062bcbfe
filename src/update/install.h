// The install: the verified archive is unpacked beside the running bundle, the two bundles are exchanged
// in one step, and a small shell script waits for this process to end and starts the new version with the
// options this one was started with.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/minisign.h"
#include "update/update_state.h"

namespace quorvel::update {

inline constexpr std::string_view kUnpackFolderName = ".Quorvel-update";
inline constexpr std::string_view kPreviousBundleName = ".Quorvel-previous.app";
inline constexpr std::string_view kWebsiteName = "quorvel.app";
// $1: the process to wait for; $2: the bundle; the rest: the new version's arguments.
inline constexpr std::string_view kRelaunchScript =
    "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; b=$2; shift 2; exec \"$b/quorvel\" \"$@\"";

// Folder operations the install makes, each answering 0 or an errno; tests replace them.
struct FolderOps {
  // Exchanges two paths atomically (renameat2 with RENAME_EXCHANGE).
  std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};
FolderOps system_folder_ops();

struct InstallConfig {
  std::string key_list;
  std::optional<std::filesystem::path> bundle;  // the running bundle; none: not running from one
  pid_t wait_pid = 0;                           // the process the relaunch waits for
  std::vector<std::string> relaunch_args;       // the profile options to start the new version with
  FolderOps ops = system_folder_ops();
};

struct InstallReport {
  // The new version is in place but could not be started: "Quorvel could not restart itself: ...".
  std::optional<std::string> restart_error;
};

// "the old version could not be moved aside: {0}" and "Quorvel could not restart itself: {0}".
std::string update_move_aside_error(std::string_view error);
std::string update_restart_error(std::string_view error);

Outcome<InstallReport> install_update(const InstallConfig& config, const Ready& ready);

// After a kill between the two renames of the fallback (file systems without the exchange), nothing is at
// the bundle's path: the old bundle waits under kPreviousBundleName and the new one in the unpack folder.
// Puts the new one in place when it is whole, else the old one. True when a bundle is at the path then.
// The install runs it first.
bool recover_interrupted_swap(const std::filesystem::path& bundle, const FolderOps& ops = system_folder_ops());

}  // namespace quorvel::update
