// The chrome's "instance." commands and the agents' "instances" operation.
#include <algorithm>
#include <array>
#include <set>

#include "agent/service.h"
#include "base/strings.h"
#include "instances/instances_file.h"
#include "shell/core/agent_access.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/shell_helpers.h"
#include "shell/core/tab_access.h"
#include "shell/instances/instance_deletion.h"
#include "shell/instances/instances.h"
#include "tabs/model.h"

namespace quorvel::shell {
namespace {

// Both ways to make an instance, the chrome's "instance.new" and the agents' "create", answer with
// this text once kept_count reaches the limit.
constexpr std::string_view kReopenInstead = "Reopen a saved instance instead of creating another.";
// This and kBusy go out as the reason of a "kept" answer, not as an error: the cleanup request was
// understood, and the instance stays.
constexpr std::string_view kNotOwned = "Instance is user-selected, shared or not owned by this task.";
constexpr std::string_view kBusy = "Instance contains retained tabs or active work.";
// A longer task name is dropped, not cut short: 160 bytes are accepted, 161 leave the new instance
// without an owner.
constexpr std::size_t kMaxTaskBytes = 160;

// A JSON number holding a non-negative integer; anything else counts as missing.
std::optional<uint64_t> number_member(const base::json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end()) return std::nullopt;
  // The unsigned form is tried first, because a value from 2^63 up would turn negative when read
  // as int64_t. The signed test then still accepts a 5 stored as signed, while -1 and 1.5 fall
  // through to none.
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

// Only a JSON string counts, so null or a number reads as missing. An empty string is returned as
// it is, and callers that need content test for it themselves.
std::optional<std::string> text_member(const base::json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Hands out the counter's value and moves it on. At UINT64_MAX the counter stays put instead of
// wrapping to 0, which is Personal's id. A number is not given back when the creation that took it
// fails.
uint64_t take_next_id(BrowserContext& ctx) {
  const uint64_t n = ctx.next_instance_id;
  if (ctx.next_instance_id != UINT64_MAX) ++ctx.next_instance_id;
  return n;
}

// Closed instances count, since they can be reopened, and so does Personal's own entry; those
// being deleted do not. Personal, two open, three closed and one deleting instance make 6.
std::size_t kept_count(const BrowserContext& ctx) {
  std::size_t n = 0;
  for (const auto& [id, e] : ctx.instances)
    if (!e.deleting) ++n;
  return n;
}

// The current instance is answered before the table is looked at, so the test for a held state
// applies only to the others. A closed entry, or one without a state, is not open.
bool is_open(const BrowserContext& ctx, uint64_t id) {
  if (id == ctx.current_instance) return true;
  auto it = ctx.instances.find(id);
  return it != ctx.instances.end() && !it->second.closed && it->second.state;
}

// Checks the whole list before the caller changes anything: [2, 0] is refused entirely, although 2
// is already in the set by then. Duplicates collapse, so [3, 3, 2] yields 2 and 3, and an empty
// list succeeds with nothing to do.
base::Status bulk_ids(const BrowserContext& ctx, const base::json& command, std::set<uint64_t>& out) {
  auto it = command.find("ids");
  if (it == command.end() || !it->is_array()) return base::fail("Choose the instances to manage");
  for (const auto& v : *it) {
    std::optional<uint64_t> id;
    if (v.is_number_unsigned()) id = v.get<uint64_t>();
    else if (v.is_number_integer() && v.get<int64_t>() >= 0) id = static_cast<uint64_t>(v.get<int64_t>());
    // Personal's 0, a negative or fractional number, a string and an id that is not in the table
    // all end in this one refusal.
    if (!id || *id == 0 || !ctx.instances.contains(*id))
      return base::fail("Personal cannot be included in bulk cleanup");
    out.insert(*id);
  }
  return {};
}

// Success tells handle_instance_command to save the table; a failure is shown as a toast and skips
// that save. A branch must therefore leave the table fit to be kept before it returns success.
base::Status run_command(BrowserContext& ctx, std::string_view cmd, const base::json& command) {
  const auto id = number_member(command, "id");
  if (cmd == "instance.new") {
    const uint64_t n = take_next_id(ctx);
    if (kept_count(ctx) >= instances::kMaxKeptInstances) return base::fail(std::string(kReopenInstead));
    // The number serves as both id and profile, which gives a new instance a data folder of its
    // own: number 7 becomes "Instance 7" with profile 7.
    if (auto made = create_instance(ctx, n, "Instance " + std::to_string(n), n); !made) return made;
    activate_instance(ctx, n);
    return {};
  }
  if (cmd == "instance.close") {
    if (!id || *id == 0 || !is_open(ctx, *id)) return base::fail("Choose a separate browser instance to close.");
    close_instance(ctx, *id);
    return {};
  }
  if (cmd == "instance.reopen") {
    auto it = id ? ctx.instances.find(*id) : ctx.instances.end();
    if (it == ctx.instances.end() || !it->second.closed || it->second.deleting)
      return base::fail("This saved instance is unavailable.");
    // A reopened instance gets a new id but keeps its name and profile, and through the profile
    // its data. Closed instance 4 with profile 4 may come back as 9, still with profile 4. Both
    // values are copied because the old entry is erased below.
    const std::string name = it->second.name;
    const uint64_t profile = it->second.profile;
    const uint64_t n = take_next_id(ctx);
    if (auto made = create_instance(ctx, n, name, profile); !made) return made;
    // The old entry goes only after the new instance exists, so a failed creation leaves the saved
    // one there to be reopened later.
    ctx.instances.erase(*id);
    activate_instance(ctx, n);
    return {};
  }
  if (cmd == "instance.select") {
    // Choosing an instance takes it from the task that created it; a later "cleanup" by that task
    // then gets the kNotOwned answer while the instance is open.
    if (id) release_task_ownership(ctx, *id);
    if (!id || !is_open(ctx, *id)) return base::fail("This browser instance is unavailable.");
    activate_instance(ctx, *id);
    return {};
  }
  if (cmd == "instance.rename") {
    std::optional<std::string> name;
    if (auto text = text_member(command, "name")) name = sanitize_display_name(*text);
    auto it = id ? ctx.instances.find(*id) : ctx.instances.end();
    // An unusable name and an unknown id share this message. Id 0 is not excluded, so Personal can
    // be renamed as well.
    if (!name || it == ctx.instances.end()) return base::fail("Enter a name from 1 to 60 characters.");
    it->second.name = *name;
    release_task_ownership(ctx, *id);
    return {};
  }
  if (cmd == "instance.close_all" || cmd == "instance.delete_all") {
    std::set<uint64_t> ids;
    if (auto st = bulk_ids(ctx, command, ids); !st) return st;
    // Instances are closed before they are marked, so that no open one is left holding the data to
    // be deleted. Those already closed pass through close_instance unchanged.
    for (uint64_t n : ids) close_instance(ctx, n);
    if (cmd == "instance.close_all") return {};
    // The earlier marks are remembered one by one, because an instance may already have been
    // waiting for deletion. If 3 was unmarked and 5 marked, a failed save puts back exactly that;
    // the instances stay closed either way.
    std::vector<std::pair<uint64_t, bool>> before;
    for (uint64_t n : ids) {
      auto it = ctx.instances.find(n);
      if (it == ctx.instances.end()) continue;
      before.emplace_back(n, it->second.deleting);
      it->second.deleting = true;
    }
    // The marks reach the disk before any data is removed. If the browser stops in between,
    // restore_instances finds them at the next start and schedules the deletion again.
    if (auto saved = save_instances_file(ctx); !saved) {
      for (const auto& [n, was] : before)
        if (auto it = ctx.instances.find(n); it != ctx.instances.end()) it->second.deleting = was;
      return saved;
    }
    // The timer belongs to the instance that is current when it is armed, and close_instance drops
    // a closed instance's timers. Personal is never closed, so the deletion is armed there.
    run_in_instance(ctx, 0, [&] { schedule_instance_deletions(ctx); });
    return {};
  }
  if (cmd == "instance.retry_deletion") {
    run_in_instance(ctx, 0, [&] { delete_instance_store(ctx); });
    return {};
  }
  return {};
}

// The instance `n` made current and marked for `work`, and back afterwards; false when it cannot be.
template <typename Work>
bool inside(BrowserContext& ctx, uint64_t n, Work&& work) {
  return run_in_instance(ctx, n, [&] { work(); });
}

// Unavailable means the instance could not be entered and nothing is known about its tabs. The
// cleanup treats it like Busy and keeps the instance.
enum class Work { Busy, Idle, Unavailable };

Work instance_has_active_work(BrowserContext& ctx, uint64_t n) {
  Work answer = Work::Unavailable;
  inside(ctx, n, [&] {
    answer = Work::Idle;
    // Agent mode alone is no work: an agent browser's tasks must be able to clean up what they opened.
    if (agent_session_connected(ctx)) {
      answer = Work::Busy;
      return;
    }
    // One tab with an address, a pending address, a pin or a place among the retained tabs is
    // enough for Busy. An instance holding nothing but a blank, unpinned tab stays Idle.
    if (tabs::TabModel* m = tab_model(ctx)) {
      for (const auto& [id, tab] : m->tabs)
        if (!tab->url.empty() || tab->pending_url || tab->pinned || ctx.inst->retained_tabs.contains(id))
          answer = Work::Busy;
    }
  });
  return answer;
}

// The "create" answer for instance `n`, or none when it cannot be made current.
std::optional<std::expected<base::json, std::string>> open_instance_target(BrowserContext& ctx, uint64_t n) {
  // Three results are kept apart: no value when the instance was not entered, an error when it was
  // entered but has no control connection or active tab, and otherwise the answer itself.
  std::optional<std::expected<base::json, std::string>> answer;
  inside(ctx, n, [&] {
    auto connection = start_instance_control(ctx);
    if (!connection) {
      answer = std::unexpected(connection.error());
      return;
    }
    tabs::TabModel* m = tab_model(ctx);
    if (m == nullptr || !m->active_tab) {
      answer = std::unexpected(std::string("No tab in new instance"));
      return;
    }
    auto it = ctx.instances.find(n);
    // The browser address joins the connection, the active tab and a fresh token with colons; tab
    // 12 gives "<connection>:12:<token>".
    answer = base::json{{"browser", *connection + ":" + std::to_string(*m->active_tab) + ":" + agent::new_agent_token()},
                        {"instance", n},
                        {"instance_name", it == ctx.instances.end() ? std::string(kPersonalName) : it->second.name},
                        {"tab", *m->active_tab}};
  });
  return answer;
}

// Passing no owner clears the tab's mark, and a tab that is not in the model is passed over.
void set_tab_task_owner(BrowserContext& ctx, uint64_t n, const std::optional<std::string>& owner, uint64_t tab) {
  inside(ctx, n, [&] {
    tabs::TabModel* m = tab_model(ctx);
    if (tabs::Tab* t = m ? m->tab_entry(tab) : nullptr) t->task_connection = owner;
  });
}

}  // namespace

// An unknown command is dropped without an answer. For a known one the instance list is posted
// even after a failure, because the command may have closed instances before it failed.
void handle_instance_command(BrowserContext& ctx, const base::json& command) {
  static constexpr std::array<std::string_view, 8> kCommands = {
      "instance.new",       "instance.close",      "instance.reopen",     "instance.select",
      "instance.rename",    "instance.close_all",  "instance.delete_all", "instance.retry_deletion"};
  auto cmd = text_member(command, "cmd");
  if (!cmd || std::ranges::find(kCommands, *cmd) == kCommands.end()) return;
  base::Status outcome = run_command(ctx, *cmd, command);
  if (outcome) outcome = save_instances_file(ctx);
  if (!outcome) post_toast(ctx, outcome.error().to_string(), "error");
  post_instances_message(ctx);
}

void clear_task_ownership(BrowserContext& ctx) {
  auto it = ctx.instances.find(ctx.current_instance);
  // Without an owner on the instance its tabs are left as they are, even those that carry an owner
  // of their own; release_foreign_ownership deals with such a tab singly.
  if (it == ctx.instances.end() || !it->second.task_connection) return;
  it->second.task_connection.reset();
  if (tabs::TabModel* m = tab_model(ctx)) {
    // Retained, the instance holds work; adopted, a task's own clean-up keeps the tab.
    for (auto& [id, tab] : m->tabs) {
      if (!tab->task_connection) continue;
      ctx.inst->retained_tabs.insert(id);
      tab->user_adopted = true;
    }
  }
}

// Releases what belongs to a task other than the caller. If the instance belongs to "A", a call
// for "A" leaves it alone, while a call for "B" or for no task clears the owner.
void release_foreign_ownership(BrowserContext& ctx, std::optional<uint64_t> tab, const std::optional<std::string>& task) {
  auto it = ctx.instances.find(ctx.current_instance);
  if (it != ctx.instances.end() && it->second.task_connection && it->second.task_connection != task)
    clear_task_ownership(ctx);
  tabs::TabModel* m = tab_model(ctx);
  tabs::Tab* t = m && tab ? m->tab_entry(*tab) : nullptr;
  // The tab is compared separately, since its owner can differ from the instance's. Its mark stays
  // in place, and user_adopted records that it is no longer the task's to close.
  if (t && t->task_connection && t->task_connection != task) {
    ctx.inst->retained_tabs.insert(*tab);
    t->user_adopted = true;
  }
}

void release_task_ownership(BrowserContext& ctx, uint64_t id) {
  run_in_instance(ctx, id, [&] { clear_task_ownership(ctx); });
}

std::expected<base::json, std::string> handle_instances_op(BrowserContext& ctx, const base::json& request) {
  // A request that is not an object is read as an empty one and so answered with the list. The
  // conditional yields a copy, whose life the reference extends to the end of the function.
  const base::json& req = request.is_object() ? request : base::json::object();
  auto action = text_member(req, "action");
  if (!action || *action == "list") return instances_summary_json(ctx);
  auto task = text_member(req, "_task_connection");
  // The underscored member wins whenever it is a string, even an empty one; the plain name is read
  // only in its absence.
  if (!task) task = text_member(req, "task_connection");
  if (*action == "create") {
    std::optional<std::string> name;
    if (auto text = text_member(req, "name")) name = sanitize_display_name(*text);
    if (!name) return std::unexpected(std::string("name must contain 1\u201360 characters without control characters"));
    if (kept_count(ctx) >= instances::kMaxKeptInstances) return std::unexpected(std::string(kReopenInstead));
    const uint64_t n = take_next_id(ctx);
    if (auto made = create_instance(ctx, n, *name, n); !made) return std::unexpected(made.error().message);
    // The new instance is entered only to build the answer and is never activated, so the one on
    // screen stays there.
    auto target = open_instance_target(ctx, n);
    if (!target) return std::unexpected(std::string("New instance unavailable"));
    // An error inside the answer does not undo the creation. The instance stays without an owner,
    // is still saved and announced below, and the error is returned last.
    if (*target) {
      std::optional<std::string> owner;
      if (task && !task->empty() && task->size() <= kMaxTaskBytes) owner = task;
      ctx.instances[n].task_connection = owner;
      // The first tab is marked along with the instance, because clear_task_ownership retains only
      // tabs that carry an owner.
      set_tab_task_owner(ctx, n, owner, (**target).at("tab").get<uint64_t>());
    }
    if (auto saved = save_instances_file(ctx); !saved) return std::unexpected(saved.error().message);
    post_instances_message(ctx);
    return *target;
  }
  if (*action == "cleanup") {
    auto n = number_member(req, "id");
    if (!n || *n == 0) return std::unexpected(std::string("Personal cannot be task-cleaned"));
    if (!task || task->empty()) return std::unexpected(std::string("Task ownership is required"));
    auto it = ctx.instances.find(*n);
    // An instance that no longer exists is reported as closed, so a task may repeat its cleanup.
    if (it == ctx.instances.end()) return base::json{{"closed", true}, {"instance", *n}};
    // The save is tried again here. If an earlier cleanup closed the instance but could not write
    // the file, repeating the request completes it.
    if (it->second.closed) {
      if (auto saved = save_instances_file(ctx); !saved) return std::unexpected(saved.error().message);
      return base::json{{"closed", true}, {"instance", *n}};
    }
    const bool owned = it->second.task_connection == task;
    // An owned instance is still kept while it is on screen, unless the browser runs headless.
    if (owned && (ctx.headless || *n != ctx.visible_instance)) {
      if (instance_has_active_work(ctx, *n) != Work::Idle)
        return base::json{{"instance", *n}, {"kept", true}, {"reason", std::string(kBusy)}};
      // Closing leaves the entry and its data folder behind, which is what "saved_data_preserved"
      // reports.
      close_instance(ctx, *n);
      if (auto saved = save_instances_file(ctx); !saved) return std::unexpected(saved.error().message);
      post_instances_message(ctx);
      return base::json{{"closed", true}, {"instance", *n}, {"saved_data_preserved", true}};
    }
    return base::json{{"instance", *n}, {"kept", true}, {"reason", std::string(kNotOwned)}};
  }
  return std::unexpected(std::string("action must be list or create"));
}

}  // namespace quorvel::shell
