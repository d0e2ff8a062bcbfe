/*
 * Creates, shows, closes, saves and restores the browser's separate instances. The current
 * instance is the one whose state ctx.inst gives to running code, while the visible one is on
 * screen; run_in_instance changes the first for a moment, activate_instance changes both.
 * create_instance prepares a state under the instance's marker, enters it in ctx.instances and
 * only then builds its tabs. close_instance saves and destroys the state but keeps the entry, so
 * the instance can be reopened. At start-up restore_instances rebuilds the table, and the tabs of
 * instances behind the shown one follow one by one after the chrome is ready.
 */
#include "shell/instances/instances.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "agent/store_id.h"
#include "app/agent_options.h"
#include "app/folders.h"
#include "app/net_policy.h"
#include "app/state_file.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/ui_text.h"
#include "instances/instances_file.h"
#include "shell/core/agent_access.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/chrome_ready.h"
#include "shell/core/glue.h"
#include "shell/core/library_access.h"
#include "shell/core/services.h"
#include "shell/core/shell_helpers.h"
#include "shell/core/tab_access.h"
#include "shell/core/timers.h"
#include "shell/instances/instance_deletion.h"
#include "store/open.h"
#include "tabs/model.h"
#include "webview/host.h"

namespace quorvel::shell {
namespace {

constexpr std::string_view kRebuiltInstancesNotice = base::ui_text(
    "The list of browser instances was damaged, so it was set aside and rebuilt from the instances' folders. "
    "Reopen them from the instance menu.");
// The short form is what save_instances_file returns while the record stays refused; the longer
// one below is shown once, as a start-up notice.
constexpr std::string_view kRefusedInstancesFile = base::ui_text("The list of browser instances could not be opened: {0}.");
constexpr std::string_view kRefusedInstancesNotice = base::ui_text(
    "The list of browser instances could not be opened: {0}. It was left as it is; the instances found in their "
    "folders can be reopened from the instance menu, and changes to them are not saved until the list can be read.");

constexpr std::string_view kReplacedNotice = base::ui_text(
    "Quorvel's data file was damaged, so it was set aside and a new one was created. Earlier history and bookmarks "
    "are not shown.");

// The marker makes the folder resolve to Personal's whichever instance is current, because the
// record of instances is kept there.
std::optional<std::filesystem::path> personal_folder() {
  InstanceMarkerScope personal(0);
  return app::current_profile_dir();
}

// Personal's entry is never closed, so it takes one of the places allowed by kMaxOpenInstances.
std::size_t open_count(const BrowserContext& ctx) {
  return static_cast<std::size_t>(
      std::ranges::count_if(ctx.instances, [](const auto& row) { return !row.second.closed; }));
}

// Saves the current instance's pending settings at once (the half-second timer would come too late).
void flush_instance_state(BrowserContext& ctx) {
  if (ctx.inst->state_save.pending()) ctx.inst->state_save.fire(ctx.inst->app_state);
}

// The current instance is being closed, or the browser exits: its running work stops, and what it keeps is
// saved; with history off its website data (the page cache among it) does not outlive it on disk.
void leave_instance(BrowserContext& ctx) {
  // Work is stopped before the settings are flushed, so a setting changed while stopping is still
  // written. Either call may be unset and is then skipped.
  if (auto& stop = services(ctx).calls.stop_instance_work) stop(ctx);
  if (auto& sync = services(ctx).calls.sync_window_scale_factor) sync(ctx);
  flush_instance_state(ctx);
}

}  // namespace

// One switch serves all open instances, so a single one that wants local-only turns it on for the
// rest. Closed ones hold no state and do not count: if only instance 3 asks for it, closing 3
// turns it off again. The current instance is read through ctx.inst, apart from the table.
void recompute_local_only(BrowserContext& ctx) {
  bool on = ctx.inst->app_state.settings.local_only;
  for (const auto& [id, entry] : ctx.instances)
    if (entry.state && entry.state->app_state.settings.local_only) on = true;
  app::set_local_only(on);
}

namespace {

// Each view is hidden, not just the active tab's, and the active tab is then marked inactive while
// its own model is still the current one.
void hide_page_views(BrowserContext& ctx) {
  tabs::TabModel* m = tab_model(ctx);
  if (m == nullptr) return;
  for (auto& [id, tab] : m->tabs)
    if (tab->webview) tab->webview->set_visible(false);
  if (m->active_tab) m->mark_tab_inactive(*m->active_tab);
}

// Opens the active tab only when it has no view yet, as after a restored session; an existing view
// is left untouched here.
void show_active_tab(BrowserContext& ctx) {
  tabs::TabModel* m = tab_model(ctx);
  if (m == nullptr || !m->active_tab) return;
  tabs::Tab* tab = m->tab_entry(*m->active_tab);
  if (tab == nullptr) return;
  if (!tab->webview) m->open_that_tab(*m->active_tab);
}

}  // namespace

// The new instance is neither current nor shown afterwards; a caller that wants it on screen calls
// activate_instance. The checks come first, so a refusal up to the missing window has changed
// nothing.
base::Status create_instance(BrowserContext& ctx, uint64_t id, const std::string& name, uint64_t profile,
                             bool defer_session) {
  if (!app::isolated_profiles_supported())
    return base::fail("Separate browser instances need macOS 14 or later.");
  // Id 0 is Personal's and cannot be created here, and an id already in the table is refused even
  // if that instance is closed. Reopening therefore takes a new number.
  if (id < 1 || id > instances::kMaxInstanceId || ctx.instances.contains(id))
    return base::fail("Invalid browser instance");
  if (open_count(ctx) >= instances::kMaxOpenInstances)
    return base::fail("You can open up to " + std::to_string(instances::kMaxOpenInstances) + " browser instances.");
  // The profile is checked apart from the id, since the two differ for a reopened instance.
  if (profile < 1 || profile > instances::kMaxInstanceId) return base::fail("Invalid instance profile");
  auto window = tabs_window(ctx);
  if (!window) return base::fail("No browser window");

  // The mapping has to exist before the marker below is set, because the profile folder is looked
  // up through it.
  app::set_instance_profile(id, profile);
  // Until the instance is in the table, a failure takes its folder mapping away again.
  struct Undo {
    uint64_t id;
    bool armed = true;
    ~Undo() {
      if (armed) app::remove_instance_profile(id);
    }
  } undo{id};
  auto state = std::make_unique<InstanceState>();
  {
    // The marker redirects the folder lookup to the new instance, but ctx.inst is still the
    // creating one. That is why the event proxy is derived, and the page area copied, from
    // ctx.inst.
    InstanceMarkerScope marker(id);
    state->event_proxy = ctx.inst->event_proxy.for_instance(id);
    auto folder = app::current_profile_dir();
    std::optional<agent::StoreId> store_id;
    if (folder) store_id = agent::webkit_store_id(*folder);
    // This also covers a missing profile folder, so the later uses of the folder need no test of
    // their own.
    if (!store_id) return base::fail("Could not save the instance's website data store");
    auto store = webview::DataStore::for_identifier(*store_id);
    if (!store) return base::fail(store.error());
    state->data_store = std::move(*store);
    std::string state_notice;
    state->app_state = app::load_state_file_with_notice(state_notice);
    // As Personal's at start-up: with history off, the store keeps no cache from an earlier run.
    if (!state->app_state.settings.history_enabled) clear_website_data(*state->data_store);
    // The database posts its results through the new instance's own proxy, so they arrive there
    // and not in the instance that created it.
    auto opened = store::open_profile_store(folder, std::make_shared<ProxyPoster>(state->event_proxy));
    if (!opened) return base::fail(opened.error());
    // This notice is assigned and the next one added; in the other order the assignment would wipe
    // out the notice about the state file.
    if (opened->moved_aside_path) state->startup_notice = std::string(kReplacedNotice);
    if (!state_notice.empty()) add_startup_notice(*state, state_notice);
    state->db = std::move(opened->store);
    state->session_path = *folder / "session.json";
    state->page_area = ctx.inst->page_area;
    state->page_area_usable = ctx.inst->page_area_usable;

    // The tab model is built with the new instance current, so everything it captures belongs to it.
    undo.armed = false;
    InstanceEntry& entry = ctx.instances[id];
    entry = InstanceEntry{};
    entry.name = name;
    entry.profile = profile;
    // From here on the table owns the state and the local pointer is empty, so later steps reach
    // it through ctx.inst inside run_in_instance.
    entry.state = std::move(state);
    run_in_instance(ctx, id, [&] { build_instance_tabs(ctx, *window, *store_id); });
  }
  run_in_instance(ctx, id, [&] {
    // Only the session's tabs can wait. Corrections, site rules and agent access are set up at
    // once, so a deferred instance is otherwise complete.
    if (defer_session) {
      ctx.inst->session_deferred = true;
      ctx.deferred_sessions.push_back(id);
    } else {
      restore_session(ctx, std::nullopt);
    }
    load_corrections_and_site_rules(ctx);
    apply_agent_access(ctx);
  });
  // The loaded settings may ask for local-only, which then has to take effect for the whole
  // browser.
  recompute_local_only(ctx);
  return {};
}

// Does nothing for an instance that is not queued, so activate_instance can call it for each one
// it shows. The id leaves the queue before the session is restored, so a call made meanwhile does
// not restore it twice.
void restore_deferred_session(BrowserContext& ctx, uint64_t id) {
  auto at = std::ranges::find(ctx.deferred_sessions, id);
  if (at == ctx.deferred_sessions.end()) return;
  ctx.deferred_sessions.erase(at);
  run_in_instance(ctx, id, [&] {
    if (!ctx.inst->session_deferred) return;
    ctx.inst->session_deferred = false;
    restore_session(ctx, std::nullopt);
  });
}

namespace {

std::chrono::milliseconds deferred_session_spacing{kDeferredSessionSpacing};

// One deferred instance a turn, so the shown instance's page and input are not kept waiting meanwhile.
void restore_next_deferred_session(BrowserContext& ctx) {
  // The queue may have emptied since the timer was armed, because showing an instance restores it
  // ahead of its turn.
  if (ctx.deferred_sessions.empty()) return;
  restore_deferred_session(ctx, ctx.deferred_sessions.front());
  if (!ctx.deferred_sessions.empty())
    arm_timer(ctx, deferred_session_spacing, [](BrowserContext& c) { restore_next_deferred_session(c); });
}

}  // namespace

// Applies to timers armed after the call; one already running keeps its delay.
void set_deferred_session_spacing(std::chrono::milliseconds spacing) { deferred_session_spacing = spacing; }

void activate_instance(BrowserContext& ctx, uint64_t id) {
  if (id != ctx.current_instance) {
    auto it = ctx.instances.find(id);
    // A closed or unknown instance is ignored without an error. When the saved file names such a
    // one as active, Personal simply stays on screen.
    if (it == ctx.instances.end() || it->second.closed || !it->second.state) return;
  }
  const uint64_t old = ctx.visible_instance;
  // Taken while the old instance is current, because after the switch ctx.inst is a different
  // state. It stays empty when the instance is already the visible one, and nothing is hidden
  // then.
  std::optional<decltype(ctx.inst->page_area)> area;
  bool area_usable = false;
  if (old != id) {
    run_in_instance(ctx, old, [&] {
      knowledge_on_instance_switched(ctx);
      hide_page_views(ctx);
      area = ctx.inst->page_area;
      area_usable = ctx.inst->page_area_usable;
    });
  }
  // The switch comes after the old instance has hidden its views and before the rest, as each
  // later step works on ctx.inst.
  switch_instance(ctx, id);
  ctx.visible_instance = id;
  ctx.chrome_overlay_open = false;
  // The one chrome view is shared: the page area it last reported is the new instance's too.
  if (area) {
    ctx.inst->page_area = *area;
    ctx.inst->page_area_usable = area_usable;
  }
  InstanceMarkerScope marker(id);
  // The shown instance gets its tabs now instead of waiting its turn. This must precede
  // show_active_tab, which needs an active tab to open.
  restore_deferred_session(ctx, id);
  show_active_tab(ctx);
  // The window is titled after the tab now shown, not the one the other instance showed.
  if (tabs::TabModel* m = tab_model(ctx)) m->host().update_window_title();
  // The chrome has to be told everything anew, since what it shows belonged to the other instance.
  // The sidebar window, when open, gets its own message.
  post_init_message(ctx, false);
  if (ctx.sidebar_window_open) post_init_message(ctx, true);
  if (ctx.handlers.chrome_ready) ctx.handlers.chrome_ready(ctx);
  if (ctx.handlers.page_area_changed) ctx.handlers.page_area_changed(ctx);
}

// Personal, an unknown id and an instance already closed are left alone. What must be saved is
// saved with the instance current; then another one takes its place and the state is destroyed.
void close_instance(BrowserContext& ctx, uint64_t id) {
  if (id == 0) return;
  auto it = ctx.instances.find(id);
  if (it == ctx.instances.end()) return;
  if (id != ctx.current_instance && (it->second.closed || !it->second.state)) return;
  run_in_instance(ctx, id, [&] {
    // These steps need the instance's state and tabs, so they run before anything is switched or
    // released.
    stop_instance_control(id);
    leave_instance(ctx);
    save_session(ctx, true);
  });
  // The screen falls back to Personal, which is the one instance that cannot be closed.
  if (id == ctx.visible_instance) activate_instance(ctx, 0);
  // Called from inside the instance itself: the shown instance becomes current, so the state can go.
  if (id == ctx.current_instance) switch_instance(ctx, ctx.visible_instance);
  // If the instance is still current after both switches, its state is in use and must not be
  // destroyed, so the closing ends here.
  if (id == ctx.current_instance) return;
  // Looked up again because activation runs handlers, which may have changed the table in the
  // meantime.
  it = ctx.instances.find(id);
  if (it == ctx.instances.end()) return;
  std::unique_ptr<InstanceState> gone = std::move(it->second.state);
  it->second.closed = true;
  // A timer left behind would fire for an instance that no longer has a state.
  std::erase_if(ctx.timers, [id](const auto& timer) { return timer.second.instance == id; });
  {
    // Its page views, database thread and tab model go with the state, inside the instance they belong to.
    InstanceMarkerScope marker(id);
    gone.reset();
  }
  forget_instance_agent(id);
  // The folder mapping goes after the state, whose destruction above still runs under the
  // instance's marker.
  app::remove_instance_profile(id);
  recompute_local_only(ctx);
}

// While the record is refused, nothing is written, so a file that could not be read is not
// overwritten with a rebuilt list. The active instance saved is the visible one, not the current
// one, which may differ during a background step.
base::Status save_instances_file(BrowserContext& ctx) {
  if (ctx.instances_file_refused) return base::fail(*ctx.instances_file_refused);
  auto folder = personal_folder();
  if (!folder || folder->empty()) return base::fail("No profile directory");
  instances::InstancesFile file;
  file.active = ctx.visible_instance;
  file.next_id = ctx.next_instance_id;
  // The finer deletion flags are not stored; at the next start a row saved as deleting simply
  // begins its deletion afresh.
  for (const auto& [id, entry] : ctx.instances)
    file.instances.push_back({id, entry.name, entry.profile, entry.closed, entry.deleting});
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return base::fail("could not create " + folder->string() + ": " + ec.message());
  return base::write_file_atomic(*folder / instances::kInstancesFileName, instances::instances_file_text(file));
}

void restore_instances(BrowserContext& ctx) {
  // Personal is entered first, so the table holds it even when there is no record or folder to
  // read. A usable name in the record replaces this one further down.
  InstanceEntry& personal = ctx.instances[0];
  personal.name = std::string(app::agent_options().isolated_profile() ? kAgentInstanceName : kPersonalName);
  personal.profile = 0;
  std::optional<instances::InstancesFile> file;
  auto folder = personal_folder();
  if (folder) {
    const auto path = *folder / instances::kInstancesFileName;
    std::error_code ec;
    // A link counts as present even if its target is missing, so it goes through the checks below
    // instead of being taken for a first run.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
      // A record that merely cannot be opened (no permission) is left as it is and not written over; a
      // damaged one is set aside. Either way the instances come back, closed, from their folders.
      auto opened = base::open_regular_file(path);
      // A missing permission, for example, ends in the refusal. EINVAL and ENOENT go on to the
      // reading below, where a failure has the file set aside.
      if (!opened && opened.error() != EINVAL && opened.error() != ENOENT) {
        const std::string why = base::file_error_text(opened.error());
        std::fprintf(stderr, "could not open browser instances: %s\n", why.c_str());
        ctx.instances_file_refused = base::fill_placeholders(kRefusedInstancesFile, {why});
        add_startup_notice(*ctx.inst, base::fill_placeholders(kRefusedInstancesNotice, {why}));
        file = instances::rebuilt_instances_file(*folder / instances::kInstancesFolderName);
      } else {
        // The descriptor only served to learn whether the file opens; the text is read separately.
        if (opened) ::close(*opened);
        auto text = base::read_file_limited(path, instances::kMaxInstancesFileBytes);
        auto parsed = text ? instances::parse_instances_file(*text) : base::Result<instances::InstancesFile>(
                                                                           std::unexpected(text.error()));
        if (parsed) {
          file = std::move(*parsed);
        } else {
          // Set aside rather than replaced at the next save, so a hand-edited or damaged record is not lost.
          std::fprintf(stderr, "could not read browser instances: %s\n", parsed.error().to_string().c_str());
          if (auto aside = base::set_aside_bad(path); !aside)
            std::fprintf(stderr, "could not set aside %s: %s\n", path.c_str(), aside.error().to_string().c_str());
          file = instances::rebuilt_instances_file(*folder / instances::kInstancesFolderName);
          add_startup_notice(*ctx.inst, std::string(kRebuiltInstancesNotice));
        }
      }
    }
  }
  // Given both the record and the instances folder, so that numbering can be worked out even when
  // no record was read.
  ctx.next_instance_id = instances::next_instance_number(
      file ? &*file : nullptr, folder ? *folder / instances::kInstancesFolderName : std::filesystem::path());
  if (file) {
    for (const auto& saved : file->instances) {
      // A stored name passes the same check as a typed one. Without a usable name Personal keeps
      // its default, while another instance's row is skipped.
      auto name = sanitize_display_name(saved.name);
      if (saved.id == 0) {
        if (name) ctx.instances[0].name = *name;
        continue;
      }
      // If an id occurs twice in the record, the first row wins.
      if (!name || ctx.instances.contains(saved.id)) continue;
      // A row without a profile uses its own id: id 5 with profile 0 gets profile 5.
      const uint64_t profile = saved.profile == 0 ? saved.id : saved.profile;
      // Lists the instance without a state, so it can be reopened or deleted but costs nothing
      // now. One that is being deleted is dropped from the table once its data is gone.
      auto closed_entry = [&](bool deleting) {
        InstanceEntry& entry = ctx.instances[saved.id];
        entry = InstanceEntry{};
        entry.name = *name;
        entry.profile = profile;
        entry.closed = true;
        entry.deleting = deleting;
        entry.forget_when_deleted = deleting;
      };
      if (saved.closed || saved.deleting) {
        closed_entry(saved.deleting);
        continue;
      }
      // Only the instance that will be shown restores its tabs during start-up. With 2, 3 and 5
      // saved as open and 3 active, 2 and 5 are deferred.
      const bool behind = saved.id != file->active;
      if (auto created = create_instance(ctx, saved.id, *name, profile, behind); !created) {
        std::fprintf(stderr, "could not restore browser instance %llu: %s\n",
                     static_cast<unsigned long long>(saved.id), created.error().to_string().c_str());
        app::remove_instance_profile(saved.id);
        // An instance that could not be opened stays in the list as closed, so the next save does
        // not lose it and it can be tried again from the menu.
        closed_entry(false);
      }
    }
    activate_instance(ctx, file->active);
  }
  // Takes up deletions that an earlier run left pending. It is armed in Personal, whose timers are
  // not dropped by closing an instance.
  run_in_instance(ctx, 0, [&] { schedule_instance_deletions(ctx); });
}

