// The marker of a text the user sees: written once, in its key form, where it is defined ("Exported to {0}",
// filled by `fill_placeholders`), so scripts/extract-locale-keys finds it for the English message table.
// The chrome translates such a text when it arrives; the core shows it as it stands.
#pragma once

#include <string_view>

namespace quorvel::base {

constexpr std::string_view ui_text(std::string_view text) { return text; }

}  // namespace quorvel::base
