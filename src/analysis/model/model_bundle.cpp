/*
 * Finds, reads and checks a model bundle, a JSON file of tree ensembles, and keeps the result for
 * the whole process. The first call to ensure_model_bundle_loaded searches the candidate paths,
 * reads the first regular file among them and passes its text to load_model_bundle, which refuses
 * the whole bundle on the first error. Feature names are resolved to positions once, at load, and
 * trees become flat node arrays, so that evaluation needs neither names nor JSON. A data directory
 * source has to be set before that first call to have an effect.
 */
#include "analysis/model/model_bundle.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "analysis/model/features.h"
#include "base/env.h"
#include "base/files.h"
#include "text/utf8.h"

namespace quorvel::analysis {

namespace {

using base::json;

// All of these are accepted alike; the first is the one named in the error message.
constexpr std::string_view kAcceptedFormats[] = {"quorvel-tier1", "tolvina-tier1", "plonix-tier1"};
// The heads that apply_model_heads asks for. A bundle may leave some out, but a head with another
// name makes the load fail.
constexpr std::string_view kHeadNames[] = {"ai_built", "slop", "spoof"};

// Integers are tested before numbers in general, because an integer also passes is_number and
// would be reported as floating point.
std::string type_name(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number_integer()) return "integer";
  if (v.is_number()) return "floating point";
  if (v.is_string()) return "string";
  if (v.is_array()) return "sequence";
  return "map";
}

std::unexpected<base::Error> invalid_type(const json& v, std::string_view expected, std::string_view field) {
  return base::fail(fmt::format("invalid type: {}, expected {} for `{}`", type_name(v), expected, field));
}

// The pointer refers into `object`, so it is valid only while the parsed document lives. Null
// means the key is absent; a JSON null comes back as a value, and callers decide what it means.
const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A required number, or a missing-field / invalid-type failure.
base::Result<double> required_number(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v) return base::fail(fmt::format("missing field `{}`", key));
  if (!v->is_number()) return invalid_type(*v, "a number", key);
  return v->get<double>();
}

std::string quoted(const std::string& s) { return base::dump_compact(json(s)); }

// A head as written in the file, before its trees are converted.
struct HeadEntry {
  std::string name;
  // Borrowed from the parsed document, which load_model_bundle keeps alive until the trees are
  // converted.
  const json* trees = nullptr;
  ModelHead head;
};

// Checks shape only; the range of the conformal thresholds and the trees themselves are judged
// later. Calibration and conformal may be absent or null, while a null base_score is refused
// because it isn't a number.
base::Result<HeadEntry> read_head_file(const std::string& name, const json& v) {
  if (!v.is_object()) return invalid_type(v, "struct HeadFile", name);
  HeadEntry e;
  e.name = name;
  e.trees = member(v, "trees");
  if (!e.trees) return base::fail("missing field `trees`");
  if (!e.trees->is_array()) return invalid_type(*e.trees, "a sequence", "trees");
  if (const json* b = member(v, "base_score")) {
    if (!b->is_number()) return invalid_type(*b, "a number", "base_score");
    e.head.base_score = b->get<double>();
  }
  if (const json* c = member(v, "calibration"); c && !c->is_null()) {
    if (!c->is_object()) return invalid_type(*c, "struct Platt", "calibration");
    auto a = required_number(*c, "a");
    if (!a) return std::unexpected(a.error());
    auto b = required_number(*c, "b");
    if (!b) return std::unexpected(b.error());
    e.head.calibration = Platt{*a, *b};
  }
  if (const json* c = member(v, "conformal"); c && !c->is_null()) {
    if (!c->is_object()) return invalid_type(*c, "struct Conformal", "conformal");
    auto q_pos = required_number(*c, "q_pos");
    if (!q_pos) return std::unexpected(q_pos.error());
    auto q_neg = required_number(*c, "q_neg");
    if (!q_neg) return std::unexpected(q_neg.error());
    e.head.conformal = Conformal{*q_pos, *q_neg};
  }
  return e;
}

bool in_unit_range(double q) { return q >= 0.0 && q <= 1.0; }  // false for NaN

}  // namespace

