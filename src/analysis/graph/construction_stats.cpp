/*
 * Walks the elements below body twice. The first walk numbers them, counts their kinds and records
 * children, from which structure hashes find repeated shapes; the second lists the elements that
 * matter for layout, and dom_statistics samples that list. Both walks go by rising node id and
 * look up the parent's entry, so they depend on a parent having a lower id than its children.
 * Reaching an element cap ends a walk early and sets a truncated flag, while the values gathered
 * so far are kept.
 */
#include "analysis/graph/construction_stats.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::analysis {

using html::Document;
using html::NodeId;

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
// Marks a node without a pass number. Real numbers stay below kFullPassElements, so they cannot
// collide with it.
constexpr uint32_t kUnprocessed = 0xFFFFFFFFu;
constexpr std::size_t kCountedChildren = 64;
constexpr std::size_t kRepeatedMin = 3;
constexpr std::size_t kCandidateMinDescendants = 4;
constexpr std::size_t kTopologyBuckets = 64;

// Positions in this table and the two below feed layout_hash, so inserting or moving a name
// changes the topology buckets of unchanged pages. An appended name changes the hash of elements
// that use it, which until then counted as 0.
constexpr std::string_view kTagTable[] = {
    "body",  "main",   "article", "section", "header",  "footer",  "nav",      "aside",   "div",    "span",
    "p",     "a",      "button",  "input",   "textarea", "select", "option",   "label",   "form",   "fieldset",
    "legend", "ul",    "ol",      "li",      "h1",      "h2",      "h3",       "h4",      "h5",     "h6",
    "img",   "svg",    "table",   "thead",   "tbody",   "tr",      "th",       "td",      "details", "summary",
    "dialog", "figure", "figcaption", "canvas", "output", "progress", "hr",     "br",      "strong", "em",
    "small", "time",   "picture", "video",   "audio",
};
constexpr std::string_view kRoleTable[] = {
    "region", "status",  "alert",    "dialog",   "navigation", "main",    "menu",    "menuitem",
    "button", "checkbox", "combobox", "tab",     "tabpanel",   "tablist", "slider",  "listbox",
    "option", "switch",  "radiogroup", "radio",  "tooltip",    "progressbar",
};
constexpr std::string_view kInputTypeTable[] = {
    "text", "number", "search", "email", "tel",  "checkbox", "radio",    "range",
    "button", "submit", "color", "date", "time", "password", "url",      "hidden",
};

// The 1-based position of `value` in `table` (lower-case names), ignoring ASCII case; 0 when absent.
template <std::size_t N>
uint64_t table_position(const std::string_view (&table)[N], std::string_view value) {
  constexpr std::size_t kLongest = 16;  // longer than every name of the tables
  // Also keeps the copy below inside the buffer; a value of exactly 16 characters fits because no
  // terminator is stored.
  if (value.empty() || value.size() > kLongest) return 0;
  char lower[kLongest];
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view v(lower, value.size());
  for (std::size_t i = 0; i < N; ++i)
    if (table[i].size() == v.size() && table[i] == v) return i + 1;
  return 0;
}

// The kind counters shared by the full pass and the layout statistics.
struct KindCounts {
  uint64_t divs = 0, spans = 0, paragraphs = 0, links = 0, buttons = 0, list_items = 0, images = 0, svgs = 0,
           inputs = 0, landmarks = 0, headings = 0, regions = 0;
  uint64_t styled = 0, class_tokens = 0, class_characters = 0, variant_tokens = 0, arbitrary_tokens = 0,
           inline_styles = 0, aria_elements = 0;

  // Counts one element; returns its number of counted class tokens.
  uint64_t add(const Document& doc, NodeId n) {
    std::string_view name = doc.local_name(n);
    // An element raises at most one of these counters, and headings below h3 raise none.
    if (name == "div") ++divs;
    else if (name == "span") ++spans;
    else if (name == "p") ++paragraphs;
    else if (name == "a") ++links;
    else if (name == "button") ++buttons;
    else if (name == "li") ++list_items;
    else if (name == "img") ++images;
    else if (name == "svg") ++svgs;
    else if (name == "input" || name == "select" || name == "textarea") ++inputs;
    else if (name == "nav" || name == "main" || name == "aside" || name == "header" || name == "footer") ++landmarks;
    else if (name == "h1" || name == "h2" || name == "h3") ++headings;
    else if (name == "section" || name == "article") ++regions;

    uint64_t tokens = 0;
    bool aria = false;
    for (const html::Attribute& a : doc.attributes(n)) {
      if (a.name == "class") {
        // Counts the attribute's presence, so an element with an empty class value is styled too.
        ++styled;
        tokens = count_class_tokens(a.value);
      } else if (a.name == "style") {
        ++inline_styles;
      }
      // A flag rather than a counter, so an element with several aria- attributes is counted once.
      if (a.name.starts_with("aria-")) aria = true;
    }
    if (aria) ++aria_elements;
    return tokens;
  }

