// Parameter bytes beyond their ranges: a host never sends them, the update
// holds each at its range's end, and nothing may break on them.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/torture/torture_fixture.h"

namespace {

using sondrel_test::MachineDescription;
using sondrel_test::ParameterAt;
using sondrel_test::Song;

// Loud noise, then silence, through a machine whose one parameter holds v.
float PeakWith(const std::string& name, int v) {
  Song song(44100, {{"Mix", 128}, {"Feedback", 128}, {"Delay", 16384}, {name, v}});
  std::vector<float> loud = sondrel_test::Noise(1024, 32768.0f, 7);
  const float first = song.Run(loud);
  const float after = song.Silence(4096);
  return std::isnan(first) || std::isnan(after) ? first + after : std::max(first, after);
}

std::vector<int> BeyondRange(const host::ParameterInfo& p) {
  if (p.kind == 3) return {p.maximum + 1, 40000, 65534};
  return {p.maximum + 1, p.maximum + 2, 160, 200, 254};
}

TEST(OutOfRangeValues, EveryOtherParameterKeepsTheOutputFinite) {
  for (const host::ParameterInfo& p : MachineDescription().parameters) {
    if (p.shortLabel == "Mix" || p.shortLabel == "In Pan" || p.shortLabel == "Feedback") continue;
    for (int v : BeyondRange(p)) EXPECT_TRUE(std::isfinite(PeakWith(p.shortLabel, v))) << p.shortLabel << " " << v;
  }
}

TEST(OutOfRangeValues, MixPanAndFeedbackKeepTheOutputFinite) {
  for (const char* name : {"Mix", "In Pan", "Feedback"}) {
    const host::ParameterInfo& p = MachineDescription().parameters[static_cast<std::size_t>(ParameterAt(name))];
    for (int v : BeyondRange(p)) EXPECT_TRUE(std::isfinite(PeakWith(name, v))) << name << " " << v;
  }
}

}  // namespace
