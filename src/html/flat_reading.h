// The last-resort reading of a page the tree builder refused: one linear pass over the markup that keeps
// every tag with its attributes, the text and the comments in order. Elements nest by the plain rule (an
// end tag closes the nearest open element of its name, void elements never open) under an html element
// with a head (what comes before the first content) and a body, to at most `max_depth` levels; deeper
// elements join the element at the cap. Character references in text and attribute values are decoded for
// the numeric forms and the common names. Internal to src/html.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <deque>
#include <vector>

#include "html/document.h"

namespace quorvel::html::detail {

struct FlatNode {
  NodeKind kind = NodeKind::element;
  NodeId parent = kNoNode;
  Namespace ns = Namespace::html;
  int tag = 0;                // gumbo's tag number
  std::string_view name;      // elements: lower-case local name (into `names` or static text)
  std::string_view data;      // text and comments (into `store`)
  std::uint32_t attr_begin = 0, attr_count = 0;
};

struct FlatReading {
  std::string store;                // decoded texts and values; reserved up front, never reallocated
  std::deque<std::string> names;    // names of unknown tags (a deque: their views stay valid)
  std::vector<FlatNode> nodes;      // in document order; node 0 is the document
  std::vector<Attribute> attrs;
};

// Note: views in the result point into its own `store` and `names`, which keep their buffers when the
// result is moved.
FlatReading read_flat(std::string_view html, std::size_t max_depth, std::size_t max_attributes);

}  // namespace quorvel::html::detail
