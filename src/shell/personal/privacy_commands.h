// The chrome's "privacy." commands: exporting everything the current instance keeps about its user to one
// JSON file, and erasing its browsing data (database, the state derived from it, the continuity hand-offs,
// the connection log and the web engine's website data).
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "base/ui_text.h"
#include "handoff/state.h"
#include "platform/file_dialogs.h"
#include "shell/core/context.h"

namespace quorvel::shell {

inline constexpr std::string_view kExportDialogTitle = base::ui_text("Export Quorvel data");
inline constexpr std::string_view kExportFileName = "quorvel-data.json";
inline constexpr int kExportFormatVersion = 1;
// session.json is read within the session's own bound; deeper nesting than any session has is refused.
inline constexpr std::size_t kMaxExportedSessionDepth = 64;

// What the commands need beyond the context: the file dialogs and the process's continuity (none when this
// process has none).
struct PrivacyDeps {
  platform::FileDialogs* dialogs = nullptr;
  std::function<handoff::Continuity*()> continuity;
};

// "privacy.export" and "privacy.erase"; any other command is logged as ignored.
void handle_privacy_command(BrowserContext& ctx, const base::json& command, const PrivacyDeps& deps);

// The main-thread end of the erase, once the database job reported.
void finish_privacy_erase(BrowserContext& ctx, const base::Status& erased, handoff::Continuity* continuity);

// Registers the "privacy" namespace; file dialogs answer inside the instance that asked.
void install_privacy_commands(BrowserContext& ctx, std::shared_ptr<platform::FileDialogs> dialogs,
                              std::function<handoff::Continuity*()> continuity);

}  // namespace quorvel::shell
