#include "update/builtin_keys.h"

namespace quorvel::update {
namespace embedded {
extern const std::string_view kUpdateKeys;
}

std::string_view builtin_update_keys() { return embedded::kUpdateKeys; }

}  // namespace quorvel::update
