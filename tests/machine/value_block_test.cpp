// The machine's tick: the value block as the host writes it, read into the
// engine's working values, each parameter at its offset and of its width,
// an absent value leaving its parameter as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "machine/delay_machine.h"

namespace sondrel {
namespace {

class ValueBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = std::make_unique<DelayMachine>();
    Absent();
  }
  void Absent() { std::memset(machine->values.bytes, 0xFF, sizeof machine->values.bytes); }
  void Tick() { machine->UpdateParameters(44100); }
  const WorkingValues& Working() const { return machine->engine.working; }

  std::unique_ptr<DelayMachine> machine;
};

TEST_F(ValueBlock, AllAbsentChangesNothing) {
  EXPECT_TRUE(BringsNothing(machine->values));
  PutRaw(machine->values, Index(ParamIndex::Mix), 64);
  EXPECT_FALSE(BringsNothing(machine->values));
  Tick();
  Absent();
  Tick();
  EXPECT_EQ(Working().Value(ParamIndex::Mix), 0.5f);
  for (int i = 0; i < kParameterCount; ++i) {
    if (i == Index(ParamIndex::Mix)) continue;
    EXPECT_EQ(Working().of[i].integer, 0) << i;
  }
}

TEST_F(ValueBlock, EveryParameterAtItsOffset) {
  int brought = 0;
  for (int i = 0; i < kParameterCount; ++i) PutRaw(machine->values, i, kParameterDescriptors[i].defaultValue);
  ForEachBrought(machine->values, [&](int i, std::uint32_t raw) {
    EXPECT_EQ(i, brought) << "in index order";
    EXPECT_EQ(raw, static_cast<std::uint32_t>(kParameterDescriptors[i].defaultValue)) << i;
    ++brought;
  });
  EXPECT_EQ(brought, kParameterCount);
  Tick();
  for (int i = 0; i < kParameterCount; ++i) {
    const auto p = static_cast<ParamIndex>(i);
    const WorkingValue w = WorkingOf(p, static_cast<std::uint32_t>(kParameterDescriptors[i].defaultValue));
    EXPECT_EQ(Working().of[i].integer, w.integer) << i;
  }
}

TEST_F(ValueBlock, DelayIsTheWordAtBytes18And19AndRatioIsByte20) {
  machine->values.bytes[18] = 0x00;
  machine->values.bytes[19] = 0x40;  // 16384
  machine->values.bytes[20] = 5;
  Tick();
  EXPECT_EQ(Working().Value(ParamIndex::Delay), 0.5f);
  EXPECT_EQ(Working().Integer(ParamIndex::DelayRatio), 5);

  Absent();  // the old delay time stays
  Tick();
  EXPECT_EQ(Working().Value(ParamIndex::Delay), 0.5f);

  machine->values.bytes[19] = 0x00;  // 255 is a value for the word, not its absent mark
  Tick();
  EXPECT_EQ(Working().Value(ParamIndex::Delay), 255.0f / 32768);
}

TEST_F(ValueBlock, TheTickLeavesTheSmoothers) {
  PutRaw(machine->values, Index(ParamIndex::Delay), 32768);
  Tick();
  EXPECT_EQ(Working().Value(ParamIndex::Delay), 1.0f);
  EXPECT_EQ(machine->engine.smoothers[SmoothDelay].smoothed, 0.0f);
}

}  // namespace
}  // namespace sondrel
