#include "app/state_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "app/folders.h"
#include "app/record_reader.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace quorvel::app {

namespace fs = std::filesystem;
using base::ordered_json;

namespace {

constexpr std::array<std::string_view, 8> kAppStateKeys = {
    "settings_version", "tours", "settings", "accounts", "sidebar_window", "learning_since_ms", "today",
    "update_checked_ms"};
constexpr std::array<std::string_view, 4> kResponsiveKeys = {"device", "w", "h", "touch"};
constexpr std::array<std::string_view, 2> kTourKeys = {"version", "status"};
constexpr std::array<std::string_view, 1> kAccountsKeys = {"chatgpt"};
constexpr std::array<std::string_view, 8> kChatGptKeys = {
    "client_id", "host_id", "signed_in", "email", "name", "plan_scope", "not_eligible", "notice_ack_version"};
constexpr std::array<std::string_view, 4> kWindowRectKeys = {"x", "y", "width", "height"};
constexpr std::array<std::string_view, 5> kDayCountsKeys = {"day", "read", "hidden", "warned", "results_hidden"};
constexpr std::array<std::string_view, 2> kLegacyIntroTours = {"tolvina-intro", "plonix-intro"};

// Assigns a read value to its field or hands the error up.
#define QV_TRY_ASSIGN(target, expr)               \
  do {                                            \
    auto qv_r = (expr);                           \
    if (!qv_r) return std::unexpected(qv_r.error()); \
    target = std::move(*qv_r);                    \
  } while (0)

base::Result<TourProgress> parse_tour(const ordered_json& v) {
  auto f = record::fields(v, kTourKeys, "tour progress", true);
  if (!f) return std::unexpected(f.error());
  TourProgress t;
  QV_TRY_ASSIGN(t.version, record::unsigned_int<uint32_t>(*(*f)[0], "version"));
  QV_TRY_ASSIGN(t.status, record::text(*(*f)[1], "status"));
  return t;
}

base::Result<ChatGptAccount> parse_chatgpt(const ordered_json& v) {
  auto f = record::fields(v, kChatGptKeys, "chatgpt account", false);
  if (!f) return std::unexpected(f.error());
  const auto& x = *f;
  ChatGptAccount a;
  if (x[0]) QV_TRY_ASSIGN(a.client_id, record::optional_text(*x[0], "client_id"));
  if (x[1]) QV_TRY_ASSIGN(a.host_id, record::optional_text(*x[1], "host_id"));
  if (x[2]) QV_TRY_ASSIGN(a.signed_in, record::boolean(*x[2], "signed_in"));
  if (x[3]) QV_TRY_ASSIGN(a.email, record::optional_text(*x[3], "email"));
  if (x[4]) QV_TRY_ASSIGN(a.name, record::optional_text(*x[4], "name"));
  if (x[5]) QV_TRY_ASSIGN(a.plan_scope, record::boolean(*x[5], "plan_scope"));
  if (x[6]) QV_TRY_ASSIGN(a.not_eligible, record::boolean(*x[6], "not_eligible"));
  if (x[7]) QV_TRY_ASSIGN(a.notice_ack_version, record::unsigned_int<uint32_t>(*x[7], "notice_ack_version"));
  return a;
}

base::Result<Accounts> parse_accounts(const ordered_json& v) {
  auto f = record::fields(v, kAccountsKeys, "accounts", false);
  if (!f) return std::unexpected(f.error());
  Accounts a;
  if ((*f)[0]) QV_TRY_ASSIGN(a.chatgpt, parse_chatgpt(*(*f)[0]));
  return a;
}

base::Result<WindowRect> parse_window_rect(const ordered_json& v) {
  auto f = record::fields(v, kWindowRectKeys, "sidebar window", true);
  if (!f) return std::unexpected(f.error());
  const auto& x = *f;
  WindowRect r;
  int64_t n;
  QV_TRY_ASSIGN(n, record::signed_range(*x[0], "x", INT32_MIN, INT32_MAX));
  r.x = static_cast<int32_t>(n);
  QV_TRY_ASSIGN(n, record::signed_range(*x[1], "y", INT32_MIN, INT32_MAX));
  r.y = static_cast<int32_t>(n);
  QV_TRY_ASSIGN(r.width, record::unsigned_int<uint32_t>(*x[2], "width"));
  QV_TRY_ASSIGN(r.height, record::unsigned_int<uint32_t>(*x[3], "height"));
  return r;
}

base::Result<DayCounts> parse_day_counts(const ordered_json& v) {
  auto f = record::fields(v, kDayCountsKeys, "today", false);
  if (!f) return std::unexpected(f.error());
  const auto& x = *f;
  DayCounts d;
  if (x[0]) QV_TRY_ASSIGN(d.day, record::signed64(*x[0], "day"));
  if (x[1]) QV_TRY_ASSIGN(d.read, record::unsigned_int<uint32_t>(*x[1], "read"));
  if (x[2]) QV_TRY_ASSIGN(d.hidden, record::unsigned_int<uint32_t>(*x[2], "hidden"));
  if (x[3]) QV_TRY_ASSIGN(d.warned, record::unsigned_int<uint32_t>(*x[3], "warned"));
  if (x[4]) QV_TRY_ASSIGN(d.results_hidden, record::unsigned_int<uint32_t>(*x[4], "results_hidden"));
  return d;
}

ordered_json opt_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); }

