// Reading a hand-off from its decrypted JSON text. The plaintext is a secret, so this reader goes straight
// from the text to the record with no copy of its own: each string is measured first and decoded once into
// a buffer of its final size, and the list of pages grows by moving pages and zeroing what they leave.
// It follows JSON's grammar (RFC 8259) for every value a hand-off can hold; any other value, like any text
// that is no JSON, fails the read, as the record's field rules would refuse it anyway.
#include <charconv>
#include <cmath>

#include "base/strings.h"
#include "base/utf8.h"
#include "continuity/handoff.h"
#include "continuity/secret.h"

namespace quorvel::continuity {

using base::fail;

namespace {

class HandoffTextReader {
 public:
  explicit HandoffTextReader(std::string_view text) : in_(text) {}

  bool read(Handoff& out) {
    skip_space();
    if (!handoff(out)) return false;
    skip_space();
    return at_ == in_.size();
  }

 private:
  std::string_view in_;
  std::size_t at_ = 0;

  bool at_end() const { return at_ >= in_.size(); }
  char peek() const { return at_end() ? '\0' : in_[at_]; }

  void skip_space() {
    while (!at_end() && (in_[at_] == ' ' || in_[at_] == '\t' || in_[at_] == '\n' || in_[at_] == '\r')) ++at_;
  }

  bool eat(char c) {
    skip_space();
    if (peek() != c) return false;
    ++at_;
    return true;
  }

  bool literal(std::string_view word) {
    if (in_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  static int hex4(std::string_view s) {
    int v = 0;
    for (char c : s) {
      const int d = base::ascii_hex_value(c);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // Walks the string that starts at `from` (just after its opening quote): checks it and returns the size
  // of its decoded UTF-8 text, writing the text to `to` when given. `end` is set past the closing quote.
  static bool scan_string(std::string_view in, std::size_t from, char* to, std::size_t& size, std::size_t& end) {
    std::size_t at = from;
    size = 0;
    auto put = [&](std::string_view bytes) {
      if (to) std::copy(bytes.begin(), bytes.end(), to + size);
      size += bytes.size();
    };
    while (true) {
      if (at >= in.size()) return false;
      const auto b = static_cast<unsigned char>(in[at]);
      if (b == '"') {
        end = at + 1;
        return true;
      }
      if (b < 0x20) return false;
      if (b >= 0x80) {
        const base::Utf8Char c = base::decode_utf8(in, at);
        if (!c.valid) return false;
        put(in.substr(at, c.len));
        at += c.len;
        continue;
      }
      if (b != '\\') {
        put(in.substr(at, 1));
        ++at;
        continue;
      }
      if (at + 1 >= in.size()) return false;
      const char e = in[at + 1];
      at += 2;
      switch (e) {
        case '"': put("\""); continue;
        case '\\': put("\\"); continue;
        case '/': put("/"); continue;
        case 'b': put("\b"); continue;
        case 'f': put("\f"); continue;
        case 'n': put("\n"); continue;
        case 'r': put("\r"); continue;
        case 't': put("\t"); continue;
        case 'u': break;
        default: return false;
      }
      if (at + 4 > in.size()) return false;
      int cp = hex4(in.substr(at, 4));
      if (cp < 0) return false;
      at += 4;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate on its own
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (at + 6 > in.size() || in[at] != '\\' || in[at + 1] != 'u') return false;
        const int low = hex4(in.substr(at + 2, 4));
        if (low < 0xDC00 || low > 0xDFFF) return false;
        at += 6;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      char utf8[4];
      std::size_t n = 0;
      if (cp < 0x80) {
        utf8[n++] = static_cast<char>(cp);
      } else if (cp < 0x800) {
        utf8[n++] = static_cast<char>(0xC0 | (cp >> 6));
        utf8[n++] = static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        utf8[n++] = static_cast<char>(0xE0 | (cp >> 12));
        utf8[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        utf8[n++] = static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        utf8[n++] = static_cast<char>(0xF0 | (cp >> 18));
        utf8[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        utf8[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        utf8[n++] = static_cast<char>(0x80 | (cp & 0x3F));
      }
      put(std::string_view(utf8, n));
    }
  }

  // A JSON string into `out`, allocated once at its decoded size.
  bool text(std::string& out) {
    skip_space();
    if (peek() != '"') return false;
    std::size_t size = 0, end = 0;
    if (!scan_string(in_, at_ + 1, nullptr, size, end)) return false;
    wipe(out);
    out.resize(size);
    scan_string(in_, at_ + 1, out.data(), size, end);
    at_ = end;
    return true;
  }

  bool optional_text(std::optional<std::string>& out) {
    skip_space();
    if (peek() == 'n') {
      if (out) wipe(*out);
      out.reset();
      return literal("null");
    }
    if (!out) out.emplace();
    return text(*out);
  }

  // A member name: at most `kNameMax` bytes once decoded, which every field name fits.
  static constexpr std::size_t kNameMax = 16;
  bool name(char (&buf)[kNameMax], std::string_view& out) {
    skip_space();
    if (peek() != '"') return false;
    std::size_t size = 0, end = 0;
    if (!scan_string(in_, at_ + 1, nullptr, size, end)) return false;
    if (size > kNameMax) {
      out = {};  // no field has so long a name
    } else {
      scan_string(in_, at_ + 1, buf, size, end);
      out = std::string_view(buf, size);
    }
    at_ = end;
    return true;
  }

  bool boolean(bool& out) {
    skip_space();
    if (literal("true")) {
      out = true;
      return true;
    }
    out = false;
    return literal("false");
  }

  // A JSON number's text, and whether it is written as an integer (no fraction, no exponent).
  bool number_token(std::string_view& token, bool& integer) {
    skip_space();
    const std::size_t start = at_;
    auto digits = [&] {
      const std::size_t from = at_;
      while (!at_end() && in_[at_] >= '0' && in_[at_] <= '9') ++at_;
      return at_ - from;
    };
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (digits() == 0) {
      return false;
    }
    integer = true;
    if (peek() == '.') {
      ++at_;
      if (digits() == 0) return false;
      integer = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (digits() == 0) return false;
      integer = false;
    }
    token = in_.substr(start, at_ - start);
    return true;
  }

  // An integer from 0 to 255.
  bool version(uint8_t& out) {
    std::string_view token;
    bool integer = false;
    if (!number_token(token, integer) || !integer) return false;
    const bool negative = token.front() == '-';
    if (negative) token.remove_prefix(1);
    uint64_t v = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), v);
    if (r.ec != std::errc() || (negative && v != 0) || v > 255) return false;
    out = static_cast<uint8_t>(v);
    return true;
  }

  // A JSON number as a 64-bit float: an integer as the float nearest to it, a magnitude beyond the range as
  // an infinity, one below it as zero (the float readers' way, which validation then judges).
  bool scroll(std::optional<double>& out) {
    skip_space();
    if (peek() == 'n') {
      out.reset();
      return literal("null");
    }
    std::string_view token;
    bool integer = false;
    if (!number_token(token, integer)) return false;
    const bool negative = token.front() == '-';
    if (integer) {
      uint64_t v = 0;
      std::string_view magnitude = negative ? token.substr(1) : token;
      auto r = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), v);
      if (r.ec == std::errc()) {
        // -0 is the integer zero.
        out = negative ? -static_cast<double>(v) + 0.0 : static_cast<double>(v);
        return true;
      }
    }
    double d = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      d = overflows(token) ? HUGE_VAL : 0.0;
      if (negative) d = -d;
    } else if (r.ec != std::errc()) {
      return false;
    }
    out = d;
    return true;
  }

  // Whether a number text out of the float range is too large (rather than too small): the decimal
  // exponent of its first significant digit is positive.
  static bool overflows(std::string_view token) {
    if (token.front() == '-') token.remove_prefix(1);
    const std::size_t e = token.find_first_of("eE");
    std::string_view mantissa = token.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view exp_text = token.substr(e + 1);
      if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
      auto r = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
      if (r.ec != std::errc()) return exp_text.front() != '-';
    }
    const std::size_t dot = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, dot);
    const std::size_t lead = whole.find_first_not_of('0');
    if (lead != std::string_view::npos) return exponent + static_cast<long long>(whole.size() - lead) > 0;
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    const std::size_t first = fraction.find_first_not_of('0');
    return first != std::string_view::npos && exponent - static_cast<long long>(first) > 0;
  }

