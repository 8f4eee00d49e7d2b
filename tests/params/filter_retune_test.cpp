#include "params/filter_retune.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "filters/biquad.h"
#include "filters/cascade_filter.h"

namespace sondrel {
namespace {

// The working value of a parameter byte.
float Working(int byte) { return static_cast<float>(byte) / 128.0f; }

bool Finite(double a, double b, double c, double d, double e) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e);
}

// Poles of z² − a1·z − a2 strictly inside the unit circle.
bool Stable(double a1, double a2) { return std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 - a2; }

bool StableAndFinite(const BiquadCoefficients& c) { return Finite(c.b0, c.b1, c.b2, c.a1, c.a2) && Stable(c.a1, c.a2); }

// Reads just the first sectionCount sections and leaves any entries past them alone. The gain is
// checked first because it scales the output without being part of a section.
bool StableAndFinite(const CascadeFilter& filter) {
  if (!std::isfinite(filter.gain)) return false;
  for (std::int32_t s = 0; s < filter.sectionCount; ++s) {
    const FilterSection& x = filter.sections[s];
    if (!Finite(x.b0, x.b1, x.b2, x.a1, x.a2) || !Stable(x.a1, x.a2)) return false;
  }
  return true;
}

// Compares without a tolerance, so even a last-bit change in the cutoff or Q can show. A NaN on
// either side fails as well, since it equals nothing.
void ExpectSame(const BiquadCoefficients& a, const BiquadCoefficients& b) {
  EXPECT_EQ(a.b0, b.b0);
  EXPECT_EQ(a.b1, b.b1);
  EXPECT_EQ(a.b2, b.b2);
  EXPECT_EQ(a.a1, b.a1);
  EXPECT_EQ(a.a2, b.a2);
}

CascadeFilter Tuned(const HighpassSetting& setting) {
  CascadeFilter filter;
  ApplyHighpass(filter, setting);
  filter.Design();
  return filter;
}

// Cutoffs rise exponentially with the byte. Byte 64 works as 0.5, halfway in exponent, which gives
// 40 · 500^0.5 Hz for the lowpass and 20 · 600^0.5 Hz for the highpass.
TEST(FilterRetune, CutoffsAcrossTheRange) {
  struct Case {
    const char* name;
    double (*frequency)(float, double);
    int byte;
    double hertz;
  };
  const Case cases[] = {
      {"Lowpass 0", LowpassFrequency, 0, 40.0},
      {"Lowpass 64", LowpassFrequency, 64, 40.0 * std::sqrt(500.0)},  // about 894 Hz
      {"Lowpass 128", LowpassFrequency, 128, 20000.0},
      {"Highpass 0", HighpassFrequency, 0, 20.0},
      {"Highpass 64", HighpassFrequency, 64, 20.0 * std::sqrt(600.0)},  // about 490 Hz
      {"Highpass 128", HighpassFrequency, 128, 12000.0},
  };
  for (const Case& c : cases) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
      // The functions return cycles per sample, so multiplying by the rate gives hertz. The
      // tolerance scales with the expected cutoff and leaves room for a few roundings only.
      EXPECT_NEAR(c.frequency(Working(c.byte), rate) * rate, c.hertz, c.hertz * 1e-14) << c.name << " at " << rate;
    }
  }
}

// LowQ swaps Q from 1/√2 to √2 and lowers the gain to 2^(-1/8). The exact constant pins the stored
// value; the power next to it shows where the number comes from.
TEST(FilterRetune, LowQChoosesQAndGain) {
  const double rate = 48000.0;
  const double frequency = LowpassFrequency(Working(64), rate);
  const LowpassDesign off = RetuneLowpass(Working(64), 0.0f, rate);
  ExpectSame(off.coefficients, DesignLowpassBiquad(frequency, 0.7071067811865475));
  EXPECT_EQ(off.gain, 1.0);
  const LowpassDesign on = RetuneLowpass(Working(64), 1.0f, rate);
  ExpectSame(on.coefficients, DesignLowpassBiquad(frequency, 1.4142135623730951));
  EXPECT_EQ(on.gain, 0.9170040432046712);
  EXPECT_NEAR(on.gain, std::pow(2.0, -1.0 / 8.0), 1e-15);
}

