/*
 * Finds an event's tab by a compile-time test for a `tab` field; a Scoped wrapper gives none,
 * whatever its inner event names.
 */
#include "shell/core/events.h"

namespace quorvel::shell {

std::optional<TabId> BrowserEvent::tab() const {
  return std::visit(
      [](const auto& e) -> std::optional<TabId> {
        if constexpr (requires { e.tab; }) return e.tab;
        return std::nullopt;
      },
      value);
}

}  // namespace quorvel::shell
