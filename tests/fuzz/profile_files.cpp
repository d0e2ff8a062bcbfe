// A damaged or hostile profile file, read as the browser or the MCP server reads it. The first byte picks
// the file: 's' an instance's session.json, 'c' continuity.json, 'v' the continuity vault's keyring text,
// 'r' a connection record (control.json) another process left. What reads must write and read back.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "handoff/metadata.h"
#include "handoff/vault.h"
#include "mcp/targets.h"
#include "tabs/session.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

using quorvel::fuzz::fault;

const fs::path& folder() { return quorvel::fuzz::scratch_folder("profile"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 's':
      if (auto session = tabs::parse_session_text(input)) {
        const std::string written = tabs::session_text(*session);
        auto again = tabs::parse_session_text(written);
        if (!again || tabs::session_text(*again) != written) fault("a session that reads does not read back the same");
      }
      break;
    case 'c':
      if (auto metadata = handoff::read_continuity_metadata(input)) {
        if (!handoff::read_continuity_metadata(handoff::write_continuity_metadata(*metadata, metadata->sealed_inbox)))
          fault("a continuity file that reads does not read back once written");
      }
      break;
    case 'v':
      if (auto vault = handoff::Vault::deserialize(input)) {
        if (!handoff::Vault::deserialize(vault->serialize())) fault("a vault that reads does not read back once written");
      }
      break;
    case 'r': {
      const fs::path record = folder() / "control.json";
      std::ofstream(record, std::ios::binary | std::ios::trunc).write(input.data(), static_cast<std::streamsize>(input.size()));
      (void)mcp::read_connection_record(record, std::chrono::seconds(1));
      break;
    }
    default:
      break;
  }
  return 0;
}
