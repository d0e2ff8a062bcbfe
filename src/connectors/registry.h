// The connector registry: a JSON file naming the outside MCP servers the connect command may reach, each
// a local program spoken to over its standard input and output, or a server reached over streamable HTTP.
// The file is only read; its rules and messages are fixed here.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace quorvel::connectors {

inline constexpr std::size_t kMaxRegistryBytes = 262144;
inline constexpr std::size_t kMaxConnectorNameBytes = 64;
inline constexpr std::size_t kMaxStdioArgs = 128;

struct StdioConnector {
  std::string command;
  std::vector<std::string> args;
  std::vector<std::string> pass_env;
};

struct HttpConnector {
  std::string url;  // exactly as the file gives it
};

using Connector = std::variant<StdioConnector, HttpConnector>;

struct Registry {
  std::map<std::string, Connector> connectors;  // std::less<std::string>: byte order

  static base::Result<Registry> load(const std::string& path);
};

// A connector name: 1 to 64 ASCII letters, digits, '_' or '-'.
bool is_valid_connector_name(std::string_view name);

// "Invalid connector command", "Invalid environment variable name" or the address rule's error.
base::Status validate_connector(const Connector& connector);

// The address rule of an HTTP connector: https with a host, or http on localhost, 127.0.0.1 or [::1]; no
// credentials, query or fragment. Only the verdict is used.
base::Status validate_url(std::string_view text);

inline constexpr std::string_view kUrlRuleMessage =
    "MCP URLs require HTTPS (or loopback HTTP), without embedded credentials, queries or fragments";

}  // namespace quorvel::connectors
