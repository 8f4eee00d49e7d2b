// The figures the output bound is built from: the working values and the
// laws it takes as attenuating, the read recursion's gain, the crossfade's
// weights, and the filter stages' gains over every design a tick can select.
#include "tests/torture/output_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <utility>

#include "engine/piece_settings.h"
#include "params/filter_retune.h"
#include "tests/torture/host_driver.h"

namespace {

using namespace sondrel_test;
using sondrel::ParamIndex;

// Every byte a tick can carry for a byte parameter: all but the absent 255.
constexpr int kLargestByte = 254;

// Level, pan, feedback and dynamics only attenuate, and the crossfade's
// weights stay within 1, for every byte a tick can carry: the update holds
// those beyond the range at its end (a byte taken as it is would give
// Feedback 254 a gain of -2.03 and Mix 200 NaN weights).
TEST(OutputBound, TheLawsItTakesAsAttenuatingStayWithinOneForEveryByte) {
  struct Law {
    const char* name;
    ParamIndex parameter;
    std::function<double(float)> weight;
  };
  const Law laws[] = {
      {"Mix dry", ParamIndex::Mix, [](float t) { return sondrel::WeightsOf(t).dry; }},
      {"Mix wet", ParamIndex::Mix, [](float t) { return sondrel::WeightsOf(t).wet; }},
      {"In Level", ParamIndex::InLevel, [](float level) { return sondrel::InputWeightsOf(1.0f - level).dry; }},
      {"In Pan left", ParamIndex::InPan, [](float pan) { return sondrel::PanWeightsOf(pan).left; }},
      {"In Pan right", ParamIndex::InPan, [](float pan) { return sondrel::PanWeightsOf(pan).right; }},
      {"Feedback", ParamIndex::Feedback, [](float f) { return sondrel::FeedbackLaw::At(f).wet; }},
      {"Dynamics amount", ParamIndex::Dynamics, [](float d) { return static_cast<double>(d) * d; }},
  };
  for (const Law& law : laws) {
    for (int v = 0; v <= kLargestByte; ++v) {
      const double w = law.weight(WorkingValueOf(law.parameter, v));
      ASSERT_GE(w, 0.0) << law.name << " " << v;
      ASSERT_LE(w, 1.0) << law.name << " " << v;
    }
  }
  EXPECT_EQ(sondrel::FeedbackLaw::At(WorkingValueOf(ParamIndex::Feedback, 128)).wet, kFeedbackGainLargest);
}

// The interpolator's coefficient, the fourth-degree polynomial in m = f - 0.5.
double Eta(double fraction) {
  const double m = fraction - 0.5;
  return (((64.0 / 243 * m - 32.0 / 81) * m + 16.0 / 27) * m - 8.0 / 9) * m + 1.0 / 3;
}

TEST(OutputBound, TheReadRecursionGainsAtMost242) {
  EXPECT_DOUBLE_EQ(Eta(0.0), kEtaLargest);
  for (int i = 0; i < 1000; ++i) {
    const double eta = Eta(i / 1000.0);
    EXPECT_LE(eta, kEtaLargest);
    EXPECT_GT(eta, 0.0);
  }
  EXPECT_NEAR((1 + kEtaLargest) / (1 - kEtaLargest), 242.0, 1e-9);
  EXPECT_NEAR(1 / (1 - kEtaLargest), 121.5, 1e-9);
}

// Equal peaks meet the weights' excess near t = 0.1; one side alone gets its
// own peak, at Mix 0 (all dry) or Mix 128 (all wet); a loop far louder than
// the input gets its own peak too, at Mix 128.
TEST(OutputBound, TheCrossfadeOfTwoPeaks) {
  const double equal = CrossfadeLargest(1.0, 1.0);
  EXPECT_GT(equal, 1.0) << "near t = 0.1 the weights add up to more than 1";
  EXPECT_LT(equal, 1.05);
  struct Case {
    double dry, wet, largest;
  };
  const Case cases[] = {{1.0, 0.0, 1.0}, {0.0, 1.0, 1.0}, {32768.0, 0.0, 32768.0}, {32768.0, 6.2e8, 6.2e8}};
  for (const Case& c : cases) EXPECT_EQ(CrossfadeLargest(c.dry, c.wet), c.largest) << c.dry << ", " << c.wet;
}

TEST(OutputBound, KnownStageGains) {
  // Without emphasis the lowpass is over-damped: a response that never turns
  // negative, so its L1 norm is its gain at 0 Hz, 1.
  EXPECT_NEAR(LowpassStageL1(0, 0, 44100), 1.0, 1e-9);
  EXPECT_NEAR(LowpassStageL1(64, 0, 48000), 1.0, 1e-9);
  // A highpass passes half the sample rate at gain 1, so its norm is at least 1.
  for (int v : {0, 64, 128}) EXPECT_GE(HighpassStageL1(v, 1, 44100), 1.0) << v;
}

// Every Lowpass and Highpass byte a tick can carry, with every emphasis
// byte, at every torture rate: the constants cover each design, and the
// worst of them is the constant, rounded up. The update holds the bytes
// beyond the ranges at their ends, and where the retuning limit holds the
// cutoff many bytes make one design; each design is measured once.
TEST(OutputBound, TheStageGainsCoverEveryDesignATickCanSelect) {
  double lowpass = 0.0;
  double highpass = 0.0;
  std::set<std::pair<double, float>> lowpassDone,
      highpassDone;  // a design is its cutoff in cycles per sample and its emphasis
  for (std::int32_t rate : kTortureRates) {
    for (int q = 0; q <= kLargestByte; ++q) {
      const float lowQ = WorkingValueOf(ParamIndex::LowQ, q);
      const float highQ = WorkingValueOf(ParamIndex::HighQ, q);
      for (int v = 0; v <= kLargestByte; ++v) {
        const double lowpassAt =
            sondrel::LimitFilterFrequency(sondrel::LowpassFrequency(WorkingValueOf(ParamIndex::Lowpass, v), rate));
        const double highpassAt =
            sondrel::LimitFilterFrequency(sondrel::HighpassFrequency(WorkingValueOf(ParamIndex::Highpass, v), rate));
        if (lowpassDone.insert({lowpassAt, lowQ}).second) {
          lowpass = std::max(lowpass, LowpassStageL1(v, q, rate));
        }
        if (highpassDone.insert({highpassAt, highQ}).second) {
          highpass = std::max(highpass, HighpassStageL1(v, q, rate));
        }
      }
    }
  }
  EXPECT_LE(lowpass, kLowpassStageGain);
  EXPECT_GE(lowpass, kLowpassStageGain * 0.9999);
  EXPECT_LE(highpass, kHighpassStageGain);
  EXPECT_GE(highpass, kHighpassStageGain * 0.9999);
}

// The same for a machine retuned since its last reset: the forms shrink
// every design's state and no carry lengthens it, and the gains they give
// are the constants, rounded up. A form that fails for one design gives 0.
TEST(OutputBound, TheSwitchedStageGainsCoverEveryDesignATickCanSelect) {
  const double lowpass = SwitchedLowpassStageGain(kLowpassForm);
  const double highpass = SwitchedHighpassStageGain(kHighpassForm);
  EXPECT_LE(lowpass, kSwitchedLowpassStageGain);
  EXPECT_GE(lowpass, kSwitchedLowpassStageGain * 0.9999);
  EXPECT_LE(highpass, kSwitchedHighpassStageGain);
  EXPECT_GE(highpass, kSwitchedHighpassStageGain * 0.9999);
  // The plain sum of squares does not shrink every design (at ρ = 1 the
  // integrators of a design near half the rate lose nothing in one step).
  EXPECT_EQ(SwitchedLowpassStageGain({0.0, 1.0}), 0.0);
}

TEST(OutputBound, TheBoundTakesTheLouderOfInputAndLoop) {
  const SignalBounds quiet = DeriveBounds(0.0);
  const SignalBounds loud = DeriveBounds(1e12);
  EXPECT_EQ(quiet.lineContent, loud.lineContent) << "the line's content does not depend on the input";
  EXPECT_GT(loud.output, 1e12);
  EXPECT_GT(loud.send, 1e12);
  EXPECT_GE(quiet.send, kProbeStep);
  EXPECT_GE(quiet.delayedRead, 242 * quiet.lineContent);
}

// The figures output_bound.h quotes, for a full-scale input.
TEST(OutputBound, TheFiguresForAFullScaleInput) {
  const SignalBounds b = DeriveBounds(32768.0);
  struct Figure {
    const char* name;
    double value, quoted;
  };
  const SignalBounds r = DeriveBounds(32768.0, true);
  const Figure figures[] = {{"line content", b.lineContent, 2.554e6},
                            {"read", b.delayedRead, 6.181e8},
                            {"output", b.output, 6.185e8},
                            {"send", b.send, 6.181e8},
                            {"retuned line content", r.lineContent, 2.457e7},
                            {"retuned read", r.delayedRead, 5.946e9}};
  for (const Figure& f : figures) EXPECT_NEAR(f.value, f.quoted, 5e-4 * f.quoted) << f.name;
}

}  // namespace
