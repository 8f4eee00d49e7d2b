#include "engine/delay_times.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/piece_settings.h"
#include "laws/laws.h"
#include "params/parameters.h"

namespace sondrel {
namespace {

constexpr float kDefaultDelay = 26045.0f / 32768.0f;
constexpr std::int32_t kRatioOneToOne = 21;
constexpr std::int32_t kRatioTwoToOne = 32;
constexpr std::int32_t kRatioEightToOne = 42;

// What the engine reads for a frame's times: working values, smoothed values,
// the sample rate and the latency.
struct FrameInputs {
  float modDisable;          // switch: on when not 0
  float modSpeed;            // value/128
  float modDepth;            // smoothed value/128
  float modStereo;           // smoothed value/128
  std::int32_t modWaveform;  // 0 = waveform A, otherwise B
  float delay;               // smoothed value/32768
  std::int32_t delayRatio;   // index into the ratio table
  double sampleRate;
  std::int32_t latency;
};

struct DelayTimePair {
  double left, right;
};

// The times as the engine takes them in a frame: its laws refreshed from a
// parameter set holding these values, the oscillator's step, DelayTimesAt and
// LessLatency.
class DelayTimesTest : public testing::Test {
 protected:
  void SetUp() override { ratios_.Build(); }

  // The defaults without a loop, once the smoothers have settled.
  static FrameInputs Defaults(double rate = 44100.0) {
    return {0.0f, 0.0f, 0.0f, 0.0f, 0, kDefaultDelay, kRatioOneToOne, rate, 1};
  }

  DelayTimePair TimesOf(Lfo& lfo, const FrameInputs& in) {
    WorkingValue* w = working_.of;
    w[Index(ParamIndex::ModDisable)].value = in.modDisable;
    w[Index(ParamIndex::ModSpeed)].value = in.modSpeed;
    w[Index(ParamIndex::ModWaveform)].integer = in.modWaveform;
    w[Index(ParamIndex::DelayRatio)].integer = in.delayRatio;
    smoothers_[SmoothModDepth].smoothed = in.modDepth;
    smoothers_[SmoothModStereo].smoothed = in.modStereo;
    smoothers_[SmoothDelay].smoothed = in.delay;
    block_.Refresh(working_, ++generation_, ratios_, in.sampleRate, 0, 0);  // set by hand, as a tick would
    smooth_.Refresh(smoothers_);
    smooth_.Refresh(block_);
    StepLfo(lfo, block_.modDisabled, block_.lfoIncrement);
    const DoublePair t = LessLatency(DelayTimesAt(smooth_.times, lfo.phase), in.latency);
    return {Lane0(t), Lane1(t)};
  }
  DelayTimePair Times(const FrameInputs& in) { return TimesOf(lfo_, in); }

  // Sets the phase so that the next call lands on it.
  void LandOn(std::uint32_t phase, const FrameInputs& in) {
    Lfo probe;
    TimesOf(probe, in);
    lfo_.phase = phase - static_cast<std::uint32_t>(probe.increment);
  }

