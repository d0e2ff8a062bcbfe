// The canvas document: a small inert document a local model writes (text, metrics, inputs, tables,
// charts, sliders and groups of them) with an optional appearance proposal. The checks here are stricter
// than the schema the model server is given, and every document passes them before it is used.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::localai {

inline constexpr std::size_t kMaxCanvasDocumentBytes = 32768;
inline constexpr std::size_t kMaxCanvasBlocks = 32;
inline constexpr std::size_t kMaxCanvasReplyBytes = 131072;
inline constexpr double kMaxCanvasNumber = 1e12;

// The schema sent as the "format" of every canvas chat request, as stored.
std::string_view canvas_schema_text();
const base::ordered_json& canvas_schema();

// The length of the compact encoding of `value`, or nothing as soon as it would pass `budget` bytes (the
// encoding stops at the first write that overruns).
std::optional<std::size_t> compact_size_within(const base::ordered_json& value, std::size_t budget);

base::Status check_canvas_fields(const base::ordered_json& value, std::initializer_list<std::string_view> allowed,
                                 std::initializer_list<std::string_view> required);
base::Status check_canvas_text(const base::ordered_json& value, std::size_t limit);
base::Status check_canvas_list(const base::ordered_json& value, std::size_t limit);
base::Status check_canvas_number(const base::ordered_json& value);

// One block at nesting depth `depth`; `count` is the block counter of the whole document.
base::Status check_canvas_block(const base::ordered_json& value, int depth, std::size_t& count);
base::Status check_canvas_document(const base::ordered_json& value);

// The model server's chat reply: the accepted document, unchanged, or the error. A document that does not
// parse or pass the checks is logged on standard error and answered with the one rejection text.
base::Result<base::ordered_json> parse_canvas_reply(std::string_view reply);

inline constexpr std::string_view kCanvasRejected =
    "The model returned an unsupported or oversized UI document. Try a simpler request.";

}  // namespace quorvel::localai
