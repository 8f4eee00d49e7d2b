// Values in units and texts, against the real machine library's description
// and value texts: each unit resolves to the raw value whose machine text
// reads it, and every raw value of every parameter comes back from the text a
// preset writes for it.
#include "tools/units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "laws/parameter_rows.h"
#include "laws/unit_laws.h"
#include "tests/render/parameter_rows.h"
#include "tools/errors.h"
#include "tools/machine_library.h"
#include "tools/parameter_names.h"
#include "tools/preset.h"
#include "tools/text.h"

namespace sondrel::render {
namespace {

class MachineUnits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library = std::make_unique<host::Library>();
    description = std::make_unique<host::DescriptionInfo>();
    LoadMachineLibrary(SONDREL_MACHINE_PATH, *library, *description);
    machine = std::make_unique<host::Machine>(*library, 44100);
    machine->Setup(nullptr);
    catalogue = std::make_unique<ParameterCatalogue>(
        *description, [](int index, std::int32_t raw) { return MachineTextToUtf8(machine->ValueText(index, raw)); });
  }
  static void TearDownTestSuite() {
    catalogue.reset();
    machine.reset();
    description.reset();
    library.reset();
  }

  static std::unique_ptr<host::Library> library;
  static std::unique_ptr<host::DescriptionInfo> description;
  static std::unique_ptr<host::Machine> machine;
  static std::unique_ptr<ParameterCatalogue> catalogue;
};

std::unique_ptr<host::Library> MachineUnits::library;
std::unique_ptr<host::DescriptionInfo> MachineUnits::description;
std::unique_ptr<host::Machine> MachineUnits::machine;
std::unique_ptr<ParameterCatalogue> MachineUnits::catalogue;

TEST(DelaySeconds, CurveEndsAndDefault) {
  EXPECT_NEAR(DelaySeconds(0), 5.0 / 95000.0, 1e-15);
  EXPECT_EQ(DelaySeconds(kDelayWordTop), 5.0);
  EXPECT_NEAR(DelaySeconds(26045), 0.476093285, 1e-9);
}

// Each end of a raw range reads where the law puts it, the lower reading
// first whichever way the law runs.
TEST(ReadingRange, LowerReadingFirstWhicheverWayTheLawRuns) {
  struct Case {
    ParamIndex parameter;
    const char* unit;
    std::int32_t minimum, maximum;
    double low, high;
  };
  const Case cases[] = {
      {ParamIndex::Lowpass, "hz", 0, 128, 40.0, 20000.0},
      {ParamIndex::Lowpass, "hz", 64, 128, 40.0 * std::sqrt(500.0), 20000.0},  // from the middle of the sweep
      {ParamIndex::Delay, "s", 0, 32768, 5.0 / 95000.0, 5.0},
      {ParamIndex::Delay, "bpm", 0, 32768, 12.0, 60.0 * 95000.0 / 5.0},  // falls as the delay grows
      {ParamIndex::Feedback, "db", 0, 128, -HUGE_VAL, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(RowOf(c.parameter).descriptor.shortLabel) + " in " + c.unit);
    const UnitLaw* law = FindUnitLaw(RowOf(c.parameter), c.unit);
    ASSERT_NE(law, nullptr);
    const ReadingSpan span = ReadingRange(*law, c.minimum, c.maximum);
    for (const auto& [got, wanted] : {std::pair{span.low, c.low}, std::pair{span.high, c.high}}) {
      if (std::isinf(wanted)) {
        EXPECT_EQ(got, wanted);
      } else {
        EXPECT_NEAR(got, wanted, 1e-9 * std::fabs(wanted));
      }
    }
  }
}

