// Per-sample work of the renderer, against plain loops.
#include "tools/block_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace sondrel::render {
namespace {

TEST(BlockMath, PeakOfKnownSamples) {
  const std::vector<float> v = {0.5f, -3.0f, 2.0f, -0.0f, 1.0f, -2.5f, 0.25f};  // odd length: a remainder
  NonFinite none;
  const BlockScan scan = ScanBlock(v.data(), static_cast<std::int64_t>(v.size()), none, 0);
  EXPECT_EQ(scan.peak, 3.0f);
  EXPECT_FALSE(scan.hasNaN);
  EXPECT_EQ(ScanBlock(v.data(), 0, none, 0).peak, 0.0f);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.first, -1);
}

// The samples that are not finite, as a plain loop counts them: how many,
// and the place of the first, numbered from `at`.
NonFinite PlainNonFinite(const std::vector<float>& v, std::int64_t at) {
  NonFinite seen;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (std::isfinite(v[i])) continue;
    if (seen.first < 0) seen.first = at + static_cast<std::int64_t>(i);
    ++seen.count;
  }
  return seen;
}

// NaN, infinities and a float that only the scaling makes infinite, alone
// or several, in a group of lanes or in the remainder, over blocks of odd
// and even lengths: the scan, the scaled reading and the mono reading count
// them as a plain loop does and keep the first place found before, and the
// scan reports a NaN but takes it for no magnitude.
TEST(BlockMath, NonFiniteSamplesAreCountedWhereTheyAre) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::size_t length;
    std::vector<std::pair<std::size_t, float>> bad;  // place and value
  };
  const Case cases[] = {
      {9, {}},
      {9, {{0, nan}}},
      {9, {{3, inf}}},
      {9, {{8, -inf}}},
      {16, {{5, nan}, {6, inf}, {15, nan}}},
      {17, {{16, 1e35f}}},
      {3, {{1, -1e35f}, {2, nan}}},
      {40, {{8, inf}, {9, inf}, {31, nan}, {39, -inf}}},
  };
  for (const Case& c : cases) {
    for (const std::int64_t at : {std::int64_t{0}, std::int64_t{1000}}) {
      SCOPED_TRACE(testing::Message() << "length " << c.length << ", " << c.bad.size() << " bad, from " << at);
      std::vector<float> file(c.length, 0.25f);
      for (const auto& [place, value] : c.bad) file[place] = value;
      std::vector<float> host(file.size());
      for (std::size_t i = 0; i < file.size(); ++i) host[i] = file[i] * 32768.0f;
      const NonFinite expected = PlainNonFinite(host, at);

      std::vector<float> scaled(file.size());
      NonFinite read;
      ScaleSamples(file.data(), scaled.data(), static_cast<std::int64_t>(file.size()), 32768.0f, read, at);
      EXPECT_EQ(read.count, expected.count);
      EXPECT_EQ(read.first, expected.first);
      for (std::size_t i = 0; i < file.size(); ++i) {
        ASSERT_TRUE(std::memcmp(&scaled[i], &host[i], sizeof(float)) == 0 || std::isnan(host[i])) << i;
      }

      std::vector<float> stereo(2 * file.size());
      NonFinite mono;
      ScaleMonoToStereo(file.data(), stereo.data(), static_cast<std::int64_t>(file.size()), 32768.0f, mono, at);
      std::vector<float> pairs;
      for (const float x : host) pairs.insert(pairs.end(), {x, x});
      const NonFinite expectedMono = PlainNonFinite(pairs, at);
      EXPECT_EQ(mono.count, expectedMono.count);
      EXPECT_EQ(mono.first, expectedMono.first);

      NonFinite scanned;
      const BlockScan scan = ScanBlock(host.data(), static_cast<std::int64_t>(host.size()), scanned, at);
      EXPECT_EQ(scanned.count, expected.count);
      EXPECT_EQ(scanned.first, expected.first);
      float peak = 0.0f;
      bool hasNaN = false;
      for (const float x : host) {
        peak = std::fabs(x) > peak ? std::fabs(x) : peak;
        hasNaN = hasNaN || std::isnan(x);
      }
      EXPECT_EQ(scan.peak, peak);
      EXPECT_EQ(scan.hasNaN, hasNaN);

      // A later block keeps the first place of an earlier one and adds its count.
      NonFinite later = {3, 7};
      ScanBlock(host.data(), static_cast<std::int64_t>(host.size()), later, at);
      EXPECT_EQ(later.count, 3 + expected.count);
      EXPECT_EQ(later.first, 7);
    }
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
    std::vector<float> scaled(in.size()), counted(in.size()), stereo(2 * in.size());
    NonFinite none;
    ScaleSamples(in.data(), scaled.data(), n, 32768.0f);
    ScaleSamples(in.data(), counted.data(), n, 32768.0f, none, 0);
    ScaleMonoToStereo(in.data(), stereo.data(), n, 32768.0f, none, 0);
    float peak = 0.0f;
    for (std::int64_t i = 0; i < n; ++i) {
      ASSERT_EQ(scaled[i], static_cast<float>(in[i] * 32768.0)) << "seed " << seed << " n " << n;
      ASSERT_EQ(counted[i], scaled[i]);
      ASSERT_EQ(stereo[2 * i], scaled[i]);
      ASSERT_EQ(stereo[2 * i + 1], scaled[i]);
      peak = std::max(peak, std::fabs(in[i]));
    }
    const BlockScan scan = ScanBlock(in.data(), n, none, 0);
    ASSERT_EQ(scan.peak, peak) << "seed " << seed << " n " << n;
    ASSERT_FALSE(scan.hasNaN);
    ASSERT_EQ(none.count, 0);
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

// Every length from 0 to 19, across the groups of eight and the remainder.
TEST(BlockMath, ShortWordsReadAsTheirValue) {
  const std::vector<std::int16_t> all = {0,  1,     -1,     32767, -32768, 12345, -7,  -32767, 256,   -256,
                                         42, 30000, -30000, 1,     2,      -3,    100, -100,   32766, -2};
  for (std::size_t length = 0; length <= all.size(); ++length) {
    const std::vector<std::int16_t> words(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    std::vector<float> stereo(words.size());
    FromShortWords(words.data(), stereo.data(), static_cast<std::int64_t>(words.size()));
    for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(stereo[i], static_cast<float>(words[i])) << length;
    std::vector<float> both(2 * words.size());
    FromShortWordsMonoToStereo(words.data(), both.data(), static_cast<std::int64_t>(words.size()));
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(both[2 * i], static_cast<float>(words[i]));
      EXPECT_EQ(both[2 * i + 1], static_cast<float>(words[i]));
    }
  }
}

}  // namespace
}  // namespace sondrel::render
