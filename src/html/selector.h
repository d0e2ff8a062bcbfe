// CSS selectors (https://www.w3.org/TR/selectors-4/), the subset page analysis uses, parsed once and
// matched against a `Document`:
//   type (div), universal (*), #id, .class, [attr], [attr=v], [attr*=v], [attr^=v], [attr$=v], [attr~=v],
//   [attr|=v] with quoted or unquoted values and an optional " i" / " s" flag, the descendant (space) and
//   child (>) combinators (up to 16 compound selectors in a row), and selector lists (a, b).
// Matching follows the HTML standard for an HTML document in no-quirks mode: type names and the attribute
// names of HTML elements compare ASCII case-insensitively (those of SVG and MathML elements exactly), ids and classes exactly, and attribute values exactly except for the
// attributes whose values HTML defines as case-insensitive (type, rel, lang, method, ...), which compare
// ASCII case-insensitively.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "html/document.h"

namespace quorvel::html {

class Selector {
 public:
  // Fails with "Unsupported or malformed selector: {text}" and the reason as cause.
  static base::Result<Selector> parse(std::string_view text);
  // For selectors fixed in the code: a selector that does not parse is a bug (throws std::logic_error).
  static Selector must(std::string_view text);

  Selector(const Selector&);
  Selector(Selector&&) noexcept;
  Selector& operator=(const Selector&);
  Selector& operator=(Selector&&) noexcept;
  ~Selector();

  const std::string& text() const;

  // True when element `n` matches any selector of the list. Non-elements never match.
  bool matches(const Document& doc, NodeId n) const;

  // The matching elements inside `scope` (its descendants, not `scope` itself, like querySelectorAll;
  // combinators may reach above `scope`), in document order. The default scope is the whole document.
  std::vector<NodeId> select_all(const Document& doc, NodeId scope = 0) const;
  // The first of them, or kNoNode.
  NodeId select_first(const Document& doc, NodeId scope = 0) const;
  // Calls fn(NodeId) for each match in document order; fn returns false to stop.
  // One pass over the document whatever the combinators (each node's state is computed from its parent's),
  // so a deep tree costs no more than a flat one.
  template <typename Fn>
  void for_each_match(const Document& doc, Fn&& fn, NodeId scope = 0) const {
    scan(doc, scope, [](void* ctx, NodeId n) { return (*static_cast<std::remove_reference_t<Fn>*>(ctx))(n); },
         static_cast<void*>(&fn));
  }

 private:
  void scan(const Document& doc, NodeId scope, bool (*fn)(void*, NodeId), void* ctx) const;

  struct Impl;
  explicit Selector(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::html
