// shell/import: the wiring of the import's host and "import." commands. It builds on the core (shell/core)
// and src/import.
//
// The import's way into the running browser: an ImportHost per browser instance over the shell's chrome
// queue, main loop, the instance's profile database and GTK's file dialogs, and the "import." commands.
#pragma once

#include <memory>

#include "import/import_controller.h"
#include "shell/core/context.h"
#include "webview/host.h"

namespace quorvel::shell {

class ShellImportHost final : public import::ImportHost {
 public:
  // `window` parents the dialogs; none (tests, headless) cancels them at once.
  ShellImportHost(BrowserContext& ctx, uint64_t instance, std::optional<webview::Window> window);

  void post_to_chrome(const base::ordered_json& message) override;
  void post_task(import::MainThreadTask task) override;
  base::Status start_thread(std::string name, std::move_only_function<void()> body) override;
  int64_t now_ms() override;
  import::SearchRoots search_roots() override;
  bool database_available() override;
  bool submit_bookmark_step(std::string batch_id, std::string folder_title,
                            std::vector<store::ImportedBookmark> nodes, import::StepReply reply) override;
  bool submit_history_step(std::string batch_id, std::vector<store::ImportedVisit> visits,
                           import::StepReply reply) override;
  bool submit_rollback(std::string batch_id, import::MainThreadTask done) override;
  // Asks the library for the tree as the chrome would ("bookmarks.tree"), when the library is wired.
  void refresh_bookmark_tree() override;
  void choose_bookmark_file(import::PathReply done) override;
  void choose_safari_folder(std::optional<std::filesystem::path> start, import::PathReply done) override;

 private:
  // The instance's state: in place while it is current, else parked.
  InstanceState* instance_state();
  import::PathReply answered_here(import::PathReply done);
  BrowserContext& ctx_;
  uint64_t instance_;
  std::optional<webview::Window> window_;
};

// Routes "import." to a controller of the current instance, made on first use.
void install_import_commands(BrowserContext& ctx, std::optional<webview::Window> window);

}  // namespace quorvel::shell