// HighQ changes the filter kind, the ripple and the gain together but must leave the cutoff alone.
// The gain with it on is 10^(-0.375/20), a cut of 0.375 dB.
TEST(FilterRetune, HighQChoosesKindRippleAndGain) {
  const double rate = 44100.0;
  const HighpassSetting off = RetuneHighpass(Working(64), 0.0f, rate);
  EXPECT_EQ(off.kind, HighpassChebyshev3);
  EXPECT_EQ(off.cutoff, HighpassFrequency(Working(64), rate));
  EXPECT_EQ(off.ripple, 0.5);
  EXPECT_EQ(off.gain, 1.0);
  const HighpassSetting on = RetuneHighpass(Working(64), 1.0f, rate);
  EXPECT_EQ(on.kind, HighpassButterworth2);
  EXPECT_EQ(on.cutoff, off.cutoff);
  EXPECT_EQ(on.ripple, 3.0);
  EXPECT_EQ(on.gain, 0.9577452351172412);
  EXPECT_NEAR(on.gain, std::pow(10.0, -0.01875), 1e-15);
}

TEST(FilterRetune, ApplyHighpassStoresSettingsAndLeavesTheDesign) {
  CascadeFilter filter;
  filter.Design();
  const CascadeFilter before = filter;
  ApplyHighpass(filter, RetuneHighpass(Working(100), 0.0f, 44100.0));
  EXPECT_EQ(filter.designValid, 0);
  EXPECT_EQ(filter.kind, HighpassChebyshev3);
  EXPECT_EQ(filter.cutoff, HighpassFrequency(Working(100), 44100.0));
  EXPECT_EQ(filter.ripple, 0.5);
  EXPECT_EQ(filter.sectionCount, before.sectionCount);
  EXPECT_EQ(filter.gain, before.gain);
  EXPECT_EQ(filter.sections[0].b0, before.sections[0].b0);
}

// From 41,667 Hz (lowpass) and 25,000 Hz (highpass) every cutoff lies at or
// below the limit, so the designs are exactly those of the unlimited cutoff.
TEST(FilterRetune, LimitIsIdleAboveTheThresholds) {
  // At 41,667 Hz the top lowpass cutoff is 20000 / 41667, just under 0.48 of the rate; the
  // highpass reaches 12000 / 25000 = 0.48 at its own threshold. A limit set lower than that would
  // alter designs at these rates.
  for (int rate = 41667; rate <= 384000; ++rate) {
    const double f = LowpassFrequency(1.0f, rate);
    ASSERT_EQ(LimitFilterFrequency(f), f) << "rate " << rate;
  }
  for (int rate = 25000; rate <= 384000; ++rate) {
    const double f = HighpassFrequency(1.0f, rate);
    ASSERT_EQ(LimitFilterFrequency(f), f) << "rate " << rate;
  }
  for (double rate : {41667.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0}) {
    for (int byte = 0; byte <= 128; ++byte) {
      for (float q : {0.0f, 1.0f}) {
        const LowpassDesign d = RetuneLowpass(Working(byte), q, rate);
        ExpectSame(d.coefficients, DesignLowpassBiquad(LowpassFrequency(Working(byte), rate),
                                                       q == 0.0f ? 1.0 / std::sqrt(2.0) : std::sqrt(2.0)));
      }
    }
  }
  for (double rate : {25000.0, 32000.0, 44100.0, 48000.0, 96000.0, 384000.0}) {
    for (int byte = 0; byte <= 128; ++byte) {
      EXPECT_EQ(RetuneHighpass(Working(byte), 0.0f, rate).cutoff, HighpassFrequency(Working(byte), rate));
    }
  }
}

