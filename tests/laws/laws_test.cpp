/*
 * Holds the laws that turn working values into gains, times, rates and shapes against tables of
 * known results, against exact values at their ends and against their own inverses. Most tables
 * start from a raw byte value and divide it by 128, which is exact in float, so an error seen here
 * comes from the law and not from its argument. Exact comparison is used where the ends must pass
 * or silence a signal completely, and tolerances elsewhere. The tests share no state and can run
 * in any order.
 */
#include "laws/laws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sondrel {
namespace {

// A gain of 0 gives minus infinity, which the LevelGain test relies on.
double Decibels(double gain) { return 20.0 * std::log10(gain); }

TEST(Crossfade, WeightsTable) {
  struct Case {
    float t;
    double dry, wet;
  };
  static_assert(78 / 128.0f == 0.609375f, "the default Mix, as the table below holds it");
  // The dry column is cos(t * pi/2)^1.5 and the wet one t / (2 - t). At t = 0.5 that is 0.7071^1.5
  // = 0.594604 and 0.5 / 1.5 = 0.333333.
  const Case cases[] = {{0.0f, 1.0, 0.0},           {0.25f, 0.888021, 0.142857},
                        {0.5f, 0.594604, 0.333333}, {0.609375f, 0.436935, 0.438202},
                        {0.75f, 0.236733, 0.6},     {1.0f, 0.0, 1.0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(CrossfadeDry(c.t), c.dry, 5e-7) << "t " << c.t;
    EXPECT_NEAR(CrossfadeWet(c.t), c.wet, 5e-7) << "t " << c.t;
    // A unit on one input and zero on the other leaves a single weight, so these two lines tie the
    // blend to the separate weight functions bit for bit.
    EXPECT_EQ(Crossfade(1.0f, 0.0f, c.t), CrossfadeDry(c.t)) << "t " << c.t;
    EXPECT_EQ(Crossfade(0.0f, 1.0f, c.t), CrossfadeWet(c.t)) << "t " << c.t;
  }
}

// The unused input needs a weight of exactly 0. With a = -1e-30 and b = 123456.78, even a stray
// weight of 1e-16 on b would swamp a.
TEST(Crossfade, EndsGiveEitherInputExactly) {
  const float values[] = {0.0f, 1.0f, -3.5f, 32768.0f, -1e-30f, 123456.78f};
  for (const float a : values) {
    for (const float b : values) {
      EXPECT_EQ(Crossfade(a, b, 0.0f), a) << a << ", " << b;
      EXPECT_EQ(Crossfade(a, b, 1.0f), b) << a << ", " << b;
    }
  }
}

TEST(Crossfade, WeightsAreNotPowerComplementary) {
  // Both near 0.44 at Mix 78, and well below a constant-power sum in the middle.
  const double dry = CrossfadeDry(0.5f), wet = CrossfadeWet(0.5f);
  // The squares are 0.3536 and 0.1111, together 0.4647, where a constant-power fade would give 1.
  EXPECT_LT(dry * dry + wet * wet, 0.47);
  EXPECT_NEAR(CrossfadeDry(0.609375f), CrossfadeWet(0.609375f), 0.0013);
}

TEST(LevelGain, Table) {
  struct Case {
    int value;
    double gain, decibels;
  };
  // The gain is sin(level * pi/2)^1.5. Value 64 is level 0.5, so the gain is 0.7071^1.5 =
  // 0.594604, or -4.515 dB.
  const Case cases[] = {{32, 0.236733, -12.515}, {64, 0.594604, -4.515}, {96, 0.888021, -1.032}, {128, 1.0, 0.0}};
  for (const Case& c : cases) {
    const float level = c.value / 128.0f;
    EXPECT_NEAR(LevelGain(level), c.gain, 5e-7) << "value " << c.value;
    EXPECT_NEAR(Decibels(LevelGain(level)), c.decibels, 5e-4) << "value " << c.value;
  }
  // The zero must be exact, since even a tiny gain would turn the minus infinity of the next line
  // into a finite number.
  EXPECT_EQ(LevelGain(0.0f), 0.0);
  EXPECT_EQ(Decibels(LevelGain(0.0f)), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(LevelGain(1.0f), 1.0);
  EXPECT_NEAR(LevelGain(0.5f), 0.594604, 5e-7);
}

TEST(FeedbackGain, Table) {
  struct Case {
    int value;
    double gain, decibels;
  };
  // The value is squared before the law f / (2 - f) applies. Value 64 gives x = 0.5 and f = 0.25,
  // so the gain is 0.25 / 1.75 = 0.142857, or -16.902 dB.
  const Case cases[] = {{64, 0.142857, -16.902}, {80, 0.242718, -12.298}, {100, 0.439213, -7.146}, {128, 1.0, 0.0}};
  for (const Case& c : cases) {
    const float x = c.value / 128.0f;
    const float f = x * x;  // the Feedback working value
    EXPECT_NEAR(FeedbackGain(f), c.gain, 5e-7) << "value " << c.value;
    EXPECT_NEAR(Decibels(FeedbackGain(f)), c.decibels, 5e-4) << "value " << c.value;
  }
  EXPECT_EQ(FeedbackGain(0.0f), 0.0);
  EXPECT_EQ(FeedbackGain(1.0f), 1.0);
}

TEST(PanGains, Table) {
  struct Case {
    int value;
    double left, right;  // factors on each side
  };
  // Both sides follow the 1.5 power curve in opposite directions, so the centre gives 0.594604 on
  // each side. The inputs of 10000 scale the tolerance too: 5e-3 there is 5e-7 in the gain.
  const Case cases[] = {{0, 1.0, 0.0}, {32, 0.888021, 0.236733}, {64, 0.594604, 0.594604}, {128, 0.0, 1.0}};
  for (const Case& c : cases) {
    const PanPair p = PanGains(10000.0f, 10000.0f, c.value / 128.0f);
    EXPECT_NEAR(p.left, 10000.0 * c.left, 5e-3) << "value " << c.value;
    EXPECT_NEAR(p.right, 10000.0 * c.right, 5e-3) << "value " << c.value;
  }
}

// A cosine taken at a rounded pi/2 is tiny but not zero, and such a remainder on the muted side
// would fail here. The inputs differ in sign and size so that a swap of sides shows.
TEST(PanGains, EndsPassOrSilenceExactly) {
  const PanPair hardLeft = PanGains(-1234.5f, 777.25f, 0.0f);
  EXPECT_EQ(hardLeft.left, -1234.5f);
  EXPECT_EQ(hardLeft.right, 0.0f);
  const PanPair hardRight = PanGains(-1234.5f, 777.25f, 1.0f);
  EXPECT_EQ(hardRight.left, 0.0f);
  EXPECT_EQ(hardRight.right, 777.25f);
  const PanPair centre = PanGains(1.0f, 1.0f, 0.5f);
  EXPECT_EQ(centre.left, centre.right);
  EXPECT_NEAR(centre.left, 0.594604, 5e-7);
}

// Pan weights each side but never moves signal across, so a silent input stays exactly silent at
// all the positions tried, and no position amplifies.
TEST(PanGains, EachSideTakesOnlyItsOwnInput) {
  for (int v = 0; v <= 128; v += 8) {
    const PanPair onlyLeft = PanGains(1000.0f, 0.0f, v / 128.0f);
    const PanPair onlyRight = PanGains(0.0f, 1000.0f, v / 128.0f);
    EXPECT_EQ(onlyLeft.right, 0.0f) << "value " << v;
    EXPECT_EQ(onlyRight.left, 0.0f) << "value " << v;
    EXPECT_LE(onlyLeft.left, 1000.0f) << "value " << v;
    EXPECT_LE(onlyRight.right, 1000.0f) << "value " << v;
  }
}

TEST(DelayCurve, Table) {
  struct Case {
    double x, seconds;
  };
  // The law is 5 / 95000^(1 - x) seconds: x = 0.5 gives 5 / 308.22 = 0.016222, and x = 1 gives 5.
  const Case cases[] = {{0.0, 0.000052632},
                        {0.25, 0.000924011},
                        {0.5, 0.016222142},
                        {0.75, 0.284799422},
                        {26045.0 / 32768.0, 0.476093285},
                        {1.0, 5.0}};
  for (const Case& c : cases) EXPECT_NEAR(DelayCurve(c.x), c.seconds, 5e-10) << "x " << c.x;
  // The shortest time is only about 53 microseconds, so it gets a tolerance ten times tighter than
  // the table's.
  EXPECT_NEAR(DelayCurve(0.0), 0.0000526316, 5e-11);
  EXPECT_DOUBLE_EQ(DelayCurve(0.0), 5.0 / 95000.0);
  EXPECT_EQ(DelayCurve(1.0), 5.0);
}

TEST(DelayCurve, ExponentialInX) {
  // Each quarter of the range multiplies the time by 95000^0.25.
  const double step = std::pow(95000.0, 0.25);
  // The steps of 0.25 are exact in binary, so x takes 0, 0.25, 0.5 and 0.75 and the last ratio
  // ends at x = 1. Each ratio is about 17.556.
  for (double x = 0.0; x < 0.76; x += 0.25) EXPECT_NEAR(DelayCurve(x + 0.25) / DelayCurve(x), step, 1e-12) << x;
}

// Each inverse gives back the working value that gives the quantity, to within
// the rounding of a few mathematics functions, over the whole sweep.
TEST(Inverses, GiveBackTheWorkingValue) {
  // Plain function pointers let one loop serve the laws; those that take a float are wrapped in a
  // lambda. The cast loses nothing, because i / 128 fits a float exactly.
  struct Case {
    const char* name;
    double (*law)(double);
    double (*inverse)(double);
  };
  const Case cases[] = {
      {"DelayCurve", DelayCurve, DelayCurveInverse},
      {"LowpassSweepHz", [](double t) { return LowpassSweepHz(static_cast<float>(t)); }, LowpassSweepInverse},
      {"HighpassSweepHz", [](double t) { return HighpassSweepHz(static_cast<float>(t)); }, HighpassSweepInverse},
  };
  for (const Case& c : cases) {
    for (int i = 0; i <= 128; ++i) {
      const double x = i / 128.0;
      EXPECT_NEAR(c.inverse(c.law(x)), x, 1e-14) << c.name << " at " << x;
    }
  }
  EXPECT_DOUBLE_EQ(DelayCurveInverse(kLongestDelaySeconds), 1.0);
  EXPECT_DOUBLE_EQ(LowpassSweepInverse(20000.0), 1.0);
  EXPECT_DOUBLE_EQ(HighpassSweepInverse(kHighpassBottomHz), 0.0);
}

// The inverses that the renderer's units go through: each one's law, taken
// at the inverse of a law value, gives that value back (a round trip in the
// quantity, where every law is well conditioned; the level law flattens at its
// top, so its inverse is not), over the whole range of raw byte values.
TEST(Inverses, UnitLawsComeBackThroughTheirInverses) {
  struct Case {
    const char* name;
    double (*law)(double);
    double (*inverse)(double);
  };
  const Case cases[] = {
      {"CrossfadeWet", [](double t) { return CrossfadeWet(static_cast<float>(t)); }, CrossfadeWetInverse},
      {"CrossfadeDry", [](double t) { return CrossfadeDry(static_cast<float>(t)); }, CrossfadeDryInverse},
      {"LevelGain", [](double t) { return LevelGain(static_cast<float>(t)); }, LevelGainInverse},
      {"ModRate", [](double t) { return ModRate(static_cast<float>(t)); }, ModRateInverse},
      {"ModDepthCube", ModDepthCube, ModDepthCubeInverse},
      {"StereoSpreadDegrees", StereoSpreadDegrees, StereoSpreadInverse},
      {"PercentOfUnit", PercentOfUnit, UnitOfPercent},
      {"PanSidePercent", PanSidePercent, PanForSidePercent},
  };
  for (const Case& c : cases) {
    for (int i = 0; i <= 128; ++i) {
      const double q = c.law(i / 128.0);
      // The tolerance is relative for quantities above 1, such as degrees or percent, and absolute
      // below, so that a quantity near 0 does not demand an impossible precision.
      EXPECT_NEAR(c.law(c.inverse(q)), q, 1e-12 * std::max(1.0, std::fabs(q))) << c.name << " at " << i;
    }
  }
  // Starts at 1 because level 0 is minus infinity in decibels, and the difference of two
  // infinities is NaN, which fails the comparison.
  for (int i = 1; i <= 128; ++i) {
    const float level = static_cast<float>(i) / 128.0f;
    const double db = LevelDecibels(level);
    EXPECT_DOUBLE_EQ(db, Decibels(LevelGain(level))) << i;
    EXPECT_NEAR(LevelDecibels(static_cast<float>(LevelForDecibels(db))), db, 1e-9) << i;
  }
}

TEST(Inverses, Landmarks) {
  // The value is computed while the table is built, so the loop only compares. A tolerance of 0
  // asks for equality.
  struct Case {
    const char* name;
    double value, expected, tolerance;
  };
  // The rate inverse counts octaves below 80 Hz in sixteenths of the range: 5 Hz is 80 / 2^4, four
  // octaves down, hence 1 - 4/16 = 0.75. Inputs rounded to a few digits, such as -4.515 dB, get
  // wider tolerances.
  const Case cases[] = {
      {"LevelForDecibels(0 dB)", LevelForDecibels(0.0), 1.0, 0.0},
      {"LevelForDecibels(-4.515 dB)", LevelForDecibels(-4.515), 0.5, 5e-5},
      {"LevelForDecibels(-inf)", LevelForDecibels(-std::numeric_limits<double>::infinity()), 0.0, 0.0},
      {"CrossfadeWetInverse(1/3)", CrossfadeWetInverse(1.0 / 3.0), 0.5, 1e-15},
      {"CrossfadeWetInverse(1)", CrossfadeWetInverse(1.0), 1.0, 0.0},
      {"CrossfadeDryInverse(0.594604)", CrossfadeDryInverse(0.594604), 0.5, 1e-6},
      {"CrossfadeDryInverse(1)", CrossfadeDryInverse(1.0), 0.0, 0.0},
      {"ModRateInverse(80 Hz)", ModRateInverse(80.0), 1.0, 0.0},
      {"ModRateInverse(5 Hz)", ModRateInverse(5.0), 0.75, 1e-15},
      {"ModRateInverse(80/65536 Hz)", ModRateInverse(80.0 / 65536.0), 0.0, 1e-15},
      {"ModDepthCubeInverse(1/8)", ModDepthCubeInverse(0.125), 0.5, 1e-15},
      {"StereoSpreadInverse(180°)", StereoSpreadInverse(180.0), 0.5, 0.0},
      {"PanForSidePercent(-100)", PanForSidePercent(-100.0), 0.0, 0.0},
      {"PanForSidePercent(+50)", PanForSidePercent(50.0), 0.75, 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.value, c.expected, c.tolerance) << c.name;
}

TEST(ModRate, Table) {
  struct Case {
    int value;
    double hertz;
  };
  // The range spans 16 octaves up to 80 Hz. Value 96 is 32 steps or 4 octaves below the top, so 80
  // / 16 = 5 Hz.
  const Case cases[] = {{0, 80.0 / 65536.0}, {32, 0.01953125}, {64, 0.3125}, {96, 5.0}, {128, 80.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ModRate(c.value / 128.0f), c.hertz) << "value " << c.value;
  EXPECT_NEAR(ModRate(0.0f), 0.001220703, 5e-10);
  // One octave for every 8 steps of the value.
  for (int v = 0; v + 8 <= 128; ++v) EXPECT_NEAR(ModRate((v + 8) / 128.0f) / ModRate(v / 128.0f), 2.0, 1e-12) << v;
}

TEST(LfoShape, Landmarks) {
  struct Case {
    std::uint32_t phase;
    double value, tolerance;
  };
  // One period takes 2^31 phase steps, half the 32-bit turn. So 2^29 is a quarter period and gives
  // 0, 2^30 is half a period and gives 1, and 2^31 is back at -1. The last phase is one step
  // before the wrap and has to meet the start without a jump.
  const Case cases[] = {{0u, -1.0, 0.0},           {1u << 29, 0.0, 1e-15}, {1u << 30, 1.0, 0.0},
                        {3u << 29, 0.0, 1e-15},    {1u << 31, -1.0, 0.0},  {3u << 30, 1.0, 1e-15},
                        {0xFFFFFFFFu, -1.0, 1e-17}};
  for (const Case& c : cases) EXPECT_NEAR(LfoShape(c.phase), c.value, c.tolerance) << "phase " << c.phase;
  EXPECT_EQ(LfoShape(1u << 31), LfoShape(0u));
}

TEST(LfoShape, IsMinusCosineOfTwoPeriodsPerTurn) {
  // The counter has 64 bits because a 32-bit one would stay below 2^32 for good and the loop would
  // not end. The large odd-looking step spreads a little over 200 phases across the turn.
  for (std::uint64_t p = 0; p < (std::uint64_t{1} << 32); p += 0x01234567) {
    const std::uint32_t phase = static_cast<std::uint32_t>(p);
    EXPECT_NEAR(LfoShape(phase), -std::cos(2.0 * kPi * phase / 2147483648.0), 1e-12) << "phase " << phase;
    // Adding half a turn wraps around in unsigned arithmetic, which is well defined and is what
    // the phase relies on.
    EXPECT_NEAR(LfoShape(phase), LfoShape(phase + (1u << 31)), 1e-12) << "phase " << phase;
  }
}

TEST(Saturate, Table) {
  struct Case {
    float x;
    double y, tolerance;
  };
  // The curve is close to 393216 * tanh(x / 393216): nearly straight for small x, about 0.2% low
  // at 32768, and 393216 * 0.7616, about 299470, at the last entry.
  const Case cases[] = {
      {1.0f, 0.999996, 5e-7}, {32768.0f, 32692.228, 5e-4}, {65536.0f, 64935.598, 5e-4}, {393216.0f, 299470.347, 5e-4}};
  for (const Case& c : cases) EXPECT_NEAR(Saturate(c.x), c.y, c.tolerance) << "x " << c.x;
}

TEST(Saturate, OddAndBounded) {
  const float values[] = {0.0f, 1e-20f, 1.0f, 100.0f, 32768.0f, 1e6f, 1e10f, 3e38f};
  for (const float x : values) {
    // Negation must match exactly, so that positive and negative halves of a signal are bent alike
    // and no offset arises.
    EXPECT_EQ(Saturate(-x), -Saturate(x)) << "x " << x;
    EXPECT_LE(Saturate(x), kSaturateCeiling) << "x " << x;
  }
  // Far beyond the ceiling the hyperbolic tangent rounds to 1, so the bound is reached exactly; an
  // infinite input also comes back finite.
  EXPECT_EQ(Saturate(1e10f), 393216.0);
  EXPECT_EQ(Saturate(-std::numeric_limits<float>::infinity()), -393216.0);
}

}  // namespace
}  // namespace sondrel
