#include "analysis/impersonation/claim_fold.h"

#include <algorithm>
#include <cctype>

#include "text/confusable.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::analysis {

namespace {

// A brand name however the page wrote it: characters drawn as nothing (zero-width spaces and joiners, soft
// hyphens) dropped, fullwidth and mathematical letters read as plain ones (compatibility composition),
// combining marks dropped and small capitals read as the letters they are, look-alike letters of other
// scripts as the letters they show (the confusable skeleton), and a name spelled out letter by letter
// ("F a c e b o o k", at least kMinSpacedLetters letters) read as one word. Lower case. Each fold reads the
// two cases its own way (see Fold).
constexpr std::size_t kMinSpacedLetters = 4;

std::string join_spaced_letters(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  auto single_letter_at = [&](std::size_t at) {
    return at < s.size() && std::isalpha(static_cast<unsigned char>(s[at])) &&
           (at == 0 || !std::isalnum(static_cast<unsigned char>(s[at - 1]))) &&
           (at + 1 == s.size() || !std::isalnum(static_cast<unsigned char>(s[at + 1])));
  };
  while (i < s.size()) {
    std::size_t run = 0;
    for (std::size_t at = i; single_letter_at(at); at += 2) {
      ++run;
      if (at + 1 >= s.size() || s[at + 1] != ' ') break;
    }
    if (run >= kMinSpacedLetters) {
      for (std::size_t k = 0; k < run; ++k) out += s[i + 2 * k];
      i += 2 * run - 1;
      continue;
    }
    out += s[i++];
  }
  return out;
}

}  // namespace

std::string fold_claim_text(std::string_view s, Fold fold) {
  // ASCII (the brand table's words, most titles) has no no-break space, no ignorable character and is its
  // own NFKC and base letters.
  const bool ascii = std::ranges::all_of(s, [](char b) { return static_cast<unsigned char>(b) < 0x80; });
  std::string letters;
  if (ascii) {
    letters = s;
  } else {
    std::string visible;
    visible.reserve(s.size());
    text::for_each_char(s, [&](char32_t cp) {
      if (cp == 0xA0) cp = ' ';
      if (!text::is_default_ignorable(cp)) text::append_utf8(visible, cp);
    });
    letters = text::base_letters(text::nfkc(visible));
  }
  // The skeleton ends lower-cased; taken once more it reads the lower case as the brands' words are read.
  return join_spaced_letters(fold == Fold::lower_first ? text::confusable_skeleton(text::to_lower_full(letters))
                                                       : text::confusable_skeleton(text::confusable_skeleton(letters)));
}


}  // namespace quorvel::analysis
