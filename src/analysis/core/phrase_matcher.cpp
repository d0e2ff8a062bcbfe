#include "analysis/core/phrase_matcher.h"

#include <stdexcept>

namespace quorvel::analysis {

PhraseMatcher::PhraseMatcher(std::span<const std::string_view> phrases) : phrases_(phrases) {
  for (std::string_view p : phrases)
    for (char c : p) {
      uint8_t& cls = byte_class_[static_cast<unsigned char>(c)];
      if (cls == 0) {
        if (classes_ == 256) throw std::logic_error("PhraseMatcher: too many distinct bytes");
        cls = static_cast<uint8_t>(classes_++);
      }
    }

  // The trie, its missing edges marked kNone; state 0 is the root. A state per phrase byte at most: the
  // table is reserved once and every list is flat, as the matchers are built at each process start.
  constexpr uint32_t kNone = UINT32_MAX;
  std::size_t bytes = 0;
  for (std::string_view p : phrases) bytes += p.size();
  std::vector<uint32_t> trie;
  trie.reserve((bytes + 1) * classes_);
  trie.assign(classes_, kNone);
  // The phrases ending at each state, in order: first and last of a chain through next_end.
  std::vector<uint32_t> first_end(1, kNone), last_end(1, kNone), next_end(phrases.size(), kNone);
  first_end.reserve(bytes + 1);
  last_end.reserve(bytes + 1);
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (phrases[i].empty()) continue;
    uint32_t s = 0;
    for (char c : phrases[i]) {
      const std::size_t at = s * classes_ + byte_class_[static_cast<unsigned char>(c)];
      if (trie[at] == kNone) {
        trie[at] = static_cast<uint32_t>(first_end.size());
        first_end.push_back(kNone);
        last_end.push_back(kNone);
        trie.resize(trie.size() + classes_, kNone);
      }
      s = trie[at];
    }
    const auto phrase = static_cast<uint32_t>(i);
    if (last_end[s] == kNone) first_end[s] = phrase;
    else next_end[last_end[s]] = phrase;
    last_end[s] = phrase;
  }

  // Breadth first: each state's failure link is known before its children's, so missing edges are
  // filled from the failure state's complete row, and a state's outputs are its own phrases followed by
  // its failure state's outputs.
  const std::size_t states = first_end.size();
  std::vector<uint32_t> fail(states, 0), order;
  order.reserve(states);
  for (uint32_t c = 0; c < classes_; ++c) {
    uint32_t& edge = trie[c];
    if (edge == kNone) {
      edge = 0;
    } else {
      order.push_back(edge);
    }
  }
  for (std::size_t head = 0; head < order.size(); ++head) {
    const uint32_t s = order[head];
    for (uint32_t c = 0; c < classes_; ++c) {
      uint32_t& edge = trie[s * classes_ + c];
      const uint32_t via_fail = trie[fail[s] * classes_ + c];
      if (edge == kNone) {
        edge = via_fail;
      } else {
        fail[edge] = via_fail;
        order.push_back(edge);
      }
    }
  }
  next_ = std::move(trie);

  // Outputs per state, in state order: counted first (a failure state comes before its states in `order`),
  // then written, the root's (none, as empty phrases never match) first.
  std::vector<uint32_t> count(states, 0);
  auto own = [&](uint32_t s) {
    uint32_t n = 0;
    for (uint32_t p = first_end[s]; p != kNone; p = next_end[p]) ++n;
    return n;
  };
  count[0] = own(0);
  for (uint32_t s : order) count[s] = own(s) + count[fail[s]];
  out_begin_.resize(states + 1);
  uint32_t total = 0;
  for (std::size_t s = 0; s < states; ++s) {
    out_begin_[s] = total;
    total += count[s];
  }
  out_begin_[states] = total;
  out_.resize(total);
  auto write = [&](uint32_t s) {
    uint32_t at = out_begin_[s];
    for (uint32_t p = first_end[s]; p != kNone; p = next_end[p]) out_[at++] = p;
    if (s != 0)
      for (uint32_t o = out_begin_[fail[s]]; o < out_begin_[fail[s]] + count[fail[s]]; ++o) out_[at++] = out_[o];
  };
  write(0);
  for (uint32_t s : order) write(s);
}

std::vector<bool> PhraseMatcher::occurring(std::string_view text) const {
  std::vector<bool> found(phrases_.size(), false);
  for_each_match(text, [&](std::size_t p, std::size_t) { found[p] = true; });
  return found;
}

}  // namespace quorvel::analysis
