/*
 * Builds the answer to a client's opening request from its parameters and embedded constants.
 * initialize_result first passes the client's name, when there is one, to detect_client_kind, then
 * assembles the record with the icon as a data URL. Parameters of an unexpected type lead to
 * defaults or to no name, not to an error.
 */
#include "mcp/initialize.h"

#include <array>

namespace quorvel::mcp::embedded {
extern const std::string_view kInstructions;
extern const std::string_view kIconPng;
}  // namespace quorvel::mcp::embedded

namespace quorvel::mcp {
namespace {

using base::json;

constexpr std::array<std::string_view, 3> kSupportedVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};

// Each 3 bytes become 4 characters, and a rest of 1 or 2 bytes is padded: "Man" gives "TWFu", "Ma"
// gives "TWE=" and "M" gives "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The uint8_t casts keep bytes from 0x80 up from being sign-extended into the neighbouring
    // bits where char is signed.
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// A version is accepted on exact equality; anything else gets the default, leaving it to the
// client whether to go on.
std::string negotiated_version(const json& params) {
  if (params.is_object()) {
    if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string()) {
      for (std::string_view supported : kSupportedVersions)
        if (v->get_ref<const std::string&>() == supported) return std::string(supported);
    }
  }
  return std::string(kDefaultProtocolVersion);
}

// The client's title when it is a text, else its name when the title is absent.
std::optional<std::string> client_name(const json& params) {
  if (!params.is_object()) return std::nullopt;
  auto info = params.find("clientInfo");
  if (info == params.end() || !info->is_object()) return std::nullopt;
  auto title = info->find("title");
  // A title that is present but not a text, such as null, ends the search without trying the name.
  if (title != info->end()) {
    if (title->is_string()) return title->get<std::string>();
    return std::nullopt;
  }
  auto name = info->find("name");
  if (name != info->end() && name->is_string()) return name->get<std::string>();
  return std::nullopt;
}

}  // namespace

std::string_view usage_instructions() { return embedded::kInstructions; }

json initialize_result(McpSession& session, const json& params) {
  if (auto name = client_name(params)) detect_client_kind(session, *name);
  json icon = {{"mimeType", "image/png"},
               {"sizes", json::array({"256x256"})},
               {"src", "data:image/png;base64," + base64(embedded::kIconPng)}};
  return {{"capabilities", {{"tools", {{"listChanged", false}}}}},
          {"instructions", usage_instructions()},
          {"protocolVersion", negotiated_version(params)},
          {"serverInfo",
           {{"icons", json::array({icon})}, {"name", "quorvel"}, {"title", "Quorvel"}, {"version", QUORVEL_VERSION}}}};
}

}  // namespace quorvel::mcp
