// What the other wirings ask of the library and the knowledge map: page downloads carried to the download
// tracker, the corrections and site rules read at an instance's start, and the knowledge map told of tab,
// instance and browsing-data changes. The library's wiring (shell/library) answers these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "chrome/download_names.h"
#include "shell/core/context.h"
#include "webview/web_view.h"

namespace quorvel::shell {

// The downloads life cycle of page views, main thread: a start goes to the download tracker of the instance
// that owns the tab (after the tab is taken back from the navigation that became the download), ignored when
// no instance owns it; a finish goes to `instance`'s tracker, matched by its download id.
void record_download_start(BrowserContext& ctx, const chrome::PageDownloadStarted& started);
void record_download_finish(BrowserContext& ctx, uint64_t instance, const std::string& url,
                            const std::optional<std::filesystem::path>& path, bool success, webview::DownloadId id);

// Reads the verdict corrections, then the site rules, into the current instance (nothing without a database).
void load_corrections_and_site_rules(BrowserContext& ctx);

// Hooks of the tab wiring, the instances and the privacy commands for the highlights and the knowledge map,
// each on the instance that is current.
void knowledge_on_tab_closed(BrowserContext& ctx, TabId tab);
void knowledge_on_load_started(BrowserContext& ctx, TabId tab);
void knowledge_on_instance_switched(BrowserContext& ctx);
void knowledge_on_browsing_data_erased(BrowserContext& ctx);

}  // namespace quorvel::shell