// Keys that earlier versions wrote and this one no longer has: their presence alone asks for a rewrite.
bool has_retired_keys(const ordered_json& doc) {
  if (!doc.is_object()) return false;
  auto accounts = doc.find("accounts");
  if (accounts != doc.end() && accounts->is_object() && accounts->contains("google")) return true;
  auto settings = doc.find("settings");
  return settings != doc.end() && settings->is_object() &&
         (settings->contains("serp_scan") || settings->contains("dns_check"));
}

// Folders whose unreadable state.json could not be set aside: never overwritten for the rest of the run.
std::mutex& held_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& held_folders() {
  static std::set<std::string> s;
  return s;
}
std::string folder_key(const fs::path& dir) { return dir.lexically_normal().string(); }

void hold_state_file(const fs::path& dir) {
  std::lock_guard lock(held_mutex());
  held_folders().insert(folder_key(dir));
}

// Reads the document; nothing when the file does not exist, an error when it is unreadable.
base::Result<std::optional<std::pair<AppState, bool>>> read_document(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<std::pair<AppState, bool>>();
  auto text = base::read_file_limited(path, kMaxStateFileBytes);
  if (!text) return std::unexpected(text.error());
  bool retired = false;
  auto state = parse_state_text(*text, &retired);
  if (!state) return std::unexpected(state.error());
  return std::optional<std::pair<AppState, bool>>(std::pair(std::move(*state), retired));
}

}  // namespace

base::Result<AppState> parse_state_text(std::string_view text, bool* retired) {
  if (!base::is_valid_utf8(text)) return base::fail("the file is not UTF-8 text");
  // The strict reader builds the document in one linear pass within these bounds, keeping the order of
  // the members as written (a canvas layout is written back as it was read).
  auto doc = base::parse_ordered_json(text, base::JsonLimits{.max_bytes = kMaxStateFileBytes,
                                                             .max_depth = kMaxStateFileDepth});
  if (!doc) return std::unexpected(doc.error());
  if (retired) *retired = has_retired_keys(*doc);
  return parse_app_state(*doc);
}

base::Result<AppState> parse_app_state(const ordered_json& value) {
  auto f = record::fields(value, kAppStateKeys, "state file", false);
  if (!f) return std::unexpected(f.error());
  const auto& x = *f;
  AppState s;
  if (x[0]) QV_TRY_ASSIGN(s.settings_version, record::unsigned_int<uint32_t>(*x[0], "settings_version"));
  if (x[1]) {
    if (!x[1]->is_object()) return std::unexpected(record::type_error("tours", "an object"));
    for (const auto& [name, v] : x[1]->items()) {
      auto t = parse_tour(v);
      if (!t) return std::unexpected(t.error().wrapped("invalid tour \"" + name + "\""));
      s.tours[name] = std::move(*t);
    }
  }
  if (x[2]) QV_TRY_ASSIGN(s.settings, parse_settings(*x[2]));
  if (x[3]) QV_TRY_ASSIGN(s.accounts, parse_accounts(*x[3]));
  if (x[4] && !x[4]->is_null()) QV_TRY_ASSIGN(s.sidebar_window, parse_window_rect(*x[4]));
  if (x[5]) QV_TRY_ASSIGN(s.learning_since_ms, record::signed64(*x[5], "learning_since_ms"));
  if (x[6]) QV_TRY_ASSIGN(s.today, parse_day_counts(*x[6]));
  if (x[7]) QV_TRY_ASSIGN(s.update_checked_ms, record::signed64(*x[7], "update_checked_ms"));
  // The last responsive frame is a convenience: a damaged record is forgotten, never the whole file.
  // Newer than the array form, so only ever a member of the object form.
  if (value.is_object()) {
    if (auto it = value.find("responsive"); it != value.end()) s.responsive = parse_responsive_choice(*it);
  }
  return s;
}

