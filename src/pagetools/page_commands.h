// The "page." commands: ruler, mute, reader, full screen, print, developer tools, copying the page's link
// (plain or Markdown), link hints, clean-up and its undo. Each acts on the active tab through the host;
// results that come back after the user moved on (another tab, another address) are dropped silently.
#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "pagetools/page_host.h"
#include "pagetools/page_results.h"

namespace quorvel::pagetools {

enum class PageCommand { Ruler, Mute, Reader, Fullscreen, Print, Devtools, CopyUrl, CopyMarkdown, FollowLinks,
                         Clean, Restore };

// The command named by "cmd" of an object; none for anything else.
std::optional<PageCommand> decode_page_command(const base::json& command);

// Handles one "page." command. False when it does not decode: the dispatcher then logs it as ignored.
bool handle_page_command(PageHost& host, const base::json& command);

// The two tools that are also called directly; both act on the active tab.
void copy_page_link(PageHost& host, CopyMode mode);
void run_page_cleanup(PageHost& host, bool restore);

}  // namespace quorvel::pagetools
