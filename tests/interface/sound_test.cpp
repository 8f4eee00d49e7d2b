// What the switches make of the loop, heard at the machine's output through
// the host's work call.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/interface/sound_fixture.h"

namespace {

using sondrel_test::DelayCurveSeconds;
using sondrel_test::Impulse;
using sondrel_test::MaxMagnitude;
using sondrel_test::PeakFrame;
using sondrel_test::SettledSmoother;
using sondrel_test::Song;

// The reads' noise, and what the feedback makes of it, stays below this
// (about -104 dB below full scale).
constexpr float kNoise = 0.2f;

double EchoFrames(int delayRaw, int rate) { return DelayCurveSeconds(SettledSmoother(delayRaw / 32768.0f)) * rate; }

// Mix 128 leaves the echo alone in the output, so the peak search cannot land on the dry impulse.
// Settle comes first because a Delay smoother still on its way would move the read point while the
// impulse travels. The channels get opposite signs so that the last check can tell a swapped or
// rectified right echo.
TEST(Sound, EchoOfAnImpulseArrivesAfterTheDelayCurve) {
  struct Case {
    int rate, delay;
  } cases[] = {{44100, 26045}, {48000, 16384}, {96000, 20000}, {44100, 24000}};
  for (const Case& c : cases) {
    Song song(c.rate, {{"Mix", 128}, {"Delay", c.delay}});
    song.Settle();
    const double expected = EchoFrames(c.delay, c.rate);
    const int frames = static_cast<int>(expected) + 200;
    std::vector<float> v = Impulse(frames, 10000.0f, -10000.0f);
    song.Run(v);
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, Delay " << c.delay << ", expected " << expected);
    for (int ch = 0; ch < 2; ++ch) {
      const int peak = PeakFrame(v, ch, 1, frames);
      // The fractional read and the tone filters spread the impulse over a few samples.
      EXPECT_LE(std::fabs(peak - expected), 2.0) << "channel " << ch << " peak at " << peak;
      EXPECT_GT(MaxMagnitude(v, ch, 1, frames), 1000.0f);
      // The scan stops 50 frames early so that the spread of the echo's leading edge does not
      // count as sound before it.
      EXPECT_LT(MaxMagnitude(v, ch, 1, static_cast<int>(expected) - 50), kNoise) << "nothing before the echo";
    }
    EXPECT_LT(v[2 * PeakFrame(v, 1, 1, frames) + 1], 0.0f) << "the right echo keeps its sign";
  }
}

// In Pan 0 would mute the right side if pan came before the dry tap, so an unchanged right channel
// proves the order. The settled level is 1, and sin(pi/2)^1.5 is 1 too, so the output should match
// the input within rounding.
TEST(Sound, MixZeroIsTheInputAfterLevelBeforePan) {
  Song song(44100, {{"Mix", 0}, {"In Pan", 0}});
  song.Settle();
  std::vector<float> v(2 * 512);
  for (int i = 0; i < 512; ++i) {
    v[2 * i] = 1000.0f * std::sin(i * 0.1f);
    v[2 * i + 1] = 700.0f * std::cos(i * 0.07f);
  }
  const std::vector<float> in = v;
  song.Run(v);
  const float gain = SettledSmoother(1.0f);
  const double level = std::pow(std::sin(gain * 3.141592653589793 / 2), 1.5);
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_NEAR(v[i], in[i] * level, 1e-3) << i;  // right included: pan acts after the dry tap
  }
}

// Delay 20000 is about 57.47 ms, some 2534 frames, so no echo can arrive within the 1024 frames
// and whatever is heard would be a dry leak.
TEST(Sound, MixFullIsTheWetSignalAlone) {
  Song song(44100, {{"Mix", 128}, {"Delay", 20000}});
  song.Settle();
  std::vector<float> v(2 * 1024, 20000.0f);
  song.Run(v);
  EXPECT_LT(MaxMagnitude(v, 0, 0, 1024), kNoise);
  EXPECT_LT(MaxMagnitude(v, 1, 0, 1024), kNoise);
}

// There is no Settle here, so the level has to be zero from the first frame after the first tick.
// The 8192 frames cover about eleven delay times, which would also show anything fed back.
TEST(Sound, InLevelZeroLetsNothingIn) {
  Song song(44100, {{"In Level", 0}, {"Delay", 16384}});
  std::vector<float> v(2 * 8192, 30000.0f);
  song.Run(v);
  EXPECT_LT(MaxMagnitude(v, 0, 0, 8192), kNoise);
  EXPECT_LT(MaxMagnitude(v, 1, 0, 8192), kNoise);
}

