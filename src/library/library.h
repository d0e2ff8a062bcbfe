// Everything the library keeps for one browser instance, built over its LibraryHost, and the one entry the
// shell's dispatcher hands the "bookmarks.", "history.", "downloads." and "command." commands to.
#pragma once

#include <memory>
#include <string_view>

#include "base/json.h"
#include "library/bookmarks.h"
#include "library/command_bar.h"
#include "library/download_tracker.h"
#include "library/downloads_panel.h"
#include "library/file_launcher.h"
#include "library/history_panel.h"
#include "library/history_recorder.h"
#include "library/library_host.h"

namespace quorvel::library {

class Library {
 public:
  explicit Library(LibraryHost& host, std::unique_ptr<FileLauncher> launcher = make_desktop_launcher())
      : launcher_(std::move(launcher)),
        recorder_(host),
        bookmarks_(Bookmarks::create(host)),
        history_(HistoryPanel::create(host, recorder_)),
        downloads_(DownloadTracker::create(host)),
        downloads_panel_(DownloadsPanel::create(host, *downloads_, *launcher_)),
        command_bar_(CommandBar::create(host)) {}

  // False when the command belongs to no library namespace.
  bool handle_command(std::string_view cmd, const base::json& command) {
    if (cmd.starts_with("bookmarks.")) bookmarks_->handle_bookmarks_command(command);
    else if (cmd.starts_with("history.")) history_->handle_history_command(command);
    else if (cmd.starts_with("downloads.")) downloads_panel_->handle_downloads_command(command);
    else if (cmd.starts_with("command.")) command_bar_->handle_command_bar(command);
    else return false;
    return true;
  }

  HistoryRecorder& recorder() { return recorder_; }
  Bookmarks& bookmarks() { return *bookmarks_; }
  DownloadTracker& downloads() { return *downloads_; }
  DownloadsPanel& downloads_panel() { return *downloads_panel_; }

 private:
  std::unique_ptr<FileLauncher> launcher_;
  HistoryRecorder recorder_;
  std::shared_ptr<Bookmarks> bookmarks_;
  std::shared_ptr<HistoryPanel> history_;
  std::shared_ptr<DownloadTracker> downloads_;
  std::shared_ptr<DownloadsPanel> downloads_panel_;
  std::shared_ptr<CommandBar> command_bar_;
};

}  // namespace quorvel::library
