// The testing executable's connection override, from its environment: QUORVEL_TEST_CA_FILE names a CA to
// trust and QUORVEL_TEST_CONNECT_TO holds libcurl CONNECT_TO entries separated by commas, so a browser under
// test reaches a fixed https host (the continuity relay's) on 127.0.0.1. The product defines none of this.
#include <cstdlib>
#include <string>

#include "app/http_client.h"

namespace quorvel::app {

const TestConnectionOverride* test_connection_override() {
  static const TestConnectionOverride* value = [] () -> const TestConnectionOverride* {
    const char* ca = std::getenv("QUORVEL_TEST_CA_FILE");
    const char* to = std::getenv("QUORVEL_TEST_CONNECT_TO");
    if (ca == nullptr || to == nullptr || *ca == '\0') return nullptr;
    auto* o = new TestConnectionOverride{ca, {}};
    std::string list = to;
    for (std::size_t at = 0; at <= list.size();) {
      std::size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      if (comma > at) o->connect_to.push_back(list.substr(at, comma - at));
      at = comma + 1;
    }
    return o;
  }();
  return value;
}

}  // namespace quorvel::app
