#include "html/selector.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "base/strings.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::html {

namespace {

enum class AttrOp { exists, equals, includes, dash, prefix, suffix, contains };

struct AttrTest {
  std::string name;     // lower-case, for HTML elements
  std::string written;  // as written, for SVG and MathML elements
  AttrOp op = AttrOp::exists;
  std::string value;
  bool ignore_case = false;
};

struct Compound {
  int tag = -1;          // -1: any element; else the gumbo tag of `type`
  std::string type;      // lower-case; empty for the universal selector
  std::vector<std::string> ids;
  std::vector<std::string> classes;
  std::vector<AttrTest> attrs;
};

struct Complex {
  std::vector<Compound> parts;      // left to right
  std::vector<char> combinators;    // combinators[i] joins parts[i] and parts[i + 1]: ' ' or '>'
};

// Attributes whose values HTML matches ASCII case-insensitively in selectors
// (https://html.spec.whatwg.org/multipage/semantics-other.html#case-sensitivity-of-selectors).
bool value_case_insensitive(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "accept",   "accept-charset", "align",    "alink",    "axis",     "bgcolor",  "charset",   "checked",
      "clear",    "codetype",       "color",    "compact",  "declare",  "defer",    "dir",       "direction",
      "disabled", "enctype",        "face",     "frame",    "hreflang", "http-equiv", "lang",    "language",
      "link",     "media",          "method",   "multiple", "nohref",   "noresize", "noshade",   "nowrap",
      "readonly", "rel",            "rev",      "rules",    "scope",    "scrolling", "selected", "shape",
      "target",   "text",           "type",     "valign",   "valuetype", "vlink"};
  for (std::string_view n : kNames)
    if (n == name) return true;
  return false;
}

