// Deleting the data of separate instances marked deleting: on the main thread each candidate is checked
// (never Personal, never a folder reached through a symbolic link, never a store Personal uses) and its
// website data store removed unless a view still uses it; a worker thread then removes its data folder, and
// the main thread records the outcome, saves "instances.json" and informs the chrome.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "shell/core/context.h"
#include "shell/core/event_proxy.h"

namespace quorvel::shell {

inline constexpr std::string_view kPersonalCannotBeDeleted = "Personal cannot be deleted";
inline constexpr std::string_view kLinkedInstanceDir = "Refusing a linked instance directory";
inline constexpr std::string_view kStoreDeletionFailed =
    "WebKit could not delete the instance store. Restart Quorvel and retry.";
inline constexpr std::chrono::milliseconds kDeletionDelay{250};

struct DeletionRequest {
  EventProxy proxy;  // bound to Personal
  std::filesystem::path profile_folder;
  uint64_t profile = 0;
  uint64_t instance = 0;
};

struct DeletionOutcome {
  std::optional<std::string> error;  // none: the store and the folder are gone
  uint64_t instance = 0;
  uint64_t profile = 0;
};

// profile_folder/instances/<n>; refused for n below 1 (read as signed) and when "instances" or the instance
// folder is a symbolic link. A folder that does not exist is no error.
base::Result<std::filesystem::path> resolve_instance_dir(const std::filesystem::path& profile_folder, uint64_t n);
// Removes the instance folder with everything in it (links inside are removed, never followed).
base::Status delete_instance_data(const std::filesystem::path& profile_folder, uint64_t n);

// The worker's body: removes the data folder unless `error` came along, then posts the outcome through the
// request's proxy.
void instance_deletion_worker(DeletionRequest request, std::optional<std::string> error);

// Starts the removal of every pending candidate; main thread, Personal current.
void delete_instance_store(BrowserContext& ctx);
// The outcome on the main thread.
void finish_instance_deletion(BrowserContext& ctx, const DeletionOutcome& outcome);
// A timer of the current instance 250 ms ahead that runs delete_instance_store.
void schedule_instance_deletions(BrowserContext& ctx);

}  // namespace quorvel::shell