std::optional<ResponsiveChoice> parse_responsive_choice(const ordered_json& value) {
  auto f = record::fields(value, kResponsiveKeys, "responsive", true);
  if (!f) return std::nullopt;
  const auto& x = *f;
  ResponsiveChoice c;
  auto device = record::optional_text(*x[0], "device");
  auto w = record::unsigned_int<uint32_t>(*x[1], "w");
  auto h = record::unsigned_int<uint32_t>(*x[2], "h");
  auto touch = record::boolean(*x[3], "touch");
  if (!device || !w || !h || !touch) return std::nullopt;
  c.device = std::move(*device);
  c.w = *w;
  c.h = *h;
  c.touch = *touch;
  return c;
}

ordered_json responsive_choice_json(const ResponsiveChoice& c) {
  ordered_json o = ordered_json::object();
  o["device"] = opt_text(c.device);
  o["w"] = c.w;
  o["h"] = c.h;
  o["touch"] = c.touch;
  return o;
}

ordered_json app_state_json(const AppState& s) {
  ordered_json tours = ordered_json::object();
  for (const auto& [name, t] : s.tours) {  // std::map: ascending byte order
    ordered_json entry = ordered_json::object();
    entry["version"] = t.version;
    entry["status"] = t.status;
    tours[name] = std::move(entry);
  }
  const auto& c = s.accounts.chatgpt;
  ordered_json chatgpt = ordered_json::object();
  chatgpt["client_id"] = opt_text(c.client_id);
  chatgpt["host_id"] = opt_text(c.host_id);
  chatgpt["signed_in"] = c.signed_in;
  chatgpt["email"] = opt_text(c.email);
  chatgpt["name"] = opt_text(c.name);
  chatgpt["plan_scope"] = c.plan_scope;
  chatgpt["not_eligible"] = c.not_eligible;
  chatgpt["notice_ack_version"] = c.notice_ack_version;
  ordered_json accounts = ordered_json::object();
  accounts["chatgpt"] = std::move(chatgpt);
  ordered_json window;
  if (s.sidebar_window) {
    window = ordered_json::object();
    window["x"] = s.sidebar_window->x;
    window["y"] = s.sidebar_window->y;
    window["width"] = s.sidebar_window->width;
    window["height"] = s.sidebar_window->height;
  }
  ordered_json today = ordered_json::object();
  today["day"] = s.today.day;
  today["read"] = s.today.read;
  today["hidden"] = s.today.hidden;
  today["warned"] = s.today.warned;
  today["results_hidden"] = s.today.results_hidden;

  ordered_json o = ordered_json::object();
  o["settings_version"] = s.settings_version;
  o["tours"] = std::move(tours);
  o["settings"] = serialize_settings(s.settings);
  o["accounts"] = std::move(accounts);
  o["sidebar_window"] = std::move(window);
  o["learning_since_ms"] = s.learning_since_ms;
  o["today"] = std::move(today);
  o["update_checked_ms"] = s.update_checked_ms;
  if (s.responsive) o["responsive"] = responsive_choice_json(*s.responsive);  // only once a frame was shown
  return o;
}

std::string serialize_app_state(const AppState& state) { return base::dump_pretty(app_state_json(state)); }

bool state_file_held(const fs::path& profile_dir) {
  std::lock_guard lock(held_mutex());
  return held_folders().contains(folder_key(profile_dir));
}

