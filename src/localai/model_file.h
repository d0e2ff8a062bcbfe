// The built-in model file: where it lives, checking that a file is exactly the expected one (size, then
// SHA-256, remembered per file so a reload does not re-read 563 MB), and downloading it through the
// outbound gate.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "localai/expected_model.h"

namespace quorvel::localai {

inline constexpr std::string_view kEmbeddedModelFileName = "Qwen3.5-0.8B-Q4_0.gguf";
inline constexpr std::string_view kNotDownloaded = "Qwen is not downloaded yet. Download it in Settings, then try again.";
inline constexpr std::size_t kHashBlockBytes = 65536;
inline constexpr uint64_t kProgressEveryBytes = 8000000;
inline constexpr int kMaxModelRequests = 4;  // the first request and up to three redirects

// QUORVEL_QWEN_FILE (or its earlier names) when set and valid UTF-8; else <data folder>/models/<file name>
// (shared by every profile); empty when there is no home folder.
std::string embedded_model_path();

// Size first (no hashing on a mismatch), then the digest unless this path passed before with the same
// size, modification and change times and inode.
std::expected<void, std::string> verify_embedded_model(const std::string& path, const ModelFileSpec& spec);
std::expected<void, std::string> verify_embedded_model(const std::string& path);

// How many files have been hashed in this process (each digest check that read a file).
uint64_t model_hash_count();

struct ModelDownload {
  std::string address;  // the pinned address; redirects are followed by hand
  std::string path;
  ModelFileSpec spec;
  std::function<void(uint64_t completed)> progress;  // about every 8 MB
};
std::string embedded_model_address();

// Fetches into a temporary file beside `path`, checks it and renames it over the path; an existing file
// that already passes is kept without any request. Never leaves a temporary file or a damaged model.
std::expected<void, std::string> fetch_embedded_model(const ModelDownload& job);

}  // namespace quorvel::localai
