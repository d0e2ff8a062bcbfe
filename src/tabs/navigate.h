// The address bar's "navigate": where and how the text opens, the new-tab aliases, and the text turned into
// an address (a search of the user's engine when it names none).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tabs/model.h"

namespace quorvel::tabs {

inline constexpr std::size_t kMaxTypedTextBytes = 2048;

std::optional<OpenDisposition> parse_open_target(const std::optional<std::string>& where);
std::optional<NavTransition> parse_nav_transition(const std::optional<std::string>& transition);

// Opens the typed text at its target ("current" and "typed" when absent). An unknown target or transition
// prints one line; a text over 2048 bytes once trimmed is dropped silently. The active tab's page gets the
// keyboard focus when a page was loaded or a tab opened.
void navigate_command(TabModel& model, std::string_view text, const std::optional<std::string>& where,
                      const std::optional<std::string>& transition);

}  // namespace quorvel::tabs
