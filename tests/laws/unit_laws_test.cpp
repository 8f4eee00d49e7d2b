// The units of the machine's texts and the nearest-raw rule: every unit of
// every parameter row is matched as it is written, brings every raw value of
// its parameter back from its own reading, and the rule rounds and holds at
// the places where the renderer and the LV2 ports depend on it.
#include "laws/unit_laws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string_view>

#include "laws/parameter_rows.h"

namespace sondrel {
namespace {

// A unit written otherwise than as matched (lower case, no blanks) would
// never be found; one written twice in a row would hide the second.
TEST(UnitLaws, EveryUnitOfARowIsMatchedAsItIsWrittenAndOnce) {
  for (const ParameterRow& row : kParameterRows) {
    std::set<std::string_view> seen;
    for (const UnitLaw& law : row.units) {
      for (const char c : law.unit) {
        EXPECT_FALSE((c >= 'A' && c <= 'Z') || c == ' ') << row.descriptor.shortLabel << " " << law.unit;
      }
      EXPECT_TRUE(seen.insert(law.unit).second) << row.descriptor.shortLabel << " " << law.unit;
    }
  }
}

TEST(UnitLaws, EveryRawValueComesBackFromItsReading) {
  for (const ParameterRow& row : kParameterRows) {
    const ParameterDescriptor& d = row.descriptor;
    for (const UnitLaw& law : row.units) {
      for (std::int32_t raw = d.minimum; raw <= d.maximum; ++raw) {
        const double real = RealRawOf(law, ReadingOfRaw(law, raw, d.maximum), d.maximum);
        ASSERT_NEAR(real, raw, 1e-6) << d.shortLabel << " in " << law.shown << ", raw " << raw;
        ASSERT_EQ(NearestRaw(real, d.minimum, d.maximum), raw) << d.shortLabel << " in " << law.shown;
      }
    }
  }
}

TEST(UnitLaws, FoundInTheParametersRowByUnitAsWritten) {
  struct Case {
    ParamIndex parameter;
    std::string_view unit, shown;  // shown empty: not found
  };
  const Case cases[] = {
      {ParamIndex::Delay, "ms", "ms"},    {ParamIndex::InLevel, "db", "dB"},     {ParamIndex::Mix, "%", "% wet"},
      {ParamIndex::Mix, "%dry", "% dry"}, {ParamIndex::Delay, "MS", ""},         {ParamIndex::Delay, "db", ""},
      {ParamIndex::Pingpong, "%", ""},    {ParamIndex::ModStereo, "deg", "deg"},
  };
  for (const Case& c : cases) {
    const UnitLaw* law = FindUnitLaw(RowOf(c.parameter), c.unit);
    EXPECT_EQ(law == nullptr ? std::string_view() : law->shown, c.shown)
        << RowOf(c.parameter).descriptor.shortLabel << " in " << c.unit;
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
    ParamIndex parameter;
    std::string_view unit;
    double value;
  };
  const Case cases[] = {{ParamIndex::Feedback, "db", 1.0}, {ParamIndex::InLevel, "db", 0.01},
                        {ParamIndex::Delay, "ms", 6000.0}, {ParamIndex::Delay, "ms", -1.0},
                        {ParamIndex::Lowpass, "hz", 30.0}, {ParamIndex::ModSpeed, "hz", 100.0},
                        {ParamIndex::Mix, "%", 101.0},     {ParamIndex::InPan, "%", -101.0}};
  for (const Case& c : cases) {
    const UnitLaw& law = *FindUnitLaw(RowOf(c.parameter), c.unit);
    const ParameterDescriptor& d = RowOf(c.parameter).descriptor;
    EXPECT_FALSE(NearestRawLiesInRange(RealRawOf(law, c.value, d.maximum), d.minimum, d.maximum))
        << d.shortLabel << " " << c.value;
  }
  // -inf dB is the silent end of both level laws.
  EXPECT_EQ(
      RealRawOf(*FindUnitLaw(RowOf(ParamIndex::Feedback), "db"), -std::numeric_limits<double>::infinity(), kByteTop),
      0.0);
}

}  // namespace
}  // namespace sondrel
