// The plug-in as a DAW session uses it: the sound that was saved from the
// first frame after loading (no fade-in, the first echo at its time), and
// bounces that do not depend on how long the host idled with its transport
// stopped before it (the oscillator and the noise start again when the
// transport starts, the lines keep what they hold).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "lv2/ports.h"
#include "tests/lv2/host_parts.h"
#include "tests/lv2/lilv_host.h"

namespace sondrel_lv2_test {
namespace {

using namespace sondrel;
using namespace sondrel::lv2;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 480;

// Runs of silence, `frames` in all.
void Idle(LilvHost& host, std::uint32_t frames) {
  for (std::uint32_t done = 0; done < frames; done += kBlock) {
    std::fill_n(host.In(0), kBlock, 0.0f);
    std::fill_n(host.In(1), kBlock, 0.0f);
    host.Run(kBlock);
  }
}

// The left output of an impulse at the first frame of `frames`.
std::vector<float> ImpulseResponse(LilvHost& host, std::uint32_t frames) {
  std::vector<float> out;
  for (std::uint32_t done = 0; done < frames; done += kBlock) {
    std::fill_n(host.In(0), kBlock, 0.0f);
    std::fill_n(host.In(1), kBlock, 0.0f);
    if (done == 0) host.In(0)[0] = host.In(1)[0] = 0.5f;
    host.Run(kBlock);
    out.insert(out.end(), host.Out(0), host.Out(0) + kBlock);
  }
  return out;
}

std::size_t PeakAfter(const std::vector<float>& v, std::size_t from) {
  std::size_t peak = from;
  for (std::size_t i = from; i < v.size(); ++i) {
    if (std::fabs(v[i]) > std::fabs(v[peak])) peak = i;
  }
  return peak;
}

// An impulse at an instance's very first frame sounds as one after the
// smoothers have long come to rest: its dry part at the same level, its
// echo at the same frame and level (within 1 %: the highpass's first design
// blends in over the first frames, as in the machine).
TEST(Session, TheFirstFramesSoundAsTheSettledOnesDo) {
  const Lv2World world;
  struct Case {
    float delayMs, inLevelDb;
  };
  for (const Case c : {Case{250.0f, 0.0f}, Case{476.09f, -6.0f}, Case{12.0f, -20.0f}}) {
    LilvHost fresh(world, kRate), settled(world, kRate);
    ASSERT_TRUE(fresh.Valid() && settled.Valid());
    for (LilvHost* h : {&fresh, &settled}) {
      h->Control(PortOf(ParamIndex::Delay)) = c.delayMs;
      h->Control(PortOf(ParamIndex::InLevel)) = c.inLevelDb;
      h->Control(PortOf(ParamIndex::Feedback)) = static_cast<float>(kSilentDecibels);
    }
    Idle(settled, static_cast<std::uint32_t>(3 * kRate));
    const auto frames = static_cast<std::uint32_t>((c.delayMs / 1000.0 + 0.05) * kRate);
    const std::vector<float> a = ImpulseResponse(fresh, frames), b = ImpulseResponse(settled, frames);
    EXPECT_NEAR(a[0], b[0], 1e-6f) << c.delayMs << " ms: the dry impulse";
    const std::size_t echo = PeakAfter(b, 2);
    EXPECT_EQ(PeakAfter(a, 2), echo) << c.delayMs << " ms: the echo's frame";
    EXPECT_NEAR(a[echo], b[echo], 0.01f * std::fabs(b[echo])) << c.delayMs << " ms: the echo's level";
  }
}

// A session of modulated echoes (ModDepth 20 % at 0.5 Hz, which the issue
// of idle cycles made differ by -16 dBFS between bounces): a phrase that
// starts with the transport, at a frame within a block, after the host has
// idled with its transport stopped. Both channels of each block from the
// transport's start, in order.
std::vector<float> Bounce(const Lv2World& world, std::uint32_t idleFrames, float feedbackDb, bool remind = true) {
  LilvHost host(world, kRate);
  host.Control(PortOf(ParamIndex::ModDepth)) = 20.0f;
  host.Control(PortOf(ParamIndex::ModSpeed)) = 0.5f;
  host.Control(PortOf(ParamIndex::Delay)) = 300.0f;
  host.Control(PortOf(ParamIndex::Feedback)) = feedbackDb;
  host.QueueSpeed(0, 0.0);
  Idle(host, idleFrames);
  constexpr std::uint32_t kStart = 123;
  std::vector<float> out;
  std::uint32_t t = 0;
  for (int block = 0; block < 200; ++block) {
    for (std::uint32_t i = 0; i < kBlock; ++i) {
      const bool playing = block > 0 || i >= kStart;
      host.In(0)[i] = playing && t % 9600 < 2400 ? 0.3f * static_cast<float>(std::sin(0.05 * t)) : 0.0f;
      host.In(1)[i] = -0.5f * host.In(0)[i];
      t += playing ? 1 : 0;
    }
    if (block == 0) host.QueueSpeed(kStart, 1.0);
    if (block == 100 && remind) host.QueueSpeed(7, 1.0);  // still rolling: nothing starts again
    host.Run(kBlock);
    const std::uint32_t from = block == 0 ? kStart : 0;
    for (int ch = 0; ch < 2; ++ch) out.insert(out.end(), host.Out(ch) + from, host.Out(ch) + kBlock);
  }
  return out;
}

double LargestDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double most = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::fabs(static_cast<double>(a[i]) - b[i]));
  return most;
}

