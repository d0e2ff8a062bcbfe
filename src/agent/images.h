// Screenshots within an agent's budgets: the pixel box and byte budget of a PNG answer, checked on the
// encoded header first and resized and re-encoded only when over them. Any thread.
#pragma once

#include <cstdint>

#include "agent/requests.h"
#include "base/json.h"

namespace quorvel::agent {

inline constexpr std::size_t kMaxScreenshotBase64 = 25165824;
inline constexpr uint64_t kMaxScreenshotPixels = 16000000;

// The main thread's screenshot answer (an object with "data") fitted to "max_width", "max_height" and
// "max_bytes" of `args`: {"format", "data", "width", "height", "bytes", "scaled"[, "original_width",
// "original_height"]} or an error text.
CommandResult fit_screenshot(const base::json& answer, const base::json& args);

}  // namespace quorvel::agent
