/*
 * Deletes the data of instances marked for deletion, in a chain that starts and ends on the main
 * thread. A timer runs delete_instance_store, which checks each candidate and removes its website
 * store; a detached worker then removes the data folder and posts the outcome to
 * finish_instance_deletion. The entry's flags hold the chain together: deleting asks for the work,
 * deletion_running bars a second start and deletion_done ends it. An error found before the worker
 * starts is handed to it, so that it leaves the folder alone but still reports back.
 */
#include "shell/instances/instance_deletion.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <vector>

#include "agent/store_id.h"
#include "app/folders.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/thread.h"
#include "base/ui_text.h"
#include "instances/instances_file.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/timers.h"
#include "shell/instances/instances.h"
#include "webview/host.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxStoreIdFileBytes = 4096;
constexpr std::string_view kPendingNotice =
    "Instance deletion is pending. Restart Quorvel or choose Retry instance deletion from the instance menu.";

// Without following a link: a missing entry is fine, a link is refused, any other failure is returned.
base::Status check_not_linked(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(path, ec);
  // A missing path can set the error code too, so the type decides whether this is a real failure.
  if (ec && st.type() != fs::file_type::not_found)
    return base::fail(base::Error("could not examine " + path.string(), {ec.message()}));
  if (st.type() == fs::file_type::symlink) return base::fail(std::string(kLinkedInstanceDir));
  return {};
}

// A store file as it may have been written by hand or by another tool: the plain and hyphenated forms, and
// the braced "{...}" and "urn:uuid:..." forms, all name the same store.
std::optional<agent::StoreId> parse_any_store_id(std::string_view text) {
  text = base::trim_ascii_isspace(text);
  // The length test also keeps front() and back() off an empty text. At most one wrapping is taken
  // off.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  } else if (constexpr std::string_view kUrn = "urn:uuid:"; base::ascii_istarts_with(text, kUrn)) {
    text.remove_prefix(kUrn.size());
  }
  return agent::parse_store_id(text);
}

// A missing, an unreadable and a malformed file all give none. That is enough for comparing
// stores; delete_instance_store reads the file again where the difference matters.
std::optional<agent::StoreId> read_store_id(const fs::path& folder) {
  auto text = base::read_file_limited(folder / agent::kStoreIdFileName, kMaxStoreIdFileBytes);
  if (!text) return std::nullopt;
  return parse_any_store_id(*text);
}

constexpr std::string_view kStoresFolderName = "website-stores";

// The web-view host's folder name for a store identifier: its 32 lower-case hexadecimal digits.
std::string store_folder_name(const agent::StoreId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : id) {
    // The high half of each byte comes first, so 0x3A becomes "3a".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

// A deletion that is running or has failed still counts as pending; only a finished one does not.
bool pending(const InstanceEntry& e) { return e.deleting && !e.deletion_done; }

// A deletion runs in Personal, but its news is for whichever instance is on screen.
void toast_in_shown_instance(BrowserContext& ctx, const std::string& text) {
  run_in_instance(ctx, ctx.visible_instance, [&] { post_toast(ctx, text, "error"); });
}

// The thread is detached, so it takes the request and the error over by move and refers to nothing
// of the caller's. Its only way back is the posted outcome.
void start_deletion_worker(DeletionRequest request, std::optional<std::string> error) {
  base::spawn_named_thread("quorvel-rm-inst", [request = std::move(request), error = std::move(error)]() mutable {
    instance_deletion_worker(std::move(request), std::move(error));
  }).detach();
}

}  // namespace

base::Result<fs::path> resolve_instance_dir(const fs::path& profile_folder, uint64_t n) {
  // Read as signed, 0 and values from 2^63 up are refused together.
  if (static_cast<int64_t>(n) < 1) return base::fail(std::string(kPersonalCannotBeDeleted));
  const fs::path instances = profile_folder / instances::kInstancesFolderName;
  // The parent is checked as well as the folder itself, because a linked "instances" would lead to
  // a place outside the profile even if the numbered folder were a plain one.
  if (auto st = check_not_linked(instances); !st) return base::fail(st.error());
  const fs::path folder = instances / std::to_string(n);
  if (auto st = check_not_linked(folder); !st) return base::fail(st.error());
  return folder;
}

base::Status delete_instance_data(const fs::path& profile_folder, uint64_t n) {
  auto folder = resolve_instance_dir(profile_folder, n);
  if (!folder) return base::fail(folder.error());
  std::error_code ec;
  fs::remove_all(*folder, ec);
  // A folder that is already gone counts as deleted, which lets a repeated deletion succeed.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return base::fail(base::Error("could not remove " + folder->string(), {ec.message()}));
  return {};
}

