// A tokenizer after the WHATWG HTML standard's tokenization section
// (https://html.spec.whatwg.org/multipage/parsing.html#tokenization): it turns text into start tags, end
// tags, character runs, comments and doctypes, and hands each to a sink, which may switch the tokenizer
// into the RCDATA, RAWTEXT, script data or PLAINTEXT state after a start tag (the tree builder's job in a
// full parser). Tag and attribute names come out in ASCII lower case, character references are decoded,
// a leading U+FEFF is dropped and line ends are normalised to LF. No tree is built.
// Parse errors are not reported.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::html {

enum class TextState { Data, RcData, RawText, ScriptData, PlainText };

struct TokenAttribute {
  std::string name;
  std::string value;
};

struct Token {
  enum class Kind { StartTag, EndTag, Text, Comment, Doctype, EndOfInput };
  Kind kind = Kind::Text;
  std::string name;  // tag name
  std::vector<TokenAttribute> attributes;  // start tags; a repeated name keeps its first value
  bool self_closing = false;
  std::string text;  // characters, comment text

  const std::string* attribute(std::string_view attr) const {
    for (const auto& a : attributes) {
      if (a.name == attr) return &a.value;
    }
    return nullptr;
  }
};

class TokenSink {
 public:
  virtual ~TokenSink() = default;
  // The state to read on in after a start tag; nothing keeps the data state.
  virtual std::optional<TextState> token(const Token& token) = 0;
};

// Tokenizes the whole of `text` (UTF-8) and ends with an EndOfInput token.
void tokenize(std::string_view text, TokenSink& sink);

// The text that the character reference at `text[0] == '&'` stands for and the bytes it takes; nothing when
// the '&' is literal. `in_attribute` applies the standard's rule for legacy names followed by '=' or an
// alphanumeric.
struct DecodedReference {
  std::string text;
  std::size_t consumed = 0;
};
std::optional<DecodedReference> decode_character_reference(std::string_view text, bool in_attribute);

}  // namespace quorvel::html
