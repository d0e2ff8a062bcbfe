// Folder sync: the chrome's four "sync." commands. The user picks a folder that a file-sync program already
// keeps in step between computers; publishing seals the bookmarks, the current browsing setup and the saved
// setups into a new encrypted snapshot file there (one job on the database thread), and importing opens a
// chosen snapshot on a thread of its own, asks, and adds its bookmarks under "Synced bookmarks" through a
// database job. One operation runs at a time, guarded by a flag on the main thread. Nothing is stored but
// the folder's path; the passphrase travels with the operation and is wiped when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "base/ui_text.h"
#include "personal/personal_commands.h"
#include "personal/snapshot_record.h"
#include "store/bookmarks.h"
#include "store/db_thread.h"
#include "store/import_batch.h"

namespace quorvel::personal {

inline constexpr std::size_t kMinPassphraseChars = 12;
inline constexpr std::size_t kMaxPassphraseBytes = 1024;
inline constexpr std::string_view kDecryptThreadName = "quorvel-sync-decrypt";
inline constexpr std::string_view kSyncedBookmarksFolder = "Synced bookmarks";
inline constexpr std::string_view kSnapshotFileType = base::ui_text("Encrypted Quorvel snapshot");
inline constexpr std::string_view kSnapshotExtension = "quosync";
// The file chooser of an import is titled as the section's button that opens it.
inline constexpr std::string_view kImportDialogTitle = base::ui_text("Import snapshot\u2026");

inline constexpr std::string_view kSyncNeedsRegularBrowsing =
    base::ui_text("Folder sync is available only in regular browsing, outside agent mode.");
inline constexpr std::string_view kSyncRunning = base::ui_text("A sync operation is already running.");
inline constexpr std::string_view kSyncFolderTitle = base::ui_text("Choose your existing synced folder");
inline constexpr std::string_view kSyncFolderSelected =
    base::ui_text("Folder selected. Your folder provider handles transport; publish or import a snapshot when ready.");
inline constexpr std::string_view kSyncFolderDisconnected =
    base::ui_text("Folder disconnected. Existing encrypted snapshots were kept.");
inline constexpr std::string_view kSyncLocalOnly =
    base::ui_text("Turn off Local only before sharing data through a synced folder");
inline constexpr std::string_view kSyncBadPassphrase =
    base::ui_text("Use a passphrase of at least 12 characters (at most 1024 bytes)");
inline constexpr std::string_view kSyncNoFolder = base::ui_text("Choose a synced folder first");
inline constexpr std::string_view kSyncFolderUnavailable = base::ui_text("The synced folder is unavailable");
inline constexpr std::string_view kUnknownSyncAction = base::ui_text("Unknown sync action");
inline constexpr std::string_view kSyncBookmarksUnavailable = base::ui_text("Bookmarks are unavailable");
inline constexpr std::string_view kPublishStarted = base::ui_text("Encrypting a new snapshot\u2026");
inline constexpr std::string_view kPublished =
    base::ui_text("Encrypted snapshot published. Open it on another desktop with the same passphrase.");
inline constexpr std::string_view kPublishFailed =
    base::ui_text("Couldn't publish the snapshot. Existing snapshots were kept.");
inline constexpr std::string_view kDecrypting = base::ui_text("Decrypting and validating snapshot\u2026");
inline constexpr std::string_view kDecryptionNotStarted = base::ui_text("Couldn't start decryption");
inline constexpr std::string_view kImportLocalOnly = base::ui_text("Local only was enabled; importing cancelled");
inline constexpr std::string_view kImportConfirmTitle = base::ui_text("Import encrypted setup?");
inline constexpr std::string_view kImportConfirmText = base::ui_text(
    "Add {0} bookmarks and {1} saved setups? Current appearance and browsing preferences will be replaced. "
    "Existing bookmarks and project workspaces are kept. Same-name setup conflicts are kept locally. "
    "Imported setups never run commands.");
inline constexpr std::string_view kImportCancelled = base::ui_text("Import cancelled. Nothing changed.");
inline constexpr std::string_view kImportFailed = base::ui_text("Import failed. Preferences were kept.");
inline constexpr std::string_view kImportSetupsUnwritten =
    base::ui_text("Bookmarks imported, but saved setups couldn't be written. Preferences were kept.");
inline constexpr std::string_view kImported =
    base::ui_text("Snapshot imported. Existing bookmarks were kept; duplicate URLs were skipped.");

// A closure for the main thread, run inside the instance that posted it.
using SyncTask = std::move_only_function<void()>;
// Posts a task from any thread; false when the loop has ended (the task is then dropped unrun).
using SyncPoster = std::function<bool(SyncTask)>;

// What the sync commands need from the browser beyond the personal commands' host.
class SyncHost : public PersonalHost {
 public:
  virtual bool active_tab_private() = 0;
  // The one flag of the whole process: an operation is under way.
  virtual bool& sync_busy() = 0;
  virtual bool has_database() = 0;
  // Queues a job on the instance's database thread; false when it was dropped unrun (the thread is gone).
  virtual bool submit_db_job(store::DbJob job) = 0;
  virtual SyncPoster main_poster() = 0;
  virtual base::Status start_thread(std::string name, std::move_only_function<void()> body) = 0;
  // Has the bookmark tree posted again, as the chrome's "bookmarks.tree" command does.
  virtual void post_bookmark_tree() = 0;
};

// Runs on the main thread; every outcome is a "sync.status" message. The command's passphrase is wiped
// before it returns (the operation keeps its own copy).
void handle_sync_command(SyncHost& host, base::json& command);

// The publish job's work on the database thread: the bookmark tree read, the snapshot built, validated,
// sealed and written as a new file in `folder`, unless Local only was turned on meanwhile.
base::Status publish_snapshot(store::Connection& conn, std::vector<Preset> presets, std::string_view passphrase,
                              const std::filesystem::path& folder, const BrowsingSetup& setup);

// {"type":"sync.status","message":...,"busy":...}
void post_sync_status(SyncHost& host, std::string_view message);

// The snapshot's bookmarks: the tree walked depth first, every savable address with the titles of the
// folders above it (the synthetic top node left out); other entries are left out silently.
std::vector<SnapshotBookmark> collect_snapshot_bookmarks(const store::BookmarkNode& tree);
// The snapshot's bookmarks as nested folders (titles compared byte for byte), in order of first use.
std::vector<store::ImportedBookmark> build_import_tree(const std::vector<SnapshotBookmark>& bookmarks);
// `incoming` appended to `local`, leaving out every one whose name equals (ASCII case ignored) one already
// in the list, so the local setup wins.
std::vector<Preset> merge_presets(std::vector<Preset> local, const std::vector<Preset>& incoming);

}  // namespace quorvel::personal
