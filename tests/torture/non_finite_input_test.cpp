// Input that is not a finite number: a NaN or an infinity that reaches the
// loop stays there, since nothing repairs a state, but a Silence press must
// bring the machine back; and nothing else may break on such input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "auxbus/auxbus_test_api.h"
#include "tests/support/saved_channels.h"
#include "tests/torture/torture_fixture.h"

namespace {

using sondrel_test::Settings;
using sondrel_test::Song;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kLargest = std::numeric_limits<float>::max();

// A song with echoes in its loop takes a burst of the given value on both
// channels, runs on normal input for a while (the burst's echoes sound),
// gets a Silence press, and then must give finite output from the first
// block on, for three seconds of noise and silence.
struct Burst {
  const char* what;
  float value;
  Settings settings;
};

void ExpectSilenceRecovers(const Burst& burst, const std::vector<std::uint8_t>* state = nullptr) {
  SCOPED_TRACE(burst.what);
  Settings all = {{"Delay", 16384}, {"Feedback", 110}};
  all.insert(burst.settings.begin(), burst.settings.end());
  Song song(44100, all, state);
  std::vector<float> loud = sondrel_test::Noise(22050, 10000.0f, 3);
  ASSERT_TRUE(std::isfinite(song.Run(loud)));
  std::vector<float> bad(2 * 256, burst.value);
  song.Run(bad);
  loud = sondrel_test::Noise(8192, 10000.0f, 4);
  song.Run(loud);
  song.PressSilence();
  loud = sondrel_test::Noise(44100, 10000.0f, 5);
  EXPECT_TRUE(std::isfinite(song.Run(loud))) << "noise after the press";
  EXPECT_TRUE(std::isfinite(song.Silence(88200))) << "silence after the press";
}

TEST(NonFiniteInput, SilenceBringsTheMachineBackAfterANaNBurst) {
  const Burst bursts[] = {
      {"defaults", kNaN, {}},
      {"Fb->fx off, Dry->fx on", kNaN, {{"Fb->fx", 0}, {"Dry->fx", 1}}},
      {"ping-pong, inverted, dynamics", kNaN, {{"Pingpong", 1}, {"Invert", 1}, {"Dynamics", 128}}},
      {"emphasis on both filters", kNaN, {{"LowQ", 1}, {"HighQ", 1}, {"Highpass", 60}}},
      {"modulated", kNaN, {{"ModDepth", 100}, {"ModSpeed", 90}, {"ModWaveform", 1}}},
  };
  for (const Burst& b : bursts) ExpectSilenceRecovers(b);
}

// With the loop closed through the bus, the first block after the press
// receives what the machine sent before it, NaN included.
TEST(NonFiniteInput, SilenceBringsTheMachineBackAfterANaNBurstWithTheLoopClosed) {
  AuxBusTest_Reset();
  const std::vector<std::uint8_t> state = sondrel_test::SavedLoop(71, 72);
  ExpectSilenceRecovers({"aux loop", kNaN, {}}, &state);
  AuxBusTest_Reset();
}

// An infinite level makes both envelopes of the dynamics followers infinite
// (e > slow), and their ratio NaN from then on, even at Dynamics 0, where
// the factor is (NaN - 1)·0 + 1. The largest finite float on both channels
// gets there too: the level |pL| + |pR| overflows as a float.
TEST(NonFiniteInput, SilenceBringsTheMachineBackAfterAnInfiniteBurst) {
  const Burst bursts[] = {
      {"+inf", kInf, {}},
      {"-inf", -kInf, {}},
      {"the largest float on both channels", kLargest, {}},
  };
  for (const Burst& b : bursts) ExpectSilenceRecovers(b);
}

// The random host with NaN, infinities, the largest floats and subnormals
// in its blocks: every answer but the samples themselves still holds (the
// work modes, the bytes around each block, the audible flag, which a NaN
// never raises, the saved states, the bus registrations, the value texts).
TEST(NonFiniteInput, EveryOtherAnswerHoldsOnSuchInput) {
  sondrel_test::DriverOptions options;
  options.nonFiniteInput = true;
  sondrel_test::RunRandomHost(sondrel_test::Torture().seed + 7, sondrel_test::Torture().calls / 4, options);
}

}  // namespace