  // The fields of a record in object or array form: `field(i)` reads field i; `required` has a bit per field
  // that must be present in the object form. A name may appear once.
  template <typename Field>
  bool record(std::span<const std::string_view> names, unsigned required, Field field) {
    if (eat('[')) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0 && !eat(',')) return false;
        if (!field(i)) return false;
      }
      return eat(']');
    }
    if (!eat('{')) return false;
    unsigned seen = 0;
    if (eat('}')) return (seen & required) == required;
    do {
      char buf[kNameMax];
      std::string_view key;
      if (!name(buf, key) || !eat(':')) return false;
      std::size_t i = 0;
      while (i < names.size() && names[i] != key) ++i;
      if (i == names.size() || (seen & (1u << i))) return false;
      seen |= 1u << i;
      if (!field(i)) return false;
    } while (eat(','));
    return eat('}') && (seen & required) == required;
  }

  bool page(Page& p) {
    static constexpr std::string_view names[] = {"tab_id", "url", "title", "pinned", "group", "scroll_fraction"};
    return record(names, 0b001111, [&](std::size_t i) {
      switch (i) {
        case 0: return text(p.tab_id);
        case 1: return text(p.url);
        case 2: return text(p.title);
        case 3: return boolean(p.pinned);
        case 4: return optional_text(p.group);
        default: return scroll(p.scroll_fraction);
      }
    });
  }

  bool pages(std::vector<Page>& out) {
    if (!eat('[')) return false;
    if (eat(']')) return true;
    do {
      if (out.size() == out.capacity()) grow(out);
      out.emplace_back();
      if (!page(out.back())) return false;
    } while (eat(','));
    return eat(']');
  }

  // Doubles the room for pages; the short texts that moving leaves in the old places are zeroed first.
  static void grow(std::vector<Page>& pages) {
    std::vector<Page> bigger;
    bigger.reserve(pages.capacity() < 64 ? 64 : 2 * pages.capacity());
    for (Page& p : pages) bigger.push_back(std::move(p));
    for (Page& p : pages) wipe_page(p);
    pages.swap(bigger);
  }

  bool handoff(Handoff& h) {
    static constexpr std::string_view names[] = {"version", "instance_id", "instance_name", "tabs", "selected_tab"};
    return record(names, 0b01111, [&](std::size_t i) {
      switch (i) {
        case 0: return version(h.version);
        case 1: return text(h.instance_id);
        case 2: return text(h.instance_name);
        case 3: return pages(h.tabs);
        default: return optional_text(h.selected_tab);
      }
    });
  }
};

}  // namespace

base::Result<Handoff> handoff_from_json_text(std::string_view text) {
  Handoff h;
  if (!HandoffTextReader(text).read(h)) {
    wipe_handoff(h);
    return fail("the text is not a hand-off");
  }
  return h;
}

}  // namespace quorvel::continuity
