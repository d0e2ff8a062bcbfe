// The connect command as the product runs it, with its time bounds scaled by QUORVEL_TEST_TIME_SCALE so
// the tests of the 30 and 60 second bounds, the sign-in's waits and the closing grace end quickly.
#include <cstdlib>
#include <string>

#include "connectors/bounds.h"
#include "main/app_main.h"
#include "main/commands.h"

namespace quorvel::connectors {
double connector_time_scale() {
  const char* v = std::getenv("QUORVEL_TEST_TIME_SCALE");
  return v != nullptr ? std::strtod(v, nullptr) : 1.0;
}
}  // namespace quorvel::connectors

int main(int argc, char** argv) { return quorvel::main::app_main(argc, argv, quorvel::main::connect_commands()); }
