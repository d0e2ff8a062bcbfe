// The continuity library's single JSON entry point: a request object names an operation in "op" and carries
// its arguments; the answer is {"ok":true,"result":...} or {"error":"...","ok":false}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "continuity/handoff.h"

namespace quorvel::continuity {

inline constexpr std::string_view kMissingOperation = "Missing continuity operation";
inline constexpr std::string_view kUnknownOperation = "Unknown continuity operation";
inline constexpr std::string_view kInvalidRole = "Invalid device role";
inline constexpr std::string_view kPrivatePagesStay = "Private and sign-in pages stay on this device.";
inline constexpr std::string_view kMissingDevice = "Missing device";

// Never fails: every failure is an answer of the failure shape. The request's texts are zeroed once the
// call is done, since it may carry secrets.
base::json dispatch(base::json request);

// Member readers: "Missing {name}" when `from` is no object or lacks the member, "Invalid {name}" when the
// member does not read.
base::Result<std::string> text_param(const base::json& from, std::string_view name);
base::Result<uint64_t> u64_param(const base::json& from, std::string_view name);
// A missing member is an empty list.
base::Result<std::vector<std::string>> text_list_param(const base::json& from, std::string_view name);
base::Result<Handoff> payload_param(const base::json& from);

}  // namespace quorvel::continuity
