// Keys of the press tool that are the browser's own shortcuts: a new tab, closing one, a private tab, a
// reload. Pressed into the page they would act on the browser around the assistant's tab (a trusted key
// reaches the window), so the press refuses them and names what they do; the tools do those steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::agent {

// The label of the browser shortcut ("New tab") that `key` ("Control+t", "F5", "Shift+Control+n") sets off;
// none for a key that is the page's.
std::optional<std::string> browser_shortcut_label(std::string_view key);

// Whether `key` opens the engine's context menu (Shift+F10, with any other modifiers): the menu would take
// every later key from the page, in every tab, until it is closed.
bool opens_context_menu(std::string_view key);

}  // namespace quorvel::agent
