// Small helpers shared by the chrome command handlers: the "req" member of replies and the toast notice.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::chrome {

// `value` with its member "req" set to `request` (null when the command carried none); a value that is
// not an object comes back unchanged.
base::json with_request_id(bool has_request, uint32_t request, base::json value);

// {"type":"toast","text":text,"level":level}: the caller queues it for the chrome at once.
base::json post_toast(std::string_view text, std::string_view level);
inline constexpr std::string_view kToastInfo = "info";
inline constexpr std::string_view kToastError = "error";

}  // namespace quorvel::chrome
