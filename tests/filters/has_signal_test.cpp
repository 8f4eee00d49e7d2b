/*
 * Runs HasSignal over a table of short blocks and compares each answer with the expected one,
 * covering values next to the threshold, NaN, infinity, zeros and counts of zero or less.
 */
#include "filters/has_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace sondrel {
namespace {

struct SignalCase {
  const char* name;
  std::vector<float> values;
  std::int32_t n;
  bool expected;
};

TEST(HasSignal, ThresholdIsStrictlyAboveDoublePointOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The float 0.1f is about 0.1000000015 and its lower neighbour about 0.0999999940. A strict
  // comparison in float would reject the second row; one in double accepts it.
  const SignalCase cases[] = {
      {"just below 0.1", {0.099999994f}, 1, false},
      {"0.1f lies above the double 0.1", {0.1f}, 1, true},
      {"-0.1f likewise", {-0.1f}, 1, true},
      {"negative", {-0.2f}, 1, true},
      {"NaN is no signal", {nan}, 1, false},
      {"NaN then signal", {nan, 0.5f}, 2, true},
      {"infinity", {-inf}, 1, true},
      {"zero", {0.0f, -0.0f}, 2, false},
      {"n = 0", {5.0f}, 0, false},
      {"negative n", {5.0f}, -1, false},
      {"later value", {0.0f, 0.05f, -0.099999994f, 3.0f}, 4, true},
      {"only the first n", {0.0f, 0.05f, 3.0f}, 2, false},
  };
  for (const SignalCase& c : cases) {
    EXPECT_EQ(HasSignal(c.values.data(), c.n), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace sondrel
