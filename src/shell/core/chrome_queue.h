// Messages to the chrome: queued as compact JSON text while an event is handled, delivered after it by one
// script per chrome web view. Messages posted on behalf of an instance that is not on screen are filtered.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "shell/core/context.h"

namespace quorvel::shell {

// Queues a message for the main chrome (and a copy for the detached sidebar's while it is open). While a
// hidden instance is current only continuity messages pass; "agent" becomes the instance list.
void post_to_chrome(BrowserContext& ctx, const base::json& message);
void post_to_chrome(BrowserContext& ctx, const base::ordered_json& message);
// The same for a message already written as compact JSON text, whose "type" is `type`.
void post_text_to_chrome(BrowserContext& ctx, std::string_view type, std::string text);
// Queues a message for one chrome only: the sidebar's (dropped while it is closed) or the main one.
void post_to_chrome_or_sidebar(BrowserContext& ctx, bool to_sidebar, const base::json& message);
// Queues a toast {"type":"toast","text":...,"level":...}.
void post_toast(BrowserContext& ctx, std::string_view text, std::string_view level);

// The one script that hands every message to window.quorvel.receive in order; a throwing handler is
// logged in the chrome's console and the rest still arrive.
std::string flush_chrome_messages(std::vector<std::string> messages);

// Empties both lists under one borrow and evaluates their scripts (the sidebar's only while it is open).
void deliver_chrome_queues(BrowserContext& ctx);

// The summary of all instances that replaces a hidden instance's "agent" message; the instances
// subsystem supplies it, until then a list of the instance ids.
base::json instances_summary_json(const BrowserContext& ctx);

}  // namespace quorvel::shell
