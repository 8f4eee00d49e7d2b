// Times of --at: seconds, minutes and seconds, bars and beats.
#include "tools/times.h"

#include <gtest/gtest.h>

namespace sondrel::render {
namespace {

// Runs ParseTime over a table of accepted texts, then one of refused texts. The optional tempo
// decides how a bare number reads: as seconds without it, as bar.beat with it. A result holds
// either a time or an error.
TEST(ParseTime, SecondsMinutesAndBarsWithTheirReadings) {
  struct Case {
    const char* text;
    std::optional<double> bpm;
    double seconds;
    const char* reading;
  };
  // Bars have four beats and both count from 1, so 2.4 at 90 bpm is 4 + 3 = 7 beats of 2/3 s, or
  // 14/3 s. A missing beat means beat 1.
  const Case cases[] = {
      {"2.5", std::nullopt, 2.5, ""},
      {"2.5s", std::nullopt, 2.5, ""},
      {" 0 ", std::nullopt, 0.0, ""},
      {"1:02.5", std::nullopt, 62.5, ""},
      {"0:00", std::nullopt, 0.0, ""},
      {"2.5s", 120.0, 2.5, ""},   // with a tempo, seconds carry their s ...
      {"1:30", 120.0, 90.0, ""},  // ... or their colon
      {"1", 120.0, 0.0, "bar 1 beat 1 at 120.00 bpm"},
      {"3.2", 120.0, 4.5, "bar 3 beat 2 at 120.00 bpm"},  // 9 beats of half a second
      {"2.4", 90.0, 14.0 / 3.0 * 1.0, "bar 2 beat 4 at 90.00 bpm"},
  };
  for (const Case& c : cases) {
    const ParsedTime t = ParseTime(c.text, c.bpm);
    // Must stop the test here, since the next lines dereference the optional.
    ASSERT_TRUE(t.time.has_value()) << c.text << ": " << t.error;
    EXPECT_NEAR(t.time->seconds, c.seconds, 1e-12) << c.text;
    EXPECT_EQ(t.time->reading, c.reading) << c.text;
  }
}

TEST(ParseTime, WhatIsNoTimeSaysWhy) {
  struct Case {
    const char* text;
    std::optional<double> bpm;
    const char* says;
  };
  // Seconds after a colon stay below 60, and bar 0 or beat 0 does not exist.
  const Case cases[] = {
      {"soon", std::nullopt, "not a time in seconds from 0"},
      {"-1", std::nullopt, "not a time in seconds from 0"},
      {"nan", std::nullopt, "not a time in seconds"},
      {"1:75", std::nullopt, "not a time as m:ss.sss"},
      {"-1:00", std::nullopt, "not a time as m:ss.sss"},
      {"2.5", 120.0, "with --bpm a bare time is bar.beat (bars from 1, beats 1 to 4): write seconds as 2.5s or m:ss"},
      {"0", 120.0, "bar.beat"},
      {"3.0", 120.0, "bar.beat"},
  };
  for (const Case& c : cases) {
    const ParsedTime t = ParseTime(c.text, c.bpm);
    EXPECT_FALSE(t.time.has_value()) << c.text;
    // A fragment of the message is enough to match.
    EXPECT_NE(t.error.find(c.says), std::string::npos) << c.text << ": " << t.error;
  }
}

}  // namespace
}  // namespace sondrel::render
