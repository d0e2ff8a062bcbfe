// The tests' scale of the connect command's time bounds, set for the life of one object.
#pragma once

namespace quorvel::connectors::testing {

void set_time_scale(double factor);

class ScaledTime {
 public:
  explicit ScaledTime(double factor) { set_time_scale(factor); }
  ~ScaledTime() { set_time_scale(1.0); }
};

}  // namespace quorvel::connectors::testing
