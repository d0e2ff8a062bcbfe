// Checks that chosen members of a JSON text appear once. The base reader keeps the last of repeated keys,
// which is right for most members; some files must refuse a repeated member instead, and only those.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::import {

// The keys leading to an object ("*" stands for any member name, "[]" for an array element), e.g.
// {"profile", "info_cache", "*"} for each object inside info_cache.
using JsonPath = std::vector<std::string>;
using KeyWatch = std::function<bool(const JsonPath& object_path, std::string_view key)>;

// Fails with "the member \"KEY\" is repeated" when a key that `watch` names occurs twice in one object;
// fails with the parser's error on malformed JSON. Depth is not limited here (callers bound it first).
base::Status refuse_repeated_keys(std::string_view text, const KeyWatch& watch);

}  // namespace quorvel::import
