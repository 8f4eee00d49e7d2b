/*
 * Sorts the candidates so that equal ratios become neighbours, drops the repeats, then reduces the
 * rest, so it does not matter which equal pair survived.
 */
#include "params/ratio_table.h"

#include <algorithm>

namespace sondrel {

namespace {

// -1, 0 or 1 by whole-number cross products: no division.
int CompareRatios(const RatioEntry& a, const RatioEntry& b) {
  const std::int32_t left = a.numerator * b.denominator;
  const std::int32_t right = b.numerator * a.denominator;
  if (left < right) return -1;
  return left == right ? 0 : 1;
}

}  // namespace

void RatioTable::Build() {
  entryCount = 0;
  for (std::int32_t p = 1; p <= 8; ++p) {
    for (std::int32_t q = 1; q <= 8; ++q) entries[entryCount++] = {p, q};
  }

  std::sort(entries, entries + entryCount,
            [](const RatioEntry& a, const RatioEntry& b) { return CompareRatios(a, b) < 0; });

  for (std::int32_t i = 1; i < entryCount;) {
    if (CompareRatios(entries[i], entries[i - 1]) == 0) {
      // The next entry moves into place i, so i stays and is compared again.
      std::copy(entries + i + 1, entries + entryCount, entries + i);
      --entryCount;
    } else {
      ++i;
    }
  }

  // Entry 0 is 1/8, already in lowest terms.
  for (std::int32_t i = 1; i < entryCount; ++i) {
    RatioEntry& e = entries[i];
    // Going down from 8 meets the greatest common divisor first: 4/8 is divided by 4, giving 1/2.
    for (std::int32_t divisor = 8; divisor >= 2; --divisor) {
      if (e.numerator % divisor == 0 && e.denominator % divisor == 0) {
        e.numerator /= divisor;
        e.denominator /= divisor;
      }
    }
  }
}

}  // namespace sondrel
