// The built-in sources: the demo phrase and the impulse.
#include "tools/sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sondrel::render {
namespace {

// Drains a source into one interleaved stereo vector, two floats to a frame, and checks the result
// for length, level and repeatability. ReadAll stops at the first Read that returns no frames, so
// a short last block is still kept.
std::vector<float> ReadAll(FrameSource& s, std::int64_t block = 256) {
  std::vector<float> all;
  std::vector<float> buffer(2 * static_cast<std::size_t>(block));
  for (std::int64_t got; (got = s.Read(buffer.data(), block)) > 0;)
    all.insert(all.end(), buffer.begin(), buffer.begin() + 2 * got);
  return all;
}

TEST(ImpulseSource, OneFullScaleFrame) {
  ImpulseSource s(48000);
  const std::vector<float> v = ReadAll(s);
  EXPECT_EQ(v, (std::vector<float>{32768.0f, 32768.0f}));
  EXPECT_EQ(s.frames, 1);
  EXPECT_EQ(s.sampleRate, 48000);
}

TEST(DemoSource, ThreeSecondsOfStereoBelowFullScale) {
  DemoSource s(44100);
  const std::vector<float> v = ReadAll(s, 100);
  ASSERT_EQ(static_cast<std::int64_t>(v.size()), 2 * s.frames);
  EXPECT_EQ(s.frames, 3 * 44100);
  float peak[2] = {0.0f, 0.0f};
  // Summed per channel, i % 2 picking the side; the ratio is then judged in decibels, where 3 dB
  // is about a factor of two in energy.
  double energy[2] = {0.0, 0.0};
  for (std::size_t i = 0; i < v.size(); ++i) {
    ASSERT_TRUE(std::isfinite(v[i]));
    peak[i % 2] = std::max(peak[i % 2], std::fabs(v[i]));
    energy[i % 2] += static_cast<double>(v[i]) * v[i];
  }
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_LT(peak[ch], 32768.0f) << ch;
    EXPECT_GT(peak[ch], 8000.0f) << ch;
  }
  // Spread over the field: neither side dominates.
  EXPECT_LT(std::fabs(10.0 * std::log10(energy[0] / energy[1])), 3.0);
}

TEST(DemoSource, SameAtEveryRunAndBlockSize) {
  DemoSource a(22050);
  DemoSource b(22050);
  // 77 does not divide 256, so the two reads split the phrase at different frames.
  EXPECT_EQ(ReadAll(a, 256), ReadAll(b, 77));
}

}  // namespace
}  // namespace sondrel::render
