// Another browser's bookmark files, read from disk as an import reads them. The first byte picks the file:
// 's' Safari's Bookmarks.plist (XML or binary), 'f' a Firefox bookmark backup (mozLz4), 'j' a Chromium-family
// Bookmarks file. The rest is written to a folder of this process's own and read back.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "import/firefox_reader.h"
#include "import/safari_reader.h"
#include "import/safe_read.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

const fs::path& folder() { return quorvel::fuzz::scratch_folder("import"); }

fs::path write(const char* name, const uint8_t* data, size_t size) {
  fs::path file = folder() / name;
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0]) {
    case 's':
      write("Bookmarks.plist", data + 1, size - 1);
      (void)import::read_safari_bookmarks(folder());
      break;
    case 'f':
      (void)import::read_bookmark_backup(write("bookmarks.jsonlz4", data + 1, size - 1));
      break;
    case 'j':
      (void)import::read_bookmarks_file(write("Bookmarks", data + 1, size - 1));
      break;
    default:
      break;
  }
  return 0;
}
