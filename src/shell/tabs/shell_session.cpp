#include "shell/tabs/shell_session.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/folders.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/ui_text.h"
#include "chrome/address_text.h"
#include "shell/core/timers.h"
#include "shell/tabs/tabs_wiring.h"
#include "store/favicons.h"
#include "tabs/model.h"
#include "tabs/page_favicon.h"
#include "tabs/session.h"
#include "text/unicode.h"
#include "url/predicates.h"

namespace quorvel::shell {
namespace {

void write_and_report(const std::filesystem::path& path, const tabs::Session& session, uint64_t stamp) {
  if (auto written = tabs::write_session_file(path, session, stamp); !written) {
    std::fprintf(stderr, "could not save the open tabs: %s\n", written.error().to_string().c_str());
  }
}

void set_aside(const std::filesystem::path& path) {
  if (auto moved = tabs::set_aside_bad_session(path); !moved) {
    std::fprintf(stderr, "could not set the saved session aside: %s\n", moved.error().to_string().c_str());
  }
}

constexpr std::string_view kSessionSetAsideNotice =
    base::ui_text("The saved tabs were damaged, so they were set aside and a new tab was opened instead.");
constexpr std::string_view kSessionRefusedNotice = base::ui_text(
    "The saved tabs could not be opened ({0}). The file was left as it is, and tabs are not saved until it can be read.");

// Reads and cleans the saved strip; an unreadable file is set aside and nothing is restored, with a notice.
// One that cannot be opened is left as it is and, so that it is not written over, this run saves no tabs.
std::optional<tabs::Session> load_session(InstanceState& inst, bool include_unpinned) {
  const std::filesystem::path path = *inst.session_path;
  tabs::SessionRead read = tabs::read_session_file(path);
  switch (read.kind) {
    case tabs::SessionRead::Missing: return std::nullopt;
    case tabs::SessionRead::Refused:
      std::fprintf(stderr, "could not open the saved session: %s\n", read.error.c_str());
      add_startup_notice(inst, base::fill_placeholders(kSessionRefusedNotice, {read.error}));
      inst.session_path.reset();
      return std::nullopt;
    case tabs::SessionRead::ReadError:
      std::fprintf(stderr, "could not read the saved session: %s\n", read.error.c_str());
      set_aside(path);
      add_startup_notice(inst, std::string(kSessionSetAsideNotice));
      return std::nullopt;
    case tabs::SessionRead::Unreadable:
      std::fprintf(stderr, "the saved session was unreadable; starting with a new tab\n");
      set_aside(path);
      add_startup_notice(inst, std::string(kSessionSetAsideNotice));
      return std::nullopt;
    case tabs::SessionRead::Loaded: break;
  }
  tabs::clean_session(read.session, include_unpinned);
  return std::move(read.session);
}

// One database job for the stored icons of every restored host.
void look_up_icons(BrowserContext& ctx, tabs::TabModel& m) {
  if (!ctx.inst->db) return;
  std::vector<std::string> hosts;
  for (const auto& [id, tab] : m.tabs) {
    if (auto host = url::url_host(tab->url)) hosts.push_back(std::move(*host));
  }
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  if (hosts.empty()) return;
  store::load_favicons_job(*ctx.inst->db, std::move(hosts), [](store::ContextRef c, auto icons) {
    if (tabs::TabModel* model = tab_model(c.get())) tabs::apply_stored_favicons(*model, icons);
  });
}

}  // namespace

std::optional<std::filesystem::path> session_file_path() {
  auto folder = app::current_profile_dir();
  if (!folder) return std::nullopt;
  return *folder / "session.json";
}

bool is_blank_tab_alias(std::string_view text) {
  std::string lower(text::trim_white_space(text));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "about:blank" || lower == "about:newtab" || lower == "about:home";
}

void schedule_session_save(BrowserContext& ctx) {
  if (ctx.inst->session_save_pending || !ctx.inst->session_path) return;
  ctx.inst->session_save_pending = true;
  arm_timer(ctx, kSessionSaveDelay, [](BrowserContext& c) {
    if (c.inst->session_save_pending) save_session(c, false);
  });
}

namespace {

// The current instance's strip as session.json keeps it, with its place in the write order; none without a
// session path or a tab model.
std::optional<std::pair<tabs::Session, uint64_t>> take_session_snapshot(BrowserContext& ctx) {
  ctx.inst->session_save_pending = false;
  tabs::TabModel* m = tab_model(ctx);
  // A deferred instance's strip is still empty: its file keeps the saved tabs.
  if (!ctx.inst->session_path || m == nullptr || ctx.inst->session_deferred) return std::nullopt;
  tabs::Session snapshot = tabs::build_session_snapshot(*m, m->active_tab, std::max<int64_t>(0, base::now_ms()),
                                                        ctx.inst->app_state.settings.restore_session);
  return std::pair{std::move(snapshot), tabs::take_session_stamp()};
}

}  // namespace

base::Status write_session_now(BrowserContext& ctx) {
  auto snapshot = take_session_snapshot(ctx);
  if (!snapshot) return base::fail("This instance has no session file.");
  return tabs::write_session_file(*ctx.inst->session_path, snapshot->first, snapshot->second);
}

void save_session(BrowserContext& ctx, bool synchronously) {
  auto snapshot = take_session_snapshot(ctx);
  if (!snapshot) return;
  if (synchronously) {
    write_and_report(*ctx.inst->session_path, snapshot->first, snapshot->second);
    return;
  }
  std::thread([path = *ctx.inst->session_path, snapshot = std::move(*snapshot)] {
    write_and_report(path, snapshot.first, snapshot.second);
  }).detach();
}

void restore_session(BrowserContext& ctx, std::optional<std::string> start) {
  tabs::TabModel* m = tab_model(ctx);
  if (m == nullptr || ctx.inst->session_restored) return;
  ctx.inst->session_restored = true;
  const app::Settings& settings = ctx.inst->app_state.settings;
  std::vector<tabs::TabId> restored;
  uint64_t active = 0;
  if (ctx.inst->session_path) {
    if (auto session = load_session(*ctx.inst, settings.restore_session)) {
      restored = tabs::restore_session_tabs(*m, *session);
      active = session->active;
    }
  }
  look_up_icons(ctx, *m);
  auto show_restored = [&] {
    if (!restored.empty()) {
      m->activate_tab(restored[std::min<std::size_t>(active, restored.size() - 1)]);
    } else {
      m->open_tab(tabs::TabPlacement::top(), false, std::nullopt, false, tabs::NavTransition::None);
    }
  };
  if (!start) return show_restored();
  auto end = tabs::TabPlacement::at(m->regular_ids.size());
  std::optional<tabs::TabId> opened;
  if (is_blank_tab_alias(*start)) {
    opened = m->open_tab(end, false, std::nullopt, false, tabs::NavTransition::None);
  } else {
    std::string address = chrome::address_or_search(*start, settings.search_engine, settings.custom_search_url);
    opened = m->open_tab(end, false, address, false, tabs::NavTransition::Typed);
  }
  if (!opened) show_restored();
}

}  // namespace quorvel::shell
