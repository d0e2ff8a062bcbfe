// Keys of the press tool that the browser itself would act on are told apart from the page's keys.
#include <gtest/gtest.h>

#include "agent/browser_shortcuts.h"

namespace quorvel::agent {
namespace {

// Pins how key strings written as names joined by "+" are sorted: browser_shortcut_label gives the
// browser action's label or nullopt, and opens_context_menu answers for the context menu key. The
// tables hold both sides of each rule, so a change that claims too many keys fails as surely as
// one that claims too few. Modifier order is free, as both orders of Control and Shift with n
// show.
TEST(BrowserShortcutsTest, TheBrowsersKeysAreNamed) {
  struct Case {
    const char* key;
    const char* label;
  } cases[] = {
      {"Control+t", "New tab"},
      {"Control+T", "New tab"},
      {"Control+w", "Close tab"},
      {"Shift+Control+n", "New private tab"},
      {"Control+Shift+n", "New private tab"},
      {"F5", "Reload"},
      {"Control+r", "Reload"},
      {"Control+Tab", "Next tab"},
      {"Control+1", "Go to tab 1"},
      {"Alt+ArrowLeft", "Back"},
      {"Control++", "Zoom in"},
      {"Control+-", "Zoom out"},
      {"F11", "Toggle fullscreen"},
      // A Meta held as well changes nothing for the window.
      {"Control+Meta+t", "New tab"},
      {"Meta+Control+w", "Close tab"},
      {"Control+Meta+Shift+n", "New private tab"},
      {"Meta+F5", "Reload"},
  };
  // The ASSERT ends the test at the first key without a label, since dereferencing the empty
  // optional below would be undefined.
  for (const auto& c : cases) {
    auto label = browser_shortcut_label(c.key);
    ASSERT_TRUE(label.has_value()) << c.key;
    EXPECT_EQ(*label, c.label) << c.key;
  }
}

// Near misses matter here: Meta+t lacks Control, Control+Alt+t has an Alt too many, and "Ctrl" is
// not accepted as a spelling of "Control".
TEST(BrowserShortcutsTest, ThePagesKeysPass) {
  for (const char* key : {"Enter", "Tab", "Shift+Tab", "Escape", "Backspace", "Delete", "ArrowDown", "Space", "a", "T",
                          "+", "Control+a", "Control+c", "Control+v", "Control+z", "Shift+a", "F2", "Alt+ArrowDown",
                          "Meta+t", "Control+Alt+t", "Ctrl+t", ""}) {
    EXPECT_EQ(browser_shortcut_label(key), std::nullopt) << key;
  }
}

// Shift is required and F10 must come last: extra Control or Alt changes nothing, but "F10+Shift"
// is refused.
TEST(BrowserShortcutsTest, TheContextMenuKeyIsKnownHoweverSpelled) {
  for (const char* key : {"Shift+F10", "Control+Shift+F10", "Shift+Alt+F10"}) EXPECT_TRUE(opens_context_menu(key)) << key;
  for (const char* key : {"F10", "Control+F10", "Shift+F1", "Shift+F11", "F10+Shift", "Shift", ""}) {
    EXPECT_FALSE(opens_context_menu(key)) << key;
  }
}

}  // namespace
}  // namespace quorvel::agent
