// Opening a received hand-off in the browser instance bound to its sender's instance (created and named
// after it the first time), reusing the tabs an earlier hand-off opened at the same address, writing the
// instance's session at once and only then taking the hand-off out of the inbox; or dismissing it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "continuity/handoff.h"
#include "handoff/browser_seams.h"
#include "handoff/state.h"

namespace quorvel::handoff {

inline constexpr std::size_t kMaxInstanceTabs = 200;
inline constexpr std::size_t kMaxInstanceGroups = 50;
inline constexpr std::size_t kMaxInstanceNameChars = 60;  // what "instance.rename" accepts

inline constexpr std::string_view kChooseHandoff = "Choose a received handoff.";
inline constexpr std::string_view kHandoffGone = "This handoff is no longer available.";
inline constexpr std::string_view kDisconnected = "This device has been disconnected.";
inline constexpr std::string_view kNeedsNewerSystem = "Separate instance logins need macOS 14 or later.";
inline constexpr std::string_view kTooManyInstances = "Close an instance before continuing here; up to 8 can be open.";
inline constexpr std::string_view kCouldNotSelect = "Could not select the intended instance. No pages were imported.";
inline constexpr std::string_view kInstanceFull = "This instance is full. View tabs and choose fewer pages.";
inline constexpr std::string_view kTooManyGroups = "This instance has too many tab groups. Choose fewer pages.";
inline constexpr std::string_view kNoSessionPath =
    "Could not save this instance's pages. The handoff remains in your inbox.";

struct Placement {
  bool reuse = false;
  TabId reused_tab = 0;
  std::string tab_key;
  std::string continuity_id;
  continuity::Page page;
};

// `instances` may be null (no instances in this build): opening then fails before it touches anything;
// dismissing never needs them.
base::Status open_handoff_in_instance(Continuity& continuity, HandoffInstances* instances, const base::json& command,
                                      bool open);
base::Status record_handoff_placement(Continuity& continuity, const std::string& account_id,
                                      const continuity::Handoff& handoff, uint64_t local_instance,
                                      const std::vector<Placement>& plan);
// Tabs with an empty address that are not private and have no continuity id.
std::vector<TabId> blank_tab_ids(const std::vector<InstanceTab>& tabs);

}  // namespace quorvel::handoff