  RatioTable ratios_;
  WorkingValues working_;
  ParameterSmoother smoothers_[kSmootherCount];
  std::uint32_t generation_ = 0;
  PieceSettings block_;
  SmoothedSettings smooth_;
  Lfo lfo_;
};

TEST_F(DelayTimesTest, UnmodulatedTimes) {
  struct Case {
    float delay;
    double rate, time, tolerance;
  };
  const Case cases[] = {
      {kDefaultDelay, 44100.0, 20994.7139, 5e-5},   // 0.476093285 s · 44,100 - 1
      {kDefaultDelay, 48000.0, 22851.47768, 1e-4},  // 0.476093285 s · 48,000 - 1
      {0.0f, 44100.0, 1.3210526, 5e-8},             // 52.6316 µs · 44,100 - 1
      {0.0f, 48000.0, 1.5263158, 5e-8},             //
      {1.0f, 44100.0, 220499.0, 0.0},               // 5 s
  };
  for (const Case& c : cases) {
    FrameInputs in = Defaults(c.rate);
    in.delay = c.delay;
    const DelayTimePair t = Times(in);
    EXPECT_NEAR(t.left, c.time, c.tolerance) << c.delay << " at " << c.rate;
    EXPECT_EQ(t.right, t.left) << c.delay << " at " << c.rate;
  }
}

TEST_F(DelayTimesTest, RightTimeMayExceedTheLine) {
  FrameInputs in = Defaults();
  in.delay = 1.0f;
  in.delayRatio = kRatioEightToOne;
  const DelayTimePair t = Times(in);
  EXPECT_EQ(t.left, 220499.0);
  EXPECT_EQ(t.right, 1763999.0);
}

TEST_F(DelayTimesTest, IncrementFromModSpeed) {
  struct Case {
    int speed;
    double rate;
    std::int32_t increment;
  };
  const Case cases[] = {{0, 44100.0, 59}, {64, 44100.0, 15217}, {128, 44100.0, 3895661}, {128, 48000.0, 3579139}};
  for (const Case& c : cases) {
    FrameInputs in = Defaults(c.rate);
    in.modSpeed = c.speed / 128.0f;
    lfo_ = {};
    Times(in);
    EXPECT_EQ(lfo_.increment, c.increment) << c.speed << " at " << c.rate;
    EXPECT_EQ(lfo_.phase, static_cast<std::uint32_t>(c.increment)) << c.speed << " at " << c.rate;
    Times(in);
    EXPECT_EQ(lfo_.phase, 2u * static_cast<std::uint32_t>(c.increment)) << c.speed << " at " << c.rate;
  }
}

TEST_F(DelayTimesTest, PhaseWrapsModulo2To32) {
  FrameInputs in = Defaults();
  in.modSpeed = 1.0f;
  lfo_.phase = 0xFFFFFFF0u;
  Times(in);
  EXPECT_EQ(lfo_.phase, 3895661u - 16u);
}

TEST_F(DelayTimesTest, ModDisableHoldsThePhaseAtZero) {
  FrameInputs in = Defaults();
  in.modDisable = 1.0f;
  in.modSpeed = 1.0f;
  in.modDepth = 1.0f;
  in.modStereo = 0.5f;
  lfo_ = {123456789u, 42};
  const DelayTimePair t = Times(in);
  EXPECT_EQ(lfo_.phase, 0u);
  EXPECT_EQ(lfo_.increment, 0);
  EXPECT_NEAR(t.left, 20994.7139, 5e-5);  // left modulation 0 at phase 0
  EXPECT_EQ(t.right, 0.0);                // half a period ahead: the deepest point, -1 clamped

  // Off again, the oscillator starts from phase 0.
  in.modDisable = 0.0f;
  Times(in);
  EXPECT_EQ(lfo_.phase, 3895661u);
}

TEST_F(DelayTimesTest, ZeroDepthLeavesTheTimesUnmodulated) {
  FrameInputs plain = Defaults();
  const double unmodulated = Times(plain).left;
  for (const std::int32_t waveform : {0, 1}) {
    FrameInputs in = Defaults();
    in.modSpeed = 1.0f;
    in.modStereo = 0.3f;
    in.modWaveform = waveform;
    for (int frame = 0; frame < 700; ++frame) {
      const DelayTimePair t = Times(in);
      ASSERT_EQ(t.left, unmodulated) << "waveform " << waveform << " frame " << frame;
      ASSERT_EQ(t.right, unmodulated) << "waveform " << waveform << " frame " << frame;
    }
  }
}

// At the oscillator's maximum and full depth, waveform A scales the time to 0
// and waveform B moves to the start of the curve, 52.6 µs.
TEST_F(DelayTimesTest, FullDepthAtTheMaximum) {
  struct Case {
    std::int32_t waveform;
    double time, tolerance;
  };
  const Case cases[] = {{0, 0.0, 0.0}, {1, 1.3210526, 5e-8}};
  for (const Case& c : cases) {
    FrameInputs in = Defaults();
    in.modDepth = 1.0f;
    in.modWaveform = c.waveform;
    LandOn(1u << 30, in);
    const DelayTimePair t = Times(in);
    ASSERT_EQ(lfo_.phase, 1u << 30);
    EXPECT_NEAR(t.left, c.time, c.tolerance) << "waveform " << c.waveform;
    EXPECT_NEAR(t.right, c.time, c.tolerance) << "waveform " << c.waveform;
  }
}

TEST_F(DelayTimesTest, LatencyShortensBothTimes) {
  const double left = 20995.7139;  // the default time before the latency
  struct Case {
    std::int32_t latency;
    double left, right;
  };
  const Case cases[] = {
      {0, left, 2 * left},
      {1, left - 1, 2 * left - 1},
      {-512, left + 512, 2 * left + 512},  // a return before the step
      {30000, 0.0, 2 * left - 30000},      // longer than the left time only
      {50000, 0.0, 0.0},                   // longer than both
  };
  for (const Case& c : cases) {
    FrameInputs in = Defaults();
    in.delayRatio = kRatioTwoToOne;
    in.latency = c.latency;
    const DelayTimePair t = Times(in);
    EXPECT_NEAR(t.left, c.left, 1e-4) << "latency " << c.latency;
    EXPECT_NEAR(t.right, c.right, 2e-4) << "latency " << c.latency;
  }
}

TEST_F(DelayTimesTest, RatioScalesOnlyTheRightTime) {
  for (const std::int32_t waveform : {0, 1}) {
    for (std::int32_t index = -2; index <= 44; ++index) {
      FrameInputs in = Defaults();
      in.modSpeed = 0.75f;
      in.modDepth = 0.8f;
      in.modWaveform = waveform;
      in.delayRatio = index;
      in.latency = 0;
      lfo_ = {0x12345678u, 0};
      const DelayTimePair t = Times(in);
      const RatioEntry e = ratios_.Lookup(index);
      const double ratio = static_cast<double>(e.numerator) / e.denominator;
      EXPECT_NEAR(t.right / t.left, ratio, 1e-12 * ratio) << "index " << index << " waveform " << waveform;
    }
  }
}

TEST_F(DelayTimesTest, ModStereoOfAWholePeriodEqualsNone) {
  FrameInputs none = Defaults();
  none.modSpeed = 1.0f;
  none.modDepth = 1.0f;
  FrameInputs whole = none;
  whole.modStereo = 1.0f;
  Lfo other;
  for (int frame = 0; frame < 1200; ++frame) {
    const DelayTimePair a = Times(none);
    const DelayTimePair b = TimesOf(other, whole);
    ASSERT_EQ(a.right, b.right) << "frame " << frame;
    ASSERT_EQ(a.left, b.left) << "frame " << frame;
  }
}

// The right phase runs ahead of the left by ModStereo periods: at 80 Hz and
// 48 kHz a period is 600 frames, so the right time follows the left one
// 600·t frames early.
TEST_F(DelayTimesTest, RightPhaseRunsAhead) {
  const double stereo[] = {0.25, 0.5, 0.75};
  for (const double s : stereo) {
    FrameInputs in = Defaults(48000.0);
    in.modSpeed = 1.0f;
    in.modDepth = 1.0f;
    in.modStereo = static_cast<float>(s);
    in.latency = 0;
    lfo_ = {};
    std::vector<DelayTimePair> times;
    for (int frame = 0; frame < 1500; ++frame) times.push_back(Times(in));
    const int lead = static_cast<int>(600 * s);
    for (int frame = 0; frame + lead < 1500; ++frame) {
      ASSERT_NEAR(times[frame].right, times[frame + lead].left, 0.02) << "stereo " << s << " frame " << frame;
    }
  }
}

// The oscillator runs at ModRate cycles per second, apart from the truncated
// increment: the period is counted between crossings of the half depth.
TEST_F(DelayTimesTest, OscillatorPeriod) {
  struct Case {
    float speed;
    double rate, frames;
  };
  const Case cases[] = {
      {1.0f, 48000.0, 600.0}, {1.0f, 44100.0, 551.25}, {0.75f, 44100.0, 8820.0}, {0.5f, 44100.0, 141120.0}};
  for (const Case& c : cases) {
    FrameInputs in = Defaults(c.rate);
    in.modSpeed = c.speed;
    in.modDepth = 1.0f;
    in.latency = 0;
    lfo_ = {};
    const double half = DelayCurve(kDefaultDelay) * c.rate * 0.5;
    double previous = Times(in).left;
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int frame = 1; frame < static_cast<int>(10.2 * c.frames); ++frame) {
      const double left = Times(in).left;
      if (previous >= half && left < half) {
        const double at = frame - 1 + (previous - half) / (previous - left);
        if (first < 0.0) first = at;
        last = at;
        ++crossings;
      }
      previous = left;
    }
    ASSERT_GE(crossings, 10) << c.speed << " at " << c.rate;
    EXPECT_NEAR((last - first) / (crossings - 1), c.frames, 1e-4 * c.frames) << c.speed << " at " << c.rate;
  }
}

// The oscillator only ever shortens: waveform A scales the time by 1 - depth
// to 1, waveform B moves the position on the curve by the same factor.
TEST_F(DelayTimesTest, ModulationStaysWithinItsDepth) {
  const unsigned seed = 777;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<std::uint32_t> phase;
  std::uniform_int_distribution<std::int32_t> ratio(0, 42);
  for (int trial = 0; trial < 2000; ++trial) {
    FrameInputs in = Defaults();
    in.modSpeed = unit(random);
    in.modDepth = unit(random);
    in.modStereo = unit(random);
    in.modWaveform = trial % 2;
    in.delay = unit(random);
    in.delayRatio = ratio(random);
    in.latency = 0;
    lfo_ = {phase(random), 0};
    const DelayTimePair t = Times(in);

    const RatioEntry e = ratios_.Lookup(in.delayRatio);
    const double r = static_cast<double>(e.numerator) / e.denominator;
    const double depth = static_cast<double>(in.modDepth) * in.modDepth * in.modDepth;
    const double longest = DelayCurve(in.delay) * in.sampleRate;
    const double shortest =
        in.modWaveform ? DelayCurve((1.0 - depth) * in.delay) * in.sampleRate : (1.0 - depth) * longest;
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    const double slack = 1e-6 * longest * r;
    ASSERT_LE(t.left, longest * (1 + 1e-12));
    ASSERT_GE(t.left, shortest - slack);
    ASSERT_LE(t.right, longest * r * (1 + 1e-12));
    ASSERT_GE(t.right, shortest * r - slack);
  }
}

TEST(TruncateToInt32, TowardZeroAndIndefiniteOutOfRange) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::int32_t result;
  };
  const Case cases[] = {
      {0.9, 0},
      {-0.9, 0},
      {15217.44, 15217},
      {2147483647.9, 2147483647},
      {-2147483648.0, kMin},
      {-2147483648.9, kMin},
      {2147483648.0, kMin},
      {-2147483649.0, kMin},
      {1e300, kMin},
      {kInf, kMin},
      {-kInf, kMin},
      {std::nan(""), kMin},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncateToInt32(c.value), c.result) << c.value;
}

// Bytes above the parameter range are used as they come; where the 32-bit
// conversions overflow they give -2^31, a whole period for the right offset
// and a frozen oscillator (half a turn, a whole period, per frame).
TEST_F(DelayTimesTest, OutOfRangeBytesStayDeterministic) {
  FrameInputs wide = Defaults();
  wide.modSpeed = 1.0f;
  wide.modDepth = 1.0f;
  wide.modStereo = 254.0f / 128.0f;
  FrameInputs whole = wide;
  whole.modStereo = 1.0f;
  Lfo other;
  for (int frame = 0; frame < 600; ++frame) {
    const DelayTimePair a = Times(wide);
    const DelayTimePair b = TimesOf(other, whole);
    ASSERT_EQ(a.right, b.right) << "frame " << frame;
  }

  FrameInputs fast = Defaults();
  fast.modSpeed = 254.0f / 128.0f;
  fast.modDepth = 1.0f;
  lfo_ = {};
  const double first = Times(fast).left;
  EXPECT_EQ(lfo_.increment, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(lfo_.phase, 1u << 31);
  EXPECT_EQ(Times(fast).left, first);
  EXPECT_EQ(lfo_.phase, 0u);
}

}  // namespace
}  // namespace sondrel
