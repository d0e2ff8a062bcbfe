// Addresses handed from a second launch to the running browser of the same profile: the second process
// writes one small file into the profile's "incoming-links" folder and ends; the running browser drains
// the folder on the thread "quorvel-links" when a file arrives in it (every 250 ms where the kernel cannot
// tell) and opens each address on the main thread.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "shell/core/event_proxy.h"

namespace quorvel::shell {

inline constexpr std::string_view kIncomingLinksFolder = "incoming-links";
inline constexpr std::size_t kMaxIncomingLinkBytes = 16'384;
inline constexpr std::size_t kMaxLinksPerPass = 64;
inline constexpr std::chrono::milliseconds kLinkPollInterval{250};
// Between passes while the folder is watched and nothing arrives.
inline constexpr std::chrono::milliseconds kLinkRescanInterval{30000};
inline constexpr std::string_view kLinkRefusal = "Expected an HTTP or HTTPS link";

// An http or https address of at most 16,384 bytes with an authority and no control or white-space
// character.
bool parse_incoming_link(std::string_view address);

// The hand-off file's name for a time in nanoseconds and a process id, without its extension.
std::string incoming_link_stem(unsigned __int128 nanoseconds, long pid);

// The writer (a second launch): refuses a non-empty address that is not a link; writes the address (or
// nothing) to a new private ".tmp" file, syncs it and renames it to ".url".
base::Status hand_off_incoming_link(const std::filesystem::path& folder, const std::string& address);

// What one reader remembers between passes: names whose deletion failed (skipped and reported once).
struct DrainState {
  std::set<std::string> undeletable;
  // How a file is deleted (unlink; tests put a refusing one here).
  std::function<int(const char* path)> remove_file = [](const char* path) { return ::unlink(path); };
};

// One pass: at most 64 ".url" files in name order, each read (at most 16,384 bytes, UTF-8, an accepted
// address or empty) and deleted. A missing folder is made again (0700) and gives nothing.
base::Result<std::vector<std::string>> drain_incoming_links(const std::filesystem::path& folder, DrainState& state);

// Where a handed-over link opens: in this browser only when it is the user's own (no headless run, no
// agent profile of its own, no named profile); otherwise it goes on to the user's own browser.
struct LinkTarget {
  bool headless = false;
  bool isolated_agent_profile = false;
  bool named_profile = false;
};
bool opens_links_here(const LinkTarget& target);

// Starts this program again with `link` as its only argument, so the user's own browser gets it through
// the second-launch hand-off; `program` is this executable (read from /proc/self/exe when empty).
base::Status hand_link_to_own_browser(const std::string& link, std::filesystem::path program = {});

// Opens handed-over links: an empty one brings the window forward; a web address opens in a new tab of
// Personal, shown first, when this is the user's own browser, and otherwise goes on to that browser.
void open_handed_links(BrowserContext& ctx, std::vector<std::string> links);

// Creates the folder with owner-only access.
base::Status make_private_folder(const std::filesystem::path& folder);

// Starts "quorvel-links": a pass when a file arrives in the folder (renamed into it or written), every
// 30 s besides, and every 250 ms while the folder cannot be watched or a pass left files behind; links go
// to the main loop as one task through `proxy` that calls `open_links`. The thread runs for the life of the
// process.
using OpenLinks = std::function<void(BrowserContext&, std::vector<std::string>)>;
bool start_incoming_links_listener(EventProxy proxy, std::filesystem::path folder, OpenLinks open_links);

}  // namespace quorvel::shell
