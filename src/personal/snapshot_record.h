// The plaintext of an encrypted snapshot: the bookmarks, the current browsing setup and the saved setups
// that folder sync carries between computers. Its compact JSON form, a strict reader for it, and the limits
// both the publishing and the importing side hold it to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_text.h"
#include "base/ui_text.h"
#include "personal/browsing_setup.h"
#include "personal/personal_file.h"

namespace quorvel::personal {

inline constexpr uint8_t kSnapshotVersion = 1;
inline constexpr std::size_t kMaxSnapshotBookmarks = 50'000;
inline constexpr std::size_t kMaxSnapshotTitleChars = 512;
inline constexpr std::size_t kMaxSnapshotFolders = 98;

inline constexpr std::string_view kUnsupportedSnapshotVersion = base::ui_text("Unsupported snapshot version");
inline constexpr std::string_view kTooManySnapshotBookmarks = base::ui_text("Too many bookmarks");
inline constexpr std::string_view kInvalidSnapshotBookmark = base::ui_text("Invalid bookmark in snapshot");

struct SnapshotBookmark {
  std::string title;
  std::string url;
  // The titles of the folders holding it, outermost (its top-level folder) first.
  std::vector<std::string> folders;
  friend bool operator==(const SnapshotBookmark&, const SnapshotBookmark&) = default;
};

struct Snapshot {
  uint8_t version = kSnapshotVersion;
  uint64_t created_ms = 0;
  BrowsingSetup setup;
  std::vector<Preset> presets;
  std::vector<SnapshotBookmark> bookmarks;  // depth-first order of the bookmark tree
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Compact JSON, keys in the order version, created_ms, setup, presets, bookmarks; non-ASCII as UTF-8.
// Written into `out`, or only counted, so the plaintext buffer can be sized once.
void write_snapshot_text(base::TextOut& out, const Snapshot& snapshot);

// The strict reader: one object, each of the five keys exactly once (any order), a bookmark exactly
// "title", "url" and "folders", presets by the saved-setup reader; only white space after it. Errors are
// the reader's texts with " at line L column C".
base::Result<Snapshot> parse_snapshot(std::string_view text);

// The first broken limit, checked in order: the version, the saved-setup rule, the bookmark count, then
// each bookmark (title length, a savable address, folder count, each folder title).
base::Status validate_snapshot(const Snapshot& snapshot);

}  // namespace quorvel::personal
