// Echoes in a streamed impulse response, and their levels.
#include "tools/echo_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace sondrel::render {
namespace {

constexpr int kRate = 44100;
constexpr float kFull = 32768.0f;

// Feeds the response in uneven blocks, so that every window spans block edges.
EchoFinder Found(const std::vector<float>& stereo, int rate = kRate, std::size_t perChannel = kEchoesPerChannel) {
  EchoFinder f(rate, kEchoFloorDb, perChannel);
  const std::int64_t frames = static_cast<std::int64_t>(stereo.size() / 2);
  for (std::int64_t at = 0; at < frames; at += 37)
    f.Add(stereo.data() + 2 * at, std::min<std::int64_t>(37, frames - at));
  f.Finish();
  return f;
}
std::vector<Arrival> Find(const std::vector<float>& stereo, int rate = kRate) { return Found(stereo, rate).Arrivals(); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

TEST(EchoFinder, FindsEachSpikeWithItsSignChannelAndLevel) {
  std::vector<float> r(2 * 4000, 0.0f);
  r[0] = r[1] = 0.5f * kFull;         // frame 0, both channels
  r[2 * 1700] = 0.25f * kFull;        // left
  r[2 * 2050 + 1] = -0.125f * kFull;  // right, inverted
  const std::vector<Arrival> a = Find(r);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].frame, 0);
  EXPECT_EQ(a[0].channel, 0);
  EXPECT_EQ(a[1].frame, 0);
  EXPECT_EQ(a[1].channel, 1);
  EXPECT_EQ(a[2].frame, 1700);
  EXPECT_EQ(a[2].channel, 0);
  EXPECT_EQ(a[3].frame, 2050);
  EXPECT_EQ(a[3].channel, 1);
  EXPECT_EQ(a[3].value, -0.125f * kFull);
  // A lone sample's spectrum is flat: its level is its own in dB under full scale.
  EXPECT_NEAR(a[0].levelDb, -6.02, 0.01);
  EXPECT_NEAR(a[2].levelDb, -12.04, 0.01);
  EXPECT_NEAR(a[3].levelDb, -18.06, 0.01);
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

// The highpass leaves a slow swell after each echo; it never rises by 20 dB
// within 10 ms, while a filtered echo, however rounded, does.
TEST(EchoFinder, SlowSwellIsNoEchoButARoundedEchoIs) {
  std::vector<float> r(2 * 12000, 0.0f);
  for (int i = 0; i < 4000; ++i) r[2 * (1000 + i)] = 0.01f * kFull * std::sin(3.14159265f * i / 4000.0f);
  for (int i = 0; i <= 200; ++i) r[2 * (8000 + i)] = 0.125f * kFull * (1.0f - std::cos(6.2831853f * i / 200.0f));
  const std::vector<Arrival> a = Find(r);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].frame, 8100);
}

// A train of echoes that a lowpass smears more on every pass, each far below
// the one before and with the last one's decay still under it: every echo is
// found, at its peak, however slowly it rises.
TEST(EchoFinder, FindsEveryEchoOfASmearedTrain) {
  constexpr int kEchoes = 9;
  constexpr std::int64_t kSpacing = 16540;  // 375 ms
  std::vector<float> r(2 * static_cast<std::size_t>((kEchoes + 1) * kSpacing), 0.0f);
  std::vector<std::int64_t> peaks;
  for (int k = 0; k < kEchoes; ++k) {
    // k passes through a one-pole lowpass near 800 Hz, 4 dB quieter each time.
    std::vector<double> echo(4000, 0.0);
    echo[0] = std::pow(10.0, -4.0 * k / 20.0) * 0.5 * kFull;
    for (int pass = 0; pass < k; ++pass) {
      double y = 0.0;
      for (double& x : echo) x = y = y + 0.11 * (x - y);
      for (double& x : echo) x *= 1.0 / 0.11 * 0.11 * 9.1 / 9.1;  // the pass's gain at 0 Hz is 1
    }
    std::size_t top = 0;
    for (std::size_t i = 0; i < echo.size(); ++i) {
      r[2 * (k * kSpacing + i)] += static_cast<float>(echo[i]);
      if (std::fabs(echo[i]) > std::fabs(echo[top])) top = i;
    }
    peaks.push_back(k * kSpacing + static_cast<std::int64_t>(top));
  }
  const std::vector<Arrival> a = Find(r);
  ASSERT_EQ(a.size(), peaks.size());
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k].frame, peaks[k]) << "echo " << k;
}

// One impulse through the same lowpass (800 Hz, one pole) at two rates: the
// same level, where the sample's peak would fall by 6.4 dB at the higher.
TEST(EchoFinder, LevelIsTheSameAtEveryRate) {
  double levels[2] = {0.0, 0.0};
  float peaks[2] = {0.0f, 0.0f};
  const int rates[2] = {44100, 192000};
  for (int k = 0; k < 2; ++k) {
    const int rate = rates[k];
    std::vector<float> r(2 * static_cast<std::size_t>(rate / 10), 0.0f);
    const double a = 1.0 - std::exp(-2.0 * 3.14159265358979 * 800.0 / rate);
    double y = 0.0;
    for (int i = rate / 50; i < rate / 10; ++i) {
      y += a * ((i == rate / 50 ? 0.5 * kFull : 0.0) - y);
      r[2 * static_cast<std::size_t>(i)] = static_cast<float>(y);
    }
    const std::vector<Arrival> found = Find(r, rate);
    ASSERT_EQ(found.size(), 1u) << rate << " Hz";
    levels[k] = found[0].levelDb;
    peaks[k] = found[0].value;
  }
  EXPECT_NEAR(levels[0], levels[1], 0.1);
  EXPECT_GT(20.0 * std::log10(peaks[0] / peaks[1]), 6.0);
}

