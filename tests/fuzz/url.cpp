// Addresses from anywhere: a URL, or with a line feed a base first and then a URL relative to it. What
// parses must parse again to itself.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  quorvel::base::Result<quorvel::url::Url> parsed = quorvel::url::Url::parse(input);
  if (auto line = input.find('\n'); line != std::string_view::npos)
    parsed = quorvel::url::Url::parse(input.substr(line + 1), input.substr(0, line));
  if (!parsed) return 0;
  const std::string text(parsed->href());
  auto again = quorvel::url::Url::parse(text);
  if (!again || std::string(again->href()) != text) {
    std::fprintf(stderr, "a serialized URL does not parse to itself: %s\n", text.c_str());
    std::abort();
  }
  return 0;
}
