/*
 * Holds one process-wide factor, 1.0 until set, atomic so that threads may read it during a
 * change.
 */
#include "time_scale.h"

#include <atomic>

#include "connectors/bounds.h"

namespace quorvel::connectors {
namespace {
std::atomic<double> g_scale{1.0};
}
double connector_time_scale() { return g_scale.load(); }
namespace testing {
void set_time_scale(double factor) { g_scale.store(factor); }
}  // namespace testing
}  // namespace quorvel::connectors
