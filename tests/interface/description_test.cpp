#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "tests/interface/machine_fixture.h"

namespace {

using sondrel_test::MachineDescription;
using sondrel_test::MachineLibrary;

// The parameter table as the host reads it, one row per parameter in index
// order.
struct Row {
  int kind;
  const char* shortLabel;
  const char* longLabel;
  int maximum, absent, defaultValue;
};
constexpr Row kRows[] = {
    {2, "Mix", "Mix", 128, 255, 78},
    {2, "In Level", "Input level", 128, 255, 128},
    {2, "In Pan", "Input panning", 128, 255, 64},
    {2, "Dynamics", "Dynamics", 128, 255, 0},
    {2, "Lowpass", "Lowpass", 128, 255, 128},
    {1, "LowQ", "Lowpass emphasis", 1, 255, 0},
    {2, "Highpass", "Highpass", 128, 255, 0},
    {1, "HighQ", "Highpass emphasis", 1, 255, 0},
    {2, "ModSpeed", "Modulation speed", 128, 255, 0},
    {2, "ModDepth", "Modulation depth", 128, 255, 0},
    {2, "ModStereo", "Modulation stereo spread", 128, 255, 0},
    {2, "ModWaveform", "Modulation waveform", 1, 255, 0},
    {1, "ModDisable", "Disable modulation", 1, 255, 0},
    {2, "Feedback", "Feedback amount", 128, 255, 80},
    {1, "Pingpong", "Pingpong delay", 1, 255, 0},
    {1, "Invert", "Invert delay", 1, 255, 0},
    {1, "Dry->fx", "Dry signal to fx", 1, 255, 0},
    {1, "Fb->fx", "Feedback to fx", 1, 255, 1},
    {3, "Delay", "Delay", 32768, 65535, 26045},
    {2, "DelayRatio", "Delay channel ratio", 42, 255, 21},
    {1, "Silence", "Silence", 1, 255, 0},
    {1, "Infinite", "Infinite loop", 1, 255, 0},
};

TEST(Description, IsOneStaticRecord) {
  const std::uint8_t* first = MachineLibrary().GetInfo();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, MachineLibrary().GetInfo());
}

TEST(Description, HeaderWords) {
  const host::DescriptionInfo& d = MachineDescription();
  EXPECT_EQ(d.words[0], 2);
  EXPECT_EQ(d.words[1], 32);
  EXPECT_EQ(d.words[2], 16);
  for (int unused : {3, 4, 6, 8, 9, 14, 15}) EXPECT_EQ(d.words[unused], 0) << "word " << unused;
  EXPECT_EQ(d.parameterCount, static_cast<int>(std::size(kRows)));
  EXPECT_EQ(d.fullName, "zk Sondrel");
  EXPECT_EQ(d.briefName, "Snd-");
  EXPECT_EQ(d.authorName, "Halvard");
}

// A line's place is its command index, counted from 0, so the fifth line, the about box, is
// command 4. The newline separates lines; after the last one it would start an empty sixth.
TEST(Description, CommandListHasFiveLines) {
  const std::string& text = MachineDescription().commandList;
  EXPECT_EQ(text,
            "Set left input channel...\nSet right input channel...\nSet left output channel...\n"
            "Set ringht output channel...\nAbout zk Sondrel...");
  EXPECT_NE(text.back(), '\n');
}

TEST(Description, ParameterTableRows) {
  const host::DescriptionInfo& d = MachineDescription();
  ASSERT_EQ(d.parameters.size(), std::size(kRows));
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const host::ParameterInfo& p = d.parameters[i];
    const Row& row = kRows[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(p.kind, row.kind);
    EXPECT_EQ(p.shortLabel, row.shortLabel);
    EXPECT_EQ(p.longLabel, row.longLabel);
    EXPECT_EQ(p.minimum, 0);
    EXPECT_EQ(p.maximum, row.maximum);
    EXPECT_EQ(p.absentValue, row.absent);
    EXPECT_EQ(p.flagWord, 2);
    EXPECT_EQ(p.defaultValue, row.defaultValue);
  }
}

// Parameters 0 to 17 take one byte each, so Delay starts at byte 18 and fills 18 and 19.
// DelayRatio follows at 20, and from there each offset is one more than the index.
TEST(Description, ValueBlockPacksDelayAsAWordAtByte18) {
  const host::ValueLayout layout = host::LayoutOf(MachineDescription());
  EXPECT_EQ(layout.offset[18], 18);
  EXPECT_EQ(layout.width[18], 2);
  EXPECT_EQ(layout.offset[19], 20);
  EXPECT_EQ(layout.offset[21], 22);
}

}  // namespace