// At the default Mix of 78 the dry weight is about 0.437, so the right impulse leaves about 4369
// in frame 0. The echo scan of the right channel starts at frame 1 to skip it.
TEST(Sound, InPanLeftKeepsTheRightInputOutOfTheLines) {
  Song song(44100, {{"In Pan", 0}, {"Delay", 16384}});
  song.Settle();
  const int frames = 4000;
  std::vector<float> v = Impulse(frames, 0.0f, 10000.0f);
  song.Run(v);
  EXPECT_GT(std::fabs(v[1]), 3000.0f) << "the right dry part remains";
  EXPECT_LT(MaxMagnitude(v, 1, 1, frames), kNoise) << "but no right echo";
  EXPECT_LT(MaxMagnitude(v, 0, 0, frames), kNoise);
}

TEST(Sound, PingpongAlternatesSides) {
  Song song(44100, {{"Mix", 128}, {"Delay", 16384}, {"Pingpong", 1}, {"Feedback", 128}});
  song.Settle();
  const int d = static_cast<int>(EchoFrames(16384, 44100));
  std::vector<float> v = Impulse(4 * d + 100, 10000.0f, 0.0f);
  song.Run(v);
  for (int k = 1; k <= 3; ++k) {
    // Odd passes sound on the left, where the impulse went in, and even ones on the right. The
    // delay was cut from 715.4 to 715, so by the third pass the echo lies about one frame late,
    // well inside the window of 5.
    const int loud = k % 2 == 1 ? 0 : 1;
    SCOPED_TRACE(k);
    EXPECT_GT(MaxMagnitude(v, loud, k * d - 5, k * d + 5), 1000.0f);
    EXPECT_LT(MaxMagnitude(v, 1 - loud, k * d - 5, k * d + 5), 200.0f);
  }
}

TEST(Sound, InfiniteWithInvertKeepsAnImpulseAliveWithAlternatingSign) {
  Song song(44100, {{"Mix", 128}, {"Delay", 16384}});
  song.Settle();
  const int d = static_cast<int>(EchoFrames(16384, 44100));
  // The impulse goes in before Infinite is switched on, and its 256 frames end before the first
  // echo at 715. The recording in v therefore starts 256 frames late, which puts pass k at k * d -
  // 256, the first one at 459.
  std::vector<float> first = Impulse(256, 10000.0f, 0.0f);
  song.Run(first);
  song.Change({{"Infinite", 1}, {"Invert", 1}});
  std::vector<float> v(2 * static_cast<std::size_t>(12 * d), 0.0f);
  song.Run(v);
  // The allpass reads disperse the impulse a little on each pass but lose no
  // energy; the noise of the reads accumulates far below it.
  double firstEnergy = 0.0;
  float previous = 0.0f;
  for (int k = 1; k < 12; ++k) {
    const int centre = k * d - 256;
    double energy = 0.0;
    // Energy over 80 frames is compared instead of the peak, because dispersion lowers the peak
    // while the sum of squares stays.
    for (int i = centre - 40; i < centre + 40; ++i) energy += double(v[2 * i]) * v[2 * i];
    const float echo = v[2 * PeakFrame(v, 0, centre - 10, centre + 10)];
    SCOPED_TRACE(k);
    if (k == 1) firstEnergy = energy;
    EXPECT_NEAR(energy / firstEnergy, 1.0, 0.05) << "no decay";
    if (k > 1) {
      EXPECT_LT(echo * previous, 0.0f) << "the sign flips on every pass";
    }
    previous = echo;
  }
}

TEST(Sound, SilenceLatchedLeavesOnlyTheDryPart) {
  Song song(44100, {{"Delay", 16384}, {"Feedback", 128}});
  song.Settle();
  std::vector<float> burst = Impulse(256, 10000.0f, 10000.0f);
  song.Run(burst);
  song.Change({{"Silence", 1}});
  std::vector<float> v(2 * 8192, 0.0f);
  song.Run(v);
  // The comparison is with exactly zero, not with kNoise, so even the noise of the reads has to
  // vanish.
  EXPECT_EQ(MaxMagnitude(v, 0, 0, 8192), 0.0f) << "delayed samples count as 0, and the input is silent";
  song.Change({{"Silence", 0}});
  // The scan of this block starts at frame 100 to pass over the dry impulse in frame 0; the new
  // echo is due near 715.
  std::vector<float> after = Impulse(4096, 10000.0f, 0.0f);
  song.Run(after);
  EXPECT_GT(MaxMagnitude(after, 0, 100, 4096), 1000.0f) << "echoes come back once Silence is off";
}

// Two bounds hold the floor: at least one sample in a second of silence differs from zero, and
// none reaches kNoise.
TEST(Sound, SilentMachineHasAFaintNoiseFloor) {
  Song song;
  std::vector<float> v(2 * 44100, 0.0f);
  song.Run(v);
  float largest = 0.0f;
  bool nonzero = false;
  for (float s : v) {
    largest = std::max(largest, std::fabs(s));
    nonzero |= s != 0.0f;
  }
  EXPECT_TRUE(nonzero);
  EXPECT_LT(largest, kNoise);
}

}  // namespace