TEST(FilterRetune, LimitHoldsCutoffsBelowHalfTheRate) {
  // Unlimited, the lowpass at the top of its range is unstable from half the
  // rate up to the rate itself (and aliased beyond).
  for (double rate : {40000.0, 32000.0, 22050.0}) {
    EXPECT_FALSE(StableAndFinite(DesignLowpassBiquad(LowpassFrequency(1.0f, rate), std::sqrt(2.0)))) << rate;
  }
  for (double rate : {40000.0, 32000.0, 22050.0, 16000.0, 8000.0}) {
    ExpectSame(RetuneLowpass(1.0f, 1.0f, rate).coefficients, DesignLowpassBiquad(kMaxFilterFrequency, std::sqrt(2.0)));
  }
  // The highpass tops out at 12 kHz, so 24000 is the rate where it sits at exactly half. At 32000
  // it is only 0.375 and the limit would not act.
  for (double rate : {24000.0, 22050.0, 16000.0, 8000.0}) {
    EXPECT_EQ(RetuneHighpass(1.0f, 0.0f, rate).cutoff, kMaxFilterFrequency) << rate;
    EXPECT_EQ(RetuneHighpass(1.0f, 1.0f, rate).cutoff, kMaxFilterFrequency) << rate;
  }
}

TEST(FilterRetune, DesignsStayStableAndFiniteAtEveryRate) {
  // 24001 and 40001 sit just above the rates at which 12 kHz and 20 kHz equal half the rate, so
  // the cutoffs there are barely under one half before limiting.
  std::vector<double> rates = {8000.0,  11025.0, 16000.0, 22050.0, 24000.0, 24001.0,  32000.0, 40000.0,
                               40001.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0};
  // The odd step of 997 lands on rates that are not round numbers.
  for (int rate = 8000; rate <= 384000; rate += 997) rates.push_back(rate);
  for (double rate : rates) {
    for (int byte = 0; byte <= 128; ++byte) {
      for (float q : {0.0f, 1.0f}) {
        const LowpassDesign lowpass = RetuneLowpass(Working(byte), q, rate);
        ASSERT_TRUE(StableAndFinite(lowpass.coefficients)) << "Lowpass " << byte << ", LowQ " << q << " at " << rate;
        const CascadeFilter highpass = Tuned(RetuneHighpass(Working(byte), q, rate));
        ASSERT_TRUE(StableAndFinite(highpass)) << "Highpass " << byte << ", HighQ " << q << " at " << rate;
      }
    }
  }
}

// At the limit both designs ring for a long time near half the rate; a loud
// tone there must still come out bounded and finite.
TEST(FilterRetune, LoudToneAtTheLimitStaysBounded) {
  const double loud = 393216.0;  // the saturator's ceiling
  for (float q : {0.0f, 1.0f}) {
    const HighpassSetting setting = RetuneHighpass(1.0f, q, 8000.0);
    const CascadeFilter highpass = Tuned(setting);
    CascadeState history = {};
    const BiquadCoefficients lowpass = RetuneLowpass(1.0f, q, 8000.0).coefficients;
    BiquadState state{0.0, 0.0};
    double highpassPeak = 0.0;
    double lowpassPeak = 0.0;
    for (int n = 0; n < 400000; ++n) {
      const float x = static_cast<float>(n % 2 == 0 ? loud : -loud);
      float sample = x;
      highpass.Run(history, sample);
      highpassPeak = std::fmax(highpassPeak, std::fabs(sample));
      const double y = BiquadStep(&x, &x + 1, state, lowpass);
      lowpassPeak = std::fmax(lowpassPeak, std::fabs(y));
    }
    EXPECT_TRUE(std::isfinite(highpassPeak)) << "HighQ " << q;
    EXPECT_LE(highpassPeak, 1.5 * loud) << "HighQ " << q;
    EXPECT_TRUE(std::isfinite(lowpassPeak)) << "LowQ " << q;
    EXPECT_LE(lowpassPeak, 1.5 * loud) << "LowQ " << q;
  }
}

}  // namespace
}  // namespace sondrel
