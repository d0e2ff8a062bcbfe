#include "html/nesting.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/strings.h"

namespace quorvel::html::detail {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

bool is_void(std::string_view n) {
  return one_of(n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                    "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Elements whose content the tokenizer reads as text up to their own end tag.
bool is_raw_text(std::string_view n) {
  return one_of(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

enum class Scope { kDefault, kListItem, kButton, kTable };

enum : std::uint32_t {
  kBoundary = 1,        // ends the default scope (and so every scope but the table scope)
  kTableBoundary = 2,   // html, table, template
  kListBoundary = 4,    // ol, ul
  kButtonBoundary = 8,  // button
  kForeign = 16,        // svg, math
  kHeading = 32,        // h1 .. h6
  kClosesP = 64,        // a start tag that ends an open p in button scope
  kFormatting = 128,    // b, i, font ...: recreated by the tree builder after it closes them out of turn
};

std::uint32_t flags_for(std::string_view n) {
  std::uint32_t f = 0;
  if (one_of(n, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "mi", "mo",
                 "mn", "ms", "mtext", "annotation-xml", "foreignobject", "desc"}))
    f |= kBoundary;
  if (one_of(n, {"html", "table", "template"})) f |= kTableBoundary;
  if (one_of(n, {"ol", "ul"})) f |= kListBoundary;
  if (n == "button") f |= kButtonBoundary;
  if (n == "svg" || n == "math") f |= kForeign;
  if (n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6') f |= kHeading;
  if (one_of(n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"}))
    f |= kFormatting;
  if (one_of(n, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
                 "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol",
                 "p", "search", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing",
                 "form", "table", "hr", "xmp", "plaintext", "li", "dd", "dt"}))
    f |= kClosesP;
  return f;
}

bool ends_scope(std::uint32_t f, Scope scope) {
  switch (scope) {
    case Scope::kDefault: return (f & kBoundary) != 0;
    case Scope::kListItem: return (f & (kBoundary | kListBoundary)) != 0;
    case Scope::kButton: return (f & (kBoundary | kButtonBoundary)) != 0;
    case Scope::kTable: return (f & kTableBoundary) != 0;
  }
  return false;
}

class Scanner {
 public:
  Scanner(std::string_view html, std::size_t max_depth, std::size_t max_attributes)
      : s_(html), max_depth_(max_depth), max_attributes_(max_attributes) {
    stack_.reserve(max_depth + 1);
  }

  NestingResult run() {
    std::size_t i = 0;
    const std::size_t n = s_.size();
    while (i < n) {
      std::size_t lt = s_.find('<', i);
      if (lt == std::string_view::npos) break;
      i = lt + 1;
      if (i >= n) break;
      char c = s_[i];
      if (c == '!') {
        if (s_.compare(i, 3, "!--") == 0) {
          std::size_t end = s_.find("-->", i + 3);
          i = end == std::string_view::npos ? n : end + 3;
        } else {
          std::size_t end = s_.find('>', i);
          i = end == std::string_view::npos ? n : end + 1;
        }
        continue;
      }
      if (c == '?') {
        std::size_t end = s_.find('>', i);
        i = end == std::string_view::npos ? n : end + 1;
        continue;
      }
      if (c == '/') {
        if (i + 1 < n && is_alpha(s_[i + 1])) {
          std::size_t name_start = i + 1;
          std::uint32_t id = read_name(name_start);
          std::size_t end = s_.find('>', name_start);
          std::size_t tag_end = end == std::string_view::npos ? n : end + 1;
          end_tag(id, lt, tag_end);
          i = tag_end;
        }
        continue;
      }
      if (!is_alpha(c)) continue;
      std::size_t p = i;
      std::uint32_t id = read_name(p);
      bool self_closing = false;
      std::size_t excess_from = std::string_view::npos;
      std::size_t tag_end = skip_attributes(p, self_closing, excess_from);
      if (!start_tag(id, self_closing)) {
        drop(lt, tag_end);
      } else if (excess_from != std::string_view::npos) {
        // Keep the tag's first attributes and its closing "/>" or ">".
        std::size_t keep = tag_end;
        if (keep > excess_from && s_[keep - 1] == '>') --keep;
        if (keep > excess_from && s_[keep - 1] == '/') --keep;
        drop(excess_from, keep);
        ++trimmed_attribute_tags_;
      }
      i = tag_end;
      const std::string& name = names_[id];
      if (name == "plaintext") break;
      if (is_raw_text(name)) i = skip_raw_text(name, i);
    }
    NestingResult r;
    r.max_depth = max_seen_;
    r.flattened_tags = flattened_;
    r.trimmed_attribute_tags = trimmed_attribute_tags_;
    if (flattened_ > 0 || trimmed_attribute_tags_ > 0) {
      out_.append(s_.substr(copied_));
      r.rewritten = std::move(out_);
    }
    return r;
  }

 private:
  std::uint32_t intern(const std::string& name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    auto id = static_cast<std::uint32_t>(names_.size());
    names_.push_back(name);
    flags_.push_back(flags_for(name));
    suppressed_.push_back(0);
    ids_.emplace(name, id);
    return id;
  }

  std::uint32_t id_of(std::string_view name) { return intern(std::string(name)); }

  std::uint32_t read_name(std::size_t& p) {
    name_buf_.clear();
    while (p < s_.size() && !is_space(s_[p]) && s_[p] != '/' && s_[p] != '>') name_buf_.push_back(base::ascii_lower(s_[p++]));
    return intern(name_buf_);
  }

  // From just after the tag name to just past the tag's '>' (or the end), reading quoted values whole.
  // `excess_from` becomes the offset of the first attribute past the cap, if there is one.
  std::size_t skip_attributes(std::size_t p, bool& self_closing, std::size_t& excess_from) {
    const std::size_t n = s_.size();
    std::size_t count = 0;
    while (p < n) {
      char c = s_[p];
      if (c == '>') return p + 1;
      if (c == '/') {
        if (p + 1 < n && s_[p + 1] == '>') {
          self_closing = true;
          return p + 2;
        }
        ++p;
        continue;
      }
      if (is_space(c)) {
        ++p;
        continue;
      }
      // Attribute name.
      if (++count > max_attributes_ && excess_from == std::string_view::npos) excess_from = p;
      ++p;
      while (p < n && !is_space(s_[p]) && s_[p] != '/' && s_[p] != '>' && s_[p] != '=') ++p;
      while (p < n && is_space(s_[p])) ++p;
      if (p < n && s_[p] == '=') {
        ++p;
        while (p < n && is_space(s_[p])) ++p;
        if (p < n && (s_[p] == '"' || s_[p] == '\'')) {
          std::size_t close = s_.find(s_[p], p + 1);
          p = close == std::string_view::npos ? n : close + 1;
        } else {
          while (p < n && !is_space(s_[p]) && s_[p] != '>') ++p;
        }
      }
    }
    return n;
  }

  // Past the content of a raw-text element: to the start of its end tag ("</name" followed by space, '/'
  // or '>', any case), or the end.
  std::size_t skip_raw_text(const std::string& name, std::size_t p) {
    const std::size_t n = s_.size();
    while (p < n) {
      std::size_t lt = s_.find("</", p);
      if (lt == std::string_view::npos) return n;
      std::size_t q = lt + 2;
      std::size_t k = 0;
      while (k < name.size() && q + k < n && base::ascii_lower(s_[q + k]) == name[k]) ++k;
      if (k == name.size() && (q + k >= n || is_space(s_[q + k]) || s_[q + k] == '/' || s_[q + k] == '>')) return lt;
      p = lt + 2;
    }
    return n;
  }

  // The index in the stack of the nearest open element named one of `targets` with no scope boundary
  // above it, or -1.
  long find_in_scope(std::initializer_list<std::uint32_t> targets, Scope scope) const {
    for (long i = static_cast<long>(stack_.size()) - 1; i >= 0; --i) {
      std::uint32_t id = stack_[static_cast<std::size_t>(i)];
      for (std::uint32_t t : targets)
        if (id == t) return i;
      if (ends_scope(flags_[id], scope)) return -1;
    }
    return -1;
  }

  void pop_to_index(long index) {
    while (static_cast<long>(stack_.size()) > index) {
      if (flags_[stack_.back()] & kForeign) --foreign_;
      stack_.pop_back();
    }
  }

  void close_implied(std::uint32_t id) {
    const std::string name = names_[id];
    std::uint32_t f = flags_[id];
    if (f & kClosesP) {
      long at = find_in_scope({id_of("p")}, Scope::kButton);
      if (at >= 0) pop_to_index(at);
    }
    if ((f & kHeading) && !stack_.empty() && (flags_[stack_.back()] & kHeading)) pop_to_index(static_cast<long>(stack_.size()) - 1);
    long at = -1;
    if (name == "li") {
      at = find_in_scope({id}, Scope::kListItem);
    } else if (name == "dt" || name == "dd") {
      at = find_in_scope({id_of("dt"), id_of("dd")}, Scope::kListItem);
    } else if (name == "option" || name == "optgroup") {
      if (!stack_.empty() && names_[stack_.back()] == "option") pop_to_index(static_cast<long>(stack_.size()) - 1);
      if (name == "optgroup" && !stack_.empty() && names_[stack_.back()] == "optgroup")
        pop_to_index(static_cast<long>(stack_.size()) - 1);
    } else if (name == "tr") {
      at = find_in_scope({id}, Scope::kTable);
    } else if (name == "td" || name == "th") {
      at = find_in_scope({id_of("td"), id_of("th")}, Scope::kTable);
    } else if (name == "thead" || name == "tbody" || name == "tfoot") {
      at = find_in_scope({id_of("thead"), id_of("tbody"), id_of("tfoot")}, Scope::kTable);
    } else if (name == "a" || name == "button" || name == "nobr") {
      at = find_in_scope({id}, Scope::kDefault);
    } else if (name == "rb" || name == "rt" || name == "rtc" || name == "rp") {
      at = find_in_scope({id_of("rb"), id_of("rt"), id_of("rtc"), id_of("rp")}, Scope::kDefault);
    }
    if (at >= 0) pop_to_index(at);
  }

  void drop(std::size_t from, std::size_t to) {
    if (out_.empty()) out_.reserve(s_.size());
    out_.append(s_.substr(copied_, from - copied_));
    copied_ = to;
  }

  // False when the tag is to be left out.
  bool start_tag(std::uint32_t id, bool self_closing) {
    const std::string& name = names_[id];
    if (is_void(name)) return true;
    if (self_closing && (foreign_ > 0 || (flags_[id] & kForeign))) return true;
    if (foreign_ == 0) close_implied(id);
    std::size_t depth = stack_.size() + suppressed_total_ + 1;
    if (depth > max_seen_) max_seen_ = depth;
    if (stack_.size() >= max_depth_) {
      ++flattened_;
      ++suppressed_[id];
      ++suppressed_total_;
      return false;
    }
    stack_.push_back(id);
    if (flags_[id] & kForeign) ++foreign_;
    return true;
  }

  void end_tag(std::uint32_t id, std::size_t from, std::size_t to) {
    if (suppressed_[id] > 0) {
      drop(from, to);
      --suppressed_[id];
      --suppressed_total_;
      return;
    }
    const std::string& name = names_[id];
    Scope scope = Scope::kDefault;
    if (name == "p") {
      scope = Scope::kButton;
    } else if (name == "li") {
      scope = Scope::kListItem;
    } else if (one_of(name, {"table", "tr", "td", "th", "tbody", "thead", "tfoot", "caption", "colgroup"})) {
      scope = Scope::kTable;
    }
    long at = find_in_scope({id}, scope);
    if (at < 0) return;
    if (!(flags_[id] & kFormatting)) {
      pop_to_index(at);
      return;
    }
    // The end tag of a formatting element closes the formatting elements opened inside it too, and the
    // tree builder opens those again before the next content ("<b><i></b>x" puts x in a new i). Count them
    // as still open, so that markup repeating the pattern is seen nesting as deep as the tree will.
    std::vector<std::uint32_t> reopened;
    for (std::size_t k = static_cast<std::size_t>(at) + 1; k < stack_.size(); ++k)
      if (flags_[stack_[k]] & kFormatting) reopened.push_back(stack_[k]);
    pop_to_index(at);
    for (std::uint32_t f : reopened) {
      std::size_t depth = stack_.size() + suppressed_total_ + 1;
      if (depth > max_seen_) max_seen_ = depth;
      if (stack_.size() >= max_depth_) break;
      stack_.push_back(f);
    }
  }

  std::string_view s_;
  std::size_t max_depth_;
  std::size_t max_attributes_;
  std::size_t trimmed_attribute_tags_ = 0;
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<std::string> names_;
  std::vector<std::uint32_t> flags_;
  std::vector<std::size_t> suppressed_;  // per name: left-out start tags whose end tags are still to come
  std::string name_buf_;
  std::vector<std::uint32_t> stack_;
  std::size_t suppressed_total_ = 0;
  std::size_t foreign_ = 0;
  std::size_t max_seen_ = 0;
  std::size_t flattened_ = 0;
  std::string out_;
  std::size_t copied_ = 0;
};

}  // namespace

NestingResult cap_nesting(std::string_view html, std::size_t max_depth, std::size_t max_attributes) {
  return Scanner(html, max_depth, max_attributes).run();
}

}  // namespace quorvel::html::detail
