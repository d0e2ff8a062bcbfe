#include "html/flat_reading.h"

#include <gumbo.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "html/markup_chars.h"

namespace quorvel::html::detail {

namespace {

bool is_raw_text(std::string_view n) {
  return one_of(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"});
}

bool belongs_in_head(std::string_view n) {
  return one_of(n, {"base", "basefont", "bgsound", "link", "meta", "noscript", "script", "style", "template", "title"});
}

class Reader {
 public:
  Reader(std::string_view s, std::size_t max_depth, std::size_t max_attributes)
      : s_(s), max_depth_(max_depth < 3 ? 3 : max_depth), max_attributes_(max_attributes) {
    out_.store.reserve(s.size() + 16);
  }

  FlatReading run() {
    add_node(NodeKind::document, kNoNode);
    html_ = add_element("html", 0);
    stack_.push_back(html_);
    head_ = add_element("head", html_);
    stack_.push_back(head_);
    std::size_t i = 0;
    const std::size_t n = s_.size();
    while (i < n) {
      std::size_t lt = s_.find('<', i);
      std::size_t text_end = lt == std::string_view::npos ? n : lt;
      if (text_end > i) text(s_.substr(i, text_end - i));
      if (lt == std::string_view::npos) break;
      i = lt + 1;
      if (i >= n) {
        text("<");
        break;
      }
      char c = s_[i];
      if (c == '!' || c == '?') {
        bool comment = s_.compare(i, 3, "!--") == 0;
        std::size_t from = comment ? i + 3 : i + 1;
        std::size_t end = s_.find(comment ? "-->" : ">", from);
        std::size_t stop = end == std::string_view::npos ? n : end;
        if (comment || c == '?') add_comment(s_.substr(from, stop - from));
        i = end == std::string_view::npos ? n : end + (comment ? 3 : 1);
        continue;
      }
      if (c == '/') {
        std::size_t end = s_.find('>', i);
        std::size_t tag_end = end == std::string_view::npos ? n : end + 1;
        if (i + 1 < n && is_alpha(s_[i + 1])) {
          std::size_t p = i + 1;
          end_tag(read_name(p));
        }
        i = tag_end;
        continue;
      }
      if (!is_alpha(c)) {
        text("<");
        continue;
      }
      i = start_tag(i);
    }
    return std::move(out_);
  }

 private:
  NodeId add_node(NodeKind kind, NodeId parent) {
    FlatNode node;
    node.kind = kind;
    node.parent = parent;
    if (parent != kNoNode) node.ns = out_.nodes[parent].ns == Namespace::html || out_.nodes[parent].kind != NodeKind::element
                                         ? Namespace::html
                                         : out_.nodes[parent].ns;
    out_.nodes.push_back(node);
    return static_cast<NodeId>(out_.nodes.size() - 1);
  }

  NodeId add_element(std::string_view lower_name, NodeId parent) {
    NodeId id = add_node(NodeKind::element, parent);
    FlatNode& node = out_.nodes[id];
    GumboTag tag = gumbo_tagn_enum(lower_name.data(), static_cast<unsigned>(lower_name.size()));
    node.tag = tag;
    if (tag != GUMBO_TAG_UNKNOWN) {
      node.name = gumbo_normalized_tagname(tag);
    } else {
      out_.names.emplace_back(lower_name);
      node.name = out_.names.back();
    }
    if (lower_name == "svg") node.ns = Namespace::svg;
    if (lower_name == "math") node.ns = Namespace::mathml;
    node.attr_begin = static_cast<std::uint32_t>(out_.attrs.size());
    return id;
  }

  void add_comment(std::string_view data) { out_.nodes[add_node(NodeKind::comment, current())].data = keep(data); }

  std::string_view keep(std::string_view bytes) {
    std::string& store = out_.store;
    if (store.size() + bytes.size() > store.capacity()) bytes = bytes.substr(0, store.capacity() - store.size());
    std::size_t at = store.size();
    store.append(bytes);
    return std::string_view(store).substr(at, bytes.size());
  }

  // Decodes character references into the store; never longer than the input.
  std::string_view keep_decoded(std::string_view raw) {
    if (raw.find('&') == std::string_view::npos) return keep(raw);
    scratch_.clear();
    for (std::size_t i = 0; i < raw.size();) {
      if (raw[i] != '&') {
        scratch_ += raw[i++];
        continue;
      }
      std::size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos || semi - i > 10) {
        scratch_ += raw[i++];
        continue;
      }
      std::string_view ref = raw.substr(i + 1, semi - i - 1);
      const std::size_t before = scratch_.size();
      if (!decode_reference(ref)) {
        scratch_.resize(before);
        scratch_ += raw[i++];
        continue;
      }
      i = semi + 1;
    }
    return keep(scratch_);
  }

  bool decode_reference(std::string_view ref) {
    static const std::pair<std::string_view, char32_t> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
    for (const auto& [name, cp] : kNamed) {
      if (ref == name) {
        base::append_utf8(scratch_, cp);
        return true;
      }
    }
    if (ref.size() < 2 || ref[0] != '#') return false;
    bool hex = ref[1] == 'x' || ref[1] == 'X';
    std::string_view digits = ref.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    char32_t cp = 0;
    for (char c : digits) {
      int v = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) return false;
      cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
      if (cp > 0x10FFFF) cp = 0x110000;
    }
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    base::append_utf8(scratch_, cp);
    return true;
  }