// Matching keeps one bit per compound selector of a complex selector.
constexpr std::size_t kMaxCompounds = 16;

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  base::Result<std::vector<Complex>> run() {
    std::vector<Complex> list;
    for (;;) {
      skip_ws();
      auto c = complex();
      if (!c) return std::unexpected(c.error());
      list.push_back(std::move(*c));
      skip_ws();
      if (at_end()) break;
      if (peek() != ',') return error("expected \",\" or the end");
      ++p_;
    }
    return list;
  }

 private:
  base::Result<Complex> complex() {
    Complex c;
    auto first = compound();
    if (!first) return std::unexpected(first.error());
    c.parts.push_back(std::move(*first));
    for (;;) {
      bool ws = skip_ws();
      if (at_end() || peek() == ',') break;
      char comb = ' ';
      if (peek() == '>') {
        comb = '>';
        ++p_;
        skip_ws();
      } else if (peek() == '+' || peek() == '~') {
        return error("sibling combinators are not supported");
      } else if (!ws) {
        return error("unexpected character");
      }
      auto next = compound();
      if (!next) return std::unexpected(next.error());
      if (c.parts.size() >= kMaxCompounds) return error("too many compound selectors in a row");
      c.combinators.push_back(comb);
      c.parts.push_back(std::move(*next));
    }
    return c;
  }

  base::Result<Compound> compound() {
    Compound c;
    bool any = false;
    if (!at_end() && peek() == '*') {
      ++p_;
      any = true;
    } else if (!at_end() && ident_start()) {
      auto name = ident();
      if (!name) return std::unexpected(name.error());
      c.type = text::ascii_lower(*name);
      GumboTag t = gumbo_tag_enum(c.type.c_str());
      c.tag = t == GUMBO_TAG_UNKNOWN ? GUMBO_TAG_UNKNOWN : static_cast<int>(t);
      any = true;
    }
    for (;;) {
      if (at_end()) break;
      char ch = peek();
      if (ch == '#') {
        ++p_;
        auto name = name_chars();
        if (!name) return std::unexpected(name.error());
        c.ids.push_back(std::move(*name));
      } else if (ch == '.') {
        ++p_;
        auto name = ident();
        if (!name) return std::unexpected(name.error());
        c.classes.push_back(std::move(*name));
      } else if (ch == '[') {
        ++p_;
        auto a = attribute();
        if (!a) return std::unexpected(a.error());
        c.attrs.push_back(std::move(*a));
      } else if (ch == ':') {
        return error("pseudo-classes are not supported");
      } else {
        break;
      }
      any = true;
    }
    if (!any) return error(at_end() ? "selector expected" : "unexpected character");
    return c;
  }

  base::Result<AttrTest> attribute() {
    AttrTest a;
    skip_ws();
    auto name = ident();
    if (!name) return std::unexpected(name.error());
    a.name = text::ascii_lower(*name);
    a.written = *name;
    skip_ws();
    if (at_end()) return error("unclosed \"[\"");
    if (peek() == ']') {
      ++p_;
      return a;
    }
    char ch = peek();
    if (ch == '=') {
      a.op = AttrOp::equals;
      ++p_;
    } else {
      switch (ch) {
        case '~': a.op = AttrOp::includes; break;
        case '|': a.op = AttrOp::dash; break;
        case '^': a.op = AttrOp::prefix; break;
        case '$': a.op = AttrOp::suffix; break;
        case '*': a.op = AttrOp::contains; break;
        default: return error("attribute operator expected");
      }
      ++p_;
      if (at_end() || peek() != '=') return error("attribute operator expected");
      ++p_;
    }
    skip_ws();
    if (at_end()) return error("attribute value expected");
    if (peek() == '"' || peek() == '\'') {
      auto v = quoted();
      if (!v) return std::unexpected(v.error());
      a.value = std::move(*v);
    } else {
      auto v = ident();
      if (!v) return std::unexpected(v.error());
      a.value = std::move(*v);
    }
    skip_ws();
    a.ignore_case = value_case_insensitive(a.name);
    if (!at_end() && (peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S')) {
      a.ignore_case = peek() == 'i' || peek() == 'I';
      ++p_;
      skip_ws();
    }
    if (at_end() || peek() != ']') return error("\"]\" expected");
    ++p_;
    return a;
  }

  base::Result<std::string> quoted() {
    char q = s_[p_++];
    std::string out;
    while (!at_end() && peek() != q) {
      if (peek() == '\\') {
        ++p_;
        if (at_end()) break;
        if (peek() == '\n') {
          ++p_;
          continue;
        }
        escape(out);
        continue;
      }
      if (peek() == '\n') return error("line feed in a quoted value");
      out.push_back(s_[p_++]);
    }
    if (at_end()) return error("unclosed quoted value");
    ++p_;
    return out;
  }

  // An identifier: optional '-', then a letter, '_', non-ASCII, escape or second '-', then name characters.
  base::Result<std::string> ident() {
    if (!ident_start()) return error("name expected");
    return name_chars();
  }

  bool ident_start() const {
    std::size_t q = p_;
    if (q < s_.size() && s_[q] == '-') ++q;
    if (q >= s_.size()) return false;
    char c = s_[q];
    return is_name_start(c) || c == '\\' || (c == '-' && q == p_ + 1);
  }

  base::Result<std::string> name_chars() {
    std::string out;
    while (!at_end()) {
      char c = peek();
      if (is_name_char(c)) {
        out.push_back(c);
        ++p_;
      } else if (c == '\\' && p_ + 1 < s_.size() && s_[p_ + 1] != '\n') {
        ++p_;
        escape(out);
      } else {
        break;
      }
    }
    if (out.empty()) return error("name expected");
    return out;
  }

  // After a backslash: up to six hex digits (and one white space after them), or the next character as is.
  void escape(std::string& out) {
    auto hex = [](char c) { return base::ascii_hex_value(c) >= 0; };
    if (hex(peek())) {
      char32_t cp = 0;
      int n = 0;
      while (!at_end() && n < 6 && hex(peek())) {
        cp = cp * 16 + static_cast<char32_t>(base::ascii_hex_value(s_[p_++]));
        ++n;
      }
      if (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n')) ++p_;
      if (cp == 0) cp = text::kReplacementChar;
      text::append_utf8(out, cp);
      return;
    }
    text::Utf8Char c = text::decode_utf8(s_, p_);
    out.append(s_.substr(p_, c.len));
    p_ += c.len;
  }

  static bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  }
  static bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-'; }

  bool skip_ws() {
    bool any = false;
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r' || peek() == '\f')) {
      ++p_;
      any = true;
    }
    return any;
  }
  bool at_end() const { return p_ >= s_.size(); }
  char peek() const { return s_[p_]; }

  std::unexpected<base::Error> error(const char* what) const {
    return base::fail(std::string(what) + " at offset " + std::to_string(p_));
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool has_token(std::string_view list, std::string_view token, bool ignore_case) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_html_space(list[i])) ++i;
    std::size_t start = i;
    while (i < list.size() && !is_html_space(list[i])) ++i;
    if (i > start) {
      std::string_view t = list.substr(start, i - start);
      if (ignore_case ? text::ascii_iequals(t, token) : t == token) return true;
    }
  }
  return false;
}

bool equal(std::string_view a, std::string_view b, bool ci) { return ci ? text::ascii_iequals(a, b) : a == b; }

