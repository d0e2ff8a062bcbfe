// The downloads panel's "downloads." commands: the list (the table's newest rows merged with this run's
// entries), open, reveal, remove and clear. Never deletes, moves or renames a downloaded file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/ui_text.h"
#include "library/download_tracker.h"
#include "library/file_launcher.h"

namespace quorvel::library {

inline constexpr std::string_view kNotFinished = base::ui_text("This download hasn't finished.");
inline constexpr std::string_view kFileGone = base::ui_text("The file was moved or deleted.");
inline constexpr std::string_view kConfirmRisky = base::ui_text("Confirm before opening this file.");
inline constexpr std::string_view kRevealFailed = base::ui_text("Couldn't show the file in its folder.");

namespace downloads_cmd {
struct List {
  std::optional<uint32_t> req;
};
struct Open {
  int64_t id = 0;
  bool confirm_risky = false;
};
struct Reveal {
  int64_t id = 0;
};
struct Remove {
  int64_t id = 0;
};
struct Clear {};
}  // namespace downloads_cmd
using DownloadsCommand = std::variant<downloads_cmd::List, downloads_cmd::Open, downloads_cmd::Reveal,
                                      downloads_cmd::Remove, downloads_cmd::Clear>;
base::Result<DownloadsCommand> decode_downloads_command(const base::json& command);

// Table items with the live entries laid over them; stored entries the table did not return are left out.
// Newest first by (started_ms, id), at most 200.
std::vector<DownloadItem> merge_download_lists(std::vector<DownloadItem> rows, const std::vector<DownloadEntry>& entries);

class DownloadsPanel : public std::enable_shared_from_this<DownloadsPanel> {
 public:
  static std::shared_ptr<DownloadsPanel> create(LibraryHost& host, DownloadTracker& tracker, FileLauncher& launcher) {
    return std::shared_ptr<DownloadsPanel>(new DownloadsPanel(host, tracker, launcher));
  }
  void handle_downloads_command(const base::json& command);
  void post_download_list(std::optional<uint32_t> req);
  // "downloads.reveal" of a download this run no longer holds: its row is read on the database thread,
  // and the outcome comes back to on_download_row_for_reveal.
  void read_download_for_reveal(int64_t id);
  // Main thread: a row is shown in its folder; no row (deleted meanwhile) does nothing; an error is one
  // standard-error line.
  void on_download_row_for_reveal(base::Result<std::optional<store::DownloadRow>> row);

 private:
  DownloadsPanel(LibraryHost& host, DownloadTracker& tracker, FileLauncher& launcher)
      : host_(host), tracker_(tracker), launcher_(launcher) {}
  void post_list(const std::vector<DownloadItem>& rows, std::optional<uint32_t> req);
  // The item of the id, from memory or else from its row; nothing happens for an id neither knows.
  void with_item(int64_t id, std::move_only_function<void(DownloadsPanel&, DownloadItem)> then);
  void open_download(bool confirm_risky, DownloadItem item);
  void reveal_download(const DownloadItem& item);
  void toast(std::string_view text, std::string_view level);

  LibraryHost& host_;
  DownloadTracker& tracker_;
  FileLauncher& launcher_;
};

}  // namespace quorvel::library
