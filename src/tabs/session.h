// session.json: the saved tabs and groups of one instance. The record types, their exact compact text, the
// strict reader, the snapshot of a tab model, the cleaning of what was read and the rebuilding of tabs from
// it, and the stamped writer that never lets an older snapshot replace a newer one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tabs/tab.h"

namespace quorvel::tabs {

class TabModel;

inline constexpr uint32_t kSessionVersion = 1;
inline constexpr std::size_t kMaxSessionTitleChars = 512;
inline constexpr std::size_t kMaxSessionUrlBytes = 2048;
inline constexpr double kMinSessionZoom = 0.25;
inline constexpr double kMaxSessionZoom = 5.0;
// A session file larger than this is treated as unreadable (set aside) without being read.
inline constexpr std::size_t kMaxSessionFileBytes = 16u << 20;

struct SessionTab {
  std::optional<std::string> continuity_id;
  std::optional<std::string> url;
  std::string title;
  bool pinned = false;
  std::optional<std::string> pin_url;
  double zoom = 1.0;
  std::optional<uint64_t> group;
};

struct SessionGroup {
  std::string name;
  std::string color;
  bool collapsed = false;
};

struct Session {
  uint32_t version = kSessionVersion;
  int64_t saved_ms = 0;
  uint64_t active = 0;
  std::vector<SessionTab> tabs;
  std::vector<SessionGroup> groups;
};

// The file's text: compact, keys in the declared order, "url" and "pin_url" always present (null when
// absent), "continuity_id" and "group" left out when absent.
std::string session_text(const Session& session);
// The strict reader: one object, a key given twice, a missing required key, a wrong type (integers must be
// JSON integers) or a version other than 1 is an error.
base::Result<Session> parse_session_text(std::string_view text);

// The tabs of `model` in strip order (at most 200), without private tabs and, unless `include_unpinned`,
// without the tabs that are not pinned; addresses in their stored form.
Session build_session_snapshot(const TabModel& model, std::optional<TabId> active, int64_t saved_ms,
                               bool include_unpinned);

// Applies the reader's limits to a parsed session: the first 200 tabs and 50 groups, every value checked
// (a bad one alone is dropped), and, when `include_unpinned` is false, only the pinned tabs.
void clean_session(Session& session, bool include_unpinned);

// Creates the tabs and groups of a cleaned session at the end of the strip; every tab rests (no page view)
// until it is activated. Answers the new ids in file order.
std::vector<TabId> restore_session_tabs(TabModel& model, const Session& session);

// --- The file ---------------------------------------------------------------------------------------------

// The next stamp of the process-wide snapshot order; take it on the main thread with the snapshot.
uint64_t take_session_stamp();

// Writes `session` over `path` (parent folders created, file and folder synced, the previous file untouched
// on failure). Every write in the process holds one lock; a snapshot whose stamp is older than the one last
// written to the same path is not written (and that is not an error).
base::Status write_session_file(const std::filesystem::path& path, const Session& session, uint64_t stamp);
// The same with a stamp taken now.
base::Status write_session_file(const std::filesystem::path& path, const Session& session);

// What reading the file found.
struct SessionRead {
  // Refused: the file is there but cannot be opened (no permission); it is not damaged, only unreachable.
  enum Kind : uint8_t { Missing, Loaded, ReadError, Unreadable, Refused } kind = Missing;
  Session session;
  std::string error;  // ReadError and Refused: the error text
};
SessionRead read_session_file(const std::filesystem::path& path);

// Renames the file to its ".bad" sibling, or ".bad-<ms>" when an earlier copy holds that name (never
// replacing one).
base::Status set_aside_bad_session(const std::filesystem::path& path);

}  // namespace quorvel::tabs
