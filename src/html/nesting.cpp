#include "html/nesting.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "html/markup_chars.h"

namespace quorvel::html::detail {

namespace {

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
  kSpecial = 256,       // the tree builder's "special" elements: a misnested formatting end tag re-parents them
  kMarker = 512,        // td, th, caption, applet, marquee, object, template: formatting stops at them
  kNoReopen = 1024,     // start tags before which the tree builder reopens no formatting elements
  kTableSection = 2048, // table, tbody, thead, tfoot, tr: white space inside them reopens nothing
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
  if ((f & (kClosesP | kHeading)) ||
      one_of(n, {"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body",
                 "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt",
                 "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "head",
                 "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li", "link", "listing",
                 "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript", "object", "ol", "p",
                 "param", "plaintext", "pre", "script", "search", "section", "select", "source", "style",
                 "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title", "tr",
                 "track", "ul", "wbr", "xmp"}))
    f |= kSpecial;
  if (one_of(n, {"td", "th", "caption", "applet", "marquee", "object", "template"})) f |= kMarker;
  if (((f & (kClosesP | kHeading)) && n != "xmp") ||
      one_of(n, {"html", "head", "body", "frameset", "frame", "base", "basefont", "bgsound", "link", "meta",
                 "noframes", "script", "style", "template", "title", "caption", "col", "colgroup", "tbody", "td",
                 "tfoot", "th", "thead", "tr", "textarea", "iframe", "noembed", "plaintext", "rb", "rp", "rt",
                 "rtc"}))
    f |= kNoReopen;
  if (one_of(n, {"table", "tbody", "thead", "tfoot", "tr"})) f |= kTableSection;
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

constexpr std::uint32_t kMarkerEntry = 0xFFFFFFFFu;

class Scanner {
 public:
  Scanner(std::string_view html, const NestingLimits& limits) : s_(html), limits_(limits) {
    stack_.reserve(limits.max_depth + 1);
  }

