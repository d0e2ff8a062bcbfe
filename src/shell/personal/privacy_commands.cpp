/*
 * Runs the two privacy commands, each as a chain that leaves the command handler and ends in a
 * later callback. An export goes from the save dialog to a document built from live state, then to
 * a database job for the table rows, and at last to the writer in privacy_export. An erase goes
 * from the knowledge reset to a database job and then to finish_privacy_erase, which empties the
 * in-memory state and asks the web engine to clear its data. Both need the instance's open
 * database and end in an error toast without one.
 */
#include "shell/personal/privacy_commands.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/connection_log.h"
#include "app/folders.h"
#include "base/files.h"
#include "base/time.h"
#include "base/ui_text.h"
#include "chrome/helpers.h"
#include "chrome/locale.h"
#include "library/library.h"
#include "personal/data_export.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/day_counters.h"
#include "shell/core/dispatcher.h"
#include "shell/core/instance_dialogs.h"
#include "shell/core/library_access.h"
#include "shell/core/services.h"
#include "shell/core/tab_access.h"
#include "shell/core/timers.h"
#include "shell/core/verdict_access.h"
#include "shell/personal/privacy_export.h"
#include "store/history.h"
#include "tabs/session.h"

namespace quorvel::shell {

namespace {

using base::json;

void print_line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// The same value with every object's keys in ascending byte order.
json sorted_json(const base::ordered_json& v) {
  // Recurses through objects and arrays; scalars are copied by kind. For example {"b": 1, "a": [2,
  // 3]} becomes {"a": [2, 3], "b": 1}, since array elements keep their order.
  switch (v.type()) {
    case base::ordered_json::value_t::object: {
      json out = json::object();
      for (const auto& [key, member] : v.items()) out[key] = sorted_json(member);
      return out;
    }
    case base::ordered_json::value_t::array: {
      json out = json::array();
      for (const auto& element : v) out.push_back(sorted_json(element));
      return out;
    }
    case base::ordered_json::value_t::string: return v.get<std::string>();
    case base::ordered_json::value_t::boolean: return v.get<bool>();
    case base::ordered_json::value_t::number_integer: return v.get<int64_t>();
    // Kept apart from the signed case, because a value above the int64_t maximum would turn
    // negative there.
    case base::ordered_json::value_t::number_unsigned: return v.get<uint64_t>();
    case base::ordered_json::value_t::number_float: return v.get<double>();
    // Null itself ends here, and so does any kind without a case above.
    default: return nullptr;
  }
}

// An absent text stays in the export as a key with a null value, so the set of keys doesn't depend
// on the account.
json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The linked account as the export shows it: no credential is part of it.
json account_json(const app::ChatGptAccount& a) {
  // Fields are picked by name, so a field added to the account stays out of the export until it is
  // listed here.
  return json{{"client_id", text_or_null(a.client_id)},
              {"email", text_or_null(a.email)},
              {"host_id", text_or_null(a.host_id)},
              {"name", text_or_null(a.name)},
              {"not_eligible", a.not_eligible},
              {"notice_ack_version", a.notice_ack_version},
              {"plan_scope", a.plan_scope},
              {"signed_in", a.signed_in}};
}

// session.json of the current instance's folder as parsed JSON; null when missing, unreadable or not JSON.
json exported_session() {
  auto folder = app::current_profile_dir();
  if (!folder) return nullptr;
  // The byte limit applies to the read itself, so an oversized file isn't loaded whole before
  // parsing could refuse it.
  auto bytes = base::read_file_limited(*folder / "session.json", tabs::kMaxSessionFileBytes);
  if (!bytes) return nullptr;
  auto parsed = base::parse_json(*bytes, {.max_bytes = tabs::kMaxSessionFileBytes, .max_depth = kMaxExportedSessionDepth});
  return parsed ? std::move(*parsed) : json(nullptr);
}

// Everything but the "tables" member, which write_privacy_export_file adds once the rows have been
// read.
json export_document(BrowserContext& ctx) {
  int64_t now = base::now_ms();
  return json{{"accounts", {{"chatgpt", account_json(ctx.inst->app_state.accounts.chatgpt)}}},
              {"exported_ms", now < 0 ? 0 : now},
              {"quorvel_export", kExportFormatVersion},
              {"session", exported_session()},
              {"settings", sorted_json(app::serialize_settings(ctx.inst->app_state.settings))}};
}

void export_to(BrowserContext& ctx, std::filesystem::path path) {
  // Taken when the file is chosen, not when the dialog opens, so settings changed in between are
  // in the export.
  json document = export_document(ctx);
  if (!ctx.inst->db) {
    post_toast(ctx, "Couldn't export: Quorvel couldn't open its data file.", chrome::kToastError);
    return;
  }
  // The callback owns the path and the document until the rows arrive, and is mutable so that it
  // can move them on. An error in tables isn't handled here: it travels inside the job and is
  // reported with the write's outcome.
  personal::export_tables_job(*ctx.inst->db, [path = std::move(path), document = std::move(document)](
                                                 store::ContextRef c, base::Result<json> tables) mutable {
    write_privacy_export(c.get(), PrivacyExportJob{std::move(path), std::move(document), std::move(tables)});
  });
}

void start_export(BrowserContext& ctx, platform::FileDialogs& dialogs) {
  BrowserContext* c = &ctx;
  dialogs.choose_save_file({chrome::tr(kExportDialogTitle), {"JSON", {"json"}}, std::string(kExportFileName)},
                           [c](std::optional<std::filesystem::path> chosen) {
                             // An empty choice ends the command with no file and no toast.
                             if (chosen) export_to(*c, std::move(*chosen));
                           });
}

// Runs when a removal ends, which can be after the toast was chosen, so a failure reaches only
// standard error.
void report_website_data_clearing(base::Status cleared) {
  if (!cleared) print_line("clearing website data failed: " + cleared.error().to_string());
}

// Every type of website data of every age, in the instance's store and in its private tabs' store while
// one lives. True when the instance has a store to ask (the removal itself ends later).
bool clear_instance_website_data(BrowserContext& ctx) {
  // The private store doesn't count towards the result: with it alone cleared, the function still
  // returns false.
  if (auto private_store = live_private_store(ctx)) private_store->clear_all(report_website_data_clearing);
  std::optional<webview::DataStore> store = current_data_store(ctx);
  if (!store) return false;
  store->clear_all(report_website_data_clearing);
  return true;
}

void start_erase(BrowserContext& ctx, const PrivacyDeps& deps) {
  // First and whatever follows: the local assistant no longer reads saved pages.
  knowledge_on_browsing_data_erased(ctx);
  if (!ctx.inst->db) {
    post_toast(ctx, "Couldn't erase: Quorvel couldn't open its data file.", chrome::kToastError);
    return;
  }
  // The continuity function is copied because deps lasts only as long as the command. It is called
  // when the job reports, so the erase uses the continuity present at that moment; an empty
  // function gives null, and that step is skipped.
  store::erase_browsing_data_job(*ctx.inst->db, [continuity = deps.continuity](store::ContextRef c, base::Status erased) {
    finish_privacy_erase(c.get(), erased, continuity ? continuity() : nullptr);
  });
}

}  // namespace

// Works in stages, each reached only if the one before succeeded: database, continuation pages,
// in-memory state, website data. A failure in the first two returns early with the caches,
// counters and website data untouched, and its toast asks for another try, which starts again from
// the database job.
void finish_privacy_erase(BrowserContext& ctx, const base::Status& erased, handoff::Continuity* continuity) {
  if (!erased) {
    print_line("privacy erase failed: " + erased.error().to_string());
    post_toast(ctx, "Couldn't finish erasing saved data. Try again.", chrome::kToastError);
    return;
  }
  if (continuity != nullptr) {
    if (auto emptied = continuity->erase_continuity_work(); !emptied) {
      print_line("could not erase continuation pages: " + emptied.error().to_string());
      post_toast(ctx, "Couldn't erase saved continuation pages. Unlock the system credential store and try again.",
                 chrome::kToastError);
      return;
    }
  }
  // The seven lookup tables of results.
  ctx.inst->verdict_memory = {};
  ctx.inst->engine_caches = {};
  ctx.inst->local_cache.clear();
  // As after clearing all history: no rules, corrections or revealed search hosts, verdicts judged again,
  // titles and visits written again when they come back.
  forget_site_rules_and_corrections(ctx);
  if (auto& forget_titles = services(ctx).tabs.forget_recent_titles) forget_titles(ctx);
  library::Library& library = library_of(ctx);
  library.recorder().clear_recent_visits();
  library.downloads().keep_in_progress_entries();
  library.downloads_panel().post_download_list(std::nullopt);
  library.bookmarks().refresh_bookmark_tree(std::nullopt);
  post_to_chrome(ctx, json{{"type", "knowledge.reset"}});
  post_to_chrome(ctx, json{{"type", "board.changed"}, {"items", json::array()}});
  // Reset before the timer and the tabs are refreshed, so that they work from zero counts.
  ctx.inst->app_state.today = app::DayCounts{};
  arm_ui_timer(ctx);
  refresh_today_all_tabs(ctx);
  app::connection_log().clear();
  // True means only that the removal was requested, which is why the toast says "requested" and
  // not that the engine's data is gone.
  if (clear_instance_website_data(ctx)) {
    post_toast(ctx, "Cleared Quorvel's saved data and requested web engine data clearing. Open tabs and keychain keys stay.",
               chrome::kToastInfo);
  } else {
    post_toast(ctx, "Cleared Quorvel's saved data, but couldn't request all web engine data clearing. Try again.",
               chrome::kToastError);
  }
}

void handle_privacy_command(BrowserContext& ctx, const base::json& command, const PrivacyDeps& deps) {
  std::string cmd;
  // A command that isn't an object, or has no string "cmd", leaves cmd empty and so falls through
  // to the ignored log.
  if (command.is_object())
    if (auto it = command.find("cmd"); it != command.end() && it->is_string()) cmd = it->get<std::string>();
  // Without dialogs an export can't ask for a path, so it is logged as ignored too.
  if (cmd == "privacy.export" && deps.dialogs != nullptr) return start_export(ctx, *deps.dialogs);
  if (cmd == "privacy.erase") return start_erase(ctx, deps);
  log_ignored_ui_command(command);
}

void install_privacy_commands(BrowserContext& ctx, std::shared_ptr<platform::FileDialogs> dialogs,
                              std::function<handoff::Continuity*()> continuity) {
  ctx.handlers.namespaces["privacy"] = [dialogs, continuity](BrowserContext& c, base::json& command) {
    // Built per command, to bind the dialogs to the instance that is current now. PrivacyDeps
    // holds a plain pointer to this local, so nothing may keep deps after the handler returns.
    InstanceDialogs in_instance(c, c.current_instance, dialogs);
    handle_privacy_command(c, command, PrivacyDeps{&in_instance, continuity});
  };
}

}  // namespace quorvel::shell
