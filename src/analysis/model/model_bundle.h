// The page-analysis model bundle: an optional JSON file of up to three tree-ensemble heads ("ai_built",
// "slop", "spoof") over the program's feature vector, found, validated and loaded once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::analysis {

inline constexpr std::size_t kModelBundleMaxBytes = 5'000'000;
inline constexpr std::size_t kModelBundleMaxDepth = 128;
inline constexpr std::string_view kModelEnvVar = "QUORVEL_MODEL";
inline constexpr std::string_view kDefaultBundleId = "tier1";

enum class MissingType : uint8_t { None = 0, Zero = 1, NaN = 2 };

// One tree of an ensemble, its nodes in one flat list with the root first; a split names its children by
// index. Evaluation walks it in a loop, never by recursion.
struct TreeNode {
  bool leaf = true;
  double value = 0;  // a leaf's value
  uint32_t split_feature = 0;
  double threshold = 0;
  MissingType missing_type = MissingType::None;
  bool default_left = true;
  uint32_t left = 0, right = 0;  // indexes into the tree's node list
};
using Tree = std::vector<TreeNode>;

struct Platt {
  double a = 1, b = 0;  // calibrated = a × raw + b
};

struct Conformal {
  double q_pos = 0, q_neg = 0;  // each 0..1
};

struct ModelHead {
  std::vector<Tree> trees;
  double base_score = 0;
  std::optional<Platt> calibration;
  std::optional<Conformal> conformal;
};

struct ModelBundle {
  std::string id;  // "tier1" when the file gives none or an empty one
  // One entry per feature of the file, in its order: the position in feature_names(), or none for a name
  // this program does not produce (that input always reads as missing).
  std::vector<std::optional<std::size_t>> input_map;
  std::map<std::string, ModelHead, std::less<>> heads;  // by name
};

// Validates a bundle text and builds the bundle. The size is checked before anything else.
base::Result<ModelBundle> load_model_bundle(std::string_view text);

// One tree node given as a JSON value (LightGBM dump form), with its children.
base::Result<Tree> parse_tree_node(const base::json& node, std::size_t feature_count);

// Where the bundle is looked for, in order: the path in QUORVEL_MODEL (or its earlier prefixes), the data
// folder's models/tier1.json, and models/tier1.json beside the executable.
std::vector<std::filesystem::path> model_bundle_candidates(const std::optional<std::filesystem::path>& data_dir,
                                                           const std::optional<std::filesystem::path>& exe_path);

// Outcome of one search: the file tried (none when no candidate exists) and the bundle or the failure.
struct BundleSearch {
  std::optional<std::filesystem::path> path;
  std::optional<ModelBundle> bundle;
  std::optional<std::string> failure;  // the whole line printed: "ignoring the local model at {path}: {error}"
};
// Finds and loads the first existing candidate of model_bundle_candidates; never prints.
BundleSearch find_model_bundle(const std::optional<std::filesystem::path>& data_dir,
                               const std::optional<std::filesystem::path>& exe_path);

// Reads and loads one bundle file (at most kModelBundleMaxBytes + 1 bytes are read).
base::Result<ModelBundle> read_model_bundle_file(const std::filesystem::path& path);

// Where the program keeps its data folder, asked once by the first ensure_model_bundle_loaded call (so a
// folder that must be worked out is worked out only when a bundle is looked for). The program sets it
// before its first analysis; without it, or when it answers none, the data-folder candidate is skipped.
using DataDirSource = std::function<std::optional<std::filesystem::path>()>;
void set_model_data_dir_source(DataDirSource source);

// The process's bundle: the first call searches (with the data folder of set_model_data_dir_source and this
// process's executable) and prints the failure line on standard error; every later call answers at once.
// Null when none loaded.
const ModelBundle* ensure_model_bundle_loaded();

}  // namespace quorvel::analysis
