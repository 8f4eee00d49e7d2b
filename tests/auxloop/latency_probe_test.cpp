/*
 * Drives the latency probe one frame at a time and checks how it finds a loop's delay. After Start
 * the probe replaces both sends, first with 512 frames of silence and then with a step of 32768,
 * while its latency counts the frames. A return of at least 1/16 of the step ends the measurement
 * and leaves the count less 512; without one the probe gives up and latency falls back to 1.
 * RunLoop simulates the loop for most tests, while others feed returns directly to place them on
 * an exact frame.
 */
#include "auxloop/latency_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sondrel {
namespace {

// Non-zero and given opposite signs on the two sides, so that silence, the step and swapped sends
// all differ from a signal left untouched.
constexpr float kFeedback = 123.0f;  // what the flow wrote to the sends

struct Frame {
  float sendLeft, sendRight;
  std::int32_t latency;
  bool measuring;
};

// Runs a measurement through a loop that hands the left send back, scaled by
// gain, after delay frames (silence before the measurement), with a silent
// right return; records the sends and the probe after every frame.
std::vector<Frame> RunLoop(LatencyProbe& probe, int frames, int delay, float gain) {
  std::vector<float> sent;
  std::vector<Frame> course;
  for (int n = 0; n < frames; ++n) {
    // The return is read before this frame's send is stored, so delay must be at least 1. The
    // history starts empty on each call: a second run on the same probe hears nothing of the
    // first.
    const float returned = n >= delay ? sent[n - delay] * gain : 0.0f;
    float left = kFeedback, right = -kFeedback;
    probe.ProbeFrame(returned, 0.0f, &left, &right);
    sent.push_back(left);
    course.push_back({left, right, probe.latency, probe.measuring != 0});
  }
  return course;
}

TEST(LatencyProbe, StartsWithoutALoop) {
  const LatencyProbe probe;
  EXPECT_EQ(probe.latency, 1);
  EXPECT_EQ(probe.measuring, 0);
  EXPECT_EQ(probe.loopActive, 0);
}

TEST(LatencyProbe, MeasuresALoopOf300Frames) {
  LatencyProbe probe;
  probe.Start();
  const std::vector<Frame> course = RunLoop(probe, 1000, 300, 1.0f);
  for (int n = 0; n < 512; ++n) {
    ASSERT_EQ(course[n].sendLeft, 0.0f) << "frame " << n;
    ASSERT_EQ(course[n].sendRight, 0.0f) << "frame " << n;
    ASSERT_EQ(course[n].latency, n + 1) << "frame " << n;
  }
  // The step leaves on frame 512 and returns on frame 512 + 300 = 812. The sends still carry the
  // step on the frame that detects it, and the count of 812 becomes 812 - 512 = 300.
  for (int n = 512; n <= 812; ++n) {
    ASSERT_EQ(course[n].sendLeft, 32768.0f) << "frame " << n;
    ASSERT_EQ(course[n].sendRight, 32768.0f) << "frame " << n;
  }
  EXPECT_TRUE(course[811].measuring);
  EXPECT_FALSE(course[812].measuring);
  EXPECT_EQ(course[812].latency, 300);
  // Measured: the sends carry the flow's signal again and the result holds.
  EXPECT_EQ(course[813].sendLeft, kFeedback);
  EXPECT_EQ(course[813].sendRight, -kFeedback);
  EXPECT_EQ(course[999].latency, 300);
}

// A loop gives back L frames and at least 1/16 of the step; the longest
// measurable loop is 3584 frames.
TEST(LatencyProbe, LoopLatencyAndLevelTable) {
  struct Case {
    int delay;
    float gain;
    std::int32_t latency;
  };
  // 0.0625 x 32768 is exactly 2048 and is detected with either sign; 0.0624 gives about 2044.7 and
  // is not. A delay of 3584 returns on frame 4096, the last one that counts. Latency 1 is both a
  // true one-frame result and the value after giving up.
  const Case cases[] = {{1, 1.0f, 1},      {256, 1.0f, 256},   {300, 0.0625f, 300}, {300, -0.0625f, 300},
                        {300, 0.0624f, 1}, {3584, 1.0f, 3584}, {3585, 1.0f, 1},     {300, 0.0f, 1}};
  for (const Case& c : cases) {
    LatencyProbe probe;
    probe.Start();
    const std::vector<Frame> course = RunLoop(probe, 5000, c.delay, c.gain);
    EXPECT_EQ(course.back().latency, c.latency) << "delay " << c.delay << " gain " << c.gain;
    EXPECT_FALSE(course.back().measuring) << "delay " << c.delay << " gain " << c.gain;
  }
}

TEST(LatencyProbe, DetectionThreshold) {
  struct Case {
    float left, right;
    bool detected;
  };
  const Case cases[] = {{2048.0f, 0.0f, true},  {-2048.0f, 0.0f, true}, {0.0f, 2048.0f, true},
                        {0.0f, -2048.0f, true}, {2047.9f, 0.0f, false}, {-2047.9f, 2047.9f, false}};
  for (const Case& c : cases) {
    LatencyProbe probe;
    probe.Start();
    // 600 silent frames bring the count to 600, well after the step began, so the next frame alone
    // decides: 600 - 512 = 88 when detected, 601 when counting goes on.
    for (int n = 0; n < 600; ++n) {
      float left = 0.0f, right = 0.0f;
      probe.ProbeFrame(0.0f, 0.0f, &left, &right);
    }
    float left = 0.0f, right = 0.0f;
    probe.ProbeFrame(c.left, c.right, &left, &right);
    EXPECT_EQ(probe.measuring == 0, c.detected) << c.left << ", " << c.right;
    EXPECT_EQ(probe.latency, c.detected ? 600 - 512 : 601) << c.left << ", " << c.right;
  }
}

TEST(LatencyProbe, SilentReturnsGiveUp) {
  LatencyProbe probe;
  probe.Start();
  const std::vector<Frame> course = RunLoop(probe, 4200, 1, 0.0f);
  for (int n = 0; n < 512; ++n) ASSERT_EQ(course[n].sendLeft, 0.0f) << "frame " << n;
  for (int n = 512; n <= 4096; ++n) {
    ASSERT_EQ(course[n].sendLeft, 32768.0f) << "frame " << n;
    ASSERT_EQ(course[n].latency, n + 1) << "frame " << n;
  }
  EXPECT_EQ(course[4096].latency, 4097);
  EXPECT_TRUE(course[4096].measuring);
  // Frame 4097 is the first past the limit: it ends the measurement and already passes the flow's
  // signal through.
  for (int n = 4097; n < 4200; ++n) {
    ASSERT_EQ(course[n].latency, 1) << "frame " << n;
    ASSERT_FALSE(course[n].measuring) << "frame " << n;
    ASSERT_EQ(course[n].sendLeft, kFeedback) << "frame " << n;
    ASSERT_EQ(course[n].sendRight, -kFeedback) << "frame " << n;
  }
}

TEST(LatencyProbe, EarlyReturnGivesANegativeLatency) {
  struct Case {
    int frame;  // first frame with a full-level return
    std::int32_t latency;
  };
  // Returns are watched during the leading silence too, and the subtraction has no floor: a hit on
  // frame 0 gives 0 - 512 = -512.
  const Case cases[] = {{0, -512}, {1, -511}, {511, -1}, {512, 0}};
  for (const Case& c : cases) {
    LatencyProbe probe;
    probe.Start();
    for (int n = 0; n <= c.frame; ++n) {
      float left = kFeedback, right = kFeedback;
      probe.ProbeFrame(n == c.frame ? 32768.0f : 0.0f, 0.0f, &left, &right);
    }
    EXPECT_FALSE(probe.measuring) << "frame " << c.frame;
    EXPECT_EQ(probe.latency, c.latency) << "frame " << c.frame;
  }
}

TEST(LatencyProbe, OpenLoopLeavesTheSendsAlone) {
  LatencyProbe probe;
  for (int n = 0; n < 1000; ++n) {
    float left = kFeedback, right = -kFeedback;
    probe.ProbeFrame(32768.0f, 32768.0f, &left, &right);
    ASSERT_EQ(left, kFeedback) << "frame " << n;
    ASSERT_EQ(right, -kFeedback) << "frame " << n;
    ASSERT_EQ(probe.latency, 1) << "frame " << n;
  }
}

TEST(LatencyProbe, StartRestartsAndStopEnds) {
  LatencyProbe probe;
  probe.Start();
  // A delay of 5000 outlasts the run, so the measurement is still under way when Start is called
  // again.
  RunLoop(probe, 700, 5000, 1.0f);
  ASSERT_EQ(probe.latency, 700);
  probe.Start();
  EXPECT_EQ(probe.latency, 0);
  EXPECT_EQ(probe.measuring, 1);
  const std::vector<Frame> course = RunLoop(probe, 1000, 300, 1.0f);
  EXPECT_EQ(course.back().latency, 300);

  probe.Start();
  RunLoop(probe, 100, 5000, 1.0f);
  probe.Stop();
  EXPECT_EQ(probe.latency, 1);
  EXPECT_EQ(probe.measuring, 0);
  const std::vector<Frame> after = RunLoop(probe, 10, 1, 1.0f);
  EXPECT_EQ(after.back().sendLeft, kFeedback);
  EXPECT_EQ(after.back().latency, 1);
}

}  // namespace
}  // namespace sondrel
