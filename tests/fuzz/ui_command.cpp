// The chrome's bytes: a top-level command as the chrome page sends it, decoded by name and field.
#include <string_view>

#include "base/json.h"
#include "chrome/ui_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto message = quorvel::base::parse_json(input, quorvel::base::JsonLimits{.max_bytes = 1 << 20, .max_depth = 64});
  if (!message) return 0;
  (void)quorvel::chrome::decode_ui_command(std::move(*message));
  return 0;
}