// Closer than 20 ms behind a louder echo, a smaller one is heard with it.
TEST(EchoFinder, EchoesCloserThanTwentyMillisecondsCountOnce) {
  std::vector<float> r(2 * 4000, 0.0f);
  r[2 * 100] = 0.5f * kFull;
  r[2 * 700] = 0.25f * kFull;  // 13.6 ms later
  const std::vector<Arrival> a = Find(r);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].frame, 100);
}

TEST(EchoFinder, IgnoresWhatStaysBelowTheFloor) {
  std::vector<float> r(2 * 1000, 0.0f);
  const float below = kFull * static_cast<float>(std::pow(10.0, (kEchoFloorDb - 1.0) / 20.0));
  r[2 * 100] = below;
  r[2 * 500] = -0.032f;  // the machine's own noise
  EXPECT_TRUE(Find(r).empty());
}

TEST(EchoFinder, KeepsTheFirstEchoesOfEachChannelAndCountsTheRest) {
  std::vector<float> r(2 * 40000, 0.0f);
  for (int k = 0; k < 10; ++k) r[2 * (k * 2000)] = kFull / static_cast<float>(k + 1);
  const EchoFinder f = Found(r, kRate, 4);
  ASSERT_EQ(f.Arrivals().size(), 4u);
  EXPECT_EQ(f.Arrivals().back().frame, 6000);
  EXPECT_EQ(f.Unlisted(), 6);
}

TEST(EchoFinder, TableGivesTimeFrameChannelLevelTheChangeOnEachRepeatAndThePolarity) {
  const std::string table = FormatEchoTable({{0, 1, 0.5f * kFull, -6.02, Polarity::Untold},
                                             {22050, 1, 0.25f * kFull, -18.5, Polarity::Inverted},
                                             {44100, 1, -0.25f * kFull, -30.5, Polarity::Plain}},
                                            kRate);
  for (const char* text : {"500.00", "22050", "right", "-6.02", "-18.50", "-12.48", "inverted", "plain"}) {
    EXPECT_NE(table.find(text), std::string::npos) << text << " in\n" << table;
  }
  // The sign of the largest sample says nothing of the polarity.
  EXPECT_NE(Lines(table)[3].find("plain"), std::string::npos) << table;
  EXPECT_EQ(Lines(table)[1].find("  plain"), std::string::npos) << "the dry row's is not told:\n" << table;
}

// The shape of an echo that went round passes times: a short ringing
// pulse, each pass a little longer and later.
std::vector<float> Ringing(int passes, std::size_t frames) {
  std::vector<float> shape(frames, 0.0f);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / (3.0 + passes);
    shape[i] = static_cast<float>(kFull * t * std::exp(-t) * std::cos(0.7 * static_cast<double>(i)));
  }
  return shape;
}

// Where the settings place the echoes, a window finds each, however close
// to the one before (1 ms on), the dry impulse's row stays its own, and
// each echo's polarity is its correlation's with its shape, not the sign of
// its largest sample.
TEST(EchoFinder, ExpectedEchoesAreFoundApartWithTheirPolarity) {
  for (const int spacing : {44, 100, 441, 1100, 3000}) {
    SCOPED_TRACE(std::to_string(spacing) + " frames apart");
    std::vector<float> r(2 * static_cast<std::size_t>(10 * spacing + 4000), 0.0f);
    r[0] = 0.5f * kFull;
    std::vector<ExpectedEcho> expected = {{0, 0, 0}};
    for (int k = 1; k <= 6; ++k) {
      // Every other echo inverted, each quieter, its shape's largest sample a few frames on.
      const std::vector<float> shape = Ringing(k, 200);
      const float sign = k % 2 == 1 ? -1.0f : 1.0f;
      const float scale = 0.5f * std::pow(0.3f, static_cast<float>(k));
      for (std::size_t i = 0; i < shape.size() && static_cast<int>(i) < spacing; ++i) {
        r[2 * (static_cast<std::size_t>(k * spacing) + i)] += sign * scale * shape[i];
      }
      expected.push_back({k * spacing - 2, k * spacing + 2, k});
    }
    EchoFinder f(kRate);
    f.Expect(0, expected, Ringing);
    const std::int64_t frames = static_cast<std::int64_t>(r.size() / 2);
    for (std::int64_t at = 0; at < frames; at += 37) f.Add(r.data() + 2 * at, std::min<std::int64_t>(37, frames - at));
    f.Finish();
    const std::vector<Arrival> a = f.Arrivals();
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[0].frame, 0);
    EXPECT_NEAR(a[0].levelDb, -6.02, 0.01);
    EXPECT_EQ(a[0].polarity, Polarity::Untold);
    for (int k = 1; k <= 6; ++k) {
      EXPECT_GE(a[static_cast<std::size_t>(k)].frame, k * spacing) << "echo " << k;
      EXPECT_LT(a[static_cast<std::size_t>(k)].frame, k * spacing + 20) << "echo " << k;
      EXPECT_EQ(a[static_cast<std::size_t>(k)].polarity, k % 2 == 1 ? Polarity::Inverted : Polarity::Plain)
          << "echo " << k;
    }
  }
}

}  // namespace
}  // namespace sondrel::render
