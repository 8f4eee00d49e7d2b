#include "tools/envelope.h"

#include <algorithm>
#include <cmath>

namespace sondrel::render {

EnvelopeTrace::EnvelopeTrace(std::size_t capacityBuckets, std::int64_t firstBucketFrames)
    : capacity(std::max<std::size_t>(2, capacityBuckets & ~std::size_t{1})), bucketFrames(firstBucketFrames) {
  buckets.reserve(capacity);
}

void EnvelopeTrace::Add(const float* input, const float* output, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    const float values[4] = {input[2 * i], input[2 * i + 1], output[2 * i], output[2 * i + 1]};
    for (int k = 0; k < 4; ++k) {
      const float m = std::fabs(values[k]);
      if (m > open[k]) open[k] = m;  // NaN is left out
    }
    if (++openFrames < bucketFrames) continue;
    if (buckets.size() == capacity) {
      // Merge neighbours: half the buckets, each twice as long.
      for (std::size_t b = 0; b < capacity / 2; ++b) {
        for (int k = 0; k < 4; ++k) buckets[b][k] = std::max(buckets[2 * b][k], buckets[2 * b + 1][k]);
      }
      buckets.resize(capacity / 2);
      bucketFrames *= 2;
      // The open bucket is half of a new one; it fills on.
      if (openFrames < bucketFrames) continue;
    }
    buckets.push_back(open);
    open = {};
    openFrames = 0;
  }
  frames += count;
}

}  // namespace sondrel::render
