// The order in which an import hands its history to the database. Read as the browsers give it (newest
// first), each 2,000-visit chunk names addresses from all over the alphabet and all over the table, and its
// commit rewrites a page of every index for nearly every row. Ordered by the stored form of the address,
// a chunk's addresses lie side by side in the `urls` table and its indexes, and in the visits' (address,
// time) index, so a commit rewrites a few pages of each; only the two time indexes stay spread.
#pragma once

#include <vector>

#include "store/import_batch.h"

namespace quorvel::import {

// Stable: the visits of one stored address keep the order they were read in, so the visit kept of a
// repeated address and time, and the title an address is given first, are those of the read order.
// Visits whose address `normalize` refuses (the store skips them) go first.
void order_visits_for_storing(std::vector<store::ImportedVisit>& visits, const store::HistoryUrlNormalizer& normalize);

}  // namespace quorvel::import
