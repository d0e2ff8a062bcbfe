// Confusable skeletons (https://www.unicode.org/reports/tr39/#Confusable_Detection): "two strings X and Y
// are confusable if their skeletons are equal", skeleton(X) being NFD, then each character replaced by its
// prototype from the confusables data, then NFD again. Backed by ICU's spoof checker.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::text {

// The UTS #39 skeleton of `s`, then lower-cased with the full Unicode mapping (to_lower_full), so that
// "paypal" and "pаypal" (Cyrillic a) and "PayPal" share one. Invalid UTF-8 is read as U+FFFD; when ICU
// cannot give a skeleton the lower-cased NFD text is returned.
std::string confusable_skeleton(std::string_view s);
// The same, every text through ICU (confusable_skeleton reads ASCII text from a table of ICU's answers for
// each ASCII character); for checking the two agree.
std::string icu_confusable_skeleton(std::string_view s);

// The letters a reader sees in `s`: decomposed (NFD) with every combining mark dropped ("P\u0323ayPal" reads
// "PayPal") and the small capitals of the Latin alphabet read as their lower-case letters ("\u1d18\u1d00"
// reads "pa"). Everything else is kept as it is, decomposed. Invalid UTF-8 is read as U+FFFD.
std::string base_letters(std::string_view s);

}  // namespace quorvel::text