AppState load_state_file(const std::optional<fs::path>& profile_dir, std::string* notice) {
  AppState state;
  bool changed = false;
  if (profile_dir) {
    fs::path path = *profile_dir / kStateFileName;
    std::error_code ec;
    const bool present = fs::exists(fs::symlink_status(path, ec));
    auto opened = present ? base::open_regular_file(path) : std::expected<int, int>(-1);
    const bool refused = present && !opened && opened.error() != EINVAL && opened.error() != ENOENT;
    if (refused) {
      const std::string why = base::file_error_text(opened.error());
      std::fprintf(stderr, "settings file could not be opened: %s; using defaults and leaving it as it is\n", why.c_str());
      hold_state_file(*profile_dir);
      if (notice) *notice = base::fill_placeholders(kStateRefusedNotice, {why});
    }
    if (opened && *opened >= 0) ::close(*opened);
    auto read = refused ? decltype(read_document(path))(std::nullopt) : read_document(path);
    if (!read) {
      // The name is known once the file has moved: an earlier damaged copy keeps its own.
      auto aside = base::set_aside_bad(path);
      fs::path kept = aside ? *aside : fs::path(path.string() + ".bad");
      std::fprintf(stderr, "settings file was unreadable; using defaults and keeping it as %s\n", kept.c_str());
      if (notice) *notice = base::fill_placeholders(kStateSetAsideNotice, {kept.filename().string()});
      if (!aside) {
        std::fprintf(stderr, "could not set the settings file aside: %s\n", aside.error().to_string().c_str());
        hold_state_file(*profile_dir);
      }
    } else if (*read) {
      state = std::move((*read)->first);
      changed = (*read)->second;
    }
  }

  for (auto legacy : kLegacyIntroTours) {
    auto it = state.tours.find(std::string(legacy));
    if (it == state.tours.end()) continue;
    TourProgress progress = std::move(it->second);
    state.tours.erase(it);
    state.tours.try_emplace(std::string(kCurrentIntroTour), std::move(progress));
    changed = true;
  }

  Settings& s = state.settings;
  if (s.explain_engine != ExplainEngine::Local || s.ormik_auto || s.claude_auto) {
    s.explain_engine = ExplainEngine::Local;
    s.ormik_auto = false;
    s.claude_auto = false;
    changed = true;
  }

  if (state.settings_version < kSettingsVersion) {
    if (s.sidebar_dock == SidebarDock::Left) s.sidebar_dock = SidebarDock::Right;
    state.settings_version = kSettingsVersion;
    changed = true;
  }
  if (changed) {
    if (auto saved = save_state_file(profile_dir, state); !saved) {
      std::fprintf(stderr, "could not save migrated settings: %s\n", saved.error().to_string().c_str());
    }
  }
  return state;
}

base::Status save_state_file(const std::optional<fs::path>& profile_dir, const AppState& state) {
  if (!profile_dir) return base::fail("no config directory");
  if (state_file_held(*profile_dir)) {
    return base::fail("the damaged settings file " + (*profile_dir / kStateFileName).string() +
                      " could not be set aside; it is kept as it is");
  }
  // Missing parents are made private too (make_private_dir alone would give them the umask's bits).
  fs::path partial;
  for (const auto& part : profile_dir->lexically_normal()) {
    partial /= part;
    std::error_code ec;
    if (!fs::exists(partial, ec)) ::mkdir(partial.c_str(), base::kPrivateDirMode);
  }
  if (auto made = base::make_private_dir(*profile_dir); !made) return made;
  return base::write_file_atomic(*profile_dir / kStateFileName, serialize_app_state(state));
}

AppState load_state_file() { return load_state_file(current_profile_dir()); }
AppState load_state_file_with_notice(std::string& notice) { return load_state_file(current_profile_dir(), &notice); }

base::Status save_state_file(const AppState& state) { return save_state_file(current_profile_dir(), state); }

void DeferredStateSave::fire(const AppState& state) { fire(current_profile_dir(), state); }

void DeferredStateSave::request(const ArmTimer& arm) {
  if (pending_) return;
  pending_ = true;
  arm(kDeferredSaveDelay);
}

void DeferredStateSave::fire(const std::optional<fs::path>& profile_dir, const AppState& state) {
  bool was_pending = pending_;
  pending_ = false;
  if (!was_pending) return;
  if (auto saved = save_state_file(profile_dir, state); !saved) {
    std::fprintf(stderr, "could not save settings: %s\n", saved.error().to_string().c_str());
  }
}

}  // namespace quorvel::app
