// shell/personal: the wiring of the "personal." and "sync." commands, page changes' scripts, plugins, the
// privacy commands and export. It builds on the core (shell/core) and src/personal.
//
// The "personal." and "sync." commands wired to the browser: the current instance's settings, tabs and personal.json,
// and the system's file dialogs, whose answers are handled inside the instance that asked.
#pragma once

#include <memory>

#include "platform/file_dialogs.h"
#include "shell/core/context.h"

namespace quorvel::shell {

// `dialogs` shows the file dialogs (the GTK choosers in the browser, a fake in tests).
void install_personal_commands(BrowserContext& ctx, std::shared_ptr<platform::FileDialogs> dialogs);

}  // namespace quorvel::shell
