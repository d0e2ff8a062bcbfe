// A model bundle file as anyone who can write the data folder (or QUORVEL_MODEL) may leave it: any bytes
// through the loader, and every head of a bundle it takes evaluated on an input with missing, infinite and
// ordinary values. Whatever arrives, the answer is a bundle or a refusal, and a bundle's outcomes are
// probabilities.
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "analysis/model/features.h"
#include "analysis/model/heads.h"
#include "analysis/model/model_bundle.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bundle = quorvel::analysis::load_model_bundle(text);
  if (!bundle) {
    if (bundle.error().message.empty()) quorvel::fuzz::fault("a refusal without a reason");
    return 0;
  }
  const std::size_t features = quorvel::analysis::feature_names().size();
  std::vector<float> mixed(features);
  for (std::size_t i = 0; i < features; ++i) {
    switch (i % 4) {
      case 0: mixed[i] = std::numeric_limits<float>::quiet_NaN(); break;
      case 1: mixed[i] = std::numeric_limits<float>::infinity(); break;
      case 2: mixed[i] = -1e30f; break;
      default: mixed[i] = static_cast<float>(i); break;
    }
  }
  for (const auto& input : {std::vector<float>(features, 0.0f), mixed}) {
    const auto values = quorvel::analysis::model_input(*bundle, input);
    for (const auto& [name, head] : bundle->heads) {
      const auto outcome = quorvel::analysis::head_outcome(*bundle, values, name);
      if (!outcome.present()) quorvel::fuzz::fault("a head of the bundle reads as absent");
      if (std::isnan(outcome.p) ? outcome.code != 1 : !(outcome.p >= 0 && outcome.p <= 1))
        quorvel::fuzz::fault("a head's outcome is no probability");
      (void)quorvel::analysis::head_raw_score(head, values);
    }
  }
  return 0;
}
