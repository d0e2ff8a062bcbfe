// The model's view of a page: 327 named 32-bit features computed from a finished ProvenanceReport. The
// names are the contract with a model bundle and with the "features" training rows: never rename, reorder
// or drop one without retraining.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvel::analysis {

struct ProvenanceReport;

inline constexpr std::size_t kFeatureCount = 327;

// The ordered feature names; every call gives the same list.
std::vector<std::string> feature_names();

// The feature values of `report`, in the order of feature_names(); 0 for what the report gives no value.
std::vector<float> feature_vector(const ProvenanceReport& report);

}  // namespace quorvel::analysis
