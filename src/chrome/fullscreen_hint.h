// The words of the notice the window shows on entering full screen: the keys that leave it, in the
// interface language.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::chrome {

// "Press F11 or Esc to leave full screen.", translated, with the full-screen key as the shortcut table has it.
// For a page's own full screen, `site` (its host) is named first: "site.example is now full screen."
std::string fullscreen_hint_text(std::string_view site = {});

}  // namespace quorvel::chrome