  NodeId current() const { return stack_.back(); }

  void enter_body() {
    if (body_ != kNoNode) return;
    while (stack_.size() > 1) stack_.pop_back();  // leave the head
    body_ = add_element("body", html_);
    stack_.push_back(body_);
  }

  void text(std::string_view raw) {
    bool blank = true;
    for (char c : raw) blank = blank && is_space(c);
    if (!blank && body_ == kNoNode && !in_head_element()) enter_body();
    out_.nodes[add_node(NodeKind::text, current())].data = keep_decoded(raw);
  }

  bool in_head_element() const { return stack_.size() > 2 && stack_[1] == head_; }

  std::string read_name(std::size_t& p) {
    std::string name;
    while (p < s_.size() && !is_space(s_[p]) && s_[p] != '/' && s_[p] != '>') name.push_back(base::ascii_lower(s_[p++]));
    return name;
  }

  // Reads the tag starting after '<' at `i`; returns the offset after it (and after a raw-text element's
  // content).
  std::size_t start_tag(std::size_t i) {
    const std::size_t n = s_.size();
    std::size_t p = i;
    std::string name = read_name(p);
    struct RawAttr {
      std::string name;
      std::string_view value;
    };
    std::vector<RawAttr> attrs;
    while (p < n && s_[p] != '>') {
      if (s_[p] == '/' || is_space(s_[p])) {
        ++p;
        continue;
      }
      std::size_t a = p;
      ++p;
      while (p < n && !is_space(s_[p]) && s_[p] != '/' && s_[p] != '>' && s_[p] != '=') ++p;
      std::string attr_name = base::ascii_lower(s_.substr(a, p - a));
      while (p < n && is_space(s_[p])) ++p;
      std::string_view value;
      if (p < n && s_[p] == '=') {
        ++p;
        while (p < n && is_space(s_[p])) ++p;
        if (p < n && (s_[p] == '"' || s_[p] == '\'')) {
          std::size_t close = s_.find(s_[p], p + 1);
          std::size_t stop = close == std::string_view::npos ? n : close;
          value = s_.substr(p + 1, stop - p - 1);
          p = close == std::string_view::npos ? n : close + 1;
        } else {
          std::size_t v = p;
          while (p < n && !is_space(s_[p]) && s_[p] != '>') ++p;
          value = s_.substr(v, p - v);
        }
      }
      bool repeated = false;
      for (const RawAttr& r : attrs) repeated = repeated || r.name == attr_name;
      if (!repeated && attrs.size() < max_attributes_) attrs.push_back({std::move(attr_name), value});
    }
    std::size_t after = p < n ? p + 1 : n;

    if (name == "html" || name == "head" || name == "body") {
      if (name == "body") enter_body();
      NodeId target = name == "html" ? html_ : name == "head" ? head_ : body_;
      // The page's own html, head or body tag lends its attributes to the implied element.
      if (out_.nodes[target].attr_count == 0) add_attributes(target, attrs);
      return after;
    }
    if (body_ == kNoNode && !belongs_in_head(name) && !in_head_element()) enter_body();
    close_implied(name);
    NodeId parent = current();
    NodeId el = add_element(name, parent);
    add_attributes(el, attrs);
    const bool opens = !is_void(name) && !(s_[p < n ? p - 1 : n - 1] == '/' && out_.nodes[el].ns != Namespace::html);
    if (is_raw_text(name)) {
      std::size_t end = find_end_tag(name, after);
      if (end > after) out_.nodes[add_node(NodeKind::text, el)].data = name == "textarea" || name == "title" ? keep_decoded(s_.substr(after, end - after)) : keep(s_.substr(after, end - after));
      std::size_t close = s_.find('>', end);
      return end >= n ? n : close == std::string_view::npos ? n : close + 1;
    }
    if (opens && stack_.size() < max_depth_) stack_.push_back(el);
    return after;
  }

