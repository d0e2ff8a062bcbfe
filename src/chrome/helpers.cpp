#include "chrome/helpers.h"

namespace quorvel::chrome {

using base::json;

json with_request_id(bool has_request, uint32_t request, json value) {
  if (!value.is_object()) return value;
  value["req"] = has_request ? json(request) : json(nullptr);
  return value;
}

json post_toast(std::string_view text, std::string_view level) {
  return json{{"type", "toast"}, {"text", std::string(text)}, {"level", std::string(level)}};
}

}  // namespace quorvel::chrome
