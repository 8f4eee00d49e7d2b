// The table of right-channel delay ratios: every distinct fraction p/q with p
// and q from 1 to 8, in ascending order and lowest terms (43 entries, 1:8 to
// 8:1, 1:1 in the middle at index 21). DelayRatio is an index into it.
#pragma once

#include <cstdint>

namespace sondrel {

struct RatioEntry {
  std::int32_t numerator;    // p, 1 to 8
  std::int32_t denominator;  // q, 1 to 8
};

struct RatioTable {
  static constexpr int kCapacity = 100;  // more than the 64 candidates of the build

  std::int32_t entryCount = 0;
  RatioEntry entries[kCapacity] = {};

  // 64 candidates, a cross-product comparison sort, duplicate removal, then
  // reduction to lowest terms. Run once when the machine is created.
  void Build();

  // Entry at the index clamped to 0..entryCount - 1.
  RatioEntry Lookup(std::int32_t index) const {
    if (index < 0) return entries[0];
    if (index >= entryCount) return entries[entryCount - 1];
    return entries[index];
  }
};

}  // namespace sondrel
