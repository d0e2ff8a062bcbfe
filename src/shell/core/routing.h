// Routing of browser events: each is handled in the instance it belongs to (a scoped event's instance,
// the instance owning the tab it names, or the current one), which is current only for the handling.
#pragma once

#include "shell/core/context.h"

namespace quorvel::shell {

inline constexpr std::size_t kMaxPageMessageBytes = 4'000'000;

// Consumes the event; an event whose instance or tab is gone is dropped without a message.
void route_user_event(BrowserContext& ctx, BrowserEvent event);
// Handles one event with its instance already current; never receives a Scoped event.
void handle_user_event(BrowserContext& ctx, BrowserEvent event);

}  // namespace quorvel::shell
