// The system clipboard, for the shell's KnowledgeHost: plain text on the default display's clipboard.
#pragma once

#include <string>

namespace quorvel::library {

// False when there is no display.
bool copy_text_to_clipboard(const std::string& text);

}  // namespace quorvel::library
