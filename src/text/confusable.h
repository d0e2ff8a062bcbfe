// Confusable skeletons compared without case: the UTS #39 skeleton of text/unicode.h, lower-cased.
#pragma once

#include <string>
#include <string_view>

#include "text/unicode.h"

namespace quorvel::text {

// The skeleton of `s` lower-cased with the full Unicode mapping (to_lower_full), so that "paypal",
// "pаypal" (Cyrillic a) and "PayPal" share one, and "g00gle" ("gOOgle") meets "google".
inline std::string confusable_skeleton_lower(std::string_view s) { return to_lower_full(confusable_skeleton(s)); }

}  // namespace quorvel::text
