// One line of standard input to the MCP server, as any client may send it: classified into messages or one
// error to write, never a crash.
#include <string_view>

#include "mcp/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = quorvel::mcp::parse_mcp_line(line);
  for (const auto& m : parsed.messages) (void)quorvel::mcp::check_jsonrpc_request(m.value, m.id);
  return 0;
}
