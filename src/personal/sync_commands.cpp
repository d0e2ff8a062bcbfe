/*
 * Carries out the folder sync commands: choosing or dropping the folder, publishing a snapshot
 * into it and importing one from it. Publishing is one database job; importing goes through the
 * file dialog, a decrypting thread, a question to the user, a database job and a last step that
 * updates the personal file and settings. Jobs and threads answer through the host's poster. Once
 * the host's busy flag is set for a run, each way out must pass through end_with. Callbacks hold
 * the host as a raw pointer, so it must outlive them.
 */
#include "personal/sync_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/net_policy.h"
#include "base/strings.h"
#include "base/time.h"
#include "chrome/locale.h"
#include "personal/snapshot_file.h"
#include "text/utf8.h"

namespace quorvel::personal {

namespace {

uint64_t clamped_now_ms() {
  int64_t now = base::now_ms();
  // Without the clamp a clock before 1970 would turn into a huge number: -1 becomes
  // 18446744073709551615.
  return now < 0 ? 0 : static_cast<uint64_t>(now);
}

// Takes the passphrase out of the command; whatever the command held is wiped with it.
base::SecretText take_passphrase(base::json& command) {
  base::SecretText passphrase;
  if (auto it = command.find("password"); it != command.end() && it->is_string())
    passphrase = base::SecretText(std::move(it->get_ref<std::string&>()));
  base::wipe_json(command);
  return passphrase;
}

bool passphrase_acceptable(const std::string& passphrase) {
  // The upper limit counts bytes and the lower one characters; with the byte test first, an
  // overlong text is not counted.
  return passphrase.size() <= kMaxPassphraseBytes && text::char_count(passphrase) >= kMinPassphraseChars;
}

base::Result<PersonalData> load(SyncHost& host) {
  auto path = host.personal_path();
  if (!path) return std::unexpected(path.error());
  return load_personal_file(*path);
}

base::Status save(SyncHost& host, const PersonalData& data) {
  auto path = host.personal_path();
  if (!path) return std::unexpected(path.error());
  return save_personal_file(*path, data);
}

void end_with(SyncHost& host, std::string_view message) {
  // Cleared before posting, because post_sync_status copies the flag into its message; the other
  // order would tell the chrome that sync is still busy.
  host.sync_busy() = false;
  post_sync_status(host, message);
}

// The folder dialog's answer: the file is read again, since other commands may have changed it meanwhile.
void set_folder(SyncHost& host, const std::filesystem::path& chosen) {
  auto data = load(host);
  if (!data) return post_sync_status(host, data.error().to_string());
  std::error_code ec;
  // Stored absolute and with links resolved, so the setting does not depend on the working
  // directory. A folder that no longer exists gives an error, and the file stays as it was.
  std::filesystem::path canonical = std::filesystem::canonical(chosen, ec);
  if (ec) return post_sync_status(host, ec.message());
  data->sync_folder = canonical.string();
  if (auto s = save(host, *data); !s) return post_sync_status(host, s.error().to_string());
  post_personal_list(host);
  post_sync_status(host, kSyncFolderSelected);
}

void disconnect(SyncHost& host) {
  auto data = load(host);
  if (!data) return post_sync_status(host, data.error().to_string());
  // Only the stored choice goes; snapshots already in the folder are not touched.
  data->sync_folder.reset();
  if (auto s = save(host, *data); !s) return post_sync_status(host, s.error().to_string());
  post_personal_list(host);
  post_sync_status(host, kSyncFolderDisconnected);
}

// ---- publishing ----

struct PublishWork {
  std::vector<Preset> presets;
  base::SecretText passphrase;
  std::filesystem::path folder;
  BrowsingSetup setup;
};

void finish_publish(SyncHost& host, const base::Status& outcome) {
  end_with(host, outcome ? kPublished : kPublishFailed);
}

void start_publish(SyncHost& host, PersonalData data, base::SecretText passphrase) {
  if (!host.has_database()) return post_sync_status(host, kSyncBookmarksUnavailable);
  // Needs data.sync_folder to be set, which handle_sync_command has checked. Setups and settings
  // are gathered now, so the job itself reads no state of the host.
  PublishWork work{std::move(data.presets), std::move(passphrase), std::filesystem::path(*data.sync_folder),
                   setup_from_settings(host.settings())};
  // Set before the status is posted, so the message already says busy, and before the job is
  // queued, so a quick answer cannot clear the flag first.
  host.sync_busy() = true;
  post_sync_status(host, kPublishStarted);
  SyncHost* h = &host;
  SyncPoster poster = host.main_poster();
  bool queued = host.submit_db_job([h, poster, work = std::move(work)](store::Connection& conn) mutable {
    base::Status outcome = publish_snapshot(conn, std::move(work.presets), work.passphrase.text(), work.folder, work.setup);
    work.passphrase.clear();
    poster([h, outcome = std::move(outcome)] { finish_publish(*h, outcome); });
  });
  // A dropped job took the passphrase with it.
  if (!queued) end_with(host, kPublishFailed);
}

// ---- importing ----

void finish_import(SyncHost& host, const base::Status& merged, const std::vector<Preset>& incoming,
                   const BrowsingSetup& setup) {
  if (!merged) return end_with(host, kImportFailed);
  // The file as it is now, not as it was before the confirmation: setups saved meanwhile are kept, and
  // the same clash rule decides again.
  auto data = load(host);
  base::Status written = data ? base::Status() : base::Status(std::unexpected(data.error()));
  if (written) {
    data->presets = merge_presets(std::move(data->presets), incoming);
    written = save(host, *data);
  }
  // The bookmarks are merged by now and stay so. A failure here leaves the settings alone and has
  // its own message, apart from that of a failed import.
  if (!written) return end_with(host, kImportSetupsUnwritten);
  // A copy from before the change: settings_changed receives it once the host holds the new
  // values.
  const app::Settings before = host.settings();
  apply_setup_to_settings(setup, host.settings());
  host.settings_changed(before);
  post_personal_list(host);
  host.post_bookmark_tree();
  end_with(host, kImported);
}

void add_snapshot(SyncHost& host, const Snapshot& snapshot) {
  auto data = load(host);
  if (!data) return end_with(host, data.error().to_string());
  // A trial merge: its result is only checked, and finish_import merges again. With 30 saved
  // setups and 3 new names it comes to 33, over the limit of 32, and the import ends before a
  // bookmark is added.
  std::vector<Preset> merged = merge_presets(std::move(data->presets), snapshot.presets);
  if (auto s = setup_names_valid(merged); !s) return end_with(host, s.error().to_string());
  if (!host.has_database()) return end_with(host, kSyncBookmarksUnavailable);
  std::vector<store::ImportedBookmark> tree = build_import_tree(snapshot.bookmarks);
  SyncHost* h = &host;
  SyncPoster poster = host.main_poster();
  bool queued = host.submit_db_job([h, poster, tree = std::move(tree), incoming = snapshot.presets,
                                    setup = snapshot.setup](store::Connection& conn) mutable {
    const std::string batch = "sync-" + std::to_string(clamped_now_ms());
    auto added = store::merge_imported_bookmarks(conn, batch, kSyncedBookmarksFolder, tree);
    base::Status outcome = added ? base::Status() : base::Status(std::unexpected(added.error()));
    poster([h, outcome = std::move(outcome), incoming = std::move(incoming), setup] {
      finish_import(*h, outcome, incoming, setup);
    });
  });
  if (!queued) end_with(host, kImportFailed);
}

void import_snapshot(SyncHost& host, base::Result<Snapshot> opened) {
  if (!opened) return end_with(host, opened.error().to_string());
  // Asked again, as the mode may have been turned on during decryption.
  if (app::local_only()) return end_with(host, kImportLocalOnly);
  auto snapshot = std::make_shared<const Snapshot>(std::move(*opened));
  platform::ConfirmRequest ask{
      chrome::tr(kImportConfirmTitle),
      base::fill_placeholders(chrome::tr(kImportConfirmText),
                              {std::to_string(snapshot->bookmarks.size()), std::to_string(snapshot->presets.size())})};
  SyncHost* h = &host;
  // The flag stays set while the question is open: no other sync command runs meanwhile.
  host.dialogs().confirm(ask, [h, snapshot](bool accepted) {
    if (!accepted) return end_with(*h, kImportCancelled);
    add_snapshot(*h, *snapshot);
  });
}

void start_import(SyncHost& host, const std::filesystem::path& folder, base::SecretText passphrase) {
  // Shared with the callback, so the passphrase lives until the dialog is answered; it is then
  // moved on into the thread.
  auto held = std::make_shared<base::SecretText>(std::move(passphrase));
  SyncHost* h = &host;
  platform::OpenFileRequest request{chrome::tr(kImportDialogTitle), {chrome::tr(kSnapshotFileType), {std::string(kSnapshotExtension)}},
                                    folder};
  host.dialogs().choose_open_file(request, [h, held](std::optional<std::filesystem::path> chosen) {
    // This run has not set the flag yet, so a closed chooser needs no end_with.
    if (!chosen) return;
    // Another operation may have begun while the chooser was open.
    if (h->sync_busy()) return post_sync_status(*h, kSyncRunning);
    struct stat st {};
    if (::stat(chosen->c_str(), &st) != 0) return post_sync_status(*h, base::errno_text(errno));
    // An early refusal without starting a thread. open_snapshot applies the same limit to the
    // bytes it reads, so a file that grows in between is still caught.
    if (static_cast<uint64_t>(st.st_size) > kMaxSnapshotFileBytes) return post_sync_status(*h, kSnapshotTooLarge);
    h->sync_busy() = true;
    post_sync_status(*h, kDecrypting);
    SyncPoster poster = h->main_poster();
    // Key derivation is slow by design and takes 19 MiB, so it gets a thread of its own;
    // import_snapshot then runs where the poster puts it.
    auto started = h->start_thread(std::string(kDecryptThreadName),
                                   [h, poster, path = *chosen, passphrase = std::move(*held)]() mutable {
                                     auto opened = open_snapshot(path, std::move(passphrase));
                                     poster([h, opened = std::move(opened)]() mutable {
                                       import_snapshot(*h, std::move(opened));
                                     });
                                   });
    if (!started) end_with(*h, kDecryptionNotStarted);
  });
}

}  // namespace

base::Status publish_snapshot(store::Connection& conn, std::vector<Preset> presets, std::string_view passphrase,
                              const std::filesystem::path& folder, const BrowsingSetup& setup) {
  auto tree = store::load_bookmark_tree(conn);
  if (!tree) return std::unexpected(tree.error());
  Snapshot snapshot;
  snapshot.created_ms = clamped_now_ms();
  snapshot.setup = setup;
  snapshot.presets = std::move(presets);
  snapshot.bookmarks = collect_snapshot_bookmarks(*tree);
  // The same check that open_snapshot makes, done before the costly sealing: a record the
  // importing side would refuse is not published.
  if (auto s = validate_snapshot(snapshot); !s) return s;
  auto sealed = seal_snapshot(snapshot, passphrase);
  if (!sealed) return std::unexpected(sealed.error());
  // Read once, after sealing: turned on meanwhile, nothing is written.
  if (app::local_only()) return base::fail("Local only was turned on while publishing");
  return write_snapshot_file(folder, snapshot.created_ms, *sealed);
}

void post_sync_status(SyncHost& host, std::string_view message) {
  host.post_to_chrome({{"type", "sync.status"}, {"message", std::string(message)}, {"busy", host.sync_busy()}});
}

void handle_sync_command(SyncHost& host, base::json& command) {
  std::string cmd;
  // The command's name is read first because take_passphrase wipes the whole command.
  if (auto it = command.find("cmd"); it != command.end() && it->is_string()) cmd = it->get<std::string>();
  base::SecretText passphrase = take_passphrase(command);

  if (host.agent_session_active() || host.active_tab_private()) return post_sync_status(host, kSyncNeedsRegularBrowsing);
  if (host.sync_busy()) return post_sync_status(host, kSyncRunning);
  SyncHost* h = &host;
  // This command and "sync.disconnect" come before the local-only and passphrase checks: they
  // change only the personal file and use no passphrase.
  if (cmd == "sync.folder") {
    return host.dialogs().choose_folder(chrome::tr(kSyncFolderTitle), [h](std::optional<std::filesystem::path> chosen) {
      if (chosen) set_folder(*h, *chosen);
    });
  }
  if (cmd == "sync.disconnect") return disconnect(host);
  if (app::local_only()) return post_sync_status(host, kSyncLocalOnly);
  if (!passphrase_acceptable(passphrase.text())) return post_sync_status(host, kSyncBadPassphrase);
  auto data = load(host);
  if (!data) return post_sync_status(host, data.error().to_string());
  if (!data->sync_folder) return post_sync_status(host, kSyncNoFolder);
  std::error_code ec;
  // An error also gives false, so `ec` needs no look of its own.
  if (!std::filesystem::is_directory(*data->sync_folder, ec)) return post_sync_status(host, kSyncFolderUnavailable);
  if (cmd == "sync.publish") return start_publish(host, std::move(*data), std::move(passphrase));
  if (cmd == "sync.import") return start_import(host, *data->sync_folder, std::move(passphrase));
  // Reached only past the checks above, so an unknown command with an unacceptable passphrase gets
  // the passphrase message instead.
  post_sync_status(host, kUnknownSyncAction);
}

std::vector<SnapshotBookmark> collect_snapshot_bookmarks(const store::BookmarkNode& tree) {
  std::vector<SnapshotBookmark> out;
  // The path to the node on top of the stack: a link in "Bar" below "root" gets {"Bar"}. The title
  // of the tree's own node and that of "root" are left out.
  std::vector<std::string> folders;
  // Iterative: a damaged table cannot nest deeper than the walk's own stack allows.
  struct Frame {
    // `next` is the index of the child to visit next; `pushed` tells whether leaving this frame
    // must take a title off `folders`.
    const store::BookmarkNode* node;
    std::size_t next = 0;
    bool pushed = false;
  };
  std::vector<Frame> stack{{&tree, 0, false}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.node->children.size()) {
      if (f.pushed) folders.pop_back();
      stack.pop_back();
      continue;
    }
    const store::BookmarkNode& child = f.node->children[f.next++];
    if (child.kind == "url") {
      // A link without an address, or with one that may not be kept, is left out without an error,
      // so its address cannot make validate_snapshot refuse the whole record. Empty folders vanish
      // too, since only links are recorded.
      if (child.url && is_savable_url(*child.url)) out.push_back({child.title, *child.url, folders});
      continue;
    }
    const bool push = child.guid != "root";
    if (push) folders.push_back(child.title);
    // `f` may dangle after this push, since the vector can move its frames; its `next` was already
    // advanced above.
    stack.push_back({&child, 0, push});
  }
  return out;
}

