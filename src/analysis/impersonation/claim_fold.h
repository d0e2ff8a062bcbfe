// How a page's claims text is read for the brand names it hides: the folds, and the fold of one text. A
// library of its own below the analysis, so that the brand table's words are folded once, at build time
// (brand_folds_main.cpp), and every scan reads them instead of folding them again at its start.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::analysis {

// How a folded text reads its two cases: lower-cased before its confusable skeleton is taken (a capital O
// written as a zero), or the skeleton taken of the text as written, so that a capital I drawn for an l
// reads as the l it shows ("PayPaI").
enum class Fold { lower_first, as_written };
inline constexpr std::size_t kFolds = 2;

// The text a brand name hides in read as a person reads it (see Fold), lower case.
std::string fold_claim_text(std::string_view s, Fold fold);

}  // namespace quorvel::analysis
