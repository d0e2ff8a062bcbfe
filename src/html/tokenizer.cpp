#include "html/tokenizer.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "html/markup_chars.h"
#include "html/named_references.h"

namespace quorvel::html {

namespace {

using detail::is_alpha;
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }

// Numeric references to C1 controls name the windows-1252 characters.
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

const NamedReference* find_reference(std::string_view name) {
  auto it = std::lower_bound(kNamedReferences.begin(), kNamedReferences.end(), name,
                             [](const NamedReference& r, std::string_view n) { return r.name < n; });
  return it != kNamedReferences.end() && it->name == name ? &*it : nullptr;
}

// Line ends normalised, the leading byte-order mark dropped.
std::string preprocess(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

class Tokenizer {
 public:
  Tokenizer(std::string_view text, TokenSink& sink) : s_(text), sink_(sink) {}

  void run() {
    while (i_ < s_.size()) {
      switch (state_) {
        case TextState::Data: data(); break;
        case TextState::RcData: text_until_end_tag(true); break;
        case TextState::RawText: text_until_end_tag(false); break;
        case TextState::ScriptData: script_data(); break;
        case TextState::PlainText:
          append_text(s_.substr(i_), true);
          i_ = s_.size();
          break;
      }
    }
    flush_text();
    Token end;
    end.kind = Token::Kind::EndOfInput;
    sink_.token(end);
  }

 private:
  char peek(std::size_t off = 0) const { return i_ + off < s_.size() ? s_[i_ + off] : '\0'; }
  bool at_end(std::size_t off = 0) const { return i_ + off >= s_.size(); }

  void append_text(std::string_view t, bool nul_to_replacement) {
    for (char c : t) {
      if (c == '\0') {
        if (nul_to_replacement) base::append_utf8(text_, base::kReplacementChar);
      } else {
        text_ += c;
      }
    }
  }
  void flush_text() {
    if (text_.empty()) return;
    Token t;
    t.kind = Token::Kind::Text;
    t.text = std::move(text_);
    text_.clear();
    sink_.token(t);
  }
  void emit(Token& t) {
    flush_text();
    if (t.kind == Token::Kind::StartTag) {
      // A repeated attribute name keeps its first value.
      std::vector<TokenAttribute> unique;
      for (auto& a : t.attributes) {
        if (std::none_of(unique.begin(), unique.end(), [&](const TokenAttribute& u) { return u.name == a.name; })) {
          unique.push_back(std::move(a));
        }
      }
      t.attributes = std::move(unique);
      last_start_tag_ = t.name;
      auto next = sink_.token(t);
      state_ = next.value_or(TextState::Data);
    } else {
      t.attributes.clear();
      sink_.token(t);
      state_ = TextState::Data;
    }
  }

  void char_ref(std::string& out, bool in_attribute) {
    auto ref = decode_character_reference(s_.substr(i_), in_attribute);
    if (ref) {
      out += ref->text;
      i_ += ref->consumed;
    } else {
      out += '&';
      ++i_;
    }
  }

  void data() {
    std::size_t next = s_.find_first_of(std::string_view("<&\0", 3), i_);
    if (next == std::string_view::npos) next = s_.size();
    text_.append(s_.substr(i_, next - i_));
    i_ = next;
    if (at_end()) return;
    char c = s_[i_];
    if (c == '\0') {
      ++i_;  // dropped, as the tree builder does in body text
    } else if (c == '&') {
      char_ref(text_, false);
    } else {
      tag_open();
    }
  }

  // RCDATA, RAWTEXT and script data: text up to an end tag named like the last start tag.
  void text_until_end_tag(bool refs) {
    while (!at_end()) {
      char c = s_[i_];
      if (c == '&' && refs) {
        char_ref(text_, false);
        continue;
      }
      if (c == '<' && peek(1) == '/' && appropriate_end_tag(i_ + 2)) {
        i_ += 2;
        Token t;
        t.kind = Token::Kind::EndTag;
        tag_name_and_attributes(t);
        return;
      }
      append_text(s_.substr(i_, 1), true);
      ++i_;
    }
  }
  // Script data with its escaped ("<!--") and double-escaped ("<!--<script>") states: an end tag is
  // recognised outside the double-escaped part only.
  void script_data() {
    enum class S { Data, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
    S sub = S::Data;
    auto emit_char = [&](char c) { append_text(std::string_view(&c, 1), true); };
    auto tag_word_at = [&](std::size_t at, std::size_t& end) {  // "script" then white space, '/' or '>'
      end = at;
      std::string word;
      while (end < s_.size() && is_alpha(s_[end])) word += base::ascii_lower(s_[end++]);
      return word == "script" && end < s_.size() && (is_ws(s_[end]) || s_[end] == '/' || s_[end] == '>');
    };
    while (!at_end()) {
      char c = s_[i_];
      bool escaped = sub == S::Escaped || sub == S::EscapedDash || sub == S::EscapedDashDash;
      bool dbl = sub == S::Double || sub == S::DoubleDash || sub == S::DoubleDashDash;
      if (c == '<' && !dbl) {
        if (peek(1) == '/' && appropriate_end_tag(i_ + 2)) {
          i_ += 2;
          Token t;
          t.kind = Token::Kind::EndTag;
          tag_name_and_attributes(t);
          return;
        }
        if (sub == S::Data && s_.substr(i_).starts_with("<!--")) {
          // "<!--" starts the escaped part (the dashes then count towards "-->").
          text_ += "<!--";
          i_ += 4;
          sub = S::EscapedDashDash;
          continue;
        }
        std::size_t end;
        if (escaped && tag_word_at(i_ + 1, end)) {
          text_.append(s_.substr(i_, end - i_));
          i_ = end;
          sub = S::Double;
          continue;
        }
        if (escaped) sub = S::Escaped;
        emit_char(c);
        ++i_;
        continue;
      }
      if (dbl && c == '<' && peek(1) == '/') {
        std::size_t end;
        if (tag_word_at(i_ + 2, end)) {
          text_.append(s_.substr(i_, end - i_));
          i_ = end;
          sub = S::Escaped;
          continue;
        }
        emit_char(c);
        ++i_;
        sub = S::Double;
        continue;
      }
      if (c == '-') {
        if (sub == S::Escaped) sub = S::EscapedDash;
        else if (sub == S::EscapedDash) sub = S::EscapedDashDash;
        else if (sub == S::Double) sub = S::DoubleDash;
        else if (sub == S::DoubleDash) sub = S::DoubleDashDash;
      } else if (c == '>' && (sub == S::EscapedDashDash || sub == S::DoubleDashDash)) {
        sub = S::Data;
      } else if (escaped) {
        sub = S::Escaped;
      } else if (dbl) {
        sub = S::Double;
      }
      emit_char(c);
      ++i_;
    }
  }

  bool appropriate_end_tag(std::size_t at) const {
    const std::string& name = last_start_tag_;
    if (name.empty() || at + name.size() > s_.size()) return false;
    for (std::size_t k = 0; k < name.size(); ++k) {
      if (base::ascii_lower(s_[at + k]) != name[k]) return false;
    }
    std::size_t after = at + name.size();
    if (after >= s_.size()) return false;
    char c = s_[after];
    return is_ws(c) || c == '/' || c == '>';
  }

  void tag_open() {
    ++i_;  // '<'
    char c = peek();
    if (c == '!') {
      ++i_;
      markup_declaration();
    } else if (c == '/') {
      ++i_;
      if (is_alpha(peek())) {
        Token t;
        t.kind = Token::Kind::EndTag;
        tag_name_and_attributes(t);
      } else if (peek() == '>') {
        ++i_;
      } else if (at_end()) {
        text_ += "</";
      } else {
        bogus_comment();
      }
    } else if (is_alpha(c)) {
      Token t;
      t.kind = Token::Kind::StartTag;
      tag_name_and_attributes(t);
    } else if (c == '?') {
      bogus_comment();
    } else {
      text_ += '<';
    }
  }

  void append_name_char(std::string& out, char c) {
    if (c == '\0') base::append_utf8(out, base::kReplacementChar);
    else out += base::ascii_lower(c);
  }

  // From the first character of the tag name to the '>' that ends the tag; a tag cut off by the end of the
  // input is dropped.
  void tag_name_and_attributes(Token& t) {
    while (!at_end() && !is_ws(peek()) && peek() != '/' && peek() != '>') append_name_char(t.name, s_[i_++]);
    for (;;) {
      while (!at_end() && is_ws(peek())) ++i_;
      if (at_end()) return;
      char c = peek();
      if (c == '>') {
        ++i_;
        emit(t);
        return;
      }
      if (c == '/') {
        ++i_;
        if (peek() == '>') {
          ++i_;
          t.self_closing = true;
          emit(t);
          return;
        }
        continue;
      }
      // Attribute name (a leading '=' belongs to it).
      TokenAttribute a;
      append_name_char(a.name, s_[i_++]);
      while (!at_end() && !is_ws(peek()) && peek() != '/' && peek() != '>' && peek() != '=') {
        append_name_char(a.name, s_[i_++]);
      }
      while (!at_end() && is_ws(peek())) ++i_;
      if (peek() == '=') {
        ++i_;
        while (!at_end() && is_ws(peek())) ++i_;
        if (at_end()) return;
        char q = peek();
        if (q == '"' || q == '\'') {
          ++i_;
          for (;;) {
            if (at_end()) return;
            char v = s_[i_];
            if (v == q) {
              ++i_;
              break;
            }
            if (v == '&') {
              char_ref(a.value, true);
              continue;
            }
            append_value_char(a.value, v);
            ++i_;
          }
        } else if (q != '>') {
          while (!at_end() && !is_ws(peek()) && peek() != '>') {
            if (peek() == '&') {
              char_ref(a.value, true);
              continue;
            }
            append_value_char(a.value, s_[i_++]);
          }
        }
      }
      t.attributes.push_back(std::move(a));
    }
  }
  static void append_value_char(std::string& out, char c) {
    if (c == '\0') base::append_utf8(out, base::kReplacementChar);
    else out += c;
  }

  void emit_comment(std::string text, Token::Kind kind = Token::Kind::Comment) {
    Token t;
    t.kind = kind;
    t.text = std::move(text);
    emit(t);
  }

  void markup_declaration() {
    std::string_view rest = s_.substr(i_);
    if (rest.starts_with("--")) {
      i_ += 2;
      // "<!-->" and "<!--->" are empty comments.
      if (peek() == '>') {
        ++i_;
        return emit_comment({});
      }
      if (peek() == '-' && peek(1) == '>') {
        i_ += 2;
        return emit_comment({});
      }
      std::size_t end = i_;
      for (;; ++end) {
        if (end >= s_.size()) {
          std::string body(s_.substr(i_));
          i_ = s_.size();
          return emit_comment(std::move(body));
        }
        std::string_view at = s_.substr(end);
        if (at.starts_with("-->") || at.starts_with("--!>")) break;
      }
      std::string body(s_.substr(i_, end - i_));
      i_ = end + (s_.substr(end).starts_with("-->") ? 3 : 4);
      return emit_comment(std::move(body));
    }
    if (rest.size() >= 7 && base::ascii_iequals(rest.substr(0, 7), "doctype")) {
      i_ += 7;
      std::size_t end = s_.find('>', i_);
      std::string body(s_.substr(i_, end == std::string_view::npos ? std::string_view::npos : end - i_));
      i_ = end == std::string_view::npos ? s_.size() : end + 1;
      return emit_comment(std::string(base::trim_ascii_isspace(body)), Token::Kind::Doctype);
    }
    bogus_comment();
  }

  void bogus_comment() {
    std::size_t end = s_.find('>', i_);
    std::string body(s_.substr(i_, end == std::string_view::npos ? std::string_view::npos : end - i_));
    i_ = end == std::string_view::npos ? s_.size() : end + 1;
    emit_comment(std::move(body));
  }

  std::string_view s_;
  TokenSink& sink_;
  std::size_t i_ = 0;
  TextState state_ = TextState::Data;
  std::string text_;
  std::string last_start_tag_;
};

}  // namespace

std::optional<DecodedReference> decode_character_reference(std::string_view s, bool in_attribute) {
  if (s.size() < 2) return std::nullopt;
  if (s[1] == '#') {
    std::size_t k = 2;
    bool hex = k < s.size() && (s[k] == 'x' || s[k] == 'X');
    if (hex) ++k;
    std::size_t digits_start = k;
    uint32_t value = 0;
    while (k < s.size() && (hex ? base::ascii_hex_value(s[k]) >= 0 : is_digit(s[k]))) {
      uint32_t d = hex ? static_cast<uint32_t>(base::ascii_hex_value(s[k])) : static_cast<uint32_t>(s[k] - '0');
      value = std::min<uint32_t>(value * (hex ? 16 : 10) + d, 0x110000);
      ++k;
    }
    if (k == digits_start) return std::nullopt;
    if (k < s.size() && s[k] == ';') ++k;
    char32_t cp = value;
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = base::kReplacementChar;
    else if (cp >= 0x80 && cp <= 0x9F) cp = kC1Replacements[cp - 0x80];
    DecodedReference r;
    base::append_utf8(r.text, cp);
    r.consumed = k;
    return r;
  }
  if (!is_alnum(s[1])) return std::nullopt;
  std::size_t longest = std::min(kLongestReferenceName, s.size() - 1);
  for (std::size_t len = longest; len > 0; --len) {
    const NamedReference* ref = find_reference(s.substr(1, len));
    if (!ref) continue;
    if (in_attribute && ref->name.back() != ';' && 1 + len < s.size() &&
        (s[1 + len] == '=' || is_alnum(s[1 + len]))) {
      return std::nullopt;  // kept literally, as legacy attribute values expect
    }
    return DecodedReference{std::string(ref->text), 1 + len};
  }
  return std::nullopt;
}

void tokenize(std::string_view text, TokenSink& sink) {
  std::string input = preprocess(text);
  Tokenizer(input, sink).run();
}

}  // namespace quorvel::html
