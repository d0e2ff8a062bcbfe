// Which engine menu items a view keeps, by its menu policy.
#include <gtest/gtest.h>

#include "webview/context_menu.h"

namespace quorvel::webview {
namespace {

TEST(ContextMenuFate, EditingOnlyKeepsEditingAndFullTurnsTheNewWindowLinkItemIntoANewTabOne) {
  using F = MenuItemFate;
  struct Case {
    WebKitContextMenuAction action;
    F editing_only;
    F full_with_new_tab;
    F full_without;
  };
  const Case cases[] = {
      {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, F::Drop, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, F::Drop, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, F::Drop, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_STOP, F::Drop, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, F::Drop, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, F::Drop, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, F::Drop, F::OpenInNewTab, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, F::Drop, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, F::Drop, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_CUSTOM, F::Drop, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY, F::Keep, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_CUT, F::Keep, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_PASTE, F::Keep, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, F::Keep, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_DELETE, F::Keep, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, F::Keep, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, F::Keep, F::Keep, F::Keep},
      {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, F::Keep, F::Keep, F::Keep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    EXPECT_EQ(context_menu_item_fate(c.action, ContextMenu::EditingOnly, true), c.editing_only);
    EXPECT_EQ(context_menu_item_fate(c.action, ContextMenu::Full, true), c.full_with_new_tab);
    EXPECT_EQ(context_menu_item_fate(c.action, ContextMenu::Full, false), c.full_without);
  }
}

}  // namespace
}  // namespace quorvel::webview
