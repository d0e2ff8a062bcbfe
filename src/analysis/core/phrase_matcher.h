// Finds every occurrence of every phrase of a fixed table in one pass over a text (an Aho-Corasick
// automaton over bytes), so a table of tens of phrases costs one scan instead of one search per phrase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel::analysis {

class PhraseMatcher {
 public:
  // `phrases` must outlive the matcher (the tables here are constexpr arrays). Empty phrases never match.
  explicit PhraseMatcher(std::span<const std::string_view> phrases);

  // Calls fn(phrase_index, start) for every occurrence, overlapping ones included, in order of where
  // they end; occurrences of one phrase therefore come in order of where they start.
  template <typename Fn>
  void for_each_match(std::string_view text, Fn&& fn) const {
    uint32_t state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      state = next_[state * classes_ + byte_class_[static_cast<unsigned char>(text[i])]];
      for (uint32_t o = out_begin_[state]; o < out_begin_[state + 1]; ++o) {
        uint32_t p = out_[o];
        fn(std::size_t{p}, i + 1 - phrases_[p].size());
      }
    }
  }

  // found[i] is true when phrase i occurs in `text`.
  std::vector<bool> occurring(std::string_view text) const;

 private:
  std::span<const std::string_view> phrases_;
  uint8_t byte_class_[256] = {};   // 0 for a byte no phrase holds
  uint32_t classes_ = 1;
  std::vector<uint32_t> next_;     // states x classes: the full transition table
  std::vector<uint32_t> out_begin_;  // per state, its slice of out_ (one more entry than states)
  std::vector<uint32_t> out_;      // phrase indexes ending at each state, suffix links' outputs included
};

}  // namespace quorvel::analysis
