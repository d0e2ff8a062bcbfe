#include "text/confusable.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include <unicode/uspoof.h>

#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::text {

namespace {

struct CheckerClose {
  void operator()(USpoofChecker* c) const { uspoof_close(c); }
};

// One checker per thread: ICU allows concurrent use of a checker, but a private one keeps that question
// out of the way and costs one open per scan thread.
const USpoofChecker* checker() {
  thread_local std::unique_ptr<USpoofChecker, CheckerClose> c = [] {
    UErrorCode e = U_ZERO_ERROR;
    std::unique_ptr<USpoofChecker, CheckerClose> out(uspoof_open(&e));
    if (U_FAILURE(e)) out.reset();
    return out;
  }();
  return c.get();
}

// The small capital letters of the Latin alphabet with the letter each is drawn as; the confusables data
// leaves most of them apart from the letters they show.
constexpr std::pair<char32_t, char> kSmallCapitals[] = {
    {0x1D00, 'a'}, {0x0299, 'b'}, {0x1D04, 'c'}, {0x1D05, 'd'}, {0x1D07, 'e'}, {0xA730, 'f'}, {0x0262, 'g'},
    {0x029C, 'h'}, {0x026A, 'i'}, {0x1D0A, 'j'}, {0x1D0B, 'k'}, {0x029F, 'l'}, {0x1D0D, 'm'}, {0x0274, 'n'},
    {0x1D0F, 'o'}, {0x1D18, 'p'}, {0xA7AF, 'q'}, {0x0280, 'r'}, {0xA731, 's'}, {0x1D1B, 't'}, {0x1D1C, 'u'},
    {0x1D20, 'v'}, {0x1D21, 'w'}, {0x028F, 'y'}, {0x1D22, 'z'},
};

// ICU's skeleton of each ASCII character on its own, lower-cased, where that is ASCII too; empty where it
// is not ('%' reads as "\u00ba/\u2080"), which sends the text to ICU. Written out rather than
// asked of ICU at start: the spoof checker's set-up and 128 skeletons cost a short scan more than its page.
// Confusable.AsciiTextsAsIcuReadsThem holds the table to ICU's answers.
constexpr std::array<std::string_view, 128> kAsciiSkeletons = [] {
  std::array<std::string_view, 128> t{};
  constexpr std::string_view kSelf =
      std::string_view("\0\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f"
                       "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f"
                       " !\"#$%&'()*+,-./0123456789:;<=>?"
                       "@abcdefghijklmnopqrstuvwxyz[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\x7f",
                       128);
  for (std::size_t c = 0; c < t.size(); ++c) t[c] = kSelf.substr(c, 1);  // upper case read as lower
  t['"'] = "''";
  t['%'] = "";
  t['0'] = "o";
  t['1'] = "l";
  t['I'] = "l";
  t['`'] = "'";
  t['m'] = "rn";
  t['|'] = "l";
  return t;
}();

}  // namespace

std::string base_letters(std::string_view s) {
  // ASCII is its own NFD and holds no mark and no small capital.
  if (std::ranges::all_of(s, [](char b) { return static_cast<unsigned char>(b) < 0x80; })) return std::string(s);
  std::string out;
  const std::string decomposed = nfd(repair_utf8(s));
  out.reserve(decomposed.size());
  for_each_char(decomposed, [&](char32_t cp) {
    if (is_mark(cp)) return;
    for (const auto& [small, letter] : kSmallCapitals) {
      if (cp == small) {
        out += letter;
        return;
      }
    }
    append_utf8(out, cp);
  });
  return out;
}

std::string confusable_skeleton(std::string_view s) {
  // The skeleton maps each character of the NFD text on its own, and ASCII text is its own NFD: so an ASCII
  // text's skeleton is its characters' skeletons in turn, when each of those is ASCII too (so the last NFD
  // and the lower-casing change nothing across them). The brand table's words and most page titles are
  // ASCII; this spares ICU's per-call conversions there.
  const auto& ascii = kAsciiSkeletons;
  std::string out;
  out.reserve(s.size());
  for (char b : s) {
    const auto c = static_cast<unsigned char>(b);
    if (c >= 0x80 || ascii[c].empty()) return icu_confusable_skeleton(s);
    out += ascii[c];
  }
  return out;
}

std::string icu_confusable_skeleton(std::string_view s) {
  const std::string input = repair_utf8(s);
  const USpoofChecker* c = checker();
  if (c == nullptr || input.size() > static_cast<std::size_t>(INT32_MAX / 4)) return to_lower_full(nfd(input));
  std::string out(input.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = uspoof_getSkeletonUTF8(c, 0, input.data(), static_cast<int32_t>(input.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &e);
    if (e == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(e)) break;
    out.resize(static_cast<std::size_t>(n));
    return to_lower_full(out);
  }
  return to_lower_full(nfd(input));
}

}  // namespace quorvel::text