// Converts the nested JSON with an explicit stack instead of recursion, so nesting depth doesn't
// use up the call stack. The root gets index 0, and each split reserves two adjacent places at the
// end for its children. A root with two leaves gives root 0, left 1, right 2; if the left child
// were a split, its own children would be 3 and 4. Children therefore always have a higher index
// than their parent, which is why a walk down the tree must end.
base::Result<Tree> parse_tree_node(const json& root, std::size_t feature_count) {
  Tree tree;
  // Each pending entry: the JSON node and the index its converted node takes in the tree.
  struct Pending {
    const json* node;  // null: the parent has no such child
    uint32_t index;
    // Names the child in the error message when it turns out to be missing.
    std::string_view key;
  };
  std::vector<Pending> stack;
  tree.emplace_back();
  stack.push_back({&root, 0, {}});
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    // A missing child is reported when it is taken off the stack, not when its parent is read, so
    // an error inside the left subtree comes before a missing right child.
    if (!p.node) return base::fail(fmt::format("split without {}", p.key));
    const json& node = *p.node;
    if (!node.is_object()) return base::fail("split without split_feature");
    // A node with leaf_value is a leaf even if it also carries split fields, which are then not
    // looked at.
    if (const json* leaf = member(node, "leaf_value")) {
      if (!leaf->is_number()) return base::fail("leaf_value is not a number");
      tree[p.index].leaf = true;
      tree[p.index].value = leaf->get<double>();
      continue;
    }
    // Filled as a local copy and stored at the end: adding the children can reallocate the vector,
    // and a reference to the node would be left dangling.
    TreeNode out;
    out.leaf = false;
    // An absent decision_type, or one that isn't a string, passes as "<=", the one comparison the
    // walk performs.
    if (const json* d = member(node, "decision_type"); d && d->is_string() && d->get_ref<const std::string&>() != "<=")
      return base::fail(fmt::format("only numerical splits are supported, found {}", quoted(d->get<std::string>())));
    const json* sf = member(node, "split_feature");
    if (!sf || !(sf->is_number_unsigned() || (sf->is_number_integer() && sf->get<int64_t>() >= 0)))
      return base::fail("split without split_feature");
    uint64_t feature = sf->get<uint64_t>();
    // The limit is the bundle's own feature list, not the program's, because a split indexes the
    // vector that model_input builds from that list.
    if (feature >= feature_count) return base::fail(fmt::format("split_feature {} out of range", feature));
    out.split_feature = static_cast<uint32_t>(feature);
    const json* th = member(node, "threshold");
    if (!th || !th->is_number()) return base::fail("split without numeric threshold");
    out.threshold = th->get<double>();
    // An absent or non-string missing_type keeps the default of TreeNode, but an unknown string is
    // an error.
    if (const json* m = member(node, "missing_type"); m && m->is_string()) {
      const std::string& s = m->get_ref<const std::string&>();
      if (s == "None") out.missing_type = MissingType::None;
      else if (s == "Zero") out.missing_type = MissingType::Zero;
      else if (s == "NaN") out.missing_type = MissingType::NaN;
      else return base::fail(fmt::format("unknown missing_type {}", quoted(s)));
    }
    if (const json* dl = member(node, "default_left"); dl && dl->is_boolean()) out.default_left = dl->get<bool>();
    const json* left = member(node, "left_child");
    const json* right = member(node, "right_child");
    // Each index is the size just before its place is added, so these four lines have to stay in
    // this order.
    out.left = static_cast<uint32_t>(tree.size());
    tree.emplace_back();
    out.right = static_cast<uint32_t>(tree.size());
    tree.emplace_back();
    tree[p.index] = out;
    // The whole left subtree is converted before the right child is looked at.
    stack.push_back({right, out.right, "right_child"});
    // Pushed last and so taken first.
    stack.push_back({left, out.left, "left_child"});
  }
  return tree;
}

