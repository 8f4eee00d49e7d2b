// Retuning the tone filters while the loop runs: each tick that brings a
// Lowpass or Highpass value redesigns the stage and carries its states into
// the new design through their analog prototypes' integrators.
//
// SONDREL_RETUNE_SECONDS=60 runs the loop with jumps for a minute at each
// rate (a quarter of a second by default).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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
  bool emphasis;   // LowQ and HighQ jump at every tick too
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
  constexpr int kStretch = 4096;  // frames of noise, taken a tick's worth at a time
  const std::vector<float> noise = sondrel_test::Noise(kStretch, 32768.0f, seed);
  std::vector<float> block(2 * static_cast<std::size_t>(a.ticksEvery));
  float peak = 0.0f;
  int at = 0;
  for (int done = 0; done < frames; done += a.ticksEvery) {
    lowpass = move(lowpass, a.lowpassTop);
    highpass = move(highpass, a.highpassTop);
    if (a.emphasis) {
      song.Change({{"Lowpass", lowpass},
                   {"Highpass", highpass},
                   {"LowQ", static_cast<int>(rng() % 2)},
                   {"HighQ", static_cast<int>(rng() % 2)}});
    } else {
      song.Change({{"Lowpass", lowpass}, {"Highpass", highpass}});
    }
    for (float& x : block) {
      x = noise[static_cast<std::size_t>(at)];
      at = (at + 1) % (2 * kStretch);
    }
    song.machine->Work(block.data(), a.ticksEvery, 3);
    for (float x : block) {
      if (!std::isfinite(x)) return std::nanf("");
      peak = std::max(peak, std::fabs(x));
    }
  }
  return peak;
}

double RetuneSeconds() {
  const char* text = std::getenv("SONDREL_RETUNE_SECONDS");
  return text != nullptr && *text != '\0' ? std::strtod(text, nullptr) : 0.25;
}

// Where no design comes near half the sample rate, a knob turned a few steps
// per tick keeps the loop within the fixed designs' reach: measured 0.19
// (44.1 kHz) and 0.10 (96 kHz) of the saturator's ceiling, against 6.5 for
// the worst fixed pair.
TEST(FilterRetuning, SmoothAutomationBelowTheLimitKeepsTheLoopWithinTheDesignsGain) {
  for (std::int32_t rate : {44100, 96000}) {
    const Automation a = {HighestByteBelow(0.45, rate, 40, 500), HighestByteBelow(0.45, rate, 20, 600), 4, 16, false};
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
    EXPECT_LE(PeakUnderAutomation(rate, {128, 128, 4, 4, false}, 1 << 17, 5),
              kLowpassStageGain * kHighpassStageGain * kSaturatorCeiling)
        << rate;
  }
}

// Cutoffs and emphases jumping anywhere at every tick, with ticks every 1,
// 2, 16 and 256 frames, at every rate: the loop stays within the fixed
// designs' reach of the saturator's ceiling. With the states kept as they
// were (before the carry): NaN at most rates with ticks every 1 or 2
// frames, up to 2.0e6 times the ceiling every 16 (8 kHz) and 162 every 256
// (192 kHz). Carried, over a minute at each rate: at most 0.59 times the
// ceiling (8 kHz, every 256 frames), 0.13 with ticks every frame.
TEST(FilterRetuning, JumpsEveryFewFramesKeepTheLoopFinite) {
  const double reach = kLowpassStageGain * kHighpassStageGain * kSaturatorCeiling;
  for (std::int32_t rate : sondrel_test::kTortureRates) {
    const int frames = static_cast<int>(RetuneSeconds() * rate);
    for (int every : {1, 2, 16, 256}) {
      const float peak = PeakUnderAutomation(rate, {128, 128, 0, every, true}, frames, 7);
      EXPECT_TRUE(std::isfinite(peak)) << rate << " Hz, every " << every;
      EXPECT_LE(peak, reach) << rate << " Hz, every " << every;
    }
  }
}

// One jump of the lowpass from its top to its bottom, without the loop: the
// line holds the filtered input alone, which a fixed design keeps within the
// stages' gain. With the states kept as they were, the 20 kHz design's states
// read by the 40 Hz one gave 4.4e5 after the jump, 15.5 times the level
// before it and 1.9 times that gain; carried, 2.53e4 after it against 2.84e4
// before.
TEST(FilterRetuning, AJumpOfTheCutoffStaysWithinTheDesignsGain) {
  Song song(44100, {{"Mix", 128}, {"Feedback", 0}, {"Delay", 8000}, {"Lowpass", 128}});
  std::vector<float> loud = sondrel_test::Noise(44100, 32768.0f, 9);
  const float before = song.Run(loud);
  song.Change({{"Lowpass", 0}});
  loud = sondrel_test::Noise(44100, 32768.0f, 10);
  const float after = song.Run(loud);
  EXPECT_LE(after, kLowpassStageGain * kHighpassStageGain * 32768.0f);
  EXPECT_LE(after, before);
}

}  // namespace
