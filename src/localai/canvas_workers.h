// The canvas workers: the generation worker asks the local model server for one checked canvas document,
// the listing worker tells which installed models can write one. Both hand their one answer back to the
// instance that started them, where it is delivered only while it is still wanted.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "localai/canvas_commands.h"

namespace quorvel::localai {

inline constexpr std::chrono::seconds kCanvasBudget{90};
inline constexpr std::size_t kMaxCanvasShowBytes = 262144;
inline constexpr std::size_t kMaxCanvasRequestBytes = 262144;
inline constexpr std::size_t kMaxCanvasModels = 128;
extern const std::string_view kCanvasSystemPrompt;

// The body of POST {base}/api/chat.
base::ordered_json build_canvas_chat_request(const std::string& model, const std::string& prompt,
                                             const std::optional<base::ordered_json>& current);

// The answers, before delivery: {"type": "canvas.result", "req", "document"} or the error answer.
base::ordered_json canvas_generation_answer(const CanvasGenerationJob& job);
base::ordered_json canvas_listing_answer(const CanvasListingJob& job);

// The thread bodies: the answer goes to finish_canvas_generation / finish_canvas_model_listing.
void run_canvas_generation(CanvasGenerationJob job);
void run_canvas_model_listing(CanvasListingJob job);

// On the main thread, in the instance that started the job: the pending generation (listing) ends when it
// is this job's; the answer reaches the chrome only when not cancelled and the chat plugin is still ready.
void finish_canvas_generation(CanvasHost& host, base::ordered_json answer, const CanvasFlag& cancel);
void finish_canvas_model_listing(CanvasHost& host, base::ordered_json answer, const CanvasFlag& cancel);

}  // namespace quorvel::localai
