// Peak envelopes in a bounded number of buckets.
#include "tools/envelope.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace sondrel::render {
namespace {

std::vector<float> Stereo(std::size_t frames, float left, float right) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    v[2 * i] = left;
    v[2 * i + 1] = right;
  }
  return v;
}

TEST(EnvelopeTrace, BucketsHoldPeakMagnitudesOfEachSignal) {
  EnvelopeTrace t(8, 4);
  std::vector<float> in = Stereo(8, 0.0f, 0.0f);
  std::vector<float> out = Stereo(8, 0.0f, 0.0f);
  in[2 * 1] = -3.0f;       // input left, first bucket
  in[2 * 6 + 1] = 2.0f;    // input right, second bucket
  out[2 * 2] = 5.0f;       // output left, first bucket
  out[2 * 7 + 1] = -7.0f;  // output right, second bucket
  t.Add(in.data(), out.data(), 8);
  ASSERT_EQ(t.buckets.size(), 2u);
  EXPECT_EQ(t.buckets[0], (EnvelopeTrace::Peaks{3.0f, 0.0f, 5.0f, 0.0f}));
  EXPECT_EQ(t.buckets[1], (EnvelopeTrace::Peaks{0.0f, 2.0f, 0.0f, 7.0f}));
  EXPECT_EQ(t.Frames(), 8);
}

TEST(EnvelopeTrace, FullBucketsMergeInPairs) {
  EnvelopeTrace t(4, 1);
  for (int i = 1; i <= 5; ++i) {
    const std::vector<float> s = Stereo(1, static_cast<float>(i), 0.0f);
    t.Add(s.data(), s.data(), 1);
  }
  // Four one-frame buckets merged into two of two frames; frame 5 opens the third.
  ASSERT_EQ(t.bucketFrames, 2);
  ASSERT_EQ(t.buckets.size(), 2u);
  EXPECT_EQ(t.buckets[0][0], 2.0f);
  EXPECT_EQ(t.buckets[1][0], 4.0f);
  EXPECT_EQ(t.openFrames, 1);
  EXPECT_EQ(t.open[0], 5.0f);
}

// However long the render, the buckets stay within their capacity, cover
// every frame, and keep the largest peak.
TEST(EnvelopeTrace, LongRendersStayBoundedAndKeepThePeak) {
  const unsigned seed = 20240611;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> sample(-1000.0f, 1000.0f);
  EnvelopeTrace t(64, 16);
  float largest = 0.0f;
  std::vector<float> block(2 * 256);
  for (int b = 0; b < 2000; ++b) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = sample(random);
      if (i % 2 == 0) largest = std::max(largest, std::fabs(block[i]));  // input left
    }
    t.Add(block.data(), block.data(), 256);
    ASSERT_LE(t.buckets.size(), 64u) << "seed " << seed;
  }
  EXPECT_EQ(static_cast<std::int64_t>(t.buckets.size()) * t.bucketFrames + t.openFrames, t.Frames()) << "seed " << seed;
  float found = t.open[0];
  for (const auto& b : t.buckets) found = std::max(found, b[0]);
  EXPECT_EQ(found, largest) << "seed " << seed;
}

}  // namespace
}  // namespace sondrel::render