void instance_deletion_worker(DeletionRequest request, std::optional<std::string> error) {
  // An exception leaving a detached thread would end the process. Turned into an error, it still
  // produces an outcome, and that outcome is what clears deletion_running.
  try {
    if (!error) {
      if (auto st = delete_instance_data(request.profile_folder, request.profile); !st) error = st.error().to_string();
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  DeletionOutcome outcome{std::move(error), request.instance, request.profile};
  (void)post_task_to_main(request.proxy, [outcome = std::move(outcome)](BrowserContext& c) {
    finish_instance_deletion(c, outcome);
  });
}

void delete_instance_store(BrowserContext& ctx) {
  std::optional<fs::path> folder;
  {
    // The marker makes the profile folder resolve to Personal's, and the block ends it at once.
    InstanceMarkerScope personal(0);
    folder = app::current_profile_dir();
  }
  if (!folder) return;
  // The candidates are copied out first, so that the table is not being walked while the loop
  // below enters other instances to post toasts.
  std::vector<std::pair<uint64_t, uint64_t>> candidates;
  for (const auto& [id, e] : ctx.instances)
    if (id != 0 && e.deleting && !e.deletion_done && !e.deletion_running) candidates.emplace_back(id, e.profile);
  const std::optional<agent::StoreId> personal_store = read_store_id(*folder);
  for (const auto& [id, profile] : candidates) {
    // A profile can serve more than one entry. If another entry that is not being deleted uses it,
    // the data must stay, and this candidate is passed over until a later run.
    bool shared = false;
    for (const auto& [other, e] : ctx.instances)
      if (other != id && !e.deleting && e.profile == profile) shared = true;
    if (shared) continue;
    auto dir = resolve_instance_dir(*folder, profile);
    if (!dir) {
      toast_in_shown_instance(ctx, "Instance deletion pending: " + dir.error().to_string());
      continue;
    }
    const std::optional<agent::StoreId> store = read_store_id(*dir);
    if (store && personal_store && *store == *personal_store) {
      toast_in_shown_instance(ctx, "Instance deletion refused: its website store matches Personal.");
      continue;
    }
    auto it = ctx.instances.find(id);
    // Set before the worker starts, so that a retry meanwhile does not pick the same instance.
    // Only the outcome clears it, so each path from here on has to start a worker, with an error
    // if nothing may be removed.
    it->second.deletion_running = true;
    DeletionRequest request{ctx.inst->event_proxy.for_instance(0), *folder, profile, id};
    std::error_code ec;
    const fs::path id_file = *dir / agent::kStoreIdFileName;
    // Without an identifier file there is no store to look for, and only the folder is removed. A
    // link whose target is missing does not count as absent here.
    if (fs::symlink_status(id_file, ec).type() == fs::file_type::not_found) {
      start_deletion_worker(std::move(request), std::nullopt);
      continue;
    }
    // An unreadable identifier stops the deletion, since removing the folder would also remove the
    // only record here of which store belongs to it.
    auto text = base::read_file_limited(id_file, kMaxStoreIdFileBytes);
    if (!text) {
      start_deletion_worker(std::move(request), text.error().to_string());
      continue;
    }
    auto id_bytes = parse_any_store_id(*text);
    if (!id_bytes || *id_bytes == agent::StoreId{}) {
      start_deletion_worker(std::move(request), "Invalid WebKit store identifier");
      continue;
    }
    if (!webview::on_main_thread()) {
      start_deletion_worker(std::move(request), "WebKit deletion requires the main thread");
      continue;
    }
    // The store's folder ("website-stores/<32 hex digits>") is removed here, never through a link, and
    // refused while a view or handle still uses the store; the worker then removes the data folder.
    std::optional<std::string> store_error;
    const fs::path stores = *folder / kStoresFolderName;
    auto linked = check_not_linked(stores);
    if (linked) linked = check_not_linked(stores / store_folder_name(*id_bytes));
    if (!linked) store_error = linked.error().to_string();
    else if (auto removed = webview::DataStore::remove_identified(*id_bytes); !removed) {
      // The exact cause goes to the error stream, while the outcome carries the general text.
      std::fprintf(stderr, "could not delete an instance's website data store: %s\n", removed.error().to_string().c_str());
      store_error = std::string(kStoreDeletionFailed);
    }
    // With a store error the worker keeps the folder, and with it the identifier file that the
    // next attempt needs to find the store.
    start_deletion_worker(std::move(request), std::move(store_error));
  }
}

void finish_instance_deletion(BrowserContext& ctx, const DeletionOutcome& outcome) {
  auto it = ctx.instances.find(outcome.instance);
  // An outcome is dropped when its entry has gone, is no longer marked or now has another profile,
  // because it then speaks of something else.
  if (it == ctx.instances.end() || !it->second.deleting || it->second.profile != outcome.profile) return;
  it->second.deletion_running = false;
  // The outcome is the shown instance's news: it is posted there, whichever instance runs this.
  run_in_instance(ctx, ctx.visible_instance, [&] {
    if (!outcome.error) {
      // Entries read as deleting from the saved file are forgotten, after which the iterator must
      // not be used. Those marked during this run stay as done but are saved as deleting; the next
      // start finds no folder, succeeds at once and forgets them.
      if (it->second.forget_when_deleted) ctx.instances.erase(it);
      else it->second.deletion_done = true;
      if (auto saved = save_instances_file(ctx); !saved)
        post_toast(ctx, base::fill_placeholders(base::ui_text("Couldn't save instance cleanup: {0}"), {saved.error().to_string()}),
                   "error");
    } else {
      std::fprintf(stderr, "instance deletion failed: %s\n", outcome.error->c_str());
      post_toast(ctx, kPendingNotice, "error");
    }
    post_instances_message(ctx);
    // Success is announced only when nothing is left pending, so three deletions that all succeed
    // end in one message.
    bool any_pending = false;
    for (const auto& [id, e] : ctx.instances)
      if (pending(e)) any_pending = true;
    if (!any_pending && !outcome.error)
      post_toast(ctx, "Separate instance data deleted. Personal was kept.", "info");
  });
}

void schedule_instance_deletions(BrowserContext& ctx) {
  arm_timer(ctx, kDeletionDelay, [](BrowserContext& c) { delete_instance_store(c); });
}

}  // namespace quorvel::shell
