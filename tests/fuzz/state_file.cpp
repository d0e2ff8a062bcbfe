// A damaged state.json (the settings among it): read as at start-up; what reads must write and read back.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = quorvel::app::parse_state_text(text);
  if (!state) return 0;
  if (!quorvel::app::parse_state_text(quorvel::app::serialize_app_state(*state))) {
    std::fprintf(stderr, "a state that reads does not read back once written\n");
    std::abort();
  }
  return 0;
}
