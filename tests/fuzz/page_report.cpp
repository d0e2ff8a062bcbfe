// A web page's bytes: the body of a message posted on a page view's "ipc" channel, decoded into a typed
// report (a page snapshot among them), and the repair of lone surrogate escapes that runs before it. The
// first line is the address of the frame that posted it.
#include <string_view>

#include "verdict/page_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view frame_url = "https://example.org/";
  if (auto line = input.find('\n'); line != std::string_view::npos) {
    frame_url = input.substr(0, line);
    input.remove_prefix(line + 1);
  }
  (void)quorvel::verdict::handle_page_report(frame_url, input);
  if (auto repaired = quorvel::verdict::repair_lone_surrogate_escapes(input))
    (void)quorvel::verdict::handle_page_report(frame_url, *repaired);
  (void)quorvel::verdict::count_chars(input);
  return 0;
}
