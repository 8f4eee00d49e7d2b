// The figures the output bound is built from: the read recursion's gain, the
// crossfade's weights, and the filter stages' gains over every design a tick
// can select.
#include "tests/torture/output_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "params/filter_retune.h"
#include "tests/torture/host_driver.h"

namespace {

using namespace sondrel_test;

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

TEST(OutputBound, TheCrossfadeWeightsAddUpToALittleMoreThanOne) {
  const double largest = CrossfadeWeightSumLargest();
  EXPECT_GT(largest, 1.0) << "near t = 0.1 the weights add up to more than 1";
  EXPECT_LT(largest, 1.05);
}

TEST(OutputBound, KnownStageGains) {
  // Without emphasis the lowpass is over-damped: a response that never turns
  // negative, so its L1 norm is its gain at 0 Hz, 1.
  EXPECT_NEAR(LowpassStageL1(0, 0, 44100), 1.0, 1e-9);
  EXPECT_NEAR(LowpassStageL1(64, 0, 48000), 1.0, 1e-9);
  // A highpass passes half the sample rate at gain 1, so its norm is at least 1.
  for (int v : {0, 64, 128}) EXPECT_GE(HighpassStageL1(v, 1, 44100), 1.0) << v;
}

// Every Lowpass and Highpass byte up to 254, emphasis off and on, at every
// torture rate: the constants cover each design, and the worst of them is
// the constant, rounded up. Where the retuning limit holds the cutoff, many
// bytes make one design, which is measured once.
TEST(OutputBound, TheStageGainsCoverEveryDesignATickCanSelect) {
  double lowpass = 0.0;
  double highpass = 0.0;
  std::set<std::pair<double, int>> lowpassDone, highpassDone;
  for (std::int32_t rate : kTortureRates) {
    for (int q = 0; q <= 1; ++q) {
      for (int v = 0; v <= 254; ++v) {
        const float t = static_cast<float>(v) / 128.0f;
        const double lowpassAt = sondrel::LimitFilterFrequency(sondrel::LowpassFrequency(t, rate));
        const double highpassAt = sondrel::LimitFilterFrequency(sondrel::HighpassFrequency(t, rate));
        if (lowpassDone.insert({lowpassAt, q}).second) lowpass = std::max(lowpass, LowpassStageL1(v, q, rate));
        if (highpassDone.insert({highpassAt, q}).second) highpass = std::max(highpass, HighpassStageL1(v, q, rate));
      }
    }
  }
  EXPECT_LE(lowpass, kLowpassStageGain);
  EXPECT_GE(lowpass, kLowpassStageGain * 0.9999);
  EXPECT_LE(highpass, kHighpassStageGain);
  EXPECT_GE(highpass, kHighpassStageGain * 0.9999);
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

}  // namespace