// Two bounces of one session, after 1 s and after 7.09 s of idle cycles.
// With nothing in the loop when the transport starts (a slapback without
// feedback) they are the same bits. With feedback, the lines hold what the
// idle cycles put there, the reads' own noise fed back, which they keep:
// the bounces then differ by no more than that noise's level.
TEST(Session, ABounceIsTheSameWhateverTheHostIdledBefore) {
  const Lv2World world;
  struct Case {
    float feedbackDb;
    double mostDbfs;  // the largest difference allowed; -inf: none
  };
  for (const Case c : {Case{-90.0f, -INFINITY}, Case{-6.0f, -110.0}, Case{-2.4f, -110.0}}) {
    const std::vector<float> a = Bounce(world, 48000, c.feedbackDb), b = Bounce(world, 48000 * 7 + 4321, c.feedbackDb);
    const double most = LargestDifference(a, b);
    std::printf("Feedback %.1f dB: the bounces differ by %.1f dBFS at the most\n", c.feedbackDb, 20 * std::log10(most));
    if (std::isinf(c.mostDbfs)) {
      EXPECT_TRUE(SameBits(a, b)) << "Feedback " << c.feedbackDb << " dB";
    } else {
      EXPECT_LT(20 * std::log10(most), c.mostDbfs) << "Feedback " << c.feedbackDb << " dB";
    }
    EXPECT_TRUE(SameBits(a, Bounce(world, 48000, c.feedbackDb, false))) << "a speed told again restarts nothing";
  }
}

// What was played before the transport starts is heard after it, as if the
// transport had not moved, to within the reads' noise.
TEST(Session, TheTransportsStartKeepsWhatTheLinesHold) {
  const Lv2World world;
  std::vector<float> outs[2];
  for (const bool start : {false, true}) {
    LilvHost host(world, kRate);
    host.Control(PortOf(ParamIndex::Delay)) = 300.0f;
    host.Control(PortOf(ParamIndex::Feedback)) = -3.0f;
    for (int block = 0; block < 120; ++block) {
      std::fill_n(host.In(0), kBlock, 0.0f);
      std::fill_n(host.In(1), kBlock, 0.0f);
      if (block == 0) host.In(0)[0] = host.In(1)[0] = 0.5f;
      if (start && block == 2) host.QueueSpeed(200, 1.0);
      host.Run(kBlock);
      outs[start].insert(outs[start].end(), host.Out(0), host.Out(0) + kBlock);
    }
  }
  float echo = 0.0f;
  for (const float v : outs[0]) echo = std::max(echo, std::fabs(v));
  EXPECT_GT(echo, 0.05f);
  EXPECT_LT(20 * std::log10(LargestDifference(outs[0], outs[1])), -110.0);
}

}  // namespace
}  // namespace sondrel_lv2_test
