// Per-sample work of the renderer, against plain loops.
#include "tools/block_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace sondrel::render {
namespace {

TEST(BlockMath, PeakOfKnownSamples) {
  bool nan = true;
  const std::vector<float> v = {0.5f, -3.0f, 2.0f, -0.0f, 1.0f, -2.5f, 0.25f};  // odd length: a remainder
  EXPECT_EQ(PeakMagnitude(v.data(), static_cast<std::int64_t>(v.size()), nan), 3.0f);
  EXPECT_FALSE(nan);
  EXPECT_EQ(PeakMagnitude(v.data(), 0, nan), 0.0f);
  EXPECT_FALSE(nan);
}

TEST(BlockMath, NaNIsReportedNotCounted) {
  for (std::size_t at : {0u, 3u, 8u}) {
    std::vector<float> v(9, 1.0f);
    v[at] = std::numeric_limits<float>::quiet_NaN();
    bool nan = false;
    EXPECT_EQ(PeakMagnitude(v.data(), 9, nan), 1.0f) << at;
    EXPECT_TRUE(nan) << at;
  }
}

// Every length from 0 to 40 (groups and remainders), random samples: the
// same results as the plain loops, bit for bit.
TEST(BlockMath, SameAsPlainLoops) {
  const unsigned seed = 7177;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> sample(-2.0f, 2.0f);
  for (std::int64_t n = 0; n <= 40; ++n) {
    std::vector<float> in(static_cast<std::size_t>(n));
    for (float& s : in) s = sample(random);
    std::vector<float> scaled(in.size()), stereo(2 * in.size());
    ScaleSamples(in.data(), scaled.data(), n, 32768.0f);
    ScaleMonoToStereo(in.data(), stereo.data(), n, 32768.0f);
    float peak = 0.0f;
    for (std::int64_t i = 0; i < n; ++i) {
      ASSERT_EQ(scaled[i], static_cast<float>(in[i] * 32768.0)) << "seed " << seed << " n " << n;
      ASSERT_EQ(stereo[2 * i], scaled[i]);
      ASSERT_EQ(stereo[2 * i + 1], scaled[i]);
      peak = std::max(peak, std::fabs(in[i]));
    }
    bool nan = true;
    ASSERT_EQ(PeakMagnitude(in.data(), n, nan), peak) << "seed " << seed << " n " << n;
    ASSERT_FALSE(nan);
  }
}

}  // namespace
}  // namespace sondrel::render