  // Adds to the running totals and returns this element's count alone. For "md:flex w-[3px]" it
  // returns 2 and adds 14 characters, one variant token and one arbitrary token. A token holding
  // both ':' and '[' raises both counters. Tokens past kCountedClassTokens are ignored, and a very
  // long token adds at most kClassTokenCharCap characters.
  uint64_t count_class_tokens(std::string_view value) {
    uint64_t counted = 0;
    std::size_t i = 0;
    while (i < value.size() && counted < kCountedClassTokens) {
      const std::string_view token = text::next_white_space_piece(value, i);
      if (token.empty()) break;
      ++counted;
      ++class_tokens;
      class_characters += std::min(token.size(), kClassTokenCharCap);
      if (token.find(':') != std::string_view::npos) ++variant_tokens;
      if (token.find('[') != std::string_view::npos) ++arbitrary_tokens;
    }
    return counted;
  }
};

// FNV-1a: xor first, then multiply. Reading the bytes as unsigned char prevents sign extension of
// non-ASCII bytes into the upper hash bits.
uint64_t fnv_bytes(uint64_t h, std::string_view bytes) {
  for (unsigned char b : bytes) {
    h ^= b;
    h *= kFnvPrime;
  }
  return h;
}

// Takes the lowest byte first by shifting, so the result does not depend on the machine's byte
// order.
uint64_t fnv_u64(uint64_t h, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    h ^= (v >> (8 * i)) & 0xFF;
    h *= kFnvPrime;
  }
  return h;
}

bool excluded_from_layout(std::string_view name) {
  return name == "style" || name == "script" || name == "template" || name == "noscript" || name == "math";
}

// Hashes tag, role and input type of the element and of up to two element ancestors, nearest
// first. For a child of body the walk goes on through body to the root element. A missing role and
// one not in the table both contribute 0, and an input without a type counts as "text".
uint64_t layout_hash(const Document& doc, NodeId n) {
  uint64_t h = kFnvOffset;
  NodeId level = n;
  for (int i = 0; i < 3 && level != html::kNoNode && doc.is_element(level); ++i) {
    std::string_view name = doc.local_name(level);
    h ^= table_position(kTagTable, name);
    h *= kFnvPrime;
    auto role = doc.attribute(level, "role");
    h ^= role ? table_position(kRoleTable, *role) : 0;
    h *= kFnvPrime;
    uint64_t type = 0;
    if (name == "input") type = table_position(kInputTypeTable, doc.attribute(level, "type").value_or("text"));
    h ^= type;
    h *= kFnvPrime;
    level = doc.parent(level);
  }
  return h;
}

// Needs ascending input and rounds the index down: for ten values and q = 90 it is 9 * 90 / 100 =
// 8, the ninth smallest. No interpolation is done, so the result is a value that occurs in the
// data.
uint64_t percentile(const std::vector<uint64_t>& sorted, uint64_t q) {
  if (sorted.empty()) return 0;
  return sorted[(sorted.size() - 1) * q / 100];
}

}  // namespace

