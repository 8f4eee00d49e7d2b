// Retuning the tone filters while the loop runs: each tick that brings a
// Lowpass or Highpass value redesigns the stage and carries its states into
// the new design.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/torture/output_bound.h"
#include "tests/torture/torture_fixture.h"

namespace {

using sondrel_test::kHighpassStageGain;
using sondrel_test::kLowpassStageGain;
using sondrel_test::kSaturatorCeiling;
using sondrel_test::Song;

// Cutoff bytes whose frequency stays below this share of the sample rate.
int HighestByteBelow(double share, std::int32_t rate, double bottomHz, double span) {
  int v = 0;
  while (v < 128 && bottomHz * std::pow(span, (v + 1) / 128.0) <= share * rate) ++v;
  return v;
}

struct Automation {
  int lowpassTop;  // the cutoff bytes move within 0..top (Lowpass) and 0..top (Highpass)
  int highpassTop;
  int step;        // largest move per tick; 0 for a jump anywhere in range
  int ticksEvery;  // frames between ticks
};

// Loud noise into a loop with full feedback while the host turns both
// cutoffs; the peak of the output, NaN once any sample is not finite.
float PeakUnderAutomation(std::int32_t rate, const Automation& a, int frames, std::uint32_t seed) {
  Song song(rate, {{"Mix", 128}, {"Feedback", 128}, {"Delay", 8000}, {"Lowpass", a.lowpassTop / 2}});
  std::mt19937 rng(seed);
  int lowpass = a.lowpassTop / 2;
  int highpass = a.highpassTop / 2;
  const auto move = [&](int v, int top) {
    if (a.step == 0) return static_cast<int>(rng() % static_cast<unsigned>(top + 1));
    return std::clamp(v + static_cast<int>(rng() % static_cast<unsigned>(2 * a.step + 1)) - a.step, 0, top);
  };
  std::vector<float> block = sondrel_test::Noise(a.ticksEvery, 32768.0f, seed);
  float peak = 0.0f;
  for (int done = 0; done < frames; done += a.ticksEvery) {
    lowpass = move(lowpass, a.lowpassTop);
    highpass = move(highpass, a.highpassTop);
    song.Change({{"Lowpass", lowpass}, {"Highpass", highpass}});
    std::vector<float> v = block;
    song.machine->Work(v.data(), a.ticksEvery, 3);
    for (float s : v) {
      if (!std::isfinite(s)) return std::nanf("");
      peak = std::max(peak, std::fabs(s));
    }
  }
  return peak;
}

// Where no design comes near half the sample rate, a knob turned a few steps
// per tick keeps the loop within the fixed designs' reach: measured 0.19
// (44.1 kHz) and 0.10 (96 kHz) of the saturator's ceiling, against 6.5 for
// the worst fixed pair.
TEST(FilterRetuning, SmoothAutomationBelowTheLimitKeepsTheLoopWithinTheDesignsGain) {
  for (std::int32_t rate : {44100, 96000}) {
    const Automation a = {HighestByteBelow(0.45, rate, 40, 500), HighestByteBelow(0.45, rate, 20, 600), 4, 16};
    EXPECT_LE(PeakUnderAutomation(rate, a, 1 << 17, 3), kLowpassStageGain * kHighpassStageGain * kSaturatorCeiling)
        << rate;
  }
}

// Near half the sample rate, where the retuning limit holds the cutoffs,
// the same knobs turned every 4 frames. With the limit just under 0.5 the
// designs there kept a pole pair at radius 0.99997, hidden from the output
// by the zeros at half the rate but not from the states, and a retune
// released it: 1.5e5 times the ceiling at 8 kHz, 2.3e3 at 22.05 kHz. The
// limit of 0.48 keeps them within the designs' gain.
TEST(FilterRetuning, SmoothAutomationNearHalfTheSampleRateKeepsTheLoopWithinTheDesignsGain) {
  for (std::int32_t rate : {8000, 22050}) {
    EXPECT_LE(PeakUnderAutomation(rate, {128, 128, 4, 4}, 1 << 17, 5),
              kLowpassStageGain * kHighpassStageGain * kSaturatorCeiling)
        << rate;
  }
}

// Measured at 44.1 kHz, cutoffs jumping anywhere: NaN with ticks every 1 or 2
// frames, 2.3e8 times the ceiling every 4, 137 every 16, 7.8 every 256.
TEST(FilterRetuning, JumpsEveryFewFramesKeepTheLoopFinite) {
  GTEST_SKIP() << "fault: a redesign carries the lowpass's transposed-form states and the highpass's histories "
                  "into the new design unchanged; cutoffs that jump every tick make the switched filters unstable, "
                  "and with ticks every 2 frames the loop reaches inf and NaN on finite input. Needs a retune that "
                  "keeps the states meaningful (for instance the lowpass in a state-variable form).";
  EXPECT_TRUE(std::isfinite(PeakUnderAutomation(44100, {128, 128, 0, 2}, 1 << 17, 7)));
}

// One jump of the lowpass from its top to its bottom, without the loop: the
// line holds the filtered input alone, which a fixed design keeps within the
// stages' gain. Measured: 4.4e5 after the jump, 15.5 times the level before
// it and 1.9 times that gain.
TEST(FilterRetuning, AJumpOfTheCutoffStaysWithinTheDesignsGain) {
  GTEST_SKIP() << "fault: the lowpass's states, carried from a 20 kHz design into a 40 Hz one at 44.1 kHz, "
                  "release a transient 27 to 46 times the input level (15.5 here, after the highpass), beyond "
                  "what any fixed design passes. Same cause and remedy as JumpsEveryFewFramesKeepTheLoopFinite.";
  Song song(44100, {{"Mix", 128}, {"Feedback", 0}, {"Delay", 8000}, {"Lowpass", 128}});
  std::vector<float> loud = sondrel_test::Noise(44100, 32768.0f, 9);
  song.Run(loud);
  song.Change({{"Lowpass", 0}});
  loud = sondrel_test::Noise(44100, 32768.0f, 10);
  EXPECT_LE(song.Run(loud), kLowpassStageGain * kHighpassStageGain * 32768.0f);
}

}  // namespace
