// Helpers shared by the continuity tests: hex, fixture files, a ready-made account with two devices.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quorvel::continuity::test {

inline std::vector<uint8_t> hex(std::string_view h) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string to_hex(std::span<const uint8_t> b) {
  static constexpr char k[] = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

inline base::json fixture_json(std::string_view name) {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/continuity/" + std::string(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = base::parse_json(ss.str());
  EXPECT_TRUE(parsed.has_value()) << name;
  return parsed ? *parsed : base::json();
}

}  // namespace quorvel::continuity::test
