// Peak envelopes of the input and output of both channels over a whole
// render, in a fixed number of buckets so that memory does not grow with its
// length: when the buckets are full, neighbours merge in pairs and each
// bucket spans twice the frames from then on.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sondrel::render {

inline constexpr std::size_t kEnvelopeBuckets = 2048;  // more than a plot's width in pixels
inline constexpr std::int64_t kFirstBucketFrames = 16;

struct EnvelopeTrace {
  // Peak magnitudes at the host's scale: input left, input right, output left, output right.
  using Peaks = std::array<float, 4>;

  explicit EnvelopeTrace(std::size_t capacity = kEnvelopeBuckets, std::int64_t firstBucketFrames = kFirstBucketFrames);

  void Add(const float* inputStereo, const float* outputStereo, std::int64_t frames);
  std::int64_t Frames() const { return frames; }

  std::size_t capacity;
  std::int64_t bucketFrames;   // frames per bucket now
  std::vector<Peaks> buckets;  // complete buckets, oldest first; never more than capacity
  Peaks open{};                // the bucket being filled
  std::int64_t openFrames = 0;
  std::int64_t frames = 0;
};

}  // namespace sondrel::render
