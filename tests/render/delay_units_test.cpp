// Delay times in units: parsing, the inverse of the delay curve, nearest raw values.
#include "tools/delay_units.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sondrel::render {
namespace {

// Raw 0 is not a zero delay: the curve starts at 5 s / 95000, about 52.6 microseconds. The top end
// must be 5.0 exactly, with no rounding error allowed.
TEST(DelayUnits, CurveEndsAndDefault) {
  EXPECT_NEAR(DelaySeconds(0), 5.0 / 95000.0, 1e-15);
  EXPECT_EQ(DelaySeconds(kDelayFullScale), 5.0);
  EXPECT_NEAR(DelaySeconds(26045), 0.476093285, 1e-9);
}

// A tempo gives the length of one beat, 60 / 120 = 0.5 s, and a frequency its period, 1 / 0.5 = 2
// s. Case, a leading plus and spaces around the number or unit make no difference.
TEST(DelayUnits, ParsesEachUnit) {
  struct Case {
    const char* text;
    double seconds;
  };
  const Case cases[] = {
      {"476ms", 0.476}, {"1.5s", 1.5},  {"120bpm", 0.5}, {"2Hz", 0.5},     {"250 ms", 0.25},
      {" 1S ", 1.0},    {"60BPM", 1.0}, {"0.5hz", 2.0},  {"1e-3s", 0.001}, {"+20ms", 0.02},
  };
  for (const Case& c : cases) {
    const DelayTime t = ParseDelayTime(c.text);
    // Stops here on a failed parse, as the next line dereferences the optional.
    ASSERT_TRUE(t.seconds.has_value()) << c.text << ": " << t.error;
    EXPECT_NEAR(*t.seconds, c.seconds, 1e-12) << c.text;
  }
}

// The third outcome of a parse: a number without a unit gives neither seconds nor an error, even
// when negative.
TEST(DelayUnits, PlainNumbersAreNotTimes) {
  for (const char* text : {"26045", "0", " 12 ", "-3"}) {
    const DelayTime t = ParseDelayTime(text);
    EXPECT_FALSE(t.seconds.has_value()) << text;
    EXPECT_TRUE(t.error.empty()) << text;
  }
}

// A zero tempo has to be refused like a zero time, since 60 / 0 is no finite delay. Only a
// fragment of each message is compared, so the rest of its wording is free to change.
TEST(DelayUnits, RejectsMalformedTimes) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"10parsecs", "unknown unit"},
      {"ms", "not a number"},
      {"1.2.3ms", "not a number"},
      {"0ms", "above 0"},
      {"-5s", "above 0"},
      {"0bpm", "above 0"},
  };
  for (const Case& c : cases) {
    const DelayTime t = ParseDelayTime(c.text);
    EXPECT_FALSE(t.seconds.has_value()) << c.text;
    EXPECT_NE(t.error.find(c.says), std::string::npos) << c.text << ": " << t.error;
  }
}

// Every raw value's own time comes back to it: the inverse is exact at the grid.
TEST(DelayUnits, EveryRawValueRoundTrips) {
  for (std::int32_t raw = 0; raw <= kDelayFullScale; ++raw) {
    const std::optional<std::int32_t> back = NearestDelayRaw(DelaySeconds(raw));
    ASSERT_TRUE(back.has_value()) << raw;
    ASSERT_EQ(*back, raw);
  }
}

TEST(DelayUnits, KnownTimesToRawValues) {
  struct Case {
    double seconds;
    std::int32_t raw;
  };
  // Halfway along, the time is the geometric mean of the two ends, 5 / sqrt(95000) = 0.016222 s,
  // not their average.
  const Case cases[] = {
      {0.476093285, 26045},                                            // the default
      {0.47609, 26045},                                                // as the machine's text rounds it
      {5.0, 32768},         {5.0 / 95000.0, 0}, {0.016222142, 16384},  // x = 0.5
  };
  // An empty result compares unequal to a number, so a missing raw value fails here too.
  for (const Case& c : cases) EXPECT_EQ(NearestDelayRaw(c.seconds), c.raw) << c.seconds;
}

// Pins the changeover to within 1% of the middle of the gap, measured in seconds; the exact
// midpoint is left open.
TEST(DelayUnits, NearestOfTwoNeighboursInSeconds) {
  const double low = DelaySeconds(20000);
  const double high = DelaySeconds(20001);
  EXPECT_EQ(NearestDelayRaw(low + 0.49 * (high - low)), 20000);
  EXPECT_EQ(NearestDelayRaw(low + 0.51 * (high - low)), 20001);
}

TEST(DelayUnits, TimesBeyondTheCurveHaveNoRawValue) {
  // The last step sets the scale for the overshoot, because steps differ in length along the
  // curve.
  const double step = DelaySeconds(kDelayFullScale) - DelaySeconds(kDelayFullScale - 1);
  EXPECT_EQ(NearestDelayRaw(5.0 + 0.4 * step), kDelayFullScale);  // within half a step of the end
  EXPECT_FALSE(NearestDelayRaw(5.0 + step).has_value());
  EXPECT_FALSE(NearestDelayRaw(6.0).has_value());
  // Below the 52.6 microseconds of raw 0.
  EXPECT_FALSE(NearestDelayRaw(1e-6).has_value());
  EXPECT_FALSE(NearestDelayRaw(0.0).has_value());
  EXPECT_FALSE(NearestDelayRaw(-1.0).has_value());
  // NaN is false in every ordered comparison, so a range check that only looks for too small or
  // too large would let it through.
  EXPECT_FALSE(NearestDelayRaw(std::nan("")).has_value());
}

}  // namespace
}  // namespace sondrel::render
