#include "params/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace sondrel {
namespace {

// A parameter's working value of a raw value, as a tick takes it.
float Working(ParamIndex p, std::uint32_t raw) { return WorkingOf(p, raw).value; }

TEST(WorkingValues, StartAtZeroAndTheSmoothersToo) {
  const WorkingValues values;
  for (const WorkingValue& w : values.of) EXPECT_EQ(w.integer, 0);
  const ParameterSmoother smoother;
  EXPECT_EQ(smoother.smoothed, 0.0f);
  EXPECT_EQ(ParameterSmoother::kCoefficient, 0.0003);
  const ParamIndex smoothed[4] = {ParamIndex::InLevel, ParamIndex::ModDepth, ParamIndex::ModStereo, ParamIndex::Delay};
  for (int s = 0; s < kSmootherCount; ++s) EXPECT_EQ(kSmoothedParameter[s], smoothed[s]);
}

struct ScaleCase {
  ParamIndex parameter;
  std::uint32_t raw;
  float expected;
};

TEST(WorkingValues, ScaleEveryRawValueAndHoldThoseBeyondTheRangeAtItsEnd) {
  const ScaleCase cases[] = {
      {ParamIndex::Mix, 78, 0.609375f},      {ParamIndex::InLevel, 128, 1.0f},
      {ParamIndex::InPan, 64, 0.5f},         {ParamIndex::Dynamics, 32, 0.25f},
      {ParamIndex::Lowpass, 96, 0.75f},      {ParamIndex::LowQ, 1, 1.0f},
      {ParamIndex::Highpass, 254, 1.0f},     {ParamIndex::HighQ, 7, 1.0f},
      {ParamIndex::ModSpeed, 200, 1.0f},     {ParamIndex::ModDepth, 1, 0.0078125f},
      {ParamIndex::ModStereo, 128, 1.0f},    {ParamIndex::ModDisable, 1, 1.0f},
      {ParamIndex::Feedback, 80, 0.390625f}, {ParamIndex::Feedback, 128, 1.0f},
      {ParamIndex::Pingpong, 1, 1.0f},       {ParamIndex::Invert, 1, 1.0f},
      {ParamIndex::DryToFx, 1, 1.0f},        {ParamIndex::FbToFx, 0, 0.0f},
      {ParamIndex::Delay, 32768, 1.0f},      {ParamIndex::Delay, 65534, 1.0f},
      {ParamIndex::Mix, 200, 1.0f},          {ParamIndex::Feedback, 254, 1.0f},
      {ParamIndex::Silence, 1, 1.0f},        {ParamIndex::Infinite, 1, 1.0f},
      {ParamIndex::Delay, 16384, 0.5f},      {ParamIndex::Delay, 255, 255.0f / 32768},
  };
  for (const ScaleCase& c : cases) {
    EXPECT_EQ(Working(c.parameter, c.raw), c.expected) << Index(c.parameter) << " raw " << c.raw;
  }
}

TEST(WorkingValues, WaveformAndRatioHoldIntegers) {
  EXPECT_EQ(WorkingOf(ParamIndex::DelayRatio, 21).integer, 21);
  EXPECT_EQ(WorkingOf(ParamIndex::ModWaveform, 1).integer, 1);
  EXPECT_EQ(WorkingOf(ParamIndex::DelayRatio, 200).integer, 42);
  EXPECT_EQ(WorkingOf(ParamIndex::ModWaveform, 7).integer, 1);
}

TEST(RetuneRequests, FilterParametersRequestTheirRetune) {
  struct Case {
    ParamIndex parameter;
    bool lowpass, highpass;
  } cases[] = {{ParamIndex::Lowpass, true, false},
               {ParamIndex::LowQ, true, false},
               {ParamIndex::Highpass, false, true},
               {ParamIndex::HighQ, false, true},
               {ParamIndex::Mix, false, false}};
  for (const Case& c : cases) {
    RetuneRequests r;
    r.Add(c.parameter);
    EXPECT_EQ(r.lowpass, c.lowpass) << Index(c.parameter);
    EXPECT_EQ(r.highpass, c.highpass) << Index(c.parameter);
  }
  RetuneRequests both;
  both.Add(ParamIndex::LowQ);
  both.Add(ParamIndex::Mix);
  both.Add(ParamIndex::Highpass);
  EXPECT_TRUE(both.lowpass && both.highpass) << "a request stays for the rest of the tick";
}

TEST(ParameterSmoother, RisesWithItsTimeConstant) {
  const float target = Working(ParamIndex::InLevel, 128);
  ParameterSmoother s;
  for (int i = 0; i < 3333; ++i) s.Step(target);
  EXPECT_NEAR(s.smoothed, 0.632, 0.001);
  for (int i = 3333; i < 10000; ++i) s.Step(target);
  EXPECT_NEAR(s.smoothed, 0.95, 0.001);
}

// Where a plain step would stall short of the target, the smoother creeps on
// by one float step a frame and ends exactly on it: never past it, never by
// more than the step before, and every value before the stall as the plain
// step gives it.
TEST(ParameterSmoother, EndsExactlyOnItsTarget) {
  struct Case {
    ParamIndex parameter;
    std::uint32_t from, to;
  };
  const Case cases[] = {{ParamIndex::Delay, 0, 26045},     {ParamIndex::Delay, 32768, 1},
                        {ParamIndex::Delay, 26045, 26046}, {ParamIndex::InLevel, 0, 128},
                        {ParamIndex::ModDepth, 128, 0},    {ParamIndex::ModStereo, 3, 2}};
  for (const Case& c : cases) {
    ParameterSmoother s;
    s.smoothed = Working(c.parameter, c.from);
    const float target = Working(c.parameter, c.to);
    const bool rising = target > s.smoothed;
    bool crept = false;
    float lastMove = 0.0f;
    int frames = 0;
    for (; s.smoothed != target && frames < 400000; ++frames) {
      const float before = s.smoothed;
      const double plain = before + (static_cast<double>(target) - before) * ParameterSmoother::kCoefficient;
      s.Step(target);
      const float move = s.smoothed - before;
      if (static_cast<float>(plain) == before) {
        crept = true;
        EXPECT_EQ(s.smoothed, std::nextafter(before, target)) << "frame " << frames;
      } else {
        EXPECT_FALSE(crept) << "a plain step after the creep began, frame " << frames;
        EXPECT_EQ(s.smoothed, static_cast<float>(plain)) << "frame " << frames;
      }
      EXPECT_EQ(rising ? s.smoothed <= target : s.smoothed >= target, true) << "past the target, frame " << frames;
      if (crept && lastMove != 0.0f) {
        EXPECT_LE(std::fabs(move), std::fabs(lastMove)) << "frame " << frames;
      }
      lastMove = move;
    }
    EXPECT_EQ(s.smoothed, target) << Index(c.parameter) << " from " << c.from << " to " << c.to;
    s.Step(target);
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

}  // namespace
}  // namespace sondrel
