// An assistant application's configuration file as the browser finds it before adding its MCP server. The
// first byte picks the form: 'j' a JSON file, 'c' a JSON file of an editor whose entry may be updated, 't'
// a TOML file. A merged text must merge again to itself: a second set-up changes nothing.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "assistants/mcp_entry.h"
#include "assistants/toml_merge.h"
#include "fuzz/fuzz_support.h"

using namespace quorvel;

using quorvel::fuzz::fault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const base::json entry = *assistants::mcp_server_entry("/opt/quorvel/quorvel");
  switch (data[0]) {
    case 'j':
    case 'c': {
      const bool cursor = data[0] == 'c';
      if (auto merged = assistants::merge_mcp_json_config(input, entry, cursor)) {
        auto again = assistants::merge_mcp_json_config(*merged, entry, cursor);
        if (!again || *again != *merged) fault("a merged JSON configuration does not merge again to itself");
      }
      break;
    }
    case 't':
      if (auto merged = assistants::merge_mcp_toml_config(input, "/opt/quorvel/quorvel")) {
        auto again = assistants::merge_mcp_toml_config(*merged, "/opt/quorvel/quorvel");
        if (!again || *again != *merged) fault("a merged TOML configuration does not merge again to itself");
      }
      break;
    default:
      break;
  }
  return 0;
}
