/*
 * Exercises the path from raw parameter bytes to smoothed values. A test writes bytes into the
 * set, ReadParameters scales the supplied ones into the working values and reports which filters
 * need a retune, and the smoothers then move toward those working values one Step at a time. Bytes
 * left at 0xFF count as absent and keep the earlier value, so the fixture starts from a block full
 * of them. Reading and stepping are separate: a new target alone does not move a smoother.
 */
#include "params/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace sondrel {
namespace {

class ParameterSetTest : public ::testing::Test {
 protected:
  // Construct comes first, then the fill marks everything absent, so a test supplies just what it
  // puts in itself.
  void SetUp() override {
    set.Construct();
    std::memset(set.values.bytes, 0xFF, sizeof set.values.bytes);
  }
  // Writes the raw value at the parameter's offset. Delay takes two bytes, low byte first; for the
  // others anything above the low eight bits is dropped.
  void Put(ParamIndex p, std::uint32_t v) {
    const int at = kValueOffset[Index(p)];
    set.values.bytes[at] = static_cast<std::uint8_t>(v);
    if (p == ParamIndex::Delay) set.values.bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  ParameterSet set;
};

// Bindings and smoothers hold addresses inside the set itself, so a memberwise copy would still
// point into the first object.
TEST_F(ParameterSetTest, StartsAtZeroWithSmoothersOnTheirBindings) {
  for (const ParameterBinding& b : set.bindings) EXPECT_EQ(b.working.integer, 0);
  const ParamIndex smoothed[4] = {ParamIndex::InLevel, ParamIndex::ModDepth, ParamIndex::ModStereo, ParamIndex::Delay};
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(set.smoothers[s].binding, &set.bindings[Index(smoothed[s])]);
    EXPECT_EQ(set.smoothers[s].smoothed, 0.0f);
    EXPECT_EQ(set.smoothers[s].coefficient, 0.0003);
  }
  for (int i = 0; i < kParameterCount; ++i) {
    EXPECT_EQ(set.bindings[i].descriptor, &kParameterDescriptors[i]);
    EXPECT_EQ(set.bindings[i].source, set.values.bytes + kValueOffset[i]);
  }
}

// The first read gives Mix 64 / 128 = 0.5. The second sees only absent marks and must keep that
// value, which a read that treated 0xFF as a large number would push to 1.
TEST_F(ParameterSetTest, AllAbsentChangesNothingAndRequestsNothing) {
  Put(ParamIndex::Mix, 64);
  set.ReadParameters();
  std::memset(set.values.bytes, 0xFF, sizeof set.values.bytes);
  const RetuneRequests r = set.ReadParameters();
  EXPECT_FALSE(r.lowpass);
  EXPECT_FALSE(r.highpass);
  EXPECT_EQ(set.Value(ParamIndex::Mix), 0.5f);
  for (int i = 0; i < kParameterCount; ++i) {
    if (i == Index(ParamIndex::Mix)) continue;
    EXPECT_EQ(set.bindings[i].working.integer, 0) << i;
  }
}

struct ScaleCase {
  ParamIndex parameter;
  std::uint32_t raw;
  float expected;
};

// Most rows divide by 128 and stop at 1, as 78 / 128 = 0.609375. Feedback is squared: 80 / 128 =
// 0.625 gives 0.390625. Switches give 1 for a nonzero byte, such as 7. Delay divides by 32768, and
// 65534 is its largest word that is not the absent mark.
TEST_F(ParameterSetTest, ScalesEverySuppliedValueAndHoldsBytesBeyondTheRangeAtItsEnd) {
  const ScaleCase cases[] = {
      {ParamIndex::Mix, 78, 0.609375f},      {ParamIndex::InLevel, 128, 1.0f},   {ParamIndex::InPan, 64, 0.5f},
      {ParamIndex::Dynamics, 32, 0.25f},     {ParamIndex::Lowpass, 96, 0.75f},   {ParamIndex::LowQ, 1, 1.0f},
      {ParamIndex::Highpass, 254, 1.0f},     {ParamIndex::HighQ, 7, 1.0f},       {ParamIndex::ModSpeed, 200, 1.0f},
      {ParamIndex::ModDepth, 1, 0.0078125f}, {ParamIndex::ModStereo, 128, 1.0f}, {ParamIndex::ModDisable, 1, 1.0f},
      {ParamIndex::Feedback, 80, 0.390625f}, {ParamIndex::Feedback, 128, 1.0f},  {ParamIndex::Pingpong, 1, 1.0f},
      {ParamIndex::Invert, 1, 1.0f},         {ParamIndex::DryToFx, 1, 1.0f},     {ParamIndex::FbToFx, 0, 0.0f},
      {ParamIndex::Delay, 32768, 1.0f},      {ParamIndex::Delay, 65534, 1.0f},   {ParamIndex::Mix, 200, 1.0f},
      {ParamIndex::Feedback, 254, 1.0f},     {ParamIndex::Silence, 1, 1.0f},     {ParamIndex::Infinite, 1, 1.0f},
  };
  for (const ScaleCase& c : cases) {
    // Marks the previous row's byte absent again, so each read supplies one parameter.
    std::memset(set.values.bytes, 0xFF, sizeof set.values.bytes);
    Put(c.parameter, c.raw);
    set.ReadParameters();
    EXPECT_EQ(set.Value(c.parameter), c.expected) << Index(c.parameter) << " raw " << c.raw;
  }
}

// These two are used as indices, so they stay unscaled. Values past the end are held at the last
// choice: 200 becomes 42 and 7 becomes 1.
TEST_F(ParameterSetTest, WaveformAndRatioHoldIntegers) {
  Put(ParamIndex::DelayRatio, 21);
  Put(ParamIndex::ModWaveform, 1);
  set.ReadParameters();
  EXPECT_EQ(set.Integer(ParamIndex::DelayRatio), 21);
  EXPECT_EQ(set.Integer(ParamIndex::ModWaveform), 1);
  Put(ParamIndex::DelayRatio, 200);
  Put(ParamIndex::ModWaveform, 7);
  set.ReadParameters();
  EXPECT_EQ(set.Integer(ParamIndex::DelayRatio), 42);
  EXPECT_EQ(set.Integer(ParamIndex::ModWaveform), 1);
}

// Writes the bytes by hand instead of through Put, which pins the layout independently of
// kValueOffset. The low byte comes first, so 0x00, 0x40 reads as 16384, and 16384 / 32768 is 0.5.
TEST_F(ParameterSetTest, DelayIsTheWordAtBytes18And19AndRatioIsByte20) {
  set.values.bytes[18] = 0x00;
  set.values.bytes[19] = 0x40;  // 16384
  set.values.bytes[20] = 5;
  set.ReadParameters();
  EXPECT_EQ(set.Value(ParamIndex::Delay), 0.5f);
  EXPECT_EQ(set.Integer(ParamIndex::DelayRatio), 5);

  set.values.bytes[18] = 0xFF;
  set.values.bytes[19] = 0xFF;  // absent: the old delay time stays
  set.values.bytes[20] = 0xFF;
  set.ReadParameters();
  EXPECT_EQ(set.Value(ParamIndex::Delay), 0.5f);

  set.values.bytes[18] = 0xFF;
  set.values.bytes[19] = 0x00;  // 255 is a value for the word, not its absent mark
  set.ReadParameters();
  EXPECT_EQ(set.Value(ParamIndex::Delay), 255.0f / 32768);
}

// Presence of the byte raises the request, not a change of value. The rows also show that a
// request lasts for one read, since the Highpass row expects no lowpass request after the LowQ row
// raised one.
TEST_F(ParameterSetTest, FilterParametersRequestTheirRetune) {
  struct Case {
    ParamIndex parameter;
    bool lowpass, highpass;
  } cases[] = {{ParamIndex::Lowpass, true, false},
               {ParamIndex::LowQ, true, false},
               {ParamIndex::Highpass, false, true},
               {ParamIndex::HighQ, false, true},
               {ParamIndex::Mix, false, false}};
  for (const Case& c : cases) {
    std::memset(set.values.bytes, 0xFF, sizeof set.values.bytes);
    Put(c.parameter, 0);  // the same value as before still counts
    const RetuneRequests r = set.ReadParameters();
    EXPECT_EQ(r.lowpass, c.lowpass) << Index(c.parameter);
    EXPECT_EQ(r.highpass, c.highpass) << Index(c.parameter);
  }
}

// With a coefficient of 0.0003 the time constant is 1 / 0.0003, about 3333 steps. The remaining
// distance is then e^-1, leaving 0.632 covered, and after 10,000 steps it is e^-3, leaving 0.95.
TEST_F(ParameterSetTest, SmootherRisesWithItsTimeConstant) {
  Put(ParamIndex::InLevel, 128);
  set.ReadParameters();
  ParameterSmoother& s = set.smoothers[SmoothInLevel];
  for (int i = 0; i < 3333; ++i) s.Step();
  EXPECT_NEAR(s.smoothed, 0.632, 0.001);
  for (int i = 3333; i < 10000; ++i) s.Step();
  EXPECT_NEAR(s.smoothed, 0.95, 0.001);
}

// Where a plain step would stall short of the target, the smoother creeps on
// by one float step a frame and ends exactly on it: never past it, never by
// more than the step before, and every value before the stall as the plain
// step gives it.
TEST_F(ParameterSetTest, SmootherEndsExactlyOnItsTarget) {
  struct Case {
    ParamIndex parameter;
    std::uint32_t from, to;
  };
  const Case cases[] = {{ParamIndex::Delay, 0, 26045},     {ParamIndex::Delay, 32768, 1},
                        {ParamIndex::Delay, 26045, 26046}, {ParamIndex::InLevel, 0, 128},
                        {ParamIndex::ModDepth, 128, 0},    {ParamIndex::ModStereo, 3, 2}};
  for (const Case& c : cases) {
    // Rebuilds the set for every row, so no smoother or working value carries over.
    SetUp();
    const SmootherIndex index = c.parameter == ParamIndex::Delay      ? SmoothDelay
                                : c.parameter == ParamIndex::InLevel  ? SmoothInLevel
                                : c.parameter == ParamIndex::ModDepth ? SmoothModDepth
                                                                      : SmoothModStereo;
    ParameterSmoother& s = set.smoothers[index];
    Put(c.parameter, c.from);
    set.ReadParameters();
    // Reading leaves the smoother where it was, so it is placed on the starting value by hand
    // instead of gliding there.
    s.smoothed = set.bindings[Index(c.parameter)].working.value;
    Put(c.parameter, c.to);
    set.ReadParameters();
    const float target = set.bindings[Index(c.parameter)].working.value;
    const bool rising = target > s.smoothed;
    bool crept = false;
    float lastMove = 0.0f;
    int frames = 0;
    // The frame bound turns a smoother that never arrives into a failed check below instead of an
    // endless loop.
    for (; s.smoothed != target && frames < 400000; ++frames) {
      const float before = s.smoothed;
      // Worked out in double and rounded to float only when compared; rounding the difference
      // earlier could give another last bit.
      const double plain = before + (static_cast<double>(target) - before) * ParameterSmoother::kCoefficient;
      s.Step();
      const float move = s.smoothed - before;
      // The plain step stalls once it is too small to change the float. Delay 26045 to 26046
      // stalls from the first frame: the gap is 2^-15 and floats there are 2^-24 apart, so the
      // creep takes 512 frames.
      if (static_cast<float>(plain) == before) {
        crept = true;
        EXPECT_EQ(s.smoothed, std::nextafter(before, target)) << "frame " << frames;
      } else {
        EXPECT_FALSE(crept) << "a plain step after the creep began, frame " << frames;
        EXPECT_EQ(s.smoothed, static_cast<float>(plain)) << "frame " << frames;
      }
      EXPECT_EQ(rising ? s.smoothed <= target : s.smoothed >= target, true) << "past the target, frame " << frames;
      // On the first frame there is no earlier move to compare with, and lastMove is still zero.
      if (crept && lastMove != 0.0f) {
        EXPECT_LE(std::fabs(move), std::fabs(lastMove)) << "frame " << frames;
      }
      lastMove = move;
    }
    EXPECT_EQ(s.smoothed, target) << Index(c.parameter) << " from " << c.from << " to " << c.to;
    s.Step();
    EXPECT_EQ(s.smoothed, target) << "at rest";
  }
}

// Raising a float's bit pattern by one moves it away from zero whatever its sign, so both signs
// are tried in both directions. Zero needs its own rows: leaving it must take the sign of the
// target, and the smallest subnormal must step back to exactly zero.
TEST(FloatStepToward, OneStepEitherWay) {
  EXPECT_EQ(FloatStepToward(1.0f, 2.0f), std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(FloatStepToward(1.0f, 0.0f), std::nextafter(1.0f, 0.0f));
  EXPECT_EQ(FloatStepToward(-1.0f, 0.0f), std::nextafter(-1.0f, 0.0f));
  EXPECT_EQ(FloatStepToward(-1.0f, -2.0f), std::nextafter(-1.0f, -2.0f));
  EXPECT_EQ(FloatStepToward(0.0f, 1.0f), std::nextafter(0.0f, 1.0f));
  EXPECT_EQ(FloatStepToward(-0.0f, -1.0f), std::nextafter(-0.0f, -1.0f));
  EXPECT_EQ(FloatStepToward(std::nextafter(0.0f, 1.0f), 0.0f), 0.0f);
}

TEST_F(ParameterSetTest, ReadingDoesNotTouchTheSmoothers) {
  Put(ParamIndex::Delay, 32768);
  set.ReadParameters();
  EXPECT_EQ(set.smoothers[SmoothDelay].smoothed, 0.0f);
}

}  // namespace
}  // namespace sondrel
