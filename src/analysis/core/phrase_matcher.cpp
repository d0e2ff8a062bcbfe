#include "analysis/core/phrase_matcher.h"

#include <deque>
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

  // The trie, its missing edges marked kNone; state 0 is the root.
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> trie(classes_, kNone);
  std::vector<std::vector<uint32_t>> ends(1);
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (phrases[i].empty()) continue;
    uint32_t s = 0;
    for (char c : phrases[i]) {
      uint32_t& edge = trie[s * classes_ + byte_class_[static_cast<unsigned char>(c)]];
      if (edge == kNone) {
        edge = static_cast<uint32_t>(ends.size());
        ends.emplace_back();
        trie.resize(trie.size() + classes_, kNone);
      }
      s = trie[s * classes_ + byte_class_[static_cast<unsigned char>(c)]];
    }
    ends[s].push_back(static_cast<uint32_t>(i));
  }

  // Breadth first: each state's failure link is known before its children's, so missing edges are
  // filled from the failure state's complete row and outputs inherit the failure state's.
  const std::size_t states = ends.size();
  std::vector<uint32_t> fail(states, 0);
  std::vector<std::vector<uint32_t>> outputs = ends;
  std::deque<uint32_t> queue;
  for (uint32_t c = 0; c < classes_; ++c) {
    uint32_t& edge = trie[c];
    if (edge == kNone) {
      edge = 0;
    } else {
      queue.push_back(edge);
    }
  }
  while (!queue.empty()) {
    uint32_t s = queue.front();
    queue.pop_front();
    const std::vector<uint32_t>& inherited = outputs[fail[s]];
    outputs[s].insert(outputs[s].end(), inherited.begin(), inherited.end());
    for (uint32_t c = 0; c < classes_; ++c) {
      uint32_t& edge = trie[s * classes_ + c];
      uint32_t via_fail = trie[fail[s] * classes_ + c];
      if (edge == kNone) {
        edge = via_fail;
      } else {
        fail[edge] = via_fail;
        queue.push_back(edge);
      }
    }
  }

  next_ = std::move(trie);
  out_begin_.reserve(states + 1);
  for (const std::vector<uint32_t>& o : outputs) {
    out_begin_.push_back(static_cast<uint32_t>(out_.size()));
    out_.insert(out_.end(), o.begin(), o.end());
  }
  out_begin_.push_back(static_cast<uint32_t>(out_.size()));
}

std::vector<bool> PhraseMatcher::occurring(std::string_view text) const {
  std::vector<bool> found(phrases_.size(), false);
  for_each_match(text, [&](std::size_t p, std::size_t) { found[p] = true; });
  return found;
}

}  // namespace quorvel::analysis
