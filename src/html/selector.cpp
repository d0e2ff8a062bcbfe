#include "html/selector.h"

#include <gumbo.h>

#include <stdexcept>

#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::html {

namespace {

enum class AttrOp { exists, equals, includes, dash, prefix, suffix, contains };

struct AttrTest {
  std::string name;  // lower-case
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
    auto hex = [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (hex(peek())) {
      char32_t cp = 0;
      int n = 0;
      while (!at_end() && n < 6 && hex(peek())) {
        char c = s_[p_++];
        cp = cp * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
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
    for (const AttrTest& t : c.attrs) {
      const Attribute* a = find(t.name);
      if (a == nullptr || !attr_matches(t, a->value)) return false;
    }
  }
  return true;
}

// parts[0..=i] against the chain ending at element `n`, which already matched parts[i + 1] (or, for the
// rightmost part, is the candidate itself). Backtracks over descendant combinators; the recursion is bounded
// by the number of compounds in the selector, never by the depth of the tree.
bool match_from(const Complex& c, std::size_t i, const Document& doc, NodeId n) {
  if (!compound_matches(c.parts[i], doc, n)) return false;
  if (i == 0) return true;
  char comb = c.combinators[i - 1];
  NodeId p = doc.parent(n);
  if (comb == '>') return p != kNoNode && match_from(c, i - 1, doc, p);
  for (; p != kNoNode; p = doc.parent(p))
    if (match_from(c, i - 1, doc, p)) return true;
  return false;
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
  for (const Complex& c : impl_->list)
    if (match_from(c, c.parts.size() - 1, doc, n)) return true;
  return false;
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
