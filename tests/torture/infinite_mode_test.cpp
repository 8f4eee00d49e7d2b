// Infinite: the lines take their own delayed samples back, unscaled and
// unfiltered, so the content circulates until the switch goes off.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/torture/output_bound.h"
#include "tests/torture/torture_fixture.h"
#include "tests/torture/torture_options.h"

namespace {

using sondrel_test::kNoisePeak;
using sondrel_test::kSaturatorCeiling;
using sondrel_test::Settings;
using sondrel_test::Song;

// A second of loud noise into a loop with full feedback, then Infinite on;
// returns the peak of the first pass and of everything after it.
struct FrozenLoop {
  float firstPass;
  float later;
};
FrozenLoop Freeze(std::int32_t rate, const Settings& settings, int frames) {
  Settings all = {{"Mix", 128}, {"Feedback", 128}};
  all.insert(settings.begin(), settings.end());
  Song song(rate, all);
  std::vector<float> loud = sondrel_test::Noise(rate, 32768.0f, 11);
  song.Run(loud);
  song.Change({{"Infinite", 1}});
  const int pass = static_cast<int>(0.5 * rate);  // longer than the delay of Delay 24000
  FrozenLoop loop;
  loop.firstPass = song.Silence(pass);
  loop.later = song.Silence(frames);
  return loop;
}

// With a fixed delay the frozen loop is an allpass in a ring: it neither
// gains nor loses, apart from the noise that every read adds, and the
// interpolator's dispersion, which reshapes the content's peaks. Measured:
// at most 1.75 times the first pass over 2^21 frames at 8, 44.1 and 96 kHz.
TEST(InfiniteMode, WithAFixedDelayTheLoopGrowsOnlyByTheNoise) {
  constexpr double kDispersionLimit = 2.0;
  constexpr int kFrames = 1 << 19;
  for (std::int32_t rate : {8000, 44100, 96000}) {
    const FrozenLoop loop = Freeze(rate, {{"Delay", 24000}}, kFrames);
    ASSERT_TRUE(std::isfinite(loop.firstPass) && std::isfinite(loop.later)) << rate;
    EXPECT_GT(loop.firstPass, 1000.0f) << rate;
    EXPECT_LE(loop.later, kDispersionLimit * loop.firstPass + kNoisePeak * kFrames) << rate;
  }
}

// With the delay moving, each pass through the interpolator can gain a
// little, and unheld the frozen loop would grow exponentially: at 44.1 kHz
// with the fastest, deepest modulation from 1.3e5 to 4e15 in a minute, NaN
// after three; at ModDepth 64, ModSpeed 80 (waveform B), to 2e35 in ten
// minutes. The machine holds what it freezes within the saturator's reach.
// Unheld, the loop passes the bound after about 16 s; the bounded run
// freezes it for 48 s (2^21 frames), --full for 190 s.
TEST(InfiniteMode, WithModulationTheLoopStaysWithinTheSaturatorsReach) {
  const int frames = sondrel_test::Torture().full ? 1 << 23 : 1 << 21;
  const FrozenLoop loop = Freeze(44100, {{"ModDepth", 128}, {"ModSpeed", 128}}, frames);
  ASSERT_TRUE(std::isfinite(loop.later));
  EXPECT_LE(loop.later,
            ((1 + sondrel_test::kEtaLargest) * kSaturatorCeiling + kNoisePeak) / (1 - sondrel_test::kEtaLargest));
}

}  // namespace
