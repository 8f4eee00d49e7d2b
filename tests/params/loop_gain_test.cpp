#include "params/loop_gain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "filters/biquad.h"
#include "filters/cascade_filter.h"
#include "laws/laws.h"

namespace sondrel {
namespace {

constexpr double kSaturatorSlope = kSaturateInputScale * kSaturateCeiling;

struct Setting {
  const char* name;
  float feedback, lowpass, lowQ, highpass, highQ;
  double rate;
};

// Working values: Feedback is the squared knob (1 at 0 dB), Lowpass 1 is
// 20 kHz, Highpass 0 is 20 Hz.
const Setting kSettings[] = {
    {"open filters at 0 dB", 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 44100.0},
    {"HighQ at 0 dB", 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 44100.0},
    {"both Q at 0 dB", 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 48000.0},
    {"LowQ at 0 dB", 1.0f, 0.5f, 1.0f, 0.3f, 0.0f, 96000.0},
    {"dark, half feedback", 0.5f, 0.3f, 1.0f, 0.2f, 1.0f, 44100.0},
    {"low rate, top cutoffs", 0.9f, 1.0f, 1.0f, 1.0f, 1.0f, 22050.0},
};

LoopGain Of(const Setting& s, bool feedbackToFx = true) {
  return LoopGain::Of(s.feedback, s.lowpass, s.lowQ, s.highpass, s.highQ, feedbackToFx ? 1.0f : 0.0f, s.rate);
}

// The amplitude a sine keeps through the filters as the flow runs them: the
// lowpass step and its gain, then the cascade, after it has settled.
double MeasuredFilters(const LoopGain& loop, double hz) {
  BiquadState lowpass = {};
  CascadeState highpass = {};
  const int settle = static_cast<int>(loop.sampleRate * 2.0);
  const int cycles = std::max(20, static_cast<int>(hz * 0.5));
  const int measured = static_cast<int>(cycles * loop.sampleRate / hz);
  double in = 0.0, out = 0.0;
  for (int n = 0; n < settle + measured; ++n) {
    const float x = static_cast<float>(10000.0 * std::sin(2.0 * std::numbers::pi * hz * n / loop.sampleRate));
    float y = static_cast<float>(BiquadStep(&x, &x + 1, lowpass, loop.lowpass.coefficients) * loop.lowpass.gain);
    loop.highpass.Run(highpass, y);
    if (n >= settle) {
      in += static_cast<double>(x) * x;
      out += static_cast<double>(y) * y;
    }
  }
  return std::sqrt(out / in) * loop.highpassGain;
}

TEST(LoopGain, IsTheFeedbackLawTimesTheFiltersAsTheyRun) {
  for (const Setting& s : kSettings) {
    const LoopGain loop = Of(s);
    for (const double hz : {30.0, 100.0, 1000.0, 5000.0}) {
      // Deep in a stopband the float between the filters rounds away more
      // than the response leaves: compare in decibels down to -60 dB.
      const double expected = FeedbackGain(s.feedback) * kSaturatorSlope * MeasuredFilters(loop, hz);
      EXPECT_NEAR(20.0 * std::log10(std::max(loop.At(hz), 1e-3)), 20.0 * std::log10(std::max(expected, 1e-3)), 0.02)
          << s.name << " at " << hz << " Hz";
    }
  }
}

TEST(LoopGain, WithFbToFxOffTheFiltersAreOutsideTheLoop) {
  for (const Setting& s : kSettings) {
    const LoopGain loop = Of(s, false);
    const double law = FeedbackGain(s.feedback) * kSaturatorSlope;
    for (const double hz : {5.0, 440.0, 9000.0}) EXPECT_EQ(loop.At(hz), law) << s.name;
    EXPECT_EQ(PeakOf(loop).gain, law) << s.name;
  }
}

// The peak is no lower than anywhere on a dense scan, and no higher than
// the scan's best by more than the scan's spacing can hide.
TEST(LoopGain, PeakIsTheLargestGainOverFrequency) {
  for (const Setting& s : kSettings) {
    const LoopGain loop = Of(s);
    const LoopPeak peak = PeakOf(loop);
    double best = 0.0;
    for (int i = 0; i < 200000; ++i) {
      best = std::max(best, loop.At(std::pow(s.rate * 0.4999, i / 199999.0)));
    }
    EXPECT_GE(peak.gain, best * (1.0 - 1e-9)) << s.name;
    EXPECT_LE(peak.gain, best * (1.0 + 1e-6)) << s.name;
    EXPECT_NEAR(loop.At(peak.hz), peak.gain, 1e-12) << s.name;
  }
}

// At Feedback 0 dB the open filters lose a little (the Chebyshev ripple's
// tops are at 0 dB, the saturator's slope below 1), while an emphasis lifts
// the loop above unity: it rings on, low down, where the HighQ peak sits.
TEST(LoopGain, EmphasisAtFullFeedbackRingsOn) {
  const LoopPeak open = PeakOf(Of(kSettings[0]));
  EXPECT_LT(open.gain, 1.0);
  EXPECT_GT(open.gain, 0.999);
  const LoopPeak high = PeakOf(Of(kSettings[1]));
  EXPECT_GT(20.0 * std::log10(high.gain), 0.5);
  EXPECT_GT(high.hz, 20.0);
  EXPECT_LT(high.hz, 40.0);
  EXPECT_GT(PeakOf(Of(kSettings[2])).gain, 1.0);
}

}  // namespace
}  // namespace sondrel
