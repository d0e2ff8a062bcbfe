// A parsed HTML document: the tree the HTML standard's tree builder makes (gumbo), copied into flat arrays
// in document order. A node is its index (`NodeId`); the root document node is 0, and every node's
// descendants are exactly the ids after it up to `subtree_end`, so walks are plain loops and "inside X" is a
// range test. Element names are lower-case local names (unknown tags named from the source text);
// <template> is an element whose contents are ordinary children. Nothing here recurses over the tree.
//
// Hostile input: gumbo's tree builder slows down with the square of the nesting depth and frees its tree
// recursively. So, before parsing, a light pre-pass measures the nesting of the markup and leaves out start
// tags beyond kMaxNestingDepth (their content joins the element at the cap, their end tags go too) and
// attributes beyond kMaxAttributesPerTag; whatever still nests deeper than kMaxTreeDepth in the built tree
// is flattened there. Gumbo allocates from an arena released in one piece (its recursive free never runs),
// and a parse whose memory passes its budget, or that uses more processor time than kParseTimeLimit, is
// abandoned and refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::html {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;

// Elements nested deeper than this are flattened before parsing. Browsers' own parsers stop nesting at 512.
inline constexpr std::size_t kMaxNestingDepth = 512;
// No node of the built tree is deeper than this: the pre-pass estimates nesting from the markup alone, and
// whatever it misses is flattened here, so every walk up a chain of parents is short.
inline constexpr std::size_t kMaxTreeDepth = 1024;
// A start tag keeps at most this many attributes; later ones are left out before parsing.
inline constexpr std::size_t kMaxAttributesPerTag = 256;
// A parse that has used this much processor time is abandoned and refused (thread time, so a busy machine
// does not make ordinary pages fail).
inline constexpr std::chrono::seconds kParseTimeLimit{5};
// The parser's memory may grow to this many times the input size plus a fixed floor before the parse is
// refused.
inline constexpr std::size_t kParseMemoryFactor = 64;
inline constexpr std::size_t kParseMemoryFloor = 64u << 20;

enum class NodeKind : std::uint8_t { document, element, text, comment };
enum class Namespace : std::uint8_t { html, svg, mathml };

struct Attribute {
  // The local name: lower-case on HTML elements; on SVG and MathML elements as the HTML standard adjusts it
  // ("viewBox", "definitionURL"), and without a prefix ("xlink:href" is "href").
  std::string_view name;
  std::string_view value;  // character references decoded
};

// What the parse had to do to the input.
struct ParseStats {
  std::size_t max_depth = 0;          // deepest nesting seen by the pre-pass
  std::size_t flattened_tags = 0;     // start tags left out beyond kMaxNestingDepth
  std::size_t trimmed_attribute_tags = 0;  // start tags cut to kMaxAttributesPerTag attributes
  bool tree_flattened = false;        // the built tree still nested deeper than kMaxTreeDepth
  std::size_t arena_bytes = 0;        // parser memory used
};

class Document {
 public:
  // Parses `html` (UTF-8; invalid bytes are repaired first). Fails only when the parse is refused for
  // exceeding its memory budget or its processor time ("The page is too complex to analyse: ...").
  static base::Result<Document> parse(std::string_view html);
  // A document of just the root node with empty html, head and body elements.
  static Document empty();

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  NodeId root() const { return 0; }
  // Number of nodes; ids run from 0 to size() - 1 in document (tree) order.
  std::size_t size() const;

  NodeKind kind(NodeId n) const;
  bool is_element(NodeId n) const { return kind(n) == NodeKind::element; }
  bool is_text(NodeId n) const { return kind(n) == NodeKind::text; }
  // Lower-case local name of an element ("" for other nodes).
  std::string_view local_name(NodeId n) const;
  bool is_named(NodeId n, std::string_view lower_name) const { return local_name(n) == lower_name; }
  // The element's namespace (html for other nodes).
  Namespace ns(NodeId n) const;
  // Gumbo's tag number of an element (GUMBO_TAG_UNKNOWN for unknown tags); for fast name tests.
  int tag(NodeId n) const;

  NodeId parent(NodeId n) const;        // kNoNode for the root
  NodeId first_child(NodeId n) const;   // kNoNode when none
  NodeId next_sibling(NodeId n) const;  // kNoNode when none
  // One past the last descendant of `n`: its descendants are the ids in (n, subtree_end(n)).
  NodeId subtree_end(NodeId n) const;
  bool has_children(NodeId n) const { return first_child(n) != kNoNode; }
  // True when `n` is `ancestor` or lies inside it.
  bool is_inclusive_descendant(NodeId n, NodeId ancestor) const {
    return n >= ancestor && n < subtree_end(ancestor);
  }
  // Nesting level: 0 for the root, 1 for the html element.
  std::size_t depth(NodeId n) const;

  std::span<const Attribute> attributes(NodeId n) const;
  // The first attribute named `lower_name` (exact comparison: pass the lower-case name for HTML elements).
  std::optional<std::string_view> attribute(NodeId n, std::string_view lower_name) const;
  bool has_attribute(NodeId n, std::string_view lower_name) const { return attribute(n, lower_name).has_value(); }

  // The data of a text or comment node ("" for others).
  std::string_view text(NodeId n) const;
  // The content of every text node below `n` (and `n` itself when it is one), in document order, without
  // separators.
  std::string text_content(NodeId n) const;
  void append_text_content(NodeId n, std::string& out) const;

  // The first element named `lower_name` in document order, or kNoNode.
  NodeId first_element_named(std::string_view lower_name) const;
  NodeId html_element() const { return first_element_named("html"); }
  NodeId head_element() const { return first_element_named("head"); }
  NodeId body_element() const { return first_element_named("body"); }

  const ParseStats& stats() const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A set of nodes of one document as one flag per node: constant-time membership. Subtrees are contiguous
// id ranges, so adding an element with everything inside it is one range fill.
class NodeSet {
 public:
  explicit NodeSet(const Document& doc) : doc_(&doc), flags_(doc.size(), false) {}

  void insert(NodeId n) {
    if (!flags_[n]) {
      flags_[n] = true;
      ++count_;
    }
  }
  // `n` and every node inside it.
  void insert_subtree(NodeId n) {
    NodeId end = doc_->subtree_end(n);
    for (NodeId i = n; i < end; ++i) insert(i);
  }
  bool contains(NodeId n) const { return n < flags_.size() && flags_[n]; }
  std::size_t size() const { return count_; }

 private:
  const Document* doc_;
  std::vector<bool> flags_;
  std::size_t count_ = 0;
};

// In-order walk with subtree skipping: calls visit(NodeId) for `from` and every node inside it in
// document order; when visit returns false the node's descendants are skipped. Iterative.
template <typename Visit>
void walk(const Document& doc, NodeId from, Visit&& visit) {
  NodeId end = doc.subtree_end(from);
  NodeId n = from;
  while (n < end) {
    if (visit(n)) {
      ++n;
    } else {
      n = doc.subtree_end(n);
    }
  }
}

}  // namespace quorvel::html
