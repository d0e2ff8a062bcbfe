// A parsed HTML document: the tree the HTML standard's tree builder makes (gumbo), copied into flat arrays
// in document order. A node is its index (`NodeId`); the root document node is 0, and every node's
// descendants are exactly the ids after it up to `subtree_end`, so walks are plain loops and "inside X" is a
// range test. Element names are lower-case local names (unknown tags named from the source text);
// <template> is an element whose contents are ordinary children. Nothing here recurses over the tree.
//
// Hostile input: gumbo's tree builder slows down with the square of the nesting depth and frees its tree
// recursively, and formatting elements (b, i, font ...) left open make it recreate them before every later
// piece of content and re-parent subtrees at misnested end tags. So, before parsing, a light pre-pass models
// the nesting and the formatting elements of the markup and keeps it within kMaxNestingDepth (a start tag
// that would nest deeper closes the element at the cap first, or, where that is not a plain close (a form,
// a template ...), is left out with its end tag, its content joining the element at the cap), leaves out
// attributes beyond
// kMaxAttributesPerTag, and formatting start tags while kMaxActiveFormatting of them wait to be recreated.
// End tags that close nothing are left out. A page whose formatting elements would still cost more than
// kFormattingWork, or whose nesting would cost more than kNestingWork, is read in the strict way:
// every formatting start tag but links left out, nesting capped at kStrictNestingDepth. Whatever still
// nests deeper than kMaxTreeDepth in the built tree is flattened there. Gumbo allocates from an arena
// released in one piece (its recursive free never runs); a parse whose memory passes its budget is abandoned
// and the page read again the strict way, and should that be refused too, by a flat reading of its tags and
// text. A parse that passes the kParseTimeLimit safety net goes straight to the flat reading. Every
// document that lost markup this way says so (ParseStats::cut), so what is read from it can be reported as
// partial.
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
// Formatting elements open or waiting to be recreated at one time (links do not count).
inline constexpr std::size_t kMaxActiveFormatting = 16;
// Elements the tree builder may recreate or step over for formatting elements over the whole page.
inline constexpr std::size_t kFormattingWork = 100'000;
// The tree builder's walks down its stack over the whole page, as the depth of the nesting summed over the
// tags (a 3 MB page averaging 100 levels deep stays under it).
inline constexpr std::size_t kNestingWork = 50'000'000;
// A document keeps at most this many nodes (a 3 MB page of ordinary markup has a few hundred thousand);
// the rest of the page is not read (the pre-pass cuts the markup where it estimates the count is reached,
// and the copy of the tree stops there). Every later step walks the document, so this bounds them all.
inline constexpr std::size_t kMaxDocumentNodes = 500'000;
// The nesting cap of the strict reading.
inline constexpr std::size_t kStrictNestingDepth = 128;
// The work budgets above decide how a page is read; this is only a safety net behind them, for a cost they
// failed to foresee. The costliest pages they let through (3 MB at the node or nesting budget) take well
// under a second of processor time on an idle core, and a busy machine stretches the thread time of the same
// work (shared caches, slower clocks), so the net sits far above that: a page that reaches it was not going
// to be read in any useful time. It is abandoned and read flat, and the document says so (ParseStats::cut),
// so the report is partial; no ordinary page is ever read differently because the machine is busy.
inline constexpr std::chrono::milliseconds kParseTimeLimit{30'000};
// The parser's memory may grow to this many times the input size plus a fixed floor before the parse is
// abandoned.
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

// How the document was read and what the reading had to leave out.
enum class ParseMode : std::uint8_t {
  full,     // the tree builder over the markup (less what the pre-pass left out)
  strict,   // formatting elements but links left out, nesting capped at kStrictNestingDepth
  flat,     // the tree builder refused the page twice: tags and text in order, nested by a simple reading
};

struct ParseStats {
  std::size_t max_depth = 0;          // deepest nesting seen by the pre-pass
  std::size_t flattened_tags = 0;     // start tags left out beyond the nesting cap
  std::size_t closed_at_cap = 0;      // elements closed early at the nesting cap
  std::size_t trimmed_attribute_tags = 0;  // start tags cut to kMaxAttributesPerTag attributes
  std::size_t dropped_formatting_tags = 0;  // formatting start tags left out
  std::size_t dropped_end_tags = 0;   // end tags that close nothing, left out (the tree is the same)
  bool tree_flattened = false;        // the built tree still nested deeper than kMaxTreeDepth
  bool nodes_capped = false;          // the page had more than kMaxDocumentNodes nodes
  ParseMode mode = ParseMode::full;
  // Why the full reading was given up, when it was ("formatting work", or the tree builder's refusal).
  std::string given_up;
  bool time_limit = false;            // a parse passed kParseTimeLimit (the page is read flat)
  std::size_t arena_bytes = 0;        // parser memory used

  // Markup was left out or the structure changed to read the page: what is read from it is partial.
  bool cut() const {
    return flattened_tags > 0 || closed_at_cap > 0 || trimmed_attribute_tags > 0 || dropped_formatting_tags > 0 ||
           tree_flattened || nodes_capped || mode != ParseMode::full;
  }
};

namespace detail {
// Gumbo's GUMBO_TAG_UNKNOWN (checked where gumbo is included).
inline constexpr std::int16_t kUnknownTag = 150;
// One node of a document. Kept in the header so that the accessors below inline: the analysis reads them
// in every walk over every node.
struct NodeRec {
  NodeKind kind = NodeKind::document;
  std::int16_t tag = kUnknownTag;
  Namespace ns = Namespace::html;
  std::uint32_t depth = 0;
  NodeId parent = kNoNode;
  NodeId first_child = kNoNode;
  NodeId next_sibling = kNoNode;
  NodeId subtree_end = 0;
  std::uint32_t attr_begin = 0;
  std::uint32_t attr_count = 0;
  std::string_view name;  // elements
  std::string_view data;  // text and comments
};
}  // namespace detail

class Document {
 public:
  // Parses `html` (UTF-8; invalid bytes are repaired first). Markup of any content gives a document (the
  // result is an error value only for callers' sake: no input makes it one); stats() tells what had to be
  // left out.
  static base::Result<Document> parse(std::string_view html);
  // A document of just the root node with empty html, head and body elements.
  static Document empty();
  // The last-resort reading of parse() on its own: tags, attributes and text in order (see flat_reading.h),
  // without the tree builder.
  static Document read_flat(std::string_view html);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  NodeId root() const { return 0; }
  // Number of nodes; ids run from 0 to size() - 1 in document (tree) order.
  std::size_t size() const { return size_; }

  NodeKind kind(NodeId n) const { return nodes_[n].kind; }
  bool is_element(NodeId n) const { return kind(n) == NodeKind::element; }
  bool is_text(NodeId n) const { return kind(n) == NodeKind::text; }
  // Lower-case local name of an element ("" for other nodes).
  std::string_view local_name(NodeId n) const { return nodes_[n].name; }
  bool is_named(NodeId n, std::string_view lower_name) const { return local_name(n) == lower_name; }
  // The element's namespace (html for other nodes).
  Namespace ns(NodeId n) const { return nodes_[n].ns; }
  // Gumbo's tag number of an element (GUMBO_TAG_UNKNOWN for unknown tags); for fast name tests.
  int tag(NodeId n) const { return nodes_[n].tag; }

  NodeId parent(NodeId n) const { return nodes_[n].parent; }              // kNoNode for the root
  NodeId first_child(NodeId n) const { return nodes_[n].first_child; }    // kNoNode when none
  NodeId next_sibling(NodeId n) const { return nodes_[n].next_sibling; }  // kNoNode when none
  // One past the last descendant of `n`: its descendants are the ids in (n, subtree_end(n)).
  NodeId subtree_end(NodeId n) const { return nodes_[n].subtree_end; }
  bool has_children(NodeId n) const { return first_child(n) != kNoNode; }
  // True when `n` is `ancestor` or lies inside it.
  bool is_inclusive_descendant(NodeId n, NodeId ancestor) const {
    return n >= ancestor && n < subtree_end(ancestor);
  }
  // Nesting level: 0 for the root, 1 for the html element.
  std::size_t depth(NodeId n) const { return nodes_[n].depth; }

  std::span<const Attribute> attributes(NodeId n) const {
    return std::span<const Attribute>(attrs_ + nodes_[n].attr_begin, nodes_[n].attr_count);
  }
  // The first attribute named `lower_name` (exact comparison: pass the lower-case name for HTML elements).
  std::optional<std::string_view> attribute(NodeId n, std::string_view lower_name) const {
    for (const Attribute& a : attributes(n))
      if (a.name == lower_name) return a.value;
    return std::nullopt;
  }
  bool has_attribute(NodeId n, std::string_view lower_name) const { return attribute(n, lower_name).has_value(); }

  // The data of a text or comment node ("" for others).
  std::string_view text(NodeId n) const { return nodes_[n].data; }
  // The content of every text node below `n` (and `n` itself when it is one), in document order, without
  // separators.
  std::string text_content(NodeId n) const;
  void append_text_content(NodeId n, std::string& out) const;

  // The elements whose `tag` is `tag`, in document order (GUMBO_TAG_UNKNOWN: every element of an unknown
  // tag, whatever its name); empty for a number that is no gumbo tag. Lets a selector of a type visit only
  // the elements of that type.
  std::span<const NodeId> elements_with_tag(int tag) const;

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
  // The finished tree's arrays, owned by impl_ (which never changes them after construction).
  const detail::NodeRec* nodes_ = nullptr;
  std::size_t size_ = 0;
  const Attribute* attrs_ = nullptr;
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

// Each thread keeps the 1 MB chunks of its finished parses for its next parse, up to 32 of them: a big page
// leaves that many behind. This frees the calling thread's pooled chunks beyond `keep`; `keep` chunks are
// enough for an ordinary page.
inline constexpr std::size_t kParseChunksKept = 4;
void release_parse_chunks(std::size_t keep = kParseChunksKept);
// How many chunks the calling thread holds pooled.
std::size_t pooled_parse_chunks();

}  // namespace quorvel::html