std::vector<store::ImportedBookmark> build_import_tree(const std::vector<SnapshotBookmark>& bookmarks) {
  // Built flat first, each folder found by (parent, title) in one hash map, so a snapshot with many
  // folders side by side stays linear; then nested.
  struct Flat {
    std::string title;
    std::optional<std::string> url;
    std::vector<std::size_t> children;
  };
  std::vector<Flat> nodes(1);  // 0: the top level
  std::unordered_map<std::string, std::size_t> folders;
  for (const SnapshotBookmark& b : bookmarks) {
    std::size_t level = 0;
    for (const std::string& title : b.folders) {
      // The digits end at the first slash, so a slash in a title cannot make two keys equal. For A
      // in News, Tech and then B in News: "0/News" is node 1, "1/Tech" node 2, A node 3 and B node
      // 4, and News holds 2 and 4. Folders of one parent with equal titles become one.
      std::string key = std::to_string(level) + '/' + title;
      auto [it, added] = folders.try_emplace(std::move(key), nodes.size());
      if (added) {
        nodes[level].children.push_back(nodes.size());
        nodes.push_back({title, std::nullopt, {}});
      }
      level = it->second;
    }
    nodes[level].children.push_back(nodes.size());
    nodes.push_back({b.title, b.url, {}});
  }
  // Folders nest at most as deep as a bookmark's folder list, which validation bounds.
  auto nest = [&](auto& self, std::size_t at) -> std::vector<store::ImportedBookmark> {
    std::vector<store::ImportedBookmark> out;
    out.reserve(nodes[at].children.size());
    for (std::size_t child : nodes[at].children) {
      Flat& n = nodes[child];
      store::ImportedBookmark node{std::move(n.title), {}, std::move(n.url), 0};
      // No address means a folder. Title and address were moved out above, so nest can run only
      // once over `nodes`.
      if (!node.url) node.children = self(self, child);
      out.push_back(std::move(node));
    }
    return out;
  };
  return nest(nest, 0);
}

std::vector<Preset> merge_presets(std::vector<Preset> local, const std::vector<Preset>& incoming) {
  // The local setup wins on a clash, whatever its contents; "work" clashes with "Work". Added
  // setups join `local`, so a later incoming one is compared with them too.
  for (const Preset& p : incoming) {
    bool clash = false;
    for (const Preset& have : local) clash = clash || base::ascii_iequals(have.name, p.name);
    if (!clash) local.push_back(p);
  }
  return local;
}

}  // namespace quorvel::personal
