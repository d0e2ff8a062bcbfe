// What the library needs from the browser around it, as one small interface the shell implements: the
// chrome channel, the profile database, settings, the tab table and the clocks. Everything here is called on
// the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "store/db_thread.h"

namespace quorvel::library {

using TabId = uint64_t;

// What the library reads of one tab in the tab table.
struct TabFacts {
  bool is_private = false;
  std::optional<std::string> title;  // none when empty
};

// An open tab as the command bar matches it, in strip order (pinned tabs first).
struct TabCandidate {
  TabId id = 0;
  std::string title;
  std::string url;  // the tab's address when it is http or https, else empty
  bool is_private = false;
  bool active = false;  // the active tab of this instance
};

class LibraryHost {
 public:
  virtual ~LibraryHost() = default;

  virtual void post_to_chrome(const base::json& message) = 0;
  // The same for a message already written as compact JSON text, whose "type" is `type`.
  virtual void post_text_to_chrome(std::string_view type, std::string text) {
    (void)type;
    post_to_chrome(base::json::parse(text));
  }
  // The profile database of the current instance; null when it could not be opened (no job sender).
  virtual const store::ProfileStore* store() = 0;
  // A boolean setting of state.json ("history_enabled", "content_search").
  virtual bool setting_enabled(std::string_view key) = 0;
  // The tab in the tab table; none when it has closed or never existed.
  virtual std::optional<TabFacts> tab(TabId tab) = 0;
  virtual bool has_active_tab() = 0;
  // The active tab's bookmarkable address (http or https), if there is an active tab showing one.
  virtual std::optional<std::string> active_tab_url() = 0;
  // The active tab's title, none when it is empty or there is no active tab.
  virtual std::optional<std::string> active_tab_title() = 0;
  // Gives keyboard focus back to the active page when it is shown.
  virtual void focus_active_tab() = 0;
  // The save dialog for the bookmark export, asynchronous: `done` runs later on the main thread with the
  // chosen path, or none when the user cancelled.
  virtual void choose_export_file(std::move_only_function<void(std::optional<std::filesystem::path>)> done) = 0;
  // Removes all website data of the current instance's data store (cookies, storage, caches), asynchronous:
  // `done` runs later on the main thread with the outcome.
  virtual void clear_all_browsing_data(std::move_only_function<void(base::Status)> done) = 0;
  // Removes the instance's caches and history-like website records (disk, memory and fetch caches,
  // resource-load statistics), of any age.
  virtual void clear_website_data() = 0;
  // Forgets the shell's per-tab memory of the last address and title written to history.
  virtual void forget_recent_titles() = 0;
  // After all history was cleared: the in-memory site rules and corrections are emptied and the open tabs'
  // verdicts refreshed.
  virtual void forget_site_rules_and_corrections() = 0;
  // The open tabs of this instance in strip order, pinned first.
  virtual std::vector<TabCandidate> tab_candidates() = 0;
  // Wall-clock milliseconds since the epoch.
  virtual int64_t now_ms() = 0;
  // Milliseconds on CLOCK_MONOTONIC, which stands still while the computer sleeps.
  virtual int64_t monotonic_ms() = 0;
};

}  // namespace quorvel::library
