// Input that is not a finite number, a NaN or an infinity, enters the loop as
// 0: the output is finite from that frame on and the echoes of what came
// before sound on as if the sample had been silence. (Two machines of one
// program read the program's one noise sequence in turn, so two runs agree
// to within the noise that every read adds, far below one step of 16-bit
// audio, rather than bit for bit.) A pair so loud that the
// followers' level |pL| + |pR| overflows a float is held at the largest
// float: it saturates the loop like any loud input and breaks nothing. And
// nothing else may break on such input.
#include <gtest/gtest.h>

#include <algorithm>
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

constexpr int kBadFrame = 22050 + 100;  // inside a block, after half a second of noise
constexpr int kFrames = 22050 + 44100;

// Half a second of noise, then silence, with one frame of the given samples.
std::vector<float> Take(float left, float right) {
  std::vector<float> x = sondrel_test::Noise(22050, 10000.0f, 3);
  x.resize(2 * kFrames, 0.0f);
  x[2 * kBadFrame] = left;
  x[2 * kBadFrame + 1] = right;
  return x;
}

bool AllFinite(const std::vector<float>& x, int fromFrame) {
  for (std::size_t i = 2 * static_cast<std::size_t>(fromFrame); i < x.size(); ++i) {
    if (!std::isfinite(x[i])) return false;
  }
  return true;
}

const Settings kSongs[] = {
    {},
    {{"Fb->fx", 0}, {"Dry->fx", 1}},
    {{"Pingpong", 1}, {"Invert", 1}, {"Dynamics", 128}},
    {{"LowQ", 1}, {"HighQ", 1}, {"Highpass", 60}},
    {{"ModDepth", 100}, {"ModSpeed", 90}, {"ModWaveform", 1}},
};

// The runs' difference where the noise alone sets them apart.
constexpr float kNoiseApart = 1.0f;

float LargestDifference(const std::vector<float>& a, const std::vector<float>& b, int fromFrame) {
  float d = 0.0f;
  for (std::size_t i = 2 * static_cast<std::size_t>(fromFrame); i < a.size(); ++i) {
    d = std::max(d, std::fabs(a[i] - b[i]));
  }
  return d;
}

// The machine's output with the bad frame is the output with silence in its
// place from that frame on; and the echoes of the noise are there.
TEST(NonFiniteInput, ASampleThatIsNotFiniteIsSilenceToTheLoop) {
  struct Case {
    const char* what;
    float left, right;
  };
  const Case cases[] = {{"NaN on both", kNaN, kNaN},
                        {"+inf on the left", kInf, 0.25f},
                        {"-inf on the right", 0.25f, -kInf},
                        {"-NaN on the left", -kNaN, 1.0f},
                        {"+inf and -inf", kInf, -kInf}};
  for (const Settings& song : kSongs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Settings all = {{"Delay", 16384}, {"Feedback", 110}};
      all.insert(song.begin(), song.end());
      std::vector<float> bad = Take(c.left, c.right);
      std::vector<float> silent = Take(std::isfinite(c.left) ? c.left : 0.0f, std::isfinite(c.right) ? c.right : 0.0f);
      Song withBad(44100, all);
      Song withSilence(44100, all);
      withBad.Run(bad);
      withSilence.Run(silent);
      ASSERT_TRUE(AllFinite(bad, kBadFrame)) << all.size() << " settings";
      EXPECT_LT(LargestDifference(bad, silent, kBadFrame), kNoiseApart) << all.size() << " settings";
      float echoes = 0.0f;
      for (std::size_t i = 2 * (kBadFrame + 1); i < bad.size(); ++i) echoes = std::max(echoes, std::fabs(bad[i]));
      EXPECT_GT(echoes, 100.0f) << "the echoes of the noise are gone";
    }
  }
}

// The largest floats on both channels: the level would overflow to an
// infinity, making both followers' envelopes infinite and their ratio NaN
// for good, even at Dynamics 0. It is held at the largest float instead.
TEST(NonFiniteInput, APairWhoseLevelOverflowsBreaksNothing) {
  for (const float sign : {1.0f, -1.0f}) {
    for (const Settings& song : kSongs) {
      Settings all = {{"Delay", 16384}, {"Feedback", 110}};
      all.insert(song.begin(), song.end());
      std::vector<float> x = Take(sign * kLargest, sign * kLargest);
      Song machine(44100, all);
      machine.Run(x);
      ASSERT_TRUE(AllFinite(x, kBadFrame)) << all.size() << " settings";
      float echoes = 0.0f;
      for (std::size_t i = 2 * (kBadFrame + 1); i < x.size(); ++i) echoes = std::max(echoes, std::fabs(x[i]));
      EXPECT_GT(echoes, 100.0f);
    }
  }
}

// With the loop closed, a return that another machine sends as NaN or an
// infinity enters as 0, as the input does.
TEST(NonFiniteInput, AReturnThatIsNotFiniteIsSilenceToTheLoop) {
  for (const float value : {kNaN, kInf, -kInf}) {
    std::vector<float> runs[2];
    for (int run = 0; run < 2; ++run) {
      AuxBusTest_Reset();
      // Returns on 81 and 82, sends on 83 and 84: the loop is closed on both sides.
      const std::vector<std::uint8_t> state = sondrel_test::SavedChannels(81, 82, 83, 84);
      Song song(44100, {{"Delay", 16384}, {"Feedback", 110}}, &state);
      std::vector<float> noise = sondrel_test::Noise(2048, 10000.0f, 7);
      std::vector<float>& out = runs[run];
      for (int block = 0; block < 64; ++block) {
        float returned[256];
        for (int i = 0; i < 256; ++i) returned[i] = 1000.0f * std::sin(0.01f * static_cast<float>(block * 256 + i));
        if (block == 20) returned[17] = run == 0 ? value : 0.0f;
        AB_Send(81, returned, 256);
        AB_Send(82, returned, 256);
        std::vector<float> frames(512, 0.0f);
        if (block < 8) std::copy(noise.begin() + 512 * block, noise.begin() + 512 * (block + 1), frames.begin());
        song.Run(frames);
        out.insert(out.end(), frames.begin(), frames.end());
      }
    }
    ASSERT_TRUE(AllFinite(runs[0], 0));
    EXPECT_LT(LargestDifference(runs[0], runs[1], 0), kNoiseApart);
  }
  AuxBusTest_Reset();
}

// The random host with NaN, infinities, the largest floats and subnormals
// in its blocks: every answer holds, the samples within their bounds too.
TEST(NonFiniteInput, EveryAnswerHoldsOnSuchInput) {
  sondrel_test::DriverOptions options;
  options.nonFiniteInput = true;
  sondrel_test::RunRandomHost(sondrel_test::Torture().seed + 7, sondrel_test::Torture().calls / 4, options);
}

}  // namespace