bool attr_matches(const AttrTest& t, std::string_view v) {
  const std::string& want = t.value;
  bool ci = t.ignore_case;
  switch (t.op) {
    case AttrOp::exists:
      return true;
    case AttrOp::equals:
      return equal(v, want, ci);
    case AttrOp::includes:
      return !want.empty() && want.find_first_of(" \t\n\f\r") == std::string::npos && has_token(v, want, ci);
    case AttrOp::dash:
      return equal(v, want, ci) || (v.size() > want.size() && v[want.size()] == '-' && equal(v.substr(0, want.size()), want, ci));
    case AttrOp::prefix:
      return !want.empty() && v.size() >= want.size() && equal(v.substr(0, want.size()), want, ci);
    case AttrOp::suffix:
      return !want.empty() && v.size() >= want.size() && equal(v.substr(v.size() - want.size()), want, ci);
    case AttrOp::contains:
      if (want.empty()) return false;
      return ci ? text::ascii_icontains(v, want) : v.find(want) != std::string_view::npos;
  }
  return false;
}

bool compound_matches(const Compound& c, const Document& doc, NodeId n) {
  if (!doc.is_element(n)) return false;
  if (c.tag >= 0) {
    if (c.tag != GUMBO_TAG_UNKNOWN) {
      if (doc.tag(n) != c.tag) return false;
    } else if (doc.local_name(n) != c.type) {
      return false;
    }
  }
  if (!c.ids.empty() || !c.classes.empty() || !c.attrs.empty()) {
    auto attrs = doc.attributes(n);
    auto find = [&](std::string_view name) -> const Attribute* {
      for (const Attribute& a : attrs)
        if (a.name == name) return &a;
      return nullptr;
    };
    if (!c.ids.empty()) {
      const Attribute* id = find("id");
      if (id == nullptr) return false;
      for (const std::string& want : c.ids)
        if (id->value != want) return false;
    }
    if (!c.classes.empty()) {
      const Attribute* cls = find("class");
      if (cls == nullptr) return false;
      for (const std::string& want : c.classes)
        if (!has_token(cls->value, want, false)) return false;
    }
    bool html_element = doc.ns(n) == Namespace::html;
    for (const AttrTest& t : c.attrs) {
      const Attribute* a = find(html_element ? t.name : t.written);
      if (a == nullptr || !attr_matches(t, a->value)) return false;
    }
  }
  return true;
}

using Bits = std::uint16_t;  // one bit per part of a complex selector

// One step of the forward match: given the ok and up bits of n's parent (ok: the parent matches part j
// with parts 0 .. j-1 satisfied above it; up: the parent or an ancestor has that ok bit), n's ok bits.
Bits step(const Complex& c, const Document& doc, NodeId n, Bits parent_ok, Bits parent_up) {
  Bits bits = 0;
  for (std::size_t j = 0; j < c.parts.size(); ++j) {
    if (j > 0) {
      Bits need = c.combinators[j - 1] == '>' ? parent_ok : parent_up;
      if (!((need >> (j - 1)) & 1)) continue;
    }
    if (compound_matches(c.parts[j], doc, n)) bits = static_cast<Bits>(bits | (1u << j));
  }
  return bits;
}

}  // namespace

struct Selector::Impl {
  std::string text;
  std::vector<Complex> list;
};