// A unit written two ways is listed once, in the row's order.
TEST(UnitsOf, EachUnitOnceInOrder) {
  struct Case {
    ParamIndex parameter;
    const char* units;
  };
  const Case cases[] = {
      {ParamIndex::Mix, "% wet, % dry"},        {ParamIndex::Delay, "ms, s, bpm, Hz"},
      {ParamIndex::ModSpeed, "Hz, ms, s, bpm"}, {ParamIndex::ModStereo, "\xC2\xB0, deg"},
      {ParamIndex::Lowpass, "Hz, kHz"},         {ParamIndex::Pingpong, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnitsOf(&RowOf(c.parameter)), c.units) << Index(c.parameter);
  EXPECT_EQ(UnitsOf(nullptr), "");
}

// A parameter of the description takes the row of its index only when it is
// that row's parameter: another library's table, or one in another order,
// never reads this machine's units.
TEST(MachineRow, OnlyTheRowsOwnParameterAtItsIndex) {
  const auto info = [](ParamIndex p) { return InfoOf(RowOf(p).descriptor); };
  const int feedback = Index(ParamIndex::Feedback);
  EXPECT_EQ(MachineRow(feedback, info(ParamIndex::Feedback)), &RowOf(ParamIndex::Feedback));
  EXPECT_EQ(MachineRow(feedback - 1, info(ParamIndex::Feedback)), nullptr);
  host::ParameterInfo wider = info(ParamIndex::Feedback);
  wider.maximum = 255;
  EXPECT_EQ(MachineRow(feedback, wider), nullptr);
  host::ParameterInfo renamed = info(ParamIndex::Feedback);
  renamed.shortLabel = "Regen";
  EXPECT_EQ(MachineRow(feedback, renamed), nullptr);
  EXPECT_EQ(MachineRow(kParameterCount, info(ParamIndex::Infinite)), nullptr);
  EXPECT_EQ(MachineRow(-1, info(ParamIndex::Mix)), nullptr);
}

TEST(SplitNumberAndUnit, NumbersAndUnits) {
  struct Case {
    const char* text;
    double number;
    const char* unit;
  };
  const Case cases[] = {{"-3dB", -3.0, "db"},       {" 2 kHz ", 2.0, "khz"},     {"+50%", 50.0, "%"},
                        {"50 % Dry", 50.0, "%dry"}, {"1e-3s", 0.001, "s"},       {"90\xC2\xB0", 90.0, "\xC2\xB0"},
                        {"1.5x", 1.5, "x"},         {"-inf dB", -HUGE_VAL, "db"}};
  for (const Case& c : cases) {
    const std::optional<NumberWithUnit> v = SplitNumberAndUnit(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->number, c.number) << c.text;
    EXPECT_EQ(v->unit, c.unit) << c.text;
  }
  for (const char* text : {"", "dB", "12", " -7 ", "on"}) EXPECT_FALSE(SplitNumberAndUnit(text).has_value()) << text;
}

// Every unit of every parameter that has one, and the texts: the nearest raw
// value, and the machine's own text for it, which reads what was asked.
TEST_F(MachineUnits, EachUnitResolvesToTheRawValueWhoseTextReadsIt) {
  struct Case {
    const char* setting;
    std::int32_t raw;
    const char* text;  // the machine's, as it shows the value back
  };
  const Case cases[] = {
      {"Mix=50%", 85, "35% dry 49% wet"},
      {"Mix=50% wet", 85, "35% dry 49% wet"},
      {"Mix=59% dry", 64, "59% dry 33% wet"},
      {"Mix=Dry", 0, "Dry"},
      {"Mix=wet", 128, "Wet"},
      {"In Level=-6dB", 56, "-5.929 dB"},
      {"In Level=-inf dB", 0, "-inf dB"},
      {"In Pan=-50%", 32, "-50"},
      {"In Pan=Left", 0, "Left"},
      {"In Pan=center", 64, "Center"},
      {"In Pan=+100%", 128, "Right"},
      {"Dynamics=25%", 32, "25.000%"},
      {"Lowpass=2kHz", 81, "2041.7 Hz"},
      {"Lowpass=2000Hz", 81, "2041.7 Hz"},
      {"Highpass=120Hz", 36, "120.9 Hz"},
      {"Highpass=12 kHz", 128, "12000.0 Hz"},
      {"ModSpeed=5Hz", 96, "200.00ms 5.00Hz"},
      {"ModSpeed=200ms", 96, "200.00ms 5.00Hz"},
      {"ModSpeed=300bpm", 96, "200.00ms 5.00Hz"},
      {"ModSpeed=3.2s", 64, "3.200s"},
      {"ModDepth=12.5%", 64, "12.500%"},
      {"ModStereo=90deg", 32, "90.0\xC2\xB0"},
      {"ModStereo=180\xC2\xB0", 64, "180.0\xC2\xB0"},
      {"ModWaveform=B", 1, "B"},
      {"Feedback=-3dB", 75, "-2.98 dB"},
      {"Feedback=0dB", 128, "0.00 dB"},
      {"Feedback=-inf dB", 0, "-inf dB"},
      {"Delay=120bpm", 26185, "120.00bpm 499.99ms 2.00Hz"},
      {"Delay=0.5s", 26185, "120.00bpm 499.99ms 2.00Hz"},
      {"Delay=500ms", 26185, "120.00bpm 499.99ms 2.00Hz"},
      {"Delay=2Hz", 26185, "120.00bpm 499.99ms 2.00Hz"},
      {"Delay=5s", 32768, "5.000s"},
      {"DelayRatio=3:2", 28, "3:2 (1.50x)"},
      {"DelayRatio=6:4", 28, "3:2 (1.50x)"},
      {"DelayRatio=1.5x", 28, "3:2 (1.50x)"},
      {"DelayRatio=1:8", 0, "1:8 (0.12x)"},
      {"DelayRatio=3:2 (1.50x)", 28, "3:2 (1.50x)"},
      {"Pingpong=On", 1, "On"},
  };
  for (const Case& c : cases) {
    const Assignment a = catalogue->Resolve(c.setting);
    EXPECT_EQ(a.raw, c.raw) << c.setting;
    EXPECT_EQ(catalogue->Text(a.index, a.raw), c.text) << c.setting;
  }
}

TEST_F(MachineUnits, ValuesBeyondAUnitsRangeAreRefused) {
  struct Case {
    const char* setting;
    const char* says;
  };
  const Case cases[] = {
      {"Feedback=+1dB", "lies outside Feedback's range, -inf to 0 dB"},
      {"Lowpass=30Hz", "lies outside Lowpass's range, 40 to 20000 Hz"},
      {"Lowpass=25kHz", "lies outside Lowpass's range"},
      {"ModSpeed=100Hz", "lies outside ModSpeed's range"},
      {"Mix=120%", "lies outside Mix's range"},
      {"In Pan=-101%", "lies outside In Pan's range"},
      {"ModStereo=400deg", "lies outside ModStereo's range"},
      {"Delay=6s", "lies outside Delay's range"},
      {"Mix=3dB", "unknown unit 'db' (use % wet, % dry)"},
      {"Pingpong=50%", "unknown unit '%' (Pingpong takes no units)"},
      {"ModWaveform=C", "not a number (ModWaveform takes 0..1, or a text such as A"},
  };
  for (const Case& c : cases) {
    try {
      catalogue->Resolve(c.setting);
      ADD_FAILURE() << c.setting << " was accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.setting << " gave: " << e.what();
    }
  }
}

// Every DelayRatio text of the machine starts with its p:q, which its
// multiplier reads to two decimals.
TEST_F(MachineUnits, EveryDelayRatioTextGivesItsRatio) {
  const int index = *catalogue->Find("DelayRatio");
  const host::ParameterInfo& p = catalogue->Parameter(index);
  for (std::int32_t raw = p.minimum; raw <= p.maximum; ++raw) {
    const std::string text = catalogue->Text(index, raw);
    const std::optional<double> ratio = RatioAtStart(text);
    ASSERT_TRUE(ratio.has_value()) << text;
    const std::size_t open = text.find('(');
    ASSERT_NE(open, std::string::npos) << text;
    EXPECT_EQ(text.substr(open), "(" + Fixed(*ratio, 2) + "x)");
  }
}

// A saved preset's comments start in one column, counted in characters: the
// degree sign of ModStereo's line takes two bytes and one column.
TEST_F(MachineUnits, SavedPresetCommentsStartInOneColumn) {
  const std::string preset = FormatPreset(*catalogue, {}, "test");
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = preset.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(preset.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 2u + static_cast<std::size_t>(catalogue->Count()));
  std::set<std::size_t> columns;
  bool degrees = false;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string setting = lines[i].substr(0, lines[i].find("# "));
    degrees = degrees || setting.find("\xC2\xB0") != std::string::npos;
    columns.insert(TextWidth(setting));
  }
  EXPECT_TRUE(degrees) << preset;
  EXPECT_EQ(columns.size(), 1u) << preset;
}

// What a preset writes for a raw value resolves to that raw value again, for
// every value of every parameter; where the parameter has a unit, in it.
TEST_F(MachineUnits, EveryRawValueComesBackFromItsPresetText) {
  for (int i = 0; i < catalogue->Count(); ++i) {
    const host::ParameterInfo& p = catalogue->Parameter(i);
    const std::string unit = PresetUnitOf(catalogue->Row(i));
    for (std::int32_t raw = p.minimum; raw <= p.maximum; ++raw) {
      const std::string text = PresetValue(*catalogue, i, raw);
      ASSERT_EQ(catalogue->ParseValue(i, text), raw) << p.shortLabel << "=" << text;
      if (!unit.empty()) {
        const std::optional<NumberWithUnit> v = SplitNumberAndUnit(text);
        ASSERT_TRUE(v.has_value() && v->unit.starts_with(unit)) << p.shortLabel << "=" << text;
      }
    }
  }
}

}  // namespace
}  // namespace sondrel::render