void save_instances_on_exit(BrowserContext& ctx) {
  // The ids are copied first, so the table is not being walked while each instance is entered and
  // its work stopped.
  std::vector<uint64_t> ids;
  for (const auto& [id, entry] : ctx.instances) ids.push_back(id);
  for (uint64_t id : ids) {
    run_in_instance(ctx, id, [&] {
      leave_instance(ctx);
      save_session(ctx, true);
    });
  }
  // Nothing was marked closed above, so the instances open now are recorded as open and come back
  // at the next start.
  if (auto saved = save_instances_file(ctx); !saved)
    std::fprintf(stderr, "could not save browser instances: %s\n", saved.error().to_string().c_str());
  // The wait comes last, after everything has been saved, so a clearing that does not finish in
  // time costs no session or setting.
  if (auto& wait = services(ctx).calls.wait_for_website_data_clears; wait && !wait(ctx))
    std::fprintf(stderr, "website data was still being cleared at exit\n");
}

void post_instances_message(BrowserContext& ctx) {
  post_to_chrome(ctx, base::json{{"type", "instances"}, {"instances", instances_summary_json(ctx)}});
}

// Connects this code to the rest of the shell: the calls used at start-up and exit, the "instance"
// command namespace and the agents' operation.
void install_instances(BrowserContext& ctx) {
  auto& calls = services(ctx).calls;
  calls.restore_instances = restore_instances;
  calls.activate_instance = activate_instance;
  calls.save_instances_on_exit = save_instances_on_exit;
  // The saved instances behind the shown one get their tabs once the chrome is ready.
  ctx.handlers.chrome_ready = [previous = std::move(ctx.handlers.chrome_ready)](BrowserContext& c) {
    if (previous) previous(c);
    // Armed in Personal, which is never closed, so a chain's next step cannot be dropped with its instance.
    if (!c.deferred_sessions.empty())
      run_in_instance(c, 0, [&] {
        arm_timer(c, deferred_session_spacing, [](BrowserContext& t) { restore_next_deferred_session(t); });
      });
  };
  ctx.handlers.namespaces["instance"] = [](BrowserContext& c, base::json& command) {
    handle_instance_command(c, command);
  };
  set_instances_op(ctx, handle_instances_op);
}

}  // namespace quorvel::shell
