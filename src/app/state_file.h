// state.json: the settings and the small application state of one profile folder (intro tours, linked
// account details, the sidebar window, today's counters, time stamps), its reader and exact writer, and
// its life cycle: load with set-aside and migration, atomic save, and the deferred save of the shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/settings.h"
#include "base/error.h"
#include "base/json.h"

namespace quorvel::app {

inline constexpr uint32_t kSettingsVersion = 4;
inline constexpr std::string_view kStateFileName = "state.json";
inline constexpr std::string_view kCurrentIntroTour = "quorvel-intro";
// Bounds the read of state.json; a larger file is unreadable.
inline constexpr std::size_t kMaxStateFileBytes = 16 * 1024 * 1024;
// Bounds the nesting of state.json (this version writes four levels); a deeper file is unreadable.
inline constexpr std::size_t kMaxStateFileDepth = 64;
inline constexpr std::chrono::milliseconds kDeferredSaveDelay{500};

struct TourProgress {
  uint32_t version = 0;
  std::string status;
  friend bool operator==(const TourProgress&, const TourProgress&) = default;
};

struct ChatGptAccount {
  std::optional<std::string> client_id;
  std::optional<std::string> host_id;
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<std::string> name;
  bool plan_scope = false;
  bool not_eligible = false;
  uint32_t notice_ack_version = 0;
  friend bool operator==(const ChatGptAccount&, const ChatGptAccount&) = default;
};

struct Accounts {
  ChatGptAccount chatgpt;
  friend bool operator==(const Accounts&, const Accounts&) = default;
};

struct WindowRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

struct DayCounts {
  int64_t day = 0;
  uint32_t read = 0;
  uint32_t hidden = 0;
  uint32_t warned = 0;
  uint32_t results_hidden = 0;
  friend bool operator==(const DayCounts&, const DayCounts&) = default;
};

// The last frame responsive mode showed (it always starts off): the device id or none, the size in CSS
// pixels and whether a mobile user agent was chosen. Saved as {"device","w","h","touch"}.
struct ResponsiveChoice {
  std::optional<std::string> device;
  uint32_t w = 390;
  uint32_t h = 844;
  bool touch = true;
  friend bool operator==(const ResponsiveChoice&, const ResponsiveChoice&) = default;
};

struct AppState {
  uint32_t settings_version = 0;
  std::map<std::string, TourProgress> tours;  // ascending byte order of names
  Settings settings;
  Accounts accounts;
  std::optional<WindowRect> sidebar_window;
  int64_t learning_since_ms = 0;
  DayCounts today;
  int64_t update_checked_ms = 0;
  std::optional<ResponsiveChoice> responsive;
  friend bool operator==(const AppState&, const AppState&) = default;
};

// Reads the document (object or array form); any fault anywhere makes the whole document unreadable.
base::Result<AppState> parse_app_state(const base::ordered_json& value);

// The text of state.json: UTF-8, read by the strict reader within kMaxStateFileBytes and kMaxStateFileDepth
// in one linear pass, then parse_app_state. `retired`, when given, learns whether keys that earlier
// versions wrote are present.
base::Result<AppState> parse_state_text(std::string_view text, bool* retired = nullptr);

// The "responsive" record, or nothing when it is not one (a damaged record is only forgotten).
std::optional<ResponsiveChoice> parse_responsive_choice(const base::ordered_json& value);
base::ordered_json responsive_choice_json(const ResponsiveChoice& choice);

// The document with its keys in order ("responsive" only when set).
base::ordered_json app_state_json(const AppState& state);
// The exact text written to state.json.
std::string serialize_app_state(const AppState& state);

// Loads state.json of `profile_dir` (none: defaults), setting an unreadable file aside as state.json.bad
// (state.json.bad-<ms> when an earlier copy holds that name), migrating to the current version, forcing
// the values this version no longer lets the user change, and saving when any of that changed something.
// Never fails; problems are printed on standard error. When an unreadable file cannot be set aside, that
// folder's state file is held: later saves in this process refuse to overwrite it.
// A file that merely cannot be opened (no permission) is not set aside: it is held and left as it is.
// `notice`, when given, receives the sentence that tells the user what happened to an unusable file.
AppState load_state_file(const std::optional<std::filesystem::path>& profile_dir, std::string* notice = nullptr);
// The same for the current profile and browser instance (`current_profile_dir`).
AppState load_state_file();
AppState load_state_file_with_notice(std::string& notice);

inline constexpr std::string_view kStateSetAsideNotice =
    "Quorvel's settings file was damaged, so it was set aside as {0} and the default settings are used.";
inline constexpr std::string_view kStateRefusedNotice =
    "Quorvel's settings file could not be opened ({0}). It was left as it is, and the default settings are used "
    "without saving over it.";

// Writes the state to state.json of `profile_dir` through a synced temporary sibling. Fails with "no config
// directory" without a folder, and refuses a folder whose damaged state file could not be set aside.
base::Status save_state_file(const std::optional<std::filesystem::path>& profile_dir, const AppState& state);
base::Status save_state_file(const AppState& state);

// True when saves to this folder's state file are refused (see load_state_file).
bool state_file_held(const std::filesystem::path& profile_dir);

// The pending-save mark of one browser instance. The shell calls `request` on every change of the state,
// giving it the way to queue a one-shot main-loop timer; the timer's task calls `fire` with the state.
class DeferredStateSave {
 public:
  using ArmTimer = std::function<void(std::chrono::milliseconds delay)>;

  // Arms one timer kDeferredSaveDelay ahead unless a save is already waiting.
  void request(const ArmTimer& arm);
  // Clears the mark; when it was set, saves `state`. A failure prints "could not save settings: {error}".
  void fire(const std::optional<std::filesystem::path>& profile_dir, const AppState& state);
  // The same for the current profile and browser instance.
  void fire(const AppState& state);
  bool pending() const { return pending_; }

 private:
  bool pending_ = false;
};

}  // namespace quorvel::app
