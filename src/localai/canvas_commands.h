// The "canvas." chrome commands: generation and model listing on workers, the canvas pane's opening, and
// the appearance a canvas proposes (try, undo, give back a field, save as default, reset). All canvas work
// needs the chat plugin; the commands that only touch the appearance do not.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "localai/canvas_host.h"

namespace quorvel::localai {

struct CanvasGenerationJob {
  CanvasPoster post;
  std::string model;
  std::string prompt;  // as received
  std::optional<base::ordered_json> current;
  base::ordered_json req;
  CanvasFlag cancel;
};

struct CanvasListingJob {
  CanvasPoster post;
  base::ordered_json req;
  CanvasFlag cancel;
};

// How the commands start their workers, so tests can run them their own way.
struct CanvasWorkers {
  std::function<void(CanvasGenerationJob)> generate;
  std::function<void(CanvasListingJob)> list;
  // Starts `body` on a new thread named `name`; the system's error text when it cannot.
  std::function<base::Status(const char* name, std::function<void()> body)> start;
};
CanvasWorkers default_canvas_workers();

// A whole number 0 to 2^53 - 1 written without a point or exponent, or a text of 1 to 128 bytes without
// control characters; else "Invalid canvas request ID".
base::Status check_canvas_request_id(const base::ordered_json& req);

// The error answer. Texts the user is meant to read pass; any other is written to standard error as
// "canvas: {command}: {text}" and replaced by the command's own text.
base::ordered_json build_canvas_error_reply(std::string_view reply_type, std::string_view command,
                                            const base::ordered_json& req, std::string_view error);

// The entry point: answers every command itself and never fails.
void handle_canvas_message(CanvasHost& host, const base::ordered_json& command,
                           const CanvasWorkers& workers = default_canvas_workers());

// The same for a command the dispatcher read as a free-form object (its keys sorted; a canvas document
// keeps its meaning, the order of its keys aside).
void handle_canvas_message(CanvasHost& host, const base::json& command,
                           const CanvasWorkers& workers = default_canvas_workers());

// Appearance state, the saved layout being the canvas_layout setting.
base::ordered_json build_canvas_appearance_message(CanvasState& state, const std::optional<base::ordered_json>& saved);
base::ordered_json undo_canvas_appearance(CanvasState& state, const std::optional<base::ordered_json>& saved);
// Also called by the shell with "theme" when the user changes the browser theme (posted without "req").
base::Result<base::ordered_json> release_canvas_appearance_field(CanvasState& state, std::string_view field,
                                                                 const std::optional<base::ordered_json>& saved);

// Forgets the pending generation when its flag is `flag` (the same shared flag).
void clear_pending_canvas_generation(CanvasState& state, const CanvasFlag& flag);

// For the shell, when a change leaves the chat plugin not ready: cancels the generation and the listing.
void cancel_canvas_work(CanvasState& state);

}  // namespace quorvel::localai