// Works in stages: size, JSON syntax, the shape of the whole record, format and version, then
// names and trees. A head with the wrong shape is thus reported even when the format is not an
// accepted one.
base::Result<ModelBundle> load_model_bundle(std::string_view text) {
  if (text.size() > kModelBundleMaxBytes) return base::fail("Choose a model bundle under 5 MB");
  auto parsed = base::parse_json(
      text, base::JsonLimits{.max_bytes = 0, .max_depth = kModelBundleMaxDepth, .refuse_duplicate_keys = true});
  if (!parsed) return std::unexpected(parsed.error());
  const json& file = *parsed;
  if (!file.is_object()) return invalid_type(file, "struct BundleFile", "bundle");

  // The record's shape, as a typed reader would check it.
  const json* format = member(file, "format");
  if (!format) return base::fail("missing field `format`");
  if (!format->is_string()) return invalid_type(*format, "a string", "format");
  const json* version = member(file, "version");
  if (!version) return base::fail("missing field `version`");
  // Zero and positive integers pass however they are stored; negative ones and fractions are
  // refused. This makes the unsigned reads below valid.
  if (!version->is_number_integer() || (version->is_number_integer() && !version->is_number_unsigned() &&
                                        version->get<int64_t>() < 0))
    return invalid_type(*version, "u32", "version");
  if (version->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
    return base::fail(fmt::format("invalid value: integer `{}`, expected u32", version->get<uint64_t>()));
  std::string id;
  if (const json* i = member(file, "id"); i && !i->is_null()) {
    if (!i->is_string()) return invalid_type(*i, "a string", "id");
    id = i->get<std::string>();
  }
  const json* features = member(file, "features");
  if (!features) return base::fail("missing field `features`");
  if (!features->is_array()) return invalid_type(*features, "a sequence", "features");
  // Checked for the whole list here, so the later loop can take string references without testing
  // again.
  for (const json& f : *features)
    if (!f.is_string()) return invalid_type(f, "a string", "features");
  const json* heads = member(file, "heads");
  if (!heads) return base::fail("missing field `heads`");
  if (!heads->is_object()) return invalid_type(*heads, "a map", "heads");
  std::vector<HeadEntry> entries;
  // The order of the keys decides which head's error is reported when several are malformed.
  for (auto it = heads->begin(); it != heads->end(); ++it) {  // base::json keeps keys in byte order
    auto e = read_head_file(it.key(), it.value());
    if (!e) return std::unexpected(e.error());
    entries.push_back(std::move(*e));
  }

  const std::string& fmt_name = format->get_ref<const std::string&>();
  bool accepted = false;
  for (std::string_view f : kAcceptedFormats) accepted = accepted || fmt_name == f;
  if (!accepted) return base::fail(fmt::format("not a {} bundle", kAcceptedFormats[0]));
  if (version->get<uint64_t>() != 1) return base::fail(fmt::format("unsupported bundle version {}", version->get<uint64_t>()));

  ModelBundle bundle;
  const std::vector<std::string> names = feature_names();
  bundle.input_map.reserve(features->size());
  for (const json& f : *features) {
    const std::string& name = f.get_ref<const std::string&>();
    // A name the program doesn't know stays empty instead of failing the load, and model_input
    // then supplies NaN for it. The entry is still added, since leaving it out would shift the
    // inputs that the splits refer to. For example, "graph.nodes" followed by an unknown name
    // gives index 111 and an empty entry.
    std::optional<std::size_t> pos;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        pos = i;
        break;
      }
    }
    bundle.input_map.push_back(pos);
  }

  for (HeadEntry& e : entries) {
    bool known = false;
    for (std::string_view h : kHeadNames) known = known || e.name == h;
    if (!known) return base::fail(fmt::format("unknown head {}", e.name));
    // Both ends are allowed. A head without conformal thresholds skips this test and is judged by
    // the fixed lines.
    if (e.head.conformal && !(in_unit_range(e.head.conformal->q_pos) && in_unit_range(e.head.conformal->q_neg)))
      return base::fail("conformal thresholds must be between zero and one");
    for (const json& t : *e.trees) {
      auto tree = parse_tree_node(t, features->size());
      if (!tree) return std::unexpected(tree.error());
      e.head.trees.push_back(std::move(*tree));
    }
    bundle.heads.emplace(e.name, std::move(e.head));
  }
  // An empty heads object has the right shape and gets this far, so it needs its own refusal.
  if (bundle.heads.empty()) return base::fail("bundle has no heads");
  // A missing, null or empty id ends up as the default one.
  bundle.id = id.empty() ? std::string(kDefaultBundleId) : std::move(id);
  return bundle;
}

