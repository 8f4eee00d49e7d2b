// Arrivals in a streamed impulse response.
#include "tools/echo_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sondrel::render {
namespace {

constexpr int kRate = 44100;
constexpr float kFull = 32768.0f;

// Feeds the response in uneven blocks, so that the window spans block edges.
std::vector<Arrival> Find(const std::vector<float>& stereo, std::size_t perChannel = kEchoesPerChannel) {
  EchoFinder f(kRate, kEchoThresholdDb, kEchoWindowSeconds, perChannel);
  const std::int64_t frames = static_cast<std::int64_t>(stereo.size() / 2);
  for (std::int64_t at = 0; at < frames; at += 37)
    f.Add(stereo.data() + 2 * at, std::min<std::int64_t>(37, frames - at));
  f.Finish();
  return f.Arrivals();
}

TEST(EchoFinder, FindsEachSpikeWithItsSignAndChannel) {
  std::vector<float> r(2 * 2000, 0.0f);
  r[0] = r[1] = 0.5f * kFull;         // frame 0, both channels
  r[2 * 700] = 0.25f * kFull;         // left
  r[2 * 1050 + 1] = -0.125f * kFull;  // right, inverted
  const std::vector<Arrival> a = Find(r);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].frame, 0);
  EXPECT_EQ(a[0].channel, 0);
  EXPECT_EQ(a[1].frame, 0);
  EXPECT_EQ(a[1].channel, 1);
  EXPECT_EQ(a[2].frame, 700);
  EXPECT_EQ(a[2].channel, 0);
  EXPECT_EQ(a[3].frame, 1050);
  EXPECT_EQ(a[3].channel, 1);
  EXPECT_EQ(a[3].value, -0.125f * kFull);
}

// An echo smeared over neighbouring samples, or followed by a decaying tail
// (as a highpass leaves), counts once, at its largest sample.
TEST(EchoFinder, SmearedEchoCountsOnceAtItsPeak) {
  std::vector<float> r(2 * 3000, 0.0f);
  r[2 * 1000] = 0.3f * kFull;
  r[2 * 1001] = 0.6f * kFull;
  r[2 * 1002] = 0.2f * kFull;
  for (int i = 1003; i < 2000; ++i) r[2 * i] = -0.01f * kFull * std::exp(-(i - 1003) / 300.0f);
  const std::vector<Arrival> a = Find(r);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].frame, 1001);
}

// The highpass leaves a slow swell after each echo; it never rises by the
// threshold from one sample to the next, while a filtered echo, however
// rounded, does.
TEST(EchoFinder, SlowSwellIsNoArrivalButARoundedEchoIs) {
  std::vector<float> r(2 * 12000, 0.0f);
  for (int i = 0; i < 4000; ++i) r[2 * (1000 + i)] = 0.01f * kFull * std::sin(3.14159265f * i / 4000.0f);
  for (int i = 0; i <= 200; ++i) r[2 * (8000 + i)] = 0.125f * kFull * (1.0f - std::cos(6.2831853f * i / 200.0f));
  const std::vector<Arrival> a = Find(r);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].frame, 8100);
}

TEST(EchoFinder, IgnoresWhatStaysBelowTheThreshold) {
  std::vector<float> r(2 * 1000, 0.0f);
  const float below = kFull * static_cast<float>(std::pow(10.0, (kEchoThresholdDb - 1.0) / 20.0));
  r[2 * 100] = below;
  r[2 * 500] = -0.032f;  // the machine's own noise
  EXPECT_TRUE(Find(r).empty());
}

TEST(EchoFinder, KeepsOnlyTheFirstArrivalsOfEachChannel) {
  std::vector<float> r(2 * 20000, 0.0f);
  for (int k = 0; k < 10; ++k) r[2 * (k * 1000)] = kFull / static_cast<float>(k + 1);
  const std::vector<Arrival> a = Find(r, 4);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a.back().frame, 3000);
}

TEST(EchoFinder, TableGivesTimeFrameChannelAndLevel) {
  const std::string table = FormatEchoTable({{22050, 1, -0.5f * kFull}}, kRate);
  EXPECT_NE(table.find("500.00"), std::string::npos) << table;
  EXPECT_NE(table.find("22050"), std::string::npos) << table;
  EXPECT_NE(table.find("right"), std::string::npos) << table;
  EXPECT_NE(table.find("-6.02"), std::string::npos) << table;
  EXPECT_NE(table.find("inverted"), std::string::npos) << table;
}

}  // namespace
}  // namespace sondrel::render
