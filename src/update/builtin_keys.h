// The update key list compiled into this build (the file QUORVEL_UPDATE_KEYS names at configure time).
#pragma once

#include <string_view>

namespace quorvel::update {

std::string_view builtin_update_keys();

}  // namespace quorvel::update
