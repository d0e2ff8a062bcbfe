// The chrome's commands: a JSON object whose "cmd" is a namespace, a dot and an action ("tab.close"), or a
// bare name ("navigate"). The dispatcher parses one command text and hands it to the owner of its
// namespace; every failure is one line on standard error and never stops the loop.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "chrome/ui_command.h"
#include "shell/core/context.h"

namespace quorvel::shell {

// Every namespace the chrome's commands use. The ones whose subsystem is not part of this build are
// answered as not available.
inline constexpr std::array<std::string_view, 35> kCommandNamespaces = {
    "tab",      "group",      "net",        "find",         "zoom",     "page",      "perf",
    "sync",     "board",      "local",      "agent",        "import",   "openai",    "claude",
    "canvas",   "update",     "history",    "profile",      "plugins",  "account",   "command",
    "privacy",  "session",    "personal",   "terminal",     "learning", "instance",  "bookmarks",
    "knowledge", "highlight", "downloads",  "responsive",   "continuity", "integrations",
    "address"};
// Handles one command text from the chrome.
void dispatch_ui_message(BrowserContext& ctx, std::string_view body);

// "ignored UI command {cmd}: not available", {cmd} made log-safe (empty when the value has no text "cmd").
void log_ignored_ui_command(const base::json& command);

// Puts `handle` in front of the chrome's bare commands: a command it does not take (false), or one that does
// not decode, goes on to the handlers installed before it; one that nobody takes is logged as ignored.
void chain_ui_command(BrowserContext& ctx, std::function<bool(BrowserContext&, const chrome::UiCommand&)> handle);

}  // namespace quorvel::shell
