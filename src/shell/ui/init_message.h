// The "init" message that answers the chrome's "ready": the state the chrome draws itself from.
#pragma once

#include "shell/core/context.h"

namespace quorvel::shell {

// The platform name the chrome adapts its labels and key names to.
inline constexpr std::string_view kChromePlatform = "linux";

// Queues "init" for the main chrome (or the sidebar's), and the start-up notice once, as an error toast.
void post_init_message(BrowserContext& ctx, bool to_sidebar);

}  // namespace quorvel::shell
