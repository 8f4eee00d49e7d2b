// The units of the machine's texts and the nearest-raw rule: every unit
// names a parameter of the machine, brings every raw value of it back from
// its own reading, and the rule rounds and holds at the places where the
// renderer and the LV2 ports depend on it.
#include "laws/unit_laws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "params/parameter_table.h"

namespace sondrel {
namespace {

const ParameterDescriptor* DescriptorNamed(std::string_view name) {
  for (const ParameterDescriptor& d : kParameterDescriptors) {
    if (name == d.shortLabel) return &d;
  }
  return nullptr;
}

// A unit under a name the machine does not have would never be found.
TEST(UnitLaws, EveryUnitNamesAParameterOfTheMachineAsItIsWritten) {
  for (const UnitLaw& law : kUnitLaws) {
    EXPECT_NE(DescriptorNamed(law.parameter), nullptr) << law.parameter;
    for (const char c : law.unit) EXPECT_FALSE(c >= 'A' && c <= 'Z') << law.parameter << " " << law.unit;
  }
}

TEST(UnitLaws, EveryRawValueComesBackFromItsReading) {
  for (const UnitLaw& law : kUnitLaws) {
    const ParameterDescriptor& d = *DescriptorNamed(law.parameter);
    for (std::int32_t raw = d.minimum; raw <= d.maximum; ++raw) {
      const double real = RealRawOf(law, ReadingOfRaw(law, raw, d.maximum), d.maximum);
      ASSERT_NEAR(real, raw, 1e-6) << law.parameter << " in " << law.shown << ", raw " << raw;
      ASSERT_EQ(NearestRaw(real, d.minimum, d.maximum), raw) << law.parameter << " in " << law.shown;
    }
  }
}

TEST(UnitLaws, FoundByNameInAnyCaseAndByUnitAsWritten) {
  struct Case {
    std::string_view parameter, unit, shown;  // shown empty: not found
  };
  const Case cases[] = {
      {"Delay", "ms", "ms"}, {"delay", "ms", "ms"},    {"IN LEVEL", "db", "dB"},
      {"Mix", "%", "% wet"}, {"Mix", "%dry", "% dry"}, {"Delay", "MS", ""},
      {"Delay", "db", ""},   {"Delays", "ms", ""},     {"Pingpong", "%", ""},
  };
  for (const Case& c : cases) {
    const UnitLaw* law = FindUnitLaw(c.parameter, c.unit);
    EXPECT_EQ(law == nullptr ? std::string_view() : law->shown, c.shown) << c.parameter << " in " << c.unit;
  }
}

// Halves round away from zero, the ends hold what lies within half a step
// beyond them, and only that counts as within the range.
TEST(NearestRaw, RoundsAndHoldsToTheRange) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double real;
    std::int32_t nearest;
    bool inRange;
  };
  const Case cases[] = {{20.49, 20, true}, {20.5, 21, true},   {20.51, 21, true},    {-0.5, 0, true},
                        {-0.51, 0, false}, {128.5, 128, true}, {128.51, 128, false}, {1e9, 128, false},
                        {-kInf, 0, false}, {kInf, 128, false}, {0.0, 0, true},       {127.5, 128, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(NearestRaw(c.real, 0, 128), c.nearest) << c.real;
    EXPECT_EQ(NearestRawLiesInRange(c.real, 0, 128), c.inRange) << c.real;
  }
  EXPECT_FALSE(NearestRawLiesInRange(std::nan(""), 0, 128));
}

// Values beyond a law's reach come back as NaN or beyond the range, never
// as a raw value inside it.
TEST(UnitLaws, ValuesBeyondALawLieOutsideTheRange) {
  struct Case {
    std::string_view parameter, unit;
    double value;
  };
  const Case cases[] = {{"Feedback", "db", 1.0}, {"In Level", "db", 0.01}, {"Delay", "ms", 6000.0},
                        {"Delay", "ms", -1.0},   {"Lowpass", "hz", 30.0},  {"ModSpeed", "hz", 100.0},
                        {"Mix", "%", 101.0},     {"In Pan", "%", -101.0}};
  for (const Case& c : cases) {
    const UnitLaw& law = *FindUnitLaw(c.parameter, c.unit);
    const ParameterDescriptor& d = *DescriptorNamed(c.parameter);
    EXPECT_FALSE(NearestRawLiesInRange(RealRawOf(law, c.value, d.maximum), d.minimum, d.maximum))
        << c.parameter << " " << c.value;
  }
  // -inf dB is the silent end of both level laws.
  EXPECT_EQ(RealRawOf(*FindUnitLaw("Feedback", "db"), -std::numeric_limits<double>::infinity(), 128), 0.0);
}

}  // namespace
}  // namespace sondrel
