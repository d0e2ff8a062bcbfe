#include "html/nesting.h"

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel::html::detail {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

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

// A start tag of `name` implicitly ends an open element of these names (the nearest one).
std::span<const std::string_view> closes(std::string_view name) {
  static constexpr std::string_view kLi[] = {"li"};
  static constexpr std::string_view kDtDd[] = {"dt", "dd"};
  static constexpr std::string_view kP[] = {"p"};
  static constexpr std::string_view kOption[] = {"option"};
  static constexpr std::string_view kOptgroup[] = {"optgroup", "option"};
  static constexpr std::string_view kTr[] = {"tr"};
  static constexpr std::string_view kCell[] = {"td", "th"};
  static constexpr std::string_view kSection[] = {"thead", "tbody", "tfoot"};
  static constexpr std::string_view kRuby[] = {"rb", "rt", "rtc", "rp"};
  static constexpr std::string_view kA[] = {"a"};
  if (name == "li") return kLi;
  if (name == "dt" || name == "dd") return kDtDd;
  if (name == "p") return kP;
  if (name == "option") return kOption;
  if (name == "optgroup") return kOptgroup;
  if (name == "tr") return kTr;
  if (name == "td" || name == "th") return kCell;
  if (name == "thead" || name == "tbody" || name == "tfoot") return kSection;
  if (name == "rb" || name == "rt" || name == "rtc" || name == "rp") return kRuby;
  if (name == "a") return kA;
  return {};
}

class Scanner {
 public:
  Scanner(std::string_view html, std::size_t max_depth) : s_(html), max_depth_(max_depth) {}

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
          std::string name = read_name(name_start);
          std::size_t end = s_.find('>', name_start);
          std::size_t tag_end = end == std::string_view::npos ? n : end + 1;
          end_tag(name, lt, tag_end);
          i = tag_end;
        }
        continue;
      }
      if (!is_alpha(c)) continue;
      std::size_t p = i;
      std::string name = read_name(p);
      bool self_closing = false;
      std::size_t tag_end = skip_attributes(p, self_closing);
      start_tag(name, lt, tag_end, self_closing);
      i = tag_end;
      if (name == "plaintext") break;
      if (is_raw_text(name)) i = skip_raw_text(name, i);
    }
    NestingResult r;
    r.max_depth = max_seen_;
    r.flattened_tags = flattened_;
    if (flattened_ > 0) {
      out_.append(s_.substr(copied_));
      r.rewritten = std::move(out_);
    }
    return r;
  }

 private:
  std::string read_name(std::size_t& p) {
    std::string name;
    while (p < s_.size() && !is_space(s_[p]) && s_[p] != '/' && s_[p] != '>') name.push_back(lower(s_[p++]));
    return name;
  }

  // From just after the tag name to just past the tag's '>' (or the end), reading quoted values whole.
  std::size_t skip_attributes(std::size_t p, bool& self_closing) {
    const std::size_t n = s_.size();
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
      while (k < name.size() && q + k < n && lower(s_[q + k]) == name[k]) ++k;
      if (k == name.size() && (q + k >= n || is_space(s_[q + k]) || s_[q + k] == '/' || s_[q + k] == '>')) return lt;
      p = lt + 2;
    }
    return n;
  }

  void pop_to(const std::string& name) {
    while (!stack_.empty()) {
      std::string top = std::move(stack_.back());
      stack_.pop_back();
      if (top == "svg" || top == "math") --foreign_;
      bool hit = top == name;
      if (--open_[top] == 0) open_.erase(top);
      if (hit) return;
    }
  }

  void drop(std::size_t from, std::size_t to) {
    if (flattened_ == 0 && dropped_end_tags_ == 0) out_.reserve(s_.size());
    out_.append(s_.substr(copied_, from - copied_));
    copied_ = to;
  }

  void start_tag(const std::string& name, std::size_t from, std::size_t to, bool self_closing) {
    if (is_void(name)) return;
    if (self_closing && (foreign_ > 0 || name == "svg" || name == "math")) return;
    for (std::string_view closed : closes(name)) {
      auto it = open_.find(std::string(closed));
      if (it != open_.end()) {
        pop_to(it->first);
        break;
      }
    }
    std::size_t depth = stack_.size() + suppressed_total_ + 1;
    if (depth > max_seen_) max_seen_ = depth;
    if (stack_.size() >= max_depth_) {
      drop(from, to);
      ++flattened_;
      ++suppressed_[name];
      ++suppressed_total_;
      return;
    }
    stack_.push_back(name);
    ++open_[name];
    if (name == "svg" || name == "math") ++foreign_;
  }

  void end_tag(const std::string& name, std::size_t from, std::size_t to) {
    auto sup = suppressed_.find(name);
    if (sup != suppressed_.end()) {
      drop(from, to);
      ++dropped_end_tags_;
      --suppressed_total_;
      if (--sup->second == 0) suppressed_.erase(sup);
      return;
    }
    if (open_.count(name)) pop_to(name);
  }

  std::string_view s_;
  std::size_t max_depth_;
  std::vector<std::string> stack_;
  std::unordered_map<std::string, std::size_t> open_;
  std::unordered_map<std::string, std::size_t> suppressed_;
  std::size_t suppressed_total_ = 0;
  std::size_t foreign_ = 0;
  std::size_t max_seen_ = 0;
  std::size_t flattened_ = 0;
  std::size_t dropped_end_tags_ = 0;
  std::string out_;
  std::size_t copied_ = 0;
};

}  // namespace

NestingResult cap_nesting(std::string_view html, std::size_t max_depth) { return Scanner(html, max_depth).run(); }

}  // namespace quorvel::html::detail