  NestingResult run() {
    std::size_t i = 0;
    const std::size_t n = s_.size();
    while (i < n) {
      std::size_t lt = s_.find('<', i);
      if ((lt == std::string_view::npos ? n : lt) > i) ++nodes_;
      text_before(i, lt == std::string_view::npos ? n : lt);
      if (lt == std::string_view::npos) break;
      // The tree builder is given no more markup than makes the document's nodes.
      if (nodes_ >= limits_.max_nodes) {
        cut_at_ = lt;
        break;
      }
      ++nodes_;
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
      if (!is_alpha(c)) {
        text_before(lt, lt + 1);  // a lone '<' is text
        continue;
      }
      std::size_t p = i;
      std::uint32_t id = read_name(p);
      bool self_closing = false;
      std::size_t excess_from = std::string_view::npos;
      std::size_t tag_end = skip_attributes(p, self_closing, excess_from);
      if (!start_tag(id, self_closing, attribute_signature(p, tag_end), lt)) {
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
    r.closed_at_cap = closed_at_cap_;
    r.trimmed_attribute_tags = trimmed_attribute_tags_;
    r.dropped_formatting_tags = dropped_formatting_;
    r.dropped_end_tags = dropped_end_tags_;
    if (formatting_off_) {
      r.over_budget = "its formatting elements would cost too much work";
    } else if (depth_over_budget_) {
      r.over_budget = "its nesting would cost too much work";
    }
    r.cut_at = cut_at_;
    if (flattened_ > 0 || closed_at_cap_ > 0 || trimmed_attribute_tags_ > 0 || dropped_formatting_ > 0 ||
        dropped_end_tags_ > 0 || cut_at_ != std::string_view::npos) {
      out_.append(s_.substr(copied_, cut_at_ == std::string_view::npos ? std::string_view::npos : cut_at_ - copied_));
      r.rewritten = std::move(out_);
    }
    return r;
  }

 private:
  // An element on the modelled stack; `serial` ties a formatting element to its entry in the list of
  // formatting elements (0 for others).
  struct Open {
    std::uint32_t id;
    std::uint32_t serial = 0;
    bool marker = false;  // pushed a marker into the formatting list
  };
  // An entry of the tree builder's list of active formatting elements: a marker, or a formatting element
  // with its attributes' signature; serial 0 while it is not open (waiting to be reopened).
  struct Active {
    std::uint32_t id;
    std::size_t signature = 0;
    std::uint32_t serial = 0;
  };

  std::uint32_t intern(const std::string& name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    auto id = static_cast<std::uint32_t>(names_.size());
    names_.push_back(name);
    flags_.push_back(flags_for(name));
    suppressed_.push_back(0);
    suppressed_formatting_.push_back(0);
    open_count_.push_back(0);
    ids_.emplace(name, id);
    return id;
  }

  std::uint32_t id_of(std::string_view name) { return intern(std::string(name)); }

  std::uint32_t read_name(std::size_t& p) {
    name_buf_.clear();
    while (p < s_.size() && !is_space(s_[p]) && s_[p] != '/' && s_[p] != '>') name_buf_.push_back(base::ascii_lower(s_[p++]));
    return intern(name_buf_);
  }

  // The attributes as written (between the name and the closing '>'), standing in for "the same attributes"
  // when the tree builder folds identical formatting elements.
  std::size_t attribute_signature(std::size_t from, std::size_t tag_end) const {
    std::size_t to = tag_end;
    while (to > from && (s_[to - 1] == '>' || s_[to - 1] == '/' || is_space(s_[to - 1]))) --to;
    while (from < to && is_space(s_[from])) ++from;
    return std::hash<std::string_view>{}(s_.substr(from, to - from));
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
      if (++count > limits_.max_attributes && excess_from == std::string_view::npos) excess_from = p;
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

  // Text between tags: the tree builder reopens the waiting formatting elements before inserting it (white
  // space directly inside table parts is inserted as it is).
  void text_before(std::size_t from, std::size_t to) {
    if (from >= to || foreign_ > 0) return;
    bool blank = true;
    for (std::size_t k = from; k < to && blank; ++k) blank = is_space(s_[k]);
    if (blank && (stack_.empty() || (flags_[stack_.back().id] & kTableSection))) return;
    reopen_formatting();
  }

  // The index in the stack of the nearest open element named one of `targets` with no scope boundary
  // above it, or -1.
  long find_in_scope(std::initializer_list<std::uint32_t> targets, Scope scope) const {
    for (long i = static_cast<long>(stack_.size()) - 1; i >= 0; --i) {
      std::uint32_t id = stack_[static_cast<std::size_t>(i)].id;
      for (std::uint32_t t : targets)
        if (id == t) return i;
      if (ends_scope(flags_[id], scope)) return -1;
    }
    return -1;
  }

  // Where the entries after the last marker begin.
  std::size_t formatting_begin() const {
    for (std::size_t i = active_.size(); i > 0; --i)
      if (active_[i - 1].id == kMarkerEntry) return i;
    return 0;
  }

  long find_active_serial(std::uint32_t serial) const {
    for (std::size_t i = active_.size(); i > 0; --i)
      if (active_[i - 1].serial == serial) return static_cast<long>(i - 1);
    return -1;
  }

  void pop_to_index(long index) {
    while (static_cast<long>(stack_.size()) > index) {
      const Open top = stack_.back();
      stack_.pop_back();
      --open_count_[top.id];
      if (flags_[top.id] & kForeign) --foreign_;
      if (top.serial != 0) {
        long a = find_active_serial(top.serial);
        if (a >= 0) active_[static_cast<std::size_t>(a)].serial = 0;  // waits to be reopened
      }
      if (top.marker) active_.resize(formatting_begin() == 0 ? 0 : formatting_begin() - 1);
    }
  }

  void push(std::uint32_t id, std::uint32_t serial = 0, bool marker = false) {
    stack_.push_back({id, serial, marker});
    ++open_count_[id];
    if (flags_[id] & kForeign) ++foreign_;
    std::size_t depth = stack_.size() + suppressed_total_;
    if (depth > max_seen_) max_seen_ = depth;
  }

  // The tree builder opens again every formatting element of the list, since the last marker, that is no
  // longer open.
  void reopen_formatting() {
    std::size_t i = active_.size();
    while (i > 0 && active_[i - 1].id != kMarkerEntry && active_[i - 1].serial == 0) --i;
    for (; i < active_.size(); ++i) {
      ++nodes_;
      active_[i].serial = next_serial_++;
      push(active_[i].id, active_[i].serial);
      spend(1);
    }
  }

  void spend(std::size_t work) {
    work_ += work;
    if (work_ > limits_.formatting_work) formatting_off_ = true;
  }

  // A formatting end tag (or an a or nobr start tag that meets an open one) as the tree builder's adoption
  // agency treats it. False when the list holds no such element, so the tag is an ordinary end tag.
  bool adopt(std::uint32_t id) {
    const std::size_t begin = formatting_begin();
    long entry = -1;
    for (std::size_t i = active_.size(); i > begin; --i) {
      if (active_[i - 1].id == id) {
        entry = static_cast<long>(i - 1);
        break;
      }
    }
    if (entry < 0) return false;
    const auto e = static_cast<std::size_t>(entry);
    const std::uint32_t serial = active_[e].serial;
    long at = -1;
    if (serial != 0) {
      for (long k = static_cast<long>(stack_.size()) - 1; k >= 0; --k) {
        if (stack_[static_cast<std::size_t>(k)].serial == serial) {
          at = k;
          break;
        }
      }
    }
    if (at < 0) {  // not open: only its entry goes
      active_.erase(active_.begin() + entry);
      return true;
    }
    const auto s = static_cast<std::size_t>(at);
    bool furthest_block = false;
    for (std::size_t k = s + 1; k < stack_.size(); ++k) {
      std::uint32_t f = flags_[stack_[k].id];
      if (ends_scope(f, Scope::kDefault)) return true;  // not in scope: the tag is ignored
      if (f & kSpecial) furthest_block = true;
    }
    // The work is in the elements it steps over: none for a well-nested end tag.
    spend(stack_.size() - s - 1 + active_.size() - e - 1);
    if (!furthest_block) {
      pop_to_index(at);
      active_.erase(active_.begin() + entry);
      return true;
    }
    // The elements above it are moved out from under it and stay open; it leaves the stack and the list.
    --open_count_[id];
    stack_.erase(stack_.begin() + at);
    active_.erase(active_.begin() + entry);
    return true;
  }

  void close_implied(std::uint32_t id) {
    const std::string name = names_[id];
    std::uint32_t f = flags_[id];
    if (f & kClosesP) {
      long at = find_in_scope({id_of("p")}, Scope::kButton);
      if (at >= 0) pop_to_index(at);
    }
    if ((f & kHeading) && !stack_.empty() && (flags_[stack_.back().id] & kHeading)) pop_to_index(static_cast<long>(stack_.size()) - 1);
    long at = -1;
    if (name == "li") {
      at = find_in_scope({id}, Scope::kListItem);
    } else if (name == "dt" || name == "dd") {
      at = find_in_scope({id_of("dt"), id_of("dd")}, Scope::kListItem);
    } else if (name == "option" || name == "optgroup") {
      if (!stack_.empty() && names_[stack_.back().id] == "option") pop_to_index(static_cast<long>(stack_.size()) - 1);
      if (name == "optgroup" && !stack_.empty() && names_[stack_.back().id] == "optgroup")
        pop_to_index(static_cast<long>(stack_.size()) - 1);
    } else if (name == "tr") {
      at = find_in_scope({id}, Scope::kTable);
    } else if (name == "td" || name == "th") {
      at = find_in_scope({id_of("td"), id_of("th")}, Scope::kTable);
    } else if (name == "thead" || name == "tbody" || name == "tfoot") {
      at = find_in_scope({id_of("thead"), id_of("tbody"), id_of("tfoot")}, Scope::kTable);
    } else if (name == "a" || name == "nobr") {
      // An open one is closed through the adoption agency, and leaves the list whatever that did.
      const std::size_t begin = formatting_begin();
      for (std::size_t i = active_.size(); i > begin; --i) {
        if (active_[i - 1].id != id) continue;
        const std::uint32_t serial = active_[i - 1].serial;
        adopt(id);
        if (long a = serial != 0 ? find_active_serial(serial) : -1; a >= 0) {
          active_.erase(active_.begin() + a);
          for (std::size_t k = stack_.size(); k > 0; --k) {
            if (stack_[k - 1].serial == serial) {
              --open_count_[stack_[k - 1].id];
              stack_.erase(stack_.begin() + static_cast<long>(k - 1));
              break;
            }
          }
        }
        break;
      }
    } else if (name == "button") {
      at = find_in_scope({id}, Scope::kDefault);
    } else if (name == "rb" || name == "rt" || name == "rtc" || name == "rp") {
      at = find_in_scope({id_of("rb"), id_of("rt"), id_of("rtc"), id_of("rp")}, Scope::kDefault);
    }
    if (at >= 0) pop_to_index(at);
  }

  void insert(std::size_t at, std::string_view text) {
    if (out_.empty()) out_.reserve(s_.size());
    out_.append(s_.substr(copied_, at - copied_));
    out_.append(text);
    copied_ = at;
  }

  void drop(std::size_t from, std::size_t to) {
    if (out_.empty()) out_.reserve(s_.size());
    out_.append(s_.substr(copied_, from - copied_));
    copied_ = to;
  }

  // False when the tag is to be left out.
  // The tree builder walks down its stack for most tags: the deeper the nesting, the more each costs.
  void spend_depth() {
    depth_work_ += stack_.size();
    if (depth_work_ > limits_.depth_work) depth_over_budget_ = true;
  }

  // Whether an end tag written for the element at the top of the stack closes it in the tree builder and
  // no more (a form's also ends the form the builder keeps open; a template's, select's and the like's
  // change its mode).
  bool closable_at_cap(std::uint32_t id) const {
    if (flags_[id] & kForeign) return false;
    return !one_of(names_[id], {"html", "head", "body", "form", "template", "select", "frameset", "noscript",
                                "caption", "colgroup"});
  }

  bool start_tag(std::uint32_t id, bool self_closing, std::size_t signature, std::size_t tag_start) {
    spend_depth();
    // A copy: closing implied elements may intern names, which moves names_.
    const std::string name = names_[id];
    const std::uint32_t f = flags_[id];
    const bool in_html = foreign_ == 0;
    if (in_html) close_implied(id);
    if (in_html && !(f & kNoReopen)) reopen_formatting();
    if (is_void(name)) return true;
    if (self_closing && (!in_html || (f & kForeign))) return true;
    std::size_t depth = stack_.size() + suppressed_total_ + 1;
    if (depth > max_seen_) max_seen_ = depth;
    if (stack_.size() >= limits_.max_depth) {
      if (!in_html || !closable_at_cap(stack_.back().id)) {
        ++flattened_;
        ++suppressed_[id];
        ++suppressed_total_;
        return false;
      }
      // The element at the cap is closed here, so this one (and what it says) becomes its sibling.
      const std::uint32_t top = stack_.back().id;
      const std::size_t before = stack_.size();
      insert(tag_start, "</" + names_[top] + ">");
      if (!(flags_[top] & kFormatting) || !adopt(top) || stack_.size() == before)
        pop_to_index(static_cast<long>(before) - 1);
      ++closed_at_cap_;
    }
    if (in_html && (f & kFormatting)) return open_formatting(id, signature);
    push(id, 0, in_html && (f & kMarker));
    if (in_html && (f & kMarker)) active_.push_back({kMarkerEntry});
    return true;
  }

  bool open_formatting(std::uint32_t id, std::size_t signature) {
    // Three identical entries since the last marker: the tree builder drops the earliest for the new one.
    const std::size_t begin = formatting_begin();
    long earliest = -1;
    std::size_t same = 0;
    for (std::size_t i = begin; i < active_.size(); ++i) {
      if (active_[i].id == id && active_[i].signature == signature) {
        if (same++ == 0) earliest = static_cast<long>(i);
      }
    }
    const bool replaces = same >= 3;
    // Links are never left out: a new a closes the open one, so they add at most one entry.
    const bool link = id == link_id_;
    if (!link && (formatting_off_ || (!replaces && active_.size() - begin >= limits_.max_active_formatting))) {
      ++dropped_formatting_;
      ++suppressed_formatting_[id];
      return false;
    }
    if (replaces) active_.erase(active_.begin() + earliest);
    const std::uint32_t serial = next_serial_++;
    push(id, serial);
    active_.push_back({id, signature, serial});
    return true;
  }

  void end_tag(std::uint32_t id, std::size_t from, std::size_t to) {
    if (suppressed_formatting_[id] > 0) {
      drop(from, to);
      --suppressed_formatting_[id];
      return;
    }
    if (suppressed_[id] > 0) {
      drop(from, to);
      --suppressed_[id];
      --suppressed_total_;
      return;
    }
    const std::string& name = names_[id];
    spend_depth();
    // An end tag that nothing open answers is ignored by the tree builder, after a walk down its whole
    // stack; it goes here instead. (Not those the tree builder treats specially, such as "</form>", which
    // also ends the form it still counts as open after the element left the stack, or whose elements it
    // may have opened by itself.)
    if (foreign_ == 0 && open_count_[id] == 0 &&
        !one_of(name, {"p", "br", "html", "head", "body", "form", "tbody", "thead", "tfoot", "tr", "td", "th",
                       "caption", "colgroup", "table", "template", "svg", "math"})) {
      drop(from, to);
      ++dropped_end_tags_;
      return;
    }
    if (foreign_ == 0 && (flags_[id] & kFormatting) && adopt(id)) return;
    Scope scope = Scope::kDefault;
    if (name == "p") {
      scope = Scope::kButton;
    } else if (name == "li") {
      scope = Scope::kListItem;
    } else if (one_of(name, {"table", "tr", "td", "th", "tbody", "thead", "tfoot", "caption", "colgroup"})) {
      scope = Scope::kTable;
    }
    long at = find_in_scope({id}, scope);
    if (at >= 0) pop_to_index(at);
  }

  std::string_view s_;
  NestingLimits limits_;
  std::size_t trimmed_attribute_tags_ = 0;
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<std::string> names_;
  std::vector<std::uint32_t> flags_;
  std::vector<std::size_t> suppressed_;  // per name: start tags left out for depth whose end tags are to come
  std::vector<std::size_t> suppressed_formatting_;  // the same for formatting start tags left out
  std::vector<std::size_t> open_count_;  // per name: elements of it on the modelled stack
  std::string name_buf_;
  std::vector<Open> stack_;
  std::vector<Active> active_;
  std::uint32_t next_serial_ = 1;
  std::uint32_t link_id_ = id_of("a");
  std::size_t work_ = 0;
  bool formatting_off_ = false;
  std::size_t depth_work_ = 0;
  bool depth_over_budget_ = false;
  std::size_t dropped_end_tags_ = 0;
  std::size_t suppressed_total_ = 0;
  std::size_t foreign_ = 0;
  std::size_t max_seen_ = 0;
  std::size_t flattened_ = 0;
  std::size_t closed_at_cap_ = 0;
  std::size_t nodes_ = 0;  // the nodes the tree builder will make, roughly: tags, text runs, recreated elements
  std::size_t cut_at_ = std::string_view::npos;
  std::size_t dropped_formatting_ = 0;
  std::string out_;
  std::size_t copied_ = 0;
};

}  // namespace

NestingResult cap_nesting(std::string_view html, const NestingLimits& limits) { return Scanner(html, limits).run(); }

NestingResult cap_nesting(std::string_view html, std::size_t max_depth, std::size_t max_attributes) {
  NestingLimits limits;
  limits.max_depth = max_depth;
  limits.max_attributes = max_attributes;
  return cap_nesting(html, limits);
}

}  // namespace quorvel::html::detail
