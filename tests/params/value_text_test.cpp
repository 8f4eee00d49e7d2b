#include "params/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "machine/parameter_table.h"

namespace sondrel {
namespace {

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr char kSentinel = 0x7F;  // never part of a text

void FillBuffer() { std::memset(valueTextBuffer, kSentinel, sizeof valueTextBuffer); }

class ValueTextTest : public testing::Test {
 protected:
  void SetUp() override { ratios_.Build(); }

  const char* Text(ParamIndex p, std::int32_t value) const { return ValueText(ratios_, Index(p), value); }

  RatioTable ratios_;
};

struct TextCase {
  ParamIndex parameter;
  std::int32_t value;
  const char* text;
};

// Texts that are formatted into the shared buffer.
TEST_F(ValueTextTest, FormattedTextsByteForByte) {
  const TextCase cases[] = {
      {ParamIndex::Mix, 1, "99% dry 0% wet"},
      {ParamIndex::Mix, 78, "43% dry 43% wet"},
      {ParamIndex::Mix, 96, "23% dry 60% wet"},
      {ParamIndex::Mix, 127, "0% dry 98% wet"},
      {ParamIndex::InLevel, 1, "-57.333 dB"},
      {ParamIndex::InLevel, 64, "-4.515 dB"},
      {ParamIndex::InLevel, 128, "0.000 dB"},
      {ParamIndex::InPan, 1, "-98"},
      {ParamIndex::InPan, 63, "-1"},
      {ParamIndex::InPan, 65, "+1"},
      {ParamIndex::InPan, 127, "+98"},
      {ParamIndex::Dynamics, 64, "50.000%"},
      {ParamIndex::Lowpass, 0, "40.0 Hz"},
      {ParamIndex::Lowpass, 64, "894.4 Hz"},
      {ParamIndex::Lowpass, 128, "20000.0 Hz"},
      {ParamIndex::Highpass, 64, "489.9 Hz"},
      {ParamIndex::ModSpeed, 0, "819.200s"},
      {ParamIndex::ModSpeed, 80, "75.00bpm 800.00ms 1.25Hz\n"},
      {ParamIndex::ModSpeed, 96, "200.00ms 5.00Hz\n"},
      {ParamIndex::ModSpeed, 128, "80.00Hz 12.50ms\n"},
      {ParamIndex::ModDepth, 64, "12.500%"},
      {ParamIndex::ModStereo, 64, "180.0\xB0"},
      {ParamIndex::Feedback, 80, "-2.40 dB"},
      {ParamIndex::Feedback, 128, "0.00 dB"},
      {ParamIndex::Delay, 0, "19000.000Hz"},
      {ParamIndex::Delay, 16384, "61.64Hz 16.22ms\n"},
      {ParamIndex::Delay, 20000, "57.47ms 17.40Hz\n"},
      {ParamIndex::Delay, 26045, "126.03bpm 476.09ms 2.10Hz\n"},
      {ParamIndex::Delay, 30000, "1.899s"},
      {ParamIndex::Delay, 32768, "5.000s"},
      {ParamIndex::DelayRatio, 21, "1:1 (1.00x)"},
      {ParamIndex::DelayRatio, 28, "3:2 (1.50x)"},
      {ParamIndex::DelayRatio, 42, "8:1 (8.00x)"},
      {ParamIndex::DelayRatio, 43, "8:1 (8.00x)"},
      {ParamIndex::DelayRatio, 200, "8:1 (8.00x)"},
      // Exact halves in binary: the formatting routine rounds them to even,
      // the native and the 32-bit Windows build alike.
      {ParamIndex::DelayRatio, 0, "1:8 (0.12x)"},
      {ParamIndex::Dynamics, 2, "1.562%"},
  };
  for (const TextCase& c : cases) {
    FillBuffer();
    const char* text = Text(c.parameter, c.value);
    EXPECT_EQ(text, valueTextBuffer) << "parameter " << Index(c.parameter) << " value " << c.value;
    EXPECT_EQ(std::string(text), c.text) << "parameter " << Index(c.parameter) << " value " << c.value;
  }
}

// Raw values outside a parameter's range go through the same law; none of
// them may overflow an integer on the way.
TEST_F(ValueTextTest, OutOfRangeValuesUseTheSameLaws) {
  const TextCase cases[] = {
      {ParamIndex::InPan, kMax32, "+3355443098"},
      {ParamIndex::InPan, kMin32, "-3355443300"},
      {ParamIndex::InPan, 129, "+101"},
      {ParamIndex::InPan, -1, "-101"},
      // Both weights are not a number at t = 2; the floor of such a weight
      // reads as the lowest 32-bit integer.
      {ParamIndex::Mix, 256, "-2147483648% dry -2147483648% wet"},
      // A negative sine to the power 1.5 has no real value: the NaN of an
      // invalid operation, whose sign the text shows.
      {ParamIndex::InLevel, -5, "-nan dB"},
      {ParamIndex::Feedback, -5, "-nan dB"},
      {ParamIndex::Dynamics, 256, "200.000%"},
      {ParamIndex::DelayRatio, -1, "1:8 (0.12x)"},
      {ParamIndex::DelayRatio, kMin32, "1:8 (0.12x)"},
      {ParamIndex::DelayRatio, kMax32, "8:1 (8.00x)"},
      {ParamIndex::Delay, 65535, "474833.883s"},  // the absent-value word
      {ParamIndex::Delay, kMax32, "infs"},
      {ParamIndex::Delay, kMin32, "infHz"},
      {ParamIndex::ModSpeed, kMax32, "infHz"},
  };
  for (const TextCase& c : cases) {
    FillBuffer();
    EXPECT_EQ(std::string(Text(c.parameter, c.value)), c.text)
        << "parameter " << Index(c.parameter) << " value " << c.value;
  }

  // A reading too long for the buffer is cut to 63 bytes and terminated.
  FillBuffer();
  const char* huge = Text(ParamIndex::Lowpass, 14000);  // about 10^296 Hz
  EXPECT_EQ(std::strlen(huge), std::size_t{kValueTextSize - 1});
  EXPECT_NE(std::strchr("123456789", huge[0]), nullptr) << huge;
}

// Fixed texts are constants: they are returned as they are and the shared
// buffer keeps whatever it held.
TEST_F(ValueTextTest, FixedTextsLeaveTheBufferAlone) {
  struct FixedCase {
    std::int32_t index, value;
    const char* text;
  };
  std::vector<FixedCase> cases = {
      {Index(ParamIndex::Mix), 0, "Dry"},
      {Index(ParamIndex::Mix), 128, "Wet"},
      {Index(ParamIndex::InLevel), 0, "-inf dB"},
      {Index(ParamIndex::Feedback), 0, "-inf dB"},
      {Index(ParamIndex::InPan), 0, "Left"},
      {Index(ParamIndex::InPan), 64, "Center"},
      {Index(ParamIndex::InPan), 128, "Right"},
      {Index(ParamIndex::ModWaveform), 0, "A"},
      {Index(ParamIndex::ModWaveform), 1, "B"},
      {Index(ParamIndex::ModWaveform), 2, "--"},
      {Index(ParamIndex::ModWaveform), -1, "--"},
      {Index(ParamIndex::ModWaveform), kMax32, "--"},
      {kParameterCount, 0, "--"},
      {kParameterCount, 1, "--"},
      {-1, 0, "--"},
      {kMin32, 0, "--"},
      {kMax32, 64, "--"},
  };
  const ParamIndex switches[] = {ParamIndex::LowQ,     ParamIndex::HighQ,   ParamIndex::ModDisable,
                                 ParamIndex::Pingpong, ParamIndex::Invert,  ParamIndex::DryToFx,
                                 ParamIndex::FbToFx,   ParamIndex::Silence, ParamIndex::Infinite};
  for (const ParamIndex p : switches) {
    cases.push_back({Index(p), 0, "Off"});
    for (const std::int32_t on : {1, 255, -1, kMin32, kMax32}) cases.push_back({Index(p), on, "On"});
  }

  char before[kValueTextSize];
  for (const FixedCase& c : cases) {
    FillBuffer();
    std::memcpy(before, valueTextBuffer, sizeof before);
    const char* text = ValueText(ratios_, c.index, c.value);
    EXPECT_EQ(std::string(text), c.text) << "index " << c.index << " value " << c.value;
    EXPECT_NE(text, valueTextBuffer) << "index " << c.index << " value " << c.value;
    EXPECT_EQ(std::memcmp(before, valueTextBuffer, sizeof before), 0) << "index " << c.index << " value " << c.value;
  }
}

TEST_F(ValueTextTest, FormattedTextsShareOneBuffer) {
  const char* first = Text(ParamIndex::Dynamics, 64);
  const char* second = Text(ParamIndex::Delay, 32768);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "5.000s");
}

// Looks no further than the terminator, so a short constant is not overread.
bool TerminatedWithinBuffer(const char* text) {
  for (int i = 0; i < kValueTextSize; ++i) {
    if (text[i] == '\0') return true;
  }
  return false;
}

// Every raw value of every parameter yields a terminated text that fits the
// buffer: a dense sweep around the ranges, the extremes and random words.
TEST_F(ValueTextTest, EveryRawValueGivesATextThatFits) {
  std::vector<std::int32_t> values;
  for (std::int32_t v = -1000; v <= 100000; ++v) values.push_back(v);
  for (const std::int32_t v : {kMin32, kMin32 + 1, -(1 << 24) - 1, 1 << 24, (1 << 24) + 1, kMax32 - 1, kMax32})
    values.push_back(v);
  const std::uint32_t seed = 0x5D2E1u;
  SCOPED_TRACE(testing::Message() << "random words from seed " << seed);
  std::mt19937 random(seed);
  for (int i = 0; i < 20000; ++i) values.push_back(static_cast<std::int32_t>(random()));

  for (std::int32_t index = 0; index < kParameterCount; ++index) {
    for (const std::int32_t v : values) {
      FillBuffer();
      const char* text = ValueText(ratios_, index, v);
      ASSERT_NE(text, nullptr) << "index " << index << " value " << v;
      ASSERT_TRUE(TerminatedWithinBuffer(text)) << "index " << index << " value " << v;
    }
  }
}

// The time back from a FormatTiming reading, in ms, whatever its unit.
double ReadPeriodMs(const std::string& text) {
  const char* s = text.c_str();
  if (const char* ms = std::strstr(s, "ms")) {
    const char* start = ms;
    while (start > s && start[-1] != ' ') --start;
    return std::strtod(start, nullptr);
  }
  char* end = nullptr;
  const double number = std::strtod(s, &end);
  if (std::strcmp(end, "Hz") == 0) return 1000.0 / number;
  if (std::strcmp(end, "s") == 0) return 1000.0 * number;
  ADD_FAILURE() << "no reading in \"" << text << "\"";
  return 0.0;
}

double DelayPeriodMs(std::int32_t v) { return 5000.0 / std::pow(95000.0, 1.0 - v / 32768.0); }
double ModPeriodMs(std::int32_t v) { return 1000.0 / (80.0 * std::pow(2.0, 16.0 * (v / 128.0 - 1.0))); }

// Across each range the reading, whatever unit it picks, gives back the time
// within its printed precision, and a tempo agrees with the period.
TEST_F(ValueTextTest, TimingReadingsGiveBackTheTime) {
  struct TimingCase {
    ParamIndex parameter;
    std::int32_t last;
    double (*periodMs)(std::int32_t);
    bool lengthens;  // the time grows with the value
  };
  const TimingCase cases[] = {{ParamIndex::Delay, 32768, DelayPeriodMs, true},
                              {ParamIndex::ModSpeed, 128, ModPeriodMs, false}};
  constexpr double kRelativeTolerance = 1e-3;  // 2 or 3 decimals of a number of at least 1
  for (const TimingCase& c : cases) {
    double previous = c.lengthens ? 0.0 : std::numeric_limits<double>::infinity();
    for (std::int32_t v = 0; v <= c.last; ++v) {
      const std::string text = Text(c.parameter, v);
      const double expected = c.periodMs(v);
      const double read = ReadPeriodMs(text);
      ASSERT_NEAR(read, expected, expected * kRelativeTolerance)
          << "parameter " << Index(c.parameter) << " value " << v << ": " << text;
      ASSERT_TRUE(c.lengthens ? read >= previous : read <= previous)
          << "from " << previous << ", parameter " << Index(c.parameter) << " value " << v << ": " << text;
      previous = read;
      if (const char* bpm = std::strstr(text.c_str(), "bpm")) {
        const double tempo = std::strtod(text.c_str(), nullptr);
        EXPECT_GT(tempo, 55.0) << text;
        EXPECT_LT(tempo, 205.0) << text;
        EXPECT_NEAR(tempo * read, 60000.0, 60000.0 * kRelativeTolerance) << text;
        EXPECT_EQ(bpm[3], ' ') << text;
      }
    }
  }
}

// Over each range the single reading rises with the value and stays between
// the limits of its unit.
TEST_F(ValueTextTest, ReadingsRiseWithinTheirLimits) {
  struct RangeCase {
    ParamIndex parameter;
    std::int32_t first, last;
    double lowest, highest;
  };
  const RangeCase cases[] = {
      {ParamIndex::InLevel, 1, 128, -57.34, 0.0},    {ParamIndex::Feedback, 1, 128, -57.34, 0.0},
      {ParamIndex::InPan, 1, 63, -98.0, -1.0},       {ParamIndex::InPan, 65, 127, 1.0, 98.0},
      {ParamIndex::Dynamics, 0, 128, 0.0, 100.0},    {ParamIndex::Lowpass, 0, 128, 40.0, 20000.0},
      {ParamIndex::Highpass, 0, 128, 20.0, 12000.0}, {ParamIndex::ModDepth, 0, 128, 0.0, 100.0},
      {ParamIndex::ModStereo, 0, 128, 0.0, 360.0},
  };
  for (const RangeCase& c : cases) {
    double previous = -std::numeric_limits<double>::infinity();
    for (std::int32_t v = c.first; v <= c.last; ++v) {
      const char* text = Text(c.parameter, v);
      const double read = std::strtod(text, nullptr);
      EXPECT_GE(read, previous) << "parameter " << Index(c.parameter) << " value " << v << ": " << text;
      EXPECT_GE(read, c.lowest) << "parameter " << Index(c.parameter) << " value " << v << ": " << text;
      EXPECT_LE(read, c.highest) << "parameter " << Index(c.parameter) << " value " << v << ": " << text;
      previous = read;
    }
  }

  // Mix: the dry weight falls and the wet weight rises, neither reaching 100.
  int previousDry = 100, previousWet = 0;
  for (std::int32_t v = 1; v < 128; ++v) {
    int dry = -1, wet = -1;
    const char* text = Text(ParamIndex::Mix, v);
    ASSERT_EQ(std::sscanf(text, "%d%% dry %d%% wet", &dry, &wet), 2) << text;
    EXPECT_LE(dry, previousDry) << "value " << v;
    EXPECT_GE(wet, previousWet) << "value " << v;
    EXPECT_LT(dry, 100) << "value " << v;
    EXPECT_LT(wet, 100) << "value " << v;
    previousDry = dry;
    previousWet = wet;
  }
}

TEST(FormatTiming, FirstRuleThatHoldsPicksTheReading) {
  struct Case {
    double frequency, periodMs, beatsPerMinute;
    const char* text;
  };
  // Arguments need not agree with each other here: each row isolates a rule
  // and its strict bounds.
  const Case cases[] = {
      {123.4567, 9.999, 100.0, "123.457Hz"},               // under 10 ms wins over a tempo
      {1.0, 10.0, 0.0, "1.00Hz 10.00ms\n"},                // 10 ms itself is not under 10 ms
      {2.0, 1000.001, 100.0, "1.000s"},                    // over 1 s wins over a tempo
      {1.0, 1000.0, 60.0, "60.00bpm 1000.00ms 1.00Hz\n"},  // 1 s itself is not over 1 s
      {1.0, 500.0, 55.0, "500.00ms 1.00Hz\n"},             // 55 per minute is no tempo
      {1.0, 500.0, 55.001, "55.00bpm 500.00ms 1.00Hz\n"},
      {1.0, 500.0, 205.0, "500.00ms 1.00Hz\n"},  // neither is 205
      {1.0, 500.0, 204.999, "205.00bpm 500.00ms 1.00Hz\n"},
      {20.0, 50.0, 1200.0, "20.00Hz 50.00ms\n"},  // 50 ms itself puts the pitch first
      {19.99, 50.01, 1199.5, "50.01ms 19.99Hz\n"},
      {0.125, 12.5, 7.5, "0.12Hz 12.50ms\n"},
  };
  for (const Case& c : cases) {
    FillBuffer();
    FormatTiming(c.frequency, c.periodMs, c.beatsPerMinute);
    EXPECT_EQ(std::string(valueTextBuffer), c.text)
        << "f " << c.frequency << " d " << c.periodMs << " b " << c.beatsPerMinute;
  }
}

}  // namespace
}  // namespace sondrel