// Order is priority: the environment variable, then the data directory, then the directory of the
// executable. Paths are only put together here; whether they exist is left to find_model_bundle.
std::vector<std::filesystem::path> model_bundle_candidates(const std::optional<std::filesystem::path>& data_dir,
                                                           const std::optional<std::filesystem::path>& exe_path) {
  std::vector<std::filesystem::path> out;
  if (auto env = base::env_var_with_legacy_prefixes(kModelEnvVar)) out.emplace_back(*env);
  if (data_dir) out.push_back(*data_dir / "models" / "tier1.json");
  if (exe_path && exe_path->has_parent_path()) out.push_back(exe_path->parent_path() / "models" / "tier1.json");
  return out;
}

base::Result<ModelBundle> read_model_bundle_file(const std::filesystem::path& path) {
  // Wraps the cause with the path. Only read and encoding failures get it; errors in the content
  // are returned as load_model_bundle words them, and find_model_bundle adds the path to its own
  // message.
  auto reading = [&](std::string cause) { return base::fail(base::Error(fmt::format("reading {}", path.string()), {std::move(cause)})); };
  // One byte over the limit is enough to tell an oversized file.
  auto read = base::read_file_prefix(path, kModelBundleMaxBytes + 1);
  if (!read) return reading(base::file_error_text(read.error()));
  const std::string& bytes = *read;
  // The size is judged before the encoding, so a large file cut mid-character still reads as too large.
  if (bytes.size() > kModelBundleMaxBytes) return load_model_bundle(bytes);
  if (!text::is_valid_utf8(bytes)) return reading("stream did not contain valid UTF-8");
  return load_model_bundle(bytes);
}

// The first regular file settles the search, even when it fails to load: later candidates aren't
// tried, so a broken override doesn't silently give way to another model. The path is set in both
// cases, and with no file at all the result stays empty.
BundleSearch find_model_bundle(const std::optional<std::filesystem::path>& data_dir,
                               const std::optional<std::filesystem::path>& exe_path) {
  BundleSearch out;
  for (const std::filesystem::path& candidate : model_bundle_candidates(data_dir, exe_path)) {
    // With an error code, a path that can't be examined counts as not being a file and is skipped,
    // where the other overload would throw.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    out.path = candidate;
    auto bundle = read_model_bundle_file(candidate);
    if (bundle) {
      out.bundle = std::move(*bundle);
    } else {
      out.failure = fmt::format("ignoring the local model at {}: {}", candidate.string(), bundle.error().to_string());
    }
    return out;
  }
  return out;
}

namespace {

// The link exists on Linux; where it can't be read, the search goes on without the candidate next
// to the executable.
std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

// A static inside a function is created on first use, so the source can be set even while other
// globals are still being initialised.
std::mutex& data_dir_source_lock() {
  static std::mutex m;
  return m;
}

// Read or replace the returned object only while holding data_dir_source_lock.
DataDirSource& data_dir_source() {
  static DataDirSource source;
  return source;
}

}  // namespace

void set_model_data_dir_source(DataDirSource source) {
  std::lock_guard lock(data_dir_source_lock());
  data_dir_source() = std::move(source);
}

// The search runs once per process, and simultaneous first callers wait for it. Its outcome is
// kept, a failure or a missing file included, so a bundle added later is seen only after a
// restart. The pointer stays valid and unchanged after that, and null means there is no model to
// apply.
const ModelBundle* ensure_model_bundle_loaded() {
  static std::once_flag once;
  static std::optional<ModelBundle> cell;
  std::call_once(once, [] {
    DataDirSource source;
    {
      // The source is copied under the lock and called after its release, so a source that itself
      // calls set_model_data_dir_source doesn't deadlock.
      std::lock_guard lock(data_dir_source_lock());
      source = data_dir_source();
    }
    const std::optional<std::filesystem::path> data_dir = source ? source() : std::nullopt;
    BundleSearch search = find_model_bundle(data_dir, executable_path());
    // Printed at most once, since later calls skip this block; the program goes on without a
    // model.
    if (search.failure) std::fputs((*search.failure + "\n").c_str(), stderr);
    cell = std::move(search.bundle);
  });
  return cell ? &*cell : nullptr;
}

}  // namespace quorvel::analysis
