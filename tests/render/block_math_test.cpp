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

// The PCM words against the plain evaluation (round with nearbyint, then
// hold to the word's range), at the edges that matter: ties, the range's
// ends and the samples that lie beyond them, NaN and infinities; then random
// samples around full scale.
TEST(BlockMath, PcmWordsAsThePlainEvaluation) {
  const auto plain = [](float x, double scale, int bits, bool& held) {
    const double largest = std::ldexp(1.0, bits - 1) - 1.0;
    const double smallest = -std::ldexp(1.0, bits - 1);
    double v = std::nearbyint(static_cast<double>(x) * scale);
    held = v > largest || v < smallest || std::isnan(v);
    if (held) v = std::isnan(v) ? 0.0 : (v > largest ? largest : smallest);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) << (32 - bits));
  };
  std::vector<float> samples = {0.0f,      -0.0f,      0.5f,     1.5f,     2.5f,      -0.5f,    -2.5f,
                                32766.5f,  32767.0f,   32767.4f, 32767.5f, 32767.6f,  32768.0f, -32768.0f,
                                -32768.4f, -32768.5f,  -32769.f, 1e30f,    -1e30f,    NAN,      INFINITY,
                                -INFINITY, 12345.678f, -0.49f,   1e-30f,   -32767.5f, 40000.0f};
  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> near(-40000.0f, 40000.0f);
  for (int i = 0; i < 4000; ++i) samples.push_back(near(random));
  for (const int bits : {16, 24}) {
    const double scale = bits == 16 ? 1.0 : 256.0;
    std::vector<std::int32_t> words(samples.size());
    const std::int64_t held =
        ToPcmWords(samples.data(), words.data(), static_cast<std::int64_t>(samples.size()), scale, bits);
    std::int64_t expectedHeld = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      bool h = false;
      ASSERT_EQ(words[i], plain(samples[i], scale, bits, h)) << bits << " bits, sample " << samples[i];
      expectedHeld += h;
    }
    EXPECT_EQ(held, expectedHeld) << bits << " bits";
  }

  // The 16-bit words themselves, four at a time: the same words and the same
  // count, at every alignment of the remainder.
  for (const std::size_t count : {samples.size(), samples.size() - 1, samples.size() - 5, std::size_t{3}}) {
    std::vector<std::int32_t> words(count);
    std::vector<std::int16_t> shorts(count);
    const std::int64_t held = ToPcmWords(samples.data(), words.data(), static_cast<std::int64_t>(count), 1.0, 16);
    EXPECT_EQ(ToShortWords(samples.data(), shorts.data(), static_cast<std::int64_t>(count)), held) << count;
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(shorts[i], words[i] >> 16) << "sample " << samples[i];
    }
  }
}

TEST(BlockMath, ShortWordsReadAsTheirValue) {
  const std::vector<std::int16_t> words = {0, 1, -1, 32767, -32768, 12345, -7};
  std::vector<float> stereo(words.size());
  FromShortWords(words.data(), stereo.data(), static_cast<std::int64_t>(words.size()));
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(stereo[i], static_cast<float>(words[i]));
  std::vector<float> both(2 * words.size());
  FromShortWordsMonoToStereo(words.data(), both.data(), static_cast<std::int64_t>(words.size()));
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(both[2 * i], static_cast<float>(words[i]));
    EXPECT_EQ(both[2 * i + 1], static_cast<float>(words[i]));
  }
}

}  // namespace
}  // namespace sondrel::render
