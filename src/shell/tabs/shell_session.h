// Saving and restoring each instance's open tabs and groups ("session.json" in its profile folder): the
// 1-second deferred save after strip changes, the save at exit or instance close, and the restore that
// rebuilds the strip once per instance with every tab but the shown one resting.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/core/context.h"
#include "shell/core/tab_access.h"

namespace quorvel::shell {

inline constexpr std::chrono::milliseconds kSessionSaveDelay{1000};

// "session.json" in the current profile folder; nothing without one.
std::optional<std::filesystem::path> session_file_path();

// One save 1 second after the first of a burst of strip changes; nothing without a session path.
void schedule_session_save(BrowserContext& ctx);

// "about:blank", "about:newtab" or "about:home" in any letter case, white space around ignored.
bool is_blank_tab_alias(std::string_view text);

}  // namespace quorvel::shell
