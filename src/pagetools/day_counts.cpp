#include "pagetools/day_counts.h"

namespace quorvel::pagetools {

int64_t local_day_number(int64_t now_ms, int32_t clock_offset_min) {
  constexpr int64_t kDayMs = 86'400'000;
  int64_t t = (now_ms < 0 ? 0 : now_ms) + static_cast<int64_t>(clock_offset_min) * 60'000;
  int64_t q = t / kDayMs;
  return (t % kDayMs != 0 && t < 0) ? q - 1 : q;
}

void roll_day(app::DayCounts& today, int64_t day) {
  if (today.day == day) return;
  today = app::DayCounts{};
  today.day = day;
}

bool count_page_day(app::DayCounts& today, CountedPage& page, bool warned, int64_t now_ms, int32_t clock_offset_min) {
  if (page.load_gen == page.counted_page_sequence) return false;
  page.counted_page_sequence = page.load_gen;
  if (page.is_private) return false;
  roll_day(today, local_day_number(now_ms, clock_offset_min));
  if (warned)
    ++today.warned;
  else
    ++today.hidden;
  return true;
}

}  // namespace quorvel::pagetools