Selector::Selector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Selector::Selector(const Selector& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Selector::Selector(Selector&&) noexcept = default;
Selector& Selector::operator=(const Selector& o) {
  if (this != &o) impl_ = std::make_unique<Impl>(*o.impl_);
  return *this;
}
Selector& Selector::operator=(Selector&&) noexcept = default;
Selector::~Selector() = default;

base::Result<Selector> Selector::parse(std::string_view text) {
  auto list = Parser(text).run();
  if (!list) return base::fail(list.error().wrapped("Unsupported or malformed selector: " + std::string(text)));
  auto impl = std::make_unique<Impl>();
  impl->text = std::string(text);
  impl->list = std::move(*list);
  return Selector(std::move(impl));
}

Selector Selector::must(std::string_view text) {
  auto s = parse(text);
  if (!s) throw std::logic_error(s.error().to_string());
  return std::move(*s);
}

const std::string& Selector::text() const { return impl_->text; }

bool Selector::matches(const Document& doc, NodeId n) const {
  if (!doc.is_element(n)) return false;
  std::vector<NodeId> chain;  // n's ancestors, root first, then n
  for (const Complex& c : impl_->list) {
    if (c.parts.size() == 1) {
      if (compound_matches(c.parts[0], doc, n)) return true;
      continue;
    }
    if (chain.empty()) {
      for (NodeId a = n; a != kNoNode; a = doc.parent(a)) chain.push_back(a);
      std::reverse(chain.begin(), chain.end());
    }
    Bits ok = 0, up = 0;
    for (NodeId a : chain) {
      ok = doc.is_element(a) ? step(c, doc, a, ok, up) : 0;
      up = static_cast<Bits>(up | ok);
    }
    if ((ok >> (c.parts.size() - 1)) & 1) return true;
  }
  return false;
}

void Selector::scan(const Document& doc, NodeId scope, bool (*fn)(void*, NodeId), void* ctx) const {
  const NodeId end = doc.subtree_end(scope);
  // For a complex selector of parts p0 .. pk, ok[n] bit j says that n matches pj with p0 .. pj-1 satisfied
  // above it, and up[n] bit j that n or one of its ancestors has ok bit j. Parents come before children in
  // document order, so one forward pass computes both; the selector matches n when ok[n] has bit k.
  struct State {
    const Complex* complex;
    std::vector<Bits> ok, up;
  };
  std::vector<State> states;
  std::vector<const Complex*> simple;  // one part: no state needed
  for (const Complex& c : impl_->list) {
    if (c.parts.size() == 1) {
      simple.push_back(&c);
    } else {
      states.push_back({&c, std::vector<Bits>(end, 0), std::vector<Bits>(end, 0)});
    }
  }
  // A list of single compounds that each name a type needs only the elements of those types: their groups
  // of the document's tag index, merged back into document order within the scope.
  bool typed = states.empty() && !simple.empty();
  for (const Complex* c : simple) typed = typed && c->parts[0].tag >= 0;
  if (typed) {
    std::vector<int> tags;
    for (const Complex* c : simple)
      if (std::find(tags.begin(), tags.end(), c->parts[0].tag) == tags.end()) tags.push_back(c->parts[0].tag);
    auto in_scope = [&](int tag) {
      std::span<const NodeId> group = doc.elements_with_tag(tag);
      auto from = std::upper_bound(group.begin(), group.end(), scope);
      return group.subspan(static_cast<std::size_t>(from - group.begin()),
                           static_cast<std::size_t>(std::lower_bound(from, group.end(), end) - from));
    };
    std::vector<NodeId> merged;
    std::span<const NodeId> candidates;
    if (tags.size() == 1) {
      candidates = in_scope(tags[0]);
    } else {
      for (int tag : tags) {
        std::span<const NodeId> group = in_scope(tag);
        auto middle = static_cast<std::ptrdiff_t>(merged.size());
        merged.insert(merged.end(), group.begin(), group.end());
        std::inplace_merge(merged.begin(), merged.begin() + middle, merged.end());
      }
      candidates = merged;
    }
    for (NodeId n : candidates) {
      bool hit = false;
      for (std::size_t i = 0; !hit && i < simple.size(); ++i) hit = compound_matches(simple[i]->parts[0], doc, n);
      if (hit && !fn(ctx, n)) return;
    }
    return;
  }
  const NodeId first = states.empty() ? scope + 1 : 0;
  for (NodeId n = first; n < end; ++n) {
    bool element = doc.is_element(n);
    bool hit = false;
    NodeId p = doc.parent(n);
    for (State& st : states) {
      Bits parent_ok = p == kNoNode ? 0 : st.ok[p];
      Bits parent_up = p == kNoNode ? 0 : st.up[p];
      Bits bits = element ? step(*st.complex, doc, n, parent_ok, parent_up) : 0;
      if ((bits >> (st.complex->parts.size() - 1)) & 1) hit = true;
      st.ok[n] = bits;
      st.up[n] = static_cast<Bits>(parent_up | bits);
    }
    if (n <= scope || !element) continue;
    for (std::size_t i = 0; !hit && i < simple.size(); ++i) hit = compound_matches(simple[i]->parts[0], doc, n);
    if (hit && !fn(ctx, n)) return;
  }
}

std::vector<NodeId> Selector::select_all(const Document& doc, NodeId scope) const {
  std::vector<NodeId> out;
  for_each_match(doc, [&](NodeId n) {
    out.push_back(n);
    return true;
  }, scope);
  return out;
}

NodeId Selector::select_first(const Document& doc, NodeId scope) const {
  NodeId found = kNoNode;
  for_each_match(doc, [&](NodeId n) {
    found = n;
    return false;
  }, scope);
  return found;
}

}  // namespace quorvel::html
