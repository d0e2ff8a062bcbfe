// The context menu of a view: the engine builds it, the host trims it by the view's policy before it shows
// (a menu left empty does not show at all) and turns the link's new-window item into a new-tab one.
#include "webview/context_menu.h"

#include <memory>
#include <string>

#include "webview/internal.h"

namespace quorvel::webview {

MenuItemFate context_menu_item_fate(WebKitContextMenuAction action, ContextMenu menu, bool has_new_tab_handler) {
  if (menu == ContextMenu::EditingOnly) {
    switch (action) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        return MenuItemFate::Keep;
      default:
        return MenuItemFate::Drop;
    }
  }
  if (action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW && has_new_tab_handler)
    return MenuItemFate::OpenInNewTab;
  return MenuItemFate::Keep;
}

namespace {

bool is_web_address(const char* link) {
  if (!link) return false;
  std::string_view s(link);
  auto starts = [&](std::string_view p) {
    return s.size() > p.size() && g_ascii_strncasecmp(s.data(), p.data(), p.size()) == 0;
  };
  return starts("http://") || starts("https://");
}

struct NewTabTarget {
  std::weak_ptr<ViewState> state;
  std::string uri;
  bool is_private = false;
};

void on_open_in_new_tab(GSimpleAction*, GVariant*, gpointer data) {
  auto* target = static_cast<NewTabTarget*>(data);
  auto state = target->state.lock();
  if (!state || !state->alive) return;
  const UriHandler& open = target->is_private ? state->options.open_link_in_private_tab_handler
                                              : state->options.open_link_in_new_tab_handler;
  if (open) open(target->uri);
}

WebKitContextMenuItem* new_tab_item(ViewState& state, const std::string& uri, bool is_private = false) {
  GSimpleAction* action = g_simple_action_new(is_private ? "open-link-in-private-tab" : "open-link-in-new-tab", nullptr);
  g_signal_connect_data(action, "activate", G_CALLBACK(on_open_in_new_tab),
                        new NewTabTarget{state.weak_from_this(), uri, is_private},
                        +[](gpointer data, GClosure*) { delete static_cast<NewTabTarget*>(data); }, GConnectFlags(0));
  std::string_view english = is_private ? kOpenLinkInPrivateTabLabel : kOpenLinkInNewTabLabel;
  std::string label = state.options.translator ? state.options.translator(english) : std::string(english);
  WebKitContextMenuItem* item = webkit_context_menu_item_new_from_gaction(G_ACTION(action), label.c_str(), nullptr);
  g_object_unref(action);
  return item;
}

// A separator is kept only between kept items.
void drop_stray_separators(WebKitContextMenu* menu) {
  bool last_was_separator = true;  // at the top, one would lead the menu
  for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && last_was_separator) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    last_was_separator = separator;
    ++i;
  }
  guint n = webkit_context_menu_get_n_items(menu);
  if (n > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (!state->alive) return TRUE;
  const ContextMenu policy = state->options.context_menu;
  const bool new_tab = static_cast<bool>(state->options.open_link_in_new_tab_handler);
  const char* link = hit ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
  for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (webkit_context_menu_item_is_separator(item)) {
      ++i;
      continue;
    }
    switch (context_menu_item_fate(webkit_context_menu_item_get_stock_action(item), policy, new_tab)) {
      case MenuItemFate::Keep:
        ++i;
        break;
      case MenuItemFate::Drop:
        webkit_context_menu_remove(menu, item);
        break;
      case MenuItemFate::OpenInNewTab:
        // Tabs open web addresses only; for any other link the item goes.
        if (is_web_address(link)) {
          webkit_context_menu_insert(menu, new_tab_item(*state, link), static_cast<gint>(i));
          ++i;
          if (state->options.open_link_in_private_tab_handler) {
            webkit_context_menu_insert(menu, new_tab_item(*state, link, true), static_cast<gint>(i));
            ++i;
          }
        }
        webkit_context_menu_remove(menu, webkit_context_menu_get_item_at_position(menu, i));
        break;
    }
  }
  // A page's menu offers Select All wherever the engine left it out (the page itself, not a field).
  if (policy == ContextMenu::Full) {
    bool has_select_all = false;
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu); ++i)
      has_select_all = has_select_all || webkit_context_menu_item_get_stock_action(webkit_context_menu_get_item_at_position(
                                             menu, i)) == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
    if (!has_select_all) {
      webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
      webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL));
    }
  }
  drop_stray_separators(menu);
  // An empty menu is not shown at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void connect_context_menu(ViewState& state) {
  g_signal_connect(state.view, "context-menu", G_CALLBACK(on_context_menu), &state);
}

}  // namespace quorvel::webview
