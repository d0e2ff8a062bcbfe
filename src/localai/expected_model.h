// What the built-in model file must be: its exact size and SHA-256. The library takes it as a value so
// tests can pass the size and digest of a model they made.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::localai {

struct ModelFileSpec {
  uint64_t size = 0;
  std::string sha256_hex;  // 64 lowercase hexadecimal characters
};

// Qwen3.5-0.8B quantised as Q4_0, at the hub revision the download pins.
inline constexpr uint64_t kEmbeddedModelSize = 563036064;
ModelFileSpec embedded_model_spec();

// Makes embedded_model_spec() give `spec` instead of the compiled-in values, for a browser that tests run
// with a model they made. Only the tests' build of the browser calls it, before any thread starts.
void override_embedded_model_spec(ModelFileSpec spec);

}  // namespace quorvel::localai
