// Another browser's files, read for import. The first byte picks the reader: 'b' a bookmarks HTML export,
// 'i' an INI file (profiles.ini), 'k' the repeated-key check of a JSON text, 'd' the depth check, 'c' a
// Chromium-family bookmark tree, 'z' a mozLz4 file.
#include <string_view>

#include "base/json.h"
#include "import/bookmark_html.h"
#include "import/chromium_reader.h"
#include "import/firefox_reader.h"
#include "import/ini.h"
#include "import/json_keys.h"
#include "import/safe_read.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'b':
      (void)import::parse_bookmark_html(input);
      break;
    case 'i':
      (void)import::parse_ini(input);
      break;
    case 'k':
      (void)import::refuse_repeated_keys(input, [](const import::JsonPath&, std::string_view) { return true; });
      break;
    case 'd':
      (void)import::check_json_depth(input, 64);
      break;
    case 'c':
      if (import::check_json_depth(input, 200)) {
        if (auto tree = base::parse_json(input)) (void)import::read_chromium_children(*tree, 0);
      }
      break;
    case 'z':
      (void)import::decompress_mozlz4(input);
      break;
    default:
      break;
  }
  return 0;
}
