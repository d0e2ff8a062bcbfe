// The day's counters of pages hidden behind a gate or shown with a warning. A day begins at local
// midnight, by the user's offset from UTC; the first count of a new day sets every counter back to 0.
#pragma once

#include <cstdint>

#include "app/state_file.h"

namespace quorvel::pagetools {

// floor((max(now_ms, 0) + offset_min × 60,000) / 86,400,000).
int64_t local_day_number(int64_t now_ms, int32_t clock_offset_min);

// Rolls `today` over when `day` is another day.
void roll_day(app::DayCounts& today, int64_t day);

// A tab's page state as far as the counters read it.
struct CountedPage {
  uint64_t load_gen = 0;
  uint64_t counted_page_sequence = 0;
  bool is_private = false;
};

// Counts the page once in "warned" or "hidden"; true when a counter changed (the caller then arms the UI
// timer and re-posts the counters).
bool count_page_day(app::DayCounts& today, CountedPage& page, bool warned, int64_t now_ms, int32_t clock_offset_min);

}  // namespace quorvel::pagetools
