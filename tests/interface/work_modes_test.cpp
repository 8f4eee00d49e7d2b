// The work modes as the host uses them, block lengths the aux buffers cannot
// hold, and the mono slot.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/interface/sound_fixture.h"

namespace {

using sondrel_test::DelayCurveSeconds;
using sondrel_test::Impulse;
using sondrel_test::MaxMagnitude;
using sondrel_test::PeakFrame;
using sondrel_test::SettledSmoother;
using sondrel_test::Song;

// Rounds to the nearest whole frame, so the default 16384 gives 715 from 715.4. The tests allow
// one frame either way for the fraction.
int EchoAt(int delayRaw = 16384) {
  return static_cast<int>(std::lround(DelayCurveSeconds(SettledSmoother(delayRaw / 32768.0f)) * 44100));
}

// The echo at frame 715 lies beyond a 256-frame block and inside a 2048-frame one, so one block
// can feed the lines and a later one can catch the result. Mix 128 keeps the dry input out of the
// output.
Song ShortDelay() {
  Song song(44100, {{"Mix", 128}, {"Delay", 16384}});
  song.Settle();
  return song;
}

// Work is called directly, without the absent tick that Run adds. The 256 frames spent in mode 1
// count towards the delay, so the echo appears at 715 - 256 = 459 in the next block.
TEST(WorkModes, ModeOneKeepsTheSamplesButFeedsTheLines) {
  Song song = ShortDelay();
  std::vector<float> v = Impulse(256, 10000.0f, 10000.0f);
  const std::vector<float> before = v;
  EXPECT_TRUE(song.machine->Work(v.data(), 256, 1));
  EXPECT_EQ(v, before) << "bit for bit as they were";
  std::vector<float> after(2 * 2048, 0.0f);
  song.Run(after);
  EXPECT_NEAR(PeakFrame(after, 0, 0, 2048), EchoAt() - 256, 1);
  EXPECT_GT(MaxMagnitude(after, 0, 0, 2048), 3000.0f);
}

// The return value and the samples are checked at once, and the later 2048 frames then reach past
// the delay of 715, where garbage in the lines would come out.
TEST(WorkModes, ModeTwoIgnoresTheCallersSamples) {
  Song song = ShortDelay();
  std::vector<float> garbage(2 * 256, 12345.0f);
  EXPECT_FALSE(song.machine->Work(garbage.data(), 256, 2)) << "silence in, silence out";
  EXPECT_LT(MaxMagnitude(garbage, 0, 0, 256), 0.2f);
  std::vector<float> later(2 * 2048, 0.0f);
  song.Run(later);
  EXPECT_LT(MaxMagnitude(later, 0, 0, 2048), 0.2f) << "nothing of the garbage entered the lines";
}

// Two blocks of 256 pass before the last one, so the echo is due at 715 - 512 = 203. An engine
// that stood still in mode 0 would bring it at 459 instead.
TEST(WorkModes, ModeZeroAdvancesTheEngineOnSilenceAndTouchesNothing) {
  Song song = ShortDelay();
  std::vector<float> v = Impulse(256, 10000.0f, 0.0f);
  song.Run(v);
  std::vector<float> block(2 * 256, 777.0f);
  const std::vector<float> copy = block;
  EXPECT_FALSE(song.machine->Work(block.data(), 256, 0));
  EXPECT_EQ(block, copy);
  std::vector<float> after(2 * 2048, 0.0f);
  song.Run(after);
  EXPECT_NEAR(PeakFrame(after, 0, 0, 2048), EchoAt() - 512, 1) << "mode 0 frames count";
}

// Each mode gets a fresh Song so that echoes of the previous one cannot help it pass.
TEST(WorkModes, EveryOtherModeWorksLikeModeThree) {
  for (int mode : {3, 4, 7, -1, -3, 1000}) {
    Song song = ShortDelay();
    std::vector<float> v = Impulse(2048, 10000.0f, 0.0f);
    EXPECT_TRUE(song.Run(v, 256, mode)) << mode;
    EXPECT_NEAR(PeakFrame(v, 0, 1, 2048), EchoAt(), 1) << mode;
  }
}

TEST(WorkModes, ResultTellsAudibleOutput) {
  Song song(44100, {{"Mix", 0}});
  std::vector<float> quiet(2 * 256, 0.0f);
  EXPECT_FALSE(song.machine->Work(quiet.data(), 256, 3));
  std::vector<float> loud(2 * 256, 0.0f);
  // Index 300 is the left sample of frame 150; one loud sample is enough to make the result true.
  loud[300] = 5000.0f;
  EXPECT_TRUE(song.machine->Work(loud.data(), 256, 3));
}

// With nothing to process the result depends on the mode alone, and only mode 1 answers true. The
// least 32-bit value is included because negating it overflows.
TEST(WorkModes, ZeroAndNegativeCountsProcessNothing) {
  Song song = ShortDelay();
  float guard[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int frames : {0, -1, -5, std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_FALSE(song.machine->Work(guard, frames, 0));
    EXPECT_TRUE(song.machine->Work(guard, frames, 1));
    EXPECT_FALSE(song.machine->Work(guard, frames, 2));
    EXPECT_FALSE(song.machine->Work(guard, frames, 3));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(guard[i], i + 1.0f);
  }
}

TEST(WorkModes, LongBlocksGoThroughInPieces) {
  for (int block : {257, 1000, 100000}) {
    Song song = ShortDelay();
    std::vector<float> v = Impulse(block, 10000.0f, 0.0f);
    // A block of 257 ends before the echo at 715 and must report silence, while 1000 and 100000
    // contain it. The impulse itself does not count, since Mix 128 removes the dry part.
    EXPECT_EQ(song.machine->Work(v.data(), block, 3), block > EchoAt()) << "the echo is the only loud output";
    if (block > EchoAt() + 10) {
      EXPECT_NEAR(PeakFrame(v, 0, 1, block), EchoAt(), 1) << block;
    }
    for (float s : v) ASSERT_TRUE(std::isfinite(s));
  }
  Song song = ShortDelay();
  std::vector<float> v(2 * 1000, 1.0f);
  EXPECT_FALSE(song.machine->Work(v.data(), 1000, 0)) << "mode 0 keeps its 512-frame limit";
}

// Modes 1 and 3 answer true whatever the samples are. The echo still comes at 715 - 256 = 459,
// where an engine advanced by the mono calls would have brought it earlier.
TEST(WorkModes, MonoAnswersWithoutTouchingSamplesOrState) {
  Song song = ShortDelay();
  std::vector<float> v = Impulse(256, 10000.0f, 0.0f);
  song.Run(v);
  std::vector<float> mono(512, 3.0f);
  const bool expected[4] = {false, true, false, true};
  for (int mode = 0; mode < 4; ++mode) {
    EXPECT_EQ(song.machine->WorkMono(mono.data(), 512, mode), expected[mode]) << mode;
  }
  for (float s : mono) EXPECT_EQ(s, 3.0f);
  std::vector<float> after(2 * 2048, 0.0f);
  song.Run(after);
  EXPECT_NEAR(PeakFrame(after, 0, 0, 2048), EchoAt() - 256, 1) << "the engine did not advance";
}

}  // namespace