LayoutStats dom_statistics(const Document& doc, const std::vector<KeptElement>& kept, std::size_t count) {
  LayoutStats out;
  count = std::min(count, kept.size());
  out.observed = count;
  const std::size_t s = std::min(count, kLayoutSample);
  out.sampled = s;
  KindCounts k;
  std::vector<uint64_t> depths, children, classes;
  depths.reserve(s);
  children.reserve(s);
  classes.reserve(s);
  for (std::size_t i = 0; i < s; ++i) {
    // Spreads the samples evenly from the first entry to the last. With 10,000 entries and 4,096
    // samples, i = 1 gives 9999 / 4095 = 2 and i = 4095 gives 9999. When everything fits, pos
    // equals i. The case s == 1 avoids a division by zero.
    const std::size_t pos = s == 1 ? 0 : (count - 1) * i / (s - 1);
    const auto [n, depth] = kept[pos];
    classes.push_back(k.add(doc, n));
    depths.push_back(depth);
    out.depth_sum += depth;
    uint64_t child_count = 0;
    // An svg reports no children, in line with the kept list, which leaves out everything below an
    // svg.
    if (!doc.is_named(n, "svg")) {
      for (NodeId c = doc.first_child(n); c != html::kNoNode && child_count < kCountedChildren; c = doc.next_sibling(c))
        if (doc.is_element(c) && !excluded_from_layout(doc.local_name(c))) ++child_count;
    }
    children.push_back(child_count);
    out.children_sum += child_count;
    const uint64_t h = layout_hash(doc, n);
    // Folds the upper half of the hash into the lower before taking the bucket bits. The mask
    // works only while kTopologyBuckets is a power of two.
    ++out.topology[((h >> 32) ^ h) & (kTopologyBuckets - 1)];
  }
  out.divs = k.divs;
  out.spans = k.spans;
  out.paragraphs = k.paragraphs;
  out.links = k.links;
  out.buttons = k.buttons;
  out.list_items = k.list_items;
  out.images = k.images;
  out.svgs = k.svgs;
  out.inputs = k.inputs;
  out.landmarks = k.landmarks;
  out.headings = k.headings;
  out.regions = k.regions;
  out.styled = k.styled;
  out.class_tokens = k.class_tokens;
  out.class_characters = k.class_characters;
  out.variant_tokens = k.variant_tokens;
  out.arbitrary_tokens = k.arbitrary_tokens;
  out.inline_styles = k.inline_styles;
  out.aria_elements = k.aria_elements;
  // percentile needs sorted values, and classes_max below relies on the largest being last.
  std::sort(depths.begin(), depths.end());
  std::sort(children.begin(), children.end());
  std::sort(classes.begin(), classes.end());
  out.depth_p90 = percentile(depths, 90);
  out.children_p90 = percentile(children, 90);
  out.classes_p50 = percentile(classes, 50);
  out.classes_p90 = percentile(classes, 90);
  out.classes_max = classes.empty() ? 0 : classes.back();
  return out;
}

