// What the host makes of the engine's context menu: which items a view keeps, and the new-tab item put in
// place of the engine's new-window one for links, with a private-tab item beside it; a page's menu always
// offers Select All.
#pragma once

#include <webkit/webkit.h>

#include "base/ui_text.h"
#include "webview/types.h"

namespace quorvel::webview {

inline constexpr std::string_view kOpenLinkInNewTabLabel = base::ui_text("Open Link in New Tab");
inline constexpr std::string_view kOpenLinkInPrivateTabLabel = base::ui_text("Open Link in New Private Tab");

enum class MenuItemFate { Keep, Drop, OpenInNewTab };

// The fate of one item of the engine's menu, by its stock action: an editing-only menu keeps the editing
// items (and the submenus that hold spelling and input methods) and drops the rest; a full one keeps
// everything, except that "Open Link in New Window" becomes the new-tab item when the view has a new-tab
// handler.
MenuItemFate context_menu_item_fate(WebKitContextMenuAction action, ContextMenu menu, bool has_new_tab_handler);

}  // namespace quorvel::webview
