/*
 * Loads tree models from JSON text, from a file and from a list of candidate places, and checks
 * what each refuses. Small helpers assemble a bundle around one fragment, so a case differs from a
 * loadable bundle in one place and its message shows which check stopped it. load_model_bundle
 * does the parsing, read_model_bundle_file puts reading in front of it, and find_model_bundle
 * chooses the file. The search depends on environment variables, which ScopedEnv sets and puts
 * back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "analysis/model/features.h"
#include "analysis/model/model_bundle.h"
#include "test_support/temp_dir.h"

namespace quorvel::analysis {
namespace {

namespace fs = std::filesystem;

// A bundle over the features "fp.host_builder" and "no.such.feature" with the given heads object.
std::string bundle(std::string_view heads, std::string_view extra = "") {
  // The extra text goes in just before the heads, so it must end in a comma, as in "id":"tiny", or
  // be empty.
  return std::string(R"({"format":"quorvel-tier1","version":1,"features":["fp.host_builder","no.such.feature"],)") +
         std::string(extra) + R"("heads":)" + std::string(heads) + "}";
}

// The tree text is inserted as it stands, so a case can put something that is no tree there, such
// as the number 3.
std::string head_with_tree(std::string_view tree) {
  return std::string(R"({"ai_built":{"trees":[)") + std::string(tree) + "]}}";
}

// Feature 0 up to and including 1.0 leads to −2, above it to 2. The optional fields are left out
// on purpose, so the loading test can check their defaults.
constexpr std::string_view kSplit =
    R"({"split_feature":0,"threshold":1.0,"left_child":{"leaf_value":-2},"right_child":{"leaf_value":2}})";

// A bundle that loads by mistake gives "(loaded)", which shows up in the comparison instead of
// reading an error that does not exist.
std::string error_of(std::string_view text) {
  auto b = load_model_bundle(text);
  return b ? std::string("(loaded)") : b.error().to_string();
}

TEST(ModelBundle, LoadsAValidBundle) {
  auto b = load_model_bundle(bundle(head_with_tree(kSplit), R"("id":"tiny",)"));
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(b->id, "tiny");
  // One entry per feature of the bundle, in the bundle's order, holding the index into
  // feature_names(). Trees refer to the bundle's positions, so this map links them to the
  // program's own features.
  ASSERT_EQ(b->input_map.size(), 2u);
  const std::vector<std::string> names = feature_names();
  ASSERT_TRUE(b->input_map[0]);
  EXPECT_EQ(names[*b->input_map[0]], "fp.host_builder");
  EXPECT_FALSE(b->input_map[1]);  // a name this program does not produce reads as missing
  const ModelHead& h = b->heads.at("ai_built");
  ASSERT_EQ(h.trees.size(), 1u);
  // A tree is a flat list of nodes with its root at index 0.
  const TreeNode& root = h.trees[0][0];
  EXPECT_FALSE(root.leaf);
  // Absent decision_type, missing_type and default_left mean "<=", None and left.
  EXPECT_EQ(root.missing_type, MissingType::None);
  EXPECT_TRUE(root.default_left);
  EXPECT_EQ(h.base_score, 0.0);
  EXPECT_FALSE(h.calibration);
  EXPECT_FALSE(h.conformal);

  for (std::string_view format : {"tolvina-tier1", "plonix-tier1"}) {
    std::string text = bundle(head_with_tree(kSplit), R"("id":"",)");
    // 13 is the length of the name being replaced, not of the new one, so the shorter
    // "plonix-tier1" fits as well.
    text.replace(text.find("quorvel-tier1"), 13, format);
    auto other = load_model_bundle(text);
    ASSERT_TRUE(other) << format;
    // An empty id is replaced by "tier1", not kept.
    EXPECT_EQ(other->id, "tier1");
  }
  // With no features only single-leaf trees load.
  auto leaf_only = load_model_bundle(R"({"format":"quorvel-tier1","version":1,"features":[],
      "heads":{"slop":{"trees":[{"leaf_value":1}],"base_score":0.5,"calibration":{"a":2,"b":-1},
      "conformal":{"q_pos":0,"q_neg":1}}}})");
  // The thresholds 0 and 1 used here are the ends of the allowed range, so both ends are accepted.
  ASSERT_TRUE(leaf_only) << leaf_only.error().to_string();
  EXPECT_EQ(leaf_only->heads.at("slop").base_score, 0.5);
  EXPECT_EQ(leaf_only->heads.at("slop").calibration->a, 2.0);
}

TEST(ModelBundle, RefusalsOneBundleEach) {
  // 130 nested arrays go past the limit of 128. They sit under the extra key "x", so the limit
  // also holds for values outside the known fields.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  struct Case {
    std::string text;
    std::string error;
  };
  // The messages also fix the order of the checks. The first two bundles have empty heads too, yet
  // format and version are reported first. Several faulty splits have no children, yet their own
  // fields are named, so these are checked before left_child and right_child. Feature 2 is out of
  // range because bundle() lists two features, numbered 0 and 1.
  const Case cases[] = {
      {R"({"format":"other-tier1","version":1,"features":[],"heads":{}})", "not a quorvel-tier1 bundle"},
      {R"({"format":"quorvel-tier1","version":2,"features":[],"heads":{}})", "unsupported bundle version 2"},
      {bundle("{}"), "bundle has no heads"},
      {bundle(R"({"ai":{"trees":[]}})"), "unknown head ai"},
      {bundle(R"({"spoof":{"trees":[],"conformal":{"q_pos":1.2,"q_neg":0.1}}})"),
       "conformal thresholds must be between zero and one"},
      {bundle(head_with_tree("3")), "split without split_feature"},
      {bundle(head_with_tree(R"({"leaf_value":"1"})")), "leaf_value is not a number"},
      {bundle(head_with_tree(R"({"decision_type":"<","split_feature":0,"threshold":1})")),
       "only numerical splits are supported, found \"<\""},
      {bundle(head_with_tree(R"({"threshold":1})")), "split without split_feature"},
      {bundle(head_with_tree(R"({"split_feature":3.0,"threshold":1})")), "split without split_feature"},
      {bundle(head_with_tree(R"({"split_feature":-1,"threshold":1})")), "split without split_feature"},
      {bundle(head_with_tree(R"({"split_feature":2,"threshold":1})")), "split_feature 2 out of range"},
      {bundle(head_with_tree(R"({"split_feature":0,"threshold":"1"})")), "split without numeric threshold"},
      {bundle(head_with_tree(R"({"split_feature":0,"threshold":1,"missing_type":"Bogus"})")),
       "unknown missing_type \"Bogus\""},
      {bundle(head_with_tree(R"({"split_feature":0,"threshold":1,"right_child":{"leaf_value":1}})")),
       "split without left_child"},
      // The whole left subtree is converted before the right child is looked at.
      {bundle(head_with_tree(R"({"split_feature":0,"threshold":1,"left_child":{"leaf_value":null}})")),
       "leaf_value is not a number"},
      {bundle(head_with_tree(R"({"split_feature":0,"threshold":1,"left_child":{"leaf_value":1}})")),
       "split without right_child"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;

  // The JSON reader's own refusals: the record's shape, duplicate keys anywhere, nesting over 128 levels.
  const std::string reader_cases[] = {
      R"({"version":1,"features":[],"heads":{"ai_built":{"trees":[]}}})",                        // no format
      R"({"format":"quorvel-tier1","version":1.0,"features":[],"heads":{"ai_built":{"trees":[]}}})",  // not an integer
      R"({"format":"quorvel-tier1","version":1,"features":{},"heads":{"ai_built":{"trees":[]}}})",
      R"({"format":"quorvel-tier1","version":1,"features":[],"heads":{"ai_built":{"trees":[]}}} x)",
      R"({"format":"quorvel-tier1","format":"quorvel-tier1","version":1,"features":[],"heads":{"ai_built":{"trees":[]}}})",
      R"({"format":"quorvel-tier1","version":1,"features":[],"heads":{"ai_built":{"trees":[],"trees":[]}}})",
      bundle(R"({"spoof":{"trees":[],"conformal":{"q_pos":0.5}}})"),  // q_neg missing
      bundle(R"({"spoof":{"trees":[],"calibration":{"a":1,"b":2,"a":1}}})"),
      R"({"format":"quorvel-tier1","version":1,"features":[],"heads":{"ai_built":{"trees":[]}},"x":)" + deep + "}",
  };
  for (const std::string& text : reader_cases) {
    std::string e = error_of(text);
    EXPECT_NE(e, "(loaded)") << text;
    // Only the start of the message is compared, since the rest depends on the place and kind of
    // the mistake.
    EXPECT_TRUE(e.starts_with("invalid JSON") || e.starts_with("missing field") || e.starts_with("invalid type"))
        << e;
  }
  // These two look cases up by position: 4 is the repeated format key, 8 the deep nesting. A case
  // inserted before them shifts the numbers.
  EXPECT_NE(error_of(reader_cases[4]).find("duplicate key \"format\""), std::string::npos);
  EXPECT_NE(error_of(reader_cases[8]).find("nested deeper than 128 levels"), std::string::npos);
}

TEST(ModelBundle, SizeIsCheckedFirst) {
  std::string valid = bundle(head_with_tree(kSplit));
  // JSON allows spaces after the value, so the padding changes the size and nothing else. At
  // exactly 5,000,000 bytes the bundle loads; one more space is refused.
  std::string at_limit = valid + std::string(kModelBundleMaxBytes - valid.size(), ' ');
  ASSERT_EQ(at_limit.size(), 5'000'000u);
  EXPECT_TRUE(load_model_bundle(at_limit));
  EXPECT_EQ(error_of(at_limit + " "), "Choose a model bundle under 5 MB");

  // From a file: an oversized file cut inside a character still reads as oversized; a small file that is
  // not UTF-8 fails in reading.
  test::TempDir dir;
  const fs::path big = dir.path() / "big.json";
  // The file has 5,000,003 bytes, with the three-byte character right after the limit. Checking
  // the encoding of a cut-off read before its size would report the wrong error. The temporary
  // stream closes at the end of the statement, so the bytes are written before the file is read.
  std::ofstream(big, std::ios::binary) << std::string(kModelBundleMaxBytes, ' ') << "\xE2\x82\xAC";
  auto b = read_model_bundle_file(big);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().to_string(), "Choose a model bundle under 5 MB");
  const fs::path bad = dir.path() / "bad.json";
  // The byte FF occurs nowhere in valid UTF-8, so reading fails before any JSON is parsed.
  std::ofstream(bad, std::ios::binary) << "{\xFF}";
  auto c = read_model_bundle_file(bad);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string(), "reading " + bad.string() + ": stream did not contain valid UTF-8");
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied before the variable changes, because setenv may invalidate the pointer
  // from getenv. Passing no value unsets the variable.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Restores what the constructor found, including the absence of the variable. Nested objects for
  // one name undo each other correctly because they are destroyed in reverse order.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Not copied, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Both folders hold a loadable tier1.json, and their ids "data" and "beside" tell which one was
// chosen.
TEST(ModelBundle, CandidateOrder) {
  test::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const fs::path exe_dir = tmp.path() / "bin";
  fs::create_directories(data / "models");
  fs::create_directories(exe_dir / "models");
  std::ofstream(data / "models" / "tier1.json") << bundle(head_with_tree(kSplit), R"("id":"data",)");
  std::ofstream(exe_dir / "models" / "tier1.json") << bundle(head_with_tree(kSplit), R"("id":"beside",)");
  const fs::path invalid = tmp.path() / "invalid.json";
  std::ofstream(invalid) << R"({"format":"nope"})";
  const fs::path exe = exe_dir / "quorvel";

  // The earlier names stay unset for the whole test, so that a value from outside cannot take part
  // in the search.
  ScopedEnv tolvina("TOLVINA_MODEL", std::nullopt);
  ScopedEnv plonix("PLONIX_MODEL", std::nullopt);
  {
    // A missing file named by the variable is passed over: the data folder's bundle loads.
    ScopedEnv env("QUORVEL_MODEL", (tmp.path() / "missing.json").string());
    BundleSearch s = find_model_bundle(data, exe);
    ASSERT_TRUE(s.bundle);
    EXPECT_EQ(s.bundle->id, "data");
    EXPECT_EQ(*s.path, data / "models" / "tier1.json");
  }
  {
    // An invalid file named by the variable is the only one tried.
    ScopedEnv env("QUORVEL_MODEL", invalid.string());
    // A file that exists but does not load ends the search: there is no fall back to the good
    // bundle in the data folder, and the reason is kept in failure.
    BundleSearch s = find_model_bundle(data, exe);
    EXPECT_FALSE(s.bundle);
    ASSERT_TRUE(s.failure);
    EXPECT_TRUE(s.failure->starts_with("ignoring the local model at " + invalid.string() + ": missing field"))
        << *s.failure;
  }
  {
    ScopedEnv env("QUORVEL_MODEL", std::nullopt);
    ScopedEnv earlier("PLONIX_MODEL", (exe_dir / "models" / "tier1.json").string());
    // An earlier variable name still works when the current one is unset, and it goes before the
    // data folder, which holds a bundle too.
    BundleSearch s = find_model_bundle(data, exe);
    ASSERT_TRUE(s.bundle);
    EXPECT_EQ(s.bundle->id, "beside");
    // Without a data folder and without the variable: beside the executable.
    ScopedEnv none("PLONIX_MODEL", std::nullopt);
    BundleSearch t = find_model_bundle(std::nullopt, exe);
    ASSERT_TRUE(t.bundle);
    EXPECT_EQ(t.bundle->id, "beside");
    // No candidate exists: nothing loaded, nothing to print.
    BundleSearch u = find_model_bundle(tmp.path() / "nowhere", tmp.path() / "nowhere" / "quorvel");
    // Missing files are no failure; that field is for a file that was found but could not be
    // loaded.
    EXPECT_FALSE(u.bundle);
    EXPECT_FALSE(u.failure);
    EXPECT_FALSE(u.path);
  }
}

}  // namespace
}  // namespace quorvel::analysis