  // Elements whose end tags pages leave out are closed by the start tags that end them, so runs of them
  // stay siblings.
  void close_implied(std::string_view name) {
    auto current_is = [&](std::string_view n) { return stack_.size() > 2 && out_.nodes[current()].name == n; };
    if (current_is("p") &&
        one_of(name, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
                      "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6",
                      "header", "hgroup", "hr", "li", "main", "menu", "nav", "ol", "p", "pre", "section", "table",
                      "ul", "dd", "dt"}))
      stack_.pop_back();
    if (name == "option" && current_is("option")) stack_.pop_back();
    auto close_nearest = [&](std::initializer_list<std::string_view> targets,
                             std::initializer_list<std::string_view> boundaries) {
      for (std::size_t k = stack_.size(); k > 2; --k) {
        std::string_view open = out_.nodes[stack_[k - 1]].name;
        if (one_of(open, boundaries)) return;
        if (one_of(open, targets)) {
          stack_.resize(k - 1);
          return;
        }
      }
    };
    if (name == "li") close_nearest({"li"}, {"ul", "ol", "table", "body"});
    if (name == "dt" || name == "dd") close_nearest({"dt", "dd"}, {"dl", "table", "body"});
    if (name == "td" || name == "th") close_nearest({"td", "th"}, {"tr", "table", "body"});
    if (name == "tr") close_nearest({"tr"}, {"table", "body"});
  }

  void add_attributes(NodeId el, const auto& attrs) {
    out_.nodes[el].attr_begin = static_cast<std::uint32_t>(out_.attrs.size());
    for (const auto& a : attrs) {
      std::string_view stored_name = keep(a.name);
      out_.attrs.push_back({stored_name, keep_decoded(a.value)});
    }
    out_.nodes[el].attr_count = static_cast<std::uint32_t>(out_.attrs.size()) - out_.nodes[el].attr_begin;
  }

  std::size_t find_end_tag(const std::string& name, std::size_t p) const {
    const std::size_t n = s_.size();
    while (p < n) {
      std::size_t lt = s_.find("</", p);
      if (lt == std::string_view::npos) return n;
      std::size_t q = lt + 2, k = 0;
      while (k < name.size() && q + k < n && base::ascii_lower(s_[q + k]) == name[k]) ++k;
      if (k == name.size() && (q + k >= n || is_space(s_[q + k]) || s_[q + k] == '/' || s_[q + k] == '>')) return lt;
      p = lt + 2;
    }
    return n;
  }

  void end_tag(const std::string& name) {
    // The nearest open element of that name, looking a bounded way down the stack.
    for (std::size_t k = stack_.size(); k > 1 && stack_.size() - k < max_depth_; --k) {
      if (out_.nodes[stack_[k - 1]].name == name) {
        if (stack_[k - 1] == body_ || stack_[k - 1] == html_) return;  // the body stays open for what follows
        stack_.resize(k - 1);
        return;
      }
    }
  }

  std::string_view s_;
  std::size_t max_depth_;
  std::size_t max_attributes_;
  FlatReading out_;
  std::vector<NodeId> stack_;
  NodeId html_ = kNoNode, head_ = kNoNode, body_ = kNoNode;
  std::string scratch_;
};

}  // namespace

FlatReading read_flat(std::string_view html, std::size_t max_depth, std::size_t max_attributes) {
  return Reader(html, max_depth, max_attributes).run();
}

}  // namespace quorvel::html::detail