DomStats construction_statistics(const Document& doc) {
  DomStats st;
  // A document read with markup left out describes only part of the page's construction.
  st.truncated = doc.stats().cut();
  const NodeId body = doc.body_element();
  if (body == html::kNoNode) {
    st.layout = dom_statistics(doc, {}, 0);
    st.layout_header = st.layout;
    return st;
  }
  const NodeId end = doc.subtree_end(body);

  // 1. Full pass over at most 4,096 body elements.
  struct Processed {
    NodeId node;
    uint64_t depth;
    std::vector<uint32_t> children;
  };
  std::vector<Processed> processed;
  // Pass numbers and kept-walk depths by node, offset from body (body itself is never processed).
  std::vector<uint32_t> number_of(end - body, kUnprocessed);
  // Body and nodes outside its subtree share slot 0, which is never written. Looking up such a
  // parent therefore gives the "not seen" value, and the element gets depth 1.
  auto slot = [&](NodeId n) -> std::size_t { return n > body && n < end ? n - body : 0; };
  KindCounts k;
  for (NodeId n = body + 1; n < end; ++n) {
    if (!doc.is_element(n)) continue;
    // Checked when a further element turns up, so a body with exactly kFullPassElements elements
    // is not marked truncated.
    if (processed.size() >= kFullPassElements) {
      st.truncated = st.scan_truncated = true;
      break;
    }
    const uint32_t number = static_cast<uint32_t>(processed.size());
    const uint32_t parent = number_of[slot(doc.parent(n))];
    const uint64_t depth = parent == kUnprocessed ? 1 : processed[parent].depth + 1;
    st.max_depth = std::max(st.max_depth, depth);
    k.add(doc, n);
    if (parent != kUnprocessed) {
      // This reference must not be used after the push_back on processed below, which may move the
      // records.
      std::vector<uint32_t>& siblings = processed[parent].children;
      if (siblings.size() < kRecordedChildren) {
        siblings.push_back(number);
      } else {
        // The extra child is still processed and counted itself; it is merely missing from its
        // parent's child list, and so from the hashes and the descendant count.
        st.truncated = st.children_truncated = true;
      }
    }
    processed.push_back(Processed{n, depth, {}});
    number_of[slot(n)] = number;
  }
  st.elements = processed.size();
  st.divs = k.divs;
  st.spans = k.spans;
  st.paragraphs = k.paragraphs;
  st.links = k.links;
  st.buttons = k.buttons;
  st.list_items = k.list_items;
  st.images = k.images;
  st.svgs = k.svgs;
  st.inputs = k.inputs;
  st.landmarks = k.landmarks;
  st.headings = k.headings;
  st.regions = k.regions;
  st.styled_elements = k.styled;
  st.class_tokens = k.class_tokens;
  st.class_characters = k.class_characters;
  st.variant_tokens = k.variant_tokens;
  st.arbitrary_tokens = k.arbitrary_tokens;
  st.inline_styles = k.inline_styles;
  st.aria_elements = k.aria_elements;

  // 2. Two rounds of structure hashes over the recorded children.
  const std::size_t m = processed.size();
  std::vector<uint64_t> h0(m), h1(m), h2(m);
  for (std::size_t i = 0; i < m; ++i) h0[i] = fnv_bytes(kFnvOffset, doc.local_name(processed[i].node));
  // Each round mixes an element's name with its children's hashes from the previous round. h1
  // therefore covers the children and h2 the grandchildren as well. Child order matters: an image
  // before a paragraph hashes differently from the reverse. Reading one vector and writing another
  // keeps the rounds apart.
  auto refine = [&](const std::vector<uint64_t>& from, std::vector<uint64_t>& to) {
    for (std::size_t i = 0; i < m; ++i) {
      uint64_t h = fnv_bytes(kFnvOffset, doc.local_name(processed[i].node));
      // A zero byte separates the name from the child hashes. The explicit length is needed
      // because a view built from the bare literal would be empty.
      h = fnv_bytes(h, std::string_view("\0", 1));
      for (uint32_t c : processed[i].children) h = fnv_u64(h, from[c]);
      to[i] = h;
    }
  };
  refine(h0, h1);
  refine(h1, h2);

  // 3. Repeated structures: card-like elements with the same two-level shape.
  std::unordered_map<uint64_t, uint64_t> shapes;
  for (std::size_t i = 0; i < m; ++i) {
    std::string_view name = doc.local_name(processed[i].node);
    if (!(name == "li" || name == "div" || name == "figure" || name == "section" || name == "article" ||
          name == "details"))
      continue;
    // Counts recorded children and grandchildren: two children with one child each give 4 and
    // qualify, while a div with three leaf children does not.
    std::size_t below = processed[i].children.size();
    for (uint32_t c : processed[i].children) below += processed[c].children.size();
    if (below >= kCandidateMinDescendants) ++shapes[h2[i]];
  }
  // Shapes seen 5, 3 and 2 times give 2 groups and 8 components. Only sums are taken, so the map's
  // unspecified order has no effect.
  for (const auto& [hash, count] : shapes) {
    if (count < kRepeatedMin) continue;
    ++st.repeated_groups;
    st.repeated_components += count;
  }

  // 4. The kept element list.
  std::vector<KeptElement> kept;
  // 0 for a node not walked; otherwise its depth, negated when it is excluded.
  std::vector<int64_t> walked(end - body, 0);
  bool layout_truncated = false;
  std::size_t walk_count = 0;
  for (NodeId n = body + 1; n < end; ++n) {
    if (!doc.is_element(n)) continue;
    // The cap applies to walked elements, excluded ones included, so the kept list can be shorter
    // than the cap when it triggers.
    if (walk_count >= kKeptListElements) {
      layout_truncated = true;
      break;
    }
    ++walk_count;
    const NodeId p = doc.parent(n);
    const int64_t pw = walked[slot(p)];
    const uint64_t depth = pw == 0 ? 1 : static_cast<uint64_t>(pw < 0 ? -pw : pw) + 1;
    // Exclusion passes down through the negative sign: once an element is excluded, its whole
    // subtree is too. An svg itself is kept, but its children are excluded by the name test and
    // deeper descendants by the sign.
    const bool excluded = excluded_from_layout(doc.local_name(n)) || pw < 0 || doc.is_named(p, "svg");
    walked[slot(n)] = excluded ? -static_cast<int64_t>(depth) : static_cast<int64_t>(depth);
    if (!excluded) kept.emplace_back(n, depth);
  }

  // 5. Layout values.
  st.layout = dom_statistics(doc, kept, kept.size());
  // Means that the walk stopped early; sampling a long list does not set it.
  st.layout.truncated = layout_truncated;
  // Covers the first entries in document order. Their number is below kLayoutSample, so each of
  // them is measured.
  st.layout_header = dom_statistics(doc, kept, std::min(kept.size(), kLayoutHeaderEntries));
  st.layout_header.truncated = layout_truncated || kept.size() > kLayoutHeaderEntries;
  return st;
}

}  // namespace quorvel::analysis
