#include "engine/delay_line.h"

#include <algorithm>

namespace sondrel {

// Writes the zeros in at most two runs instead of pushing them one by one:
// the silence reset fills 1,048,575 samples per line inside a tick.
void DelayLine::Fill(std::int32_t n) {
  const std::int32_t count = Count();
  if (n > kLineSize - count) n = kLineSize - count;
  if (n < 1) return;

  const std::int32_t firstRun = std::min(n, kLineSize - end);
  std::fill(data + end, data + end + firstRun, 0.0f);
  std::fill(data, data + (n - firstRun), 0.0f);
  end = (end + n) & kLineMask;
  // Only the last push can reach 2^20 samples, and only when n was limited.
  if (count + n == kLineSize) start = (start + 1) & kLineMask;
}

}  // namespace sondrel
