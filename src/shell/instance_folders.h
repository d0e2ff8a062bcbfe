// Removal of a deleted browser instance's data folders on a worker thread, so a large tree never holds up
// the main thread. The worker always reports back exactly once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "shell/event_proxy.h"

namespace quorvel::shell {

inline constexpr std::string_view kPersonalCannotBeDeleted = "Personal cannot be deleted";

// What the removal reports to the instance deletion on the main thread.
struct InstanceFoldersRemoved {
  std::optional<std::string> error;  // none when everything was removed
  base::json deletion;               // the deletion's identifiers, passed back unchanged
  int64_t instance = 0;
};
using InstanceFoldersDone = std::function<void(BrowserContext&, InstanceFoldersRemoved)>;

struct InstanceFolderRemoval {
  EventProxy proxy;
  std::filesystem::path first_root;
  std::filesystem::path second_root;
  int64_t instance = 0;
  std::optional<std::string> earlier_error;
  base::json deletion;
  InstanceFoldersDone done;
};

// root / "instances" / the instance number in decimal.
std::filesystem::path instance_folder(const std::filesystem::path& root, int64_t instance);

// Removes one instance folder with everything in it; symbolic links inside are removed, never followed. A
// missing folder counts as removed.
base::Status remove_instance_folder(const std::filesystem::path& root, int64_t instance);

// The two roots name the same folder, compared component by component (a trailing separator is no
// difference).
bool same_root(const std::filesystem::path& a, const std::filesystem::path& b);

// The removal itself, blocking: the error text, or none.
std::optional<std::string> remove_instance_folders_now(const InstanceFolderRemoval& input);

// The worker body: removes, then posts `done` with the outcome through the proxy.
void remove_instance_folders(InstanceFolderRemoval input);
// Starts the worker on its own thread.
void start_instance_folder_removal(InstanceFolderRemoval input);

}  // namespace quorvel::shell
