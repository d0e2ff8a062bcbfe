#include "import/visit_order.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvel::import {

void order_visits_for_storing(std::vector<store::ImportedVisit>& visits, const store::HistoryUrlNormalizer& normalize) {
  // Each address as read is normalised once; addresses that share a stored form share a key. Key 0 stands
  // for the addresses history does not record.
  std::unordered_map<std::string, uint32_t> key_of_stored;
  std::vector<const std::string*> stored_of_key{nullptr};
  std::unordered_map<std::string_view, uint32_t> key_of_read;
  key_of_read.reserve(visits.size());
  std::vector<uint32_t> key_of_visit(visits.size());
  for (std::size_t i = 0; i < visits.size(); ++i) {
    auto [read, first] = key_of_read.try_emplace(visits[i].url, 0);
    if (first) {
      if (auto address = normalize ? normalize(visits[i].url) : std::nullopt) {
        auto [stored, added] = key_of_stored.try_emplace(std::move(address->url), static_cast<uint32_t>(stored_of_key.size()));
        if (added) stored_of_key.push_back(&stored->first);
        read->second = stored->second;
      }
    }
    key_of_visit[i] = read->second;
  }
  // The keys are sorted once; each visit then goes to its key's place, in read order within one key.
  std::vector<uint32_t> by_text(stored_of_key.size());
  std::iota(by_text.begin(), by_text.end(), 0u);
  std::sort(by_text.begin() + 1, by_text.end(),
            [&](uint32_t a, uint32_t b) { return *stored_of_key[a] < *stored_of_key[b]; });
  std::vector<uint32_t> rank(by_text.size());
  for (uint32_t r = 0; r < by_text.size(); ++r) rank[by_text[r]] = r;
  std::vector<std::size_t> next(by_text.size() + 1, 0);
  for (uint32_t k : key_of_visit) ++next[rank[k] + 1];
  std::partial_sum(next.begin(), next.end(), next.begin());
  std::vector<store::ImportedVisit> ordered(visits.size());
  for (std::size_t i = 0; i < visits.size(); ++i) ordered[next[rank[key_of_visit[i]]]++] = std::move(visits[i]);
  visits = std::move(ordered);
}

}  // namespace quorvel::import
