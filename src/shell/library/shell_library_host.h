// shell/library: the wiring of the library's and the knowledge map's hosts and their commands. It builds on
// the core (shell/core) and src/library.
//
// The shell's side of the library: its LibraryHost over the browser context, the routing of the
// "bookmarks.", "history.", "downloads." and "command." chrome commands, and the download handlers of a
// page web view, which carry each download through the current instance's download tracker.
#pragma once

#include <cstdint>

#include "chrome/download_names.h"
#include "library/library_host.h"
#include "shell/core/context.h"
#include "shell/core/library_access.h"
#include "webview/web_view.h"

namespace quorvel::shell {

class ShellLibraryHost final : public library::LibraryHost {
 public:
  explicit ShellLibraryHost(BrowserContext& ctx) : ctx_(ctx) {}

  void post_to_chrome(const base::json& message) override;
  void post_text_to_chrome(std::string_view type, std::string text) override;
  const store::ProfileStore* store() override;
  bool setting_enabled(std::string_view key) override;
  std::optional<library::TabFacts> tab(library::TabId tab) override;
  bool has_active_tab() override;
  std::optional<std::string> active_tab_url() override;
  std::optional<std::string> active_tab_title() override;
  void focus_active_tab() override;
  void choose_export_file(std::move_only_function<void(std::optional<std::filesystem::path>)> done) override;
  void clear_all_browsing_data(std::move_only_function<void(base::Status)> done) override;
  void clear_website_data() override;
  void forget_recent_titles() override;
  void forget_site_rules_and_corrections() override;
  std::vector<library::TabCandidate> tab_candidates() override;
  int64_t now_ms() override;
  int64_t monotonic_ms() override;

 private:
  BrowserContext& ctx_;
};

// Registers the library's chrome-command namespaces with the dispatcher.
void install_library_commands(BrowserContext& ctx);

struct DownloadHandlers {
  webview::DownloadStartHandler start;
  webview::DownloadFinishHandler finish;
};
// The download handlers of a page web view of `tab`: the name is chosen and reserved as every page
// download's is, then start and finish reach the download tracker of the instance that owns the tab, as
// tasks on the loop; a tab that no instance owns by then is ignored.
DownloadHandlers page_download_handlers_for(BrowserContext& ctx, TabId tab, bool is_private);

}  // namespace quorvel::shell
