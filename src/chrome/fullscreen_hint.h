// The words of the notice the window shows on entering full screen: the keys that leave it, in the
// interface language.
#pragma once

#include <string>

namespace quorvel::chrome {

// "Press F11 or Esc to leave full screen.", translated, with the full-screen key as the shortcut table has it.
std::string fullscreen_hint_text();

}  // namespace quorvel::chrome
