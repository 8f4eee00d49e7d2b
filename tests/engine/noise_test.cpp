#include "engine/noise.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace sondrel {
namespace {

// The register's recurrence, one step at a time, as the noise's definition
// reads: the measure of Take, which takes many steps at once.
double Step(std::uint64_t& r) {
  const std::uint64_t feedback = (r ^ (r >> 5)) & 1u;
  r = (r >> 1) | (feedback << 46);
  const std::int64_t top = static_cast<std::int64_t>(r >> 24);  // bits 24 to 46
  return static_cast<double>(top - (std::int64_t{1} << 23)) * 0.00390625 * 1e-6;
}

// The next value of a generator, a run of one.
double Next(NoiseGenerator& noise) {
  double value;
  noise.Take(&value, 1);
  return value;
}

TEST(NoiseGenerator, FirstStepFromTheSeed) {
  NoiseGenerator noise{kNoiseSeed};
  EXPECT_DOUBLE_EQ(Next(noise), -0.00855825);
  EXPECT_EQ(noise.shiftRegister, 0x5E91C09E91C0u);
}

TEST(NoiseGenerator, FirstFourValuesFromTheSeed) {
  constexpr double kExpected[] = {-0.00855825, -0.020663125, -0.0103315625, -0.00516578125};
  NoiseGenerator noise{kNoiseSeed};
  double values[4];
  noise.Take(values, 4);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(values[i], kExpected[i]) << "value " << i;
}

// Values are ((r >> 24) - 2^23)·2^-8·10^-6 with the product rounded once per
// factor, in that order; a register chosen at each end of the range checks
// the offset of 2^23 (not 2^22) and the order of the scaling.
TEST(NoiseGenerator, RangeEndsAreExact) {
  struct Case {
    std::uint64_t before;  // register before the step
    double value;
  };
  // Bits 0 and 5 both set feed a 0 into bit 46 and leave the top 23 bits
  // clear: the most negative value. Bits 25 to 46 set, bit 0 set and bit 5
  // clear fill the top 23 bits: the value nearest zero.
  const Case cases[] = {
      {0x21, -8388608.0 * 0.00390625 * 1e-6},
      {(std::uint64_t{0x3FFFFF} << 25) | 0x1, -1.0 * 0.00390625 * 1e-6},
  };
  for (const Case& c : cases) {
    NoiseGenerator noise{c.before};
    EXPECT_EQ(Next(noise), c.value) << std::hex << c.before;
  }
  EXPECT_DOUBLE_EQ(cases[0].value, -0.032768);
  EXPECT_DOUBLE_EQ(cases[1].value, -3.90625e-9);
}

TEST(NoiseGenerator, StaysWithin47BitsAndNegative) {
  NoiseGenerator noise{kNoiseSeed};
  double sum = 0.0;
  constexpr int kSteps = 1 << 20;
  for (int i = 0; i < kSteps; ++i) {
    const double v = Next(noise);
    ASSERT_LT(v, 0.0) << "step " << i;
    ASSERT_GE(v, -0.032768) << "step " << i;
    ASSERT_EQ(noise.shiftRegister >> 47, 0u) << "step " << i;
    ASSERT_NE(noise.shiftRegister, 0u) << "step " << i;
    sum += v;
  }
  // Mean of a uniform 23-bit value less 2^23, scaled: -0.016384.
  EXPECT_NEAR(sum / kSteps, -0.016384, 0.0002);
}

// Take jumps 40 steps at a time, two values a turn, and steps one at a time
// for a few values; every length around those jumps and on either side of a
// few, odd ones included, from registers with few and with many bits set,
// gives the values and the final register of as many steps of the
// recurrence.
TEST(NoiseGenerator, TakeGivesWhatTheRecurrenceGives) {
  const std::uint64_t registers[] = {kNoiseSeed, 0x1, 0x21, 0x7FFFFFFFFFFFu, 0x400000000000u, 0x2AAAAAAAAAAAu};
  const std::int32_t lengths[] = {
      0, 1, 2, 3, NoiseGenerator::kFewValues, NoiseGenerator::kFewValues + 1, 39, 40, 41, 42, 79, 80, 81, 255, 512};
  for (std::uint64_t start : registers) {
    for (std::int32_t n : lengths) {
      NoiseGenerator batch{start};
      std::uint64_t single = start;
      double values[512];
      batch.Take(values, n);
      for (std::int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(values[i], Step(single)) << std::hex << start << std::dec << " n " << n << " value " << i;
      }
      EXPECT_EQ(batch.shiftRegister, single) << std::hex << start << std::dec << " n " << n;
    }
  }
}

}  // namespace
}  // namespace sondrel
