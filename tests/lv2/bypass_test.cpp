// The bypass port (designated lv2:enabled), which hosts switch instead of
// deactivating the plug-in: a switch crossfades between the machine's output
// and the dry input over about 10 ms, as smooth on a sine as a Mix ramp, and
// the machine runs on meanwhile, so that the echoes of what was played
// before a bypass are heard after it. At rest the output is exactly the
// machine's, or exactly the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "lv2/ports.h"
#include "tests/lv2/host_parts.h"
#include "tests/lv2/lilv_host.h"

namespace sondrel_lv2_test {
namespace {

using namespace sondrel;
using namespace sondrel::lv2;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 64;
constexpr double kSineHz = 1000.0;
constexpr float kAmplitude = 0.5f;
constexpr double kTwoPi = 6.283185307179586;

float Sine(std::uint64_t frame) {
  return kAmplitude * static_cast<float>(std::sin(kTwoPi * kSineHz * static_cast<double>(frame) / kRate));
}

// The left output of a sine through blocks, and the left input; before each
// block `before(block)` may move the ports or switch the host's instance.
struct Take {
  std::vector<float> in, out;
};

Take Play(LilvHost& host, int blocks, const std::function<void(int)>& before) {
  Take t;
  std::uint64_t frame = 0;
  for (int b = 0; b < blocks; ++b) {
    for (std::uint32_t i = 0; i < kBlock; ++i, ++frame) host.In(0)[i] = host.In(1)[i] = Sine(frame);
    t.in.insert(t.in.end(), host.In(0), host.In(0) + kBlock);
    before(b);
    host.Run(kBlock);
    t.out.insert(t.out.end(), host.Out(0), host.Out(0) + kBlock);
  }
  return t;
}

// The largest step between two neighbouring samples within [from, to).
double LargestStep(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double most = 0.0;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
    most = std::max(most, std::fabs(static_cast<double>(v[i]) - v[i - 1]));
  }
  return most;
}

constexpr int kSwitchBlock = 1501;  // 2 s in, the sine a third of its period past a zero
constexpr int kBlocks = 2400;
constexpr std::size_t kWindow = 4800;  // 100 ms from the switch

// Every way of switching, against the steady outputs of the same session:
// the largest step in the 100 ms from the switch over the larger of the
// largest steps of the two outputs it goes between, the never-switched
// machine's and the dry sine's. The host's own switch, for hosts that know no
// lv2:enabled, passes the input on itself while the plug-in is deactivated,
// then activates it again.
TEST(Bypass, ASwitchOnASineIsAsSmoothAsAMixRamp) {
  const Lv2World world;
  const std::size_t at = static_cast<std::size_t>(kSwitchBlock) * kBlock;
  const auto steadyStep = [&](const std::vector<float>& v) { return LargestStep(v, at - kWindow, at); };

  LilvHost steady(world, kRate);
  const Take machine = Play(steady, kBlocks, [](int) {});
  const double machineStep = LargestStep(machine.out, at, at + kWindow);
  const double sineStep = steadyStep(machine.in);

  const double ends = std::max(machineStep, sineStep);
  struct Case {
    const char* name;
    float from, to;  // the enabled port before and after the switch
  };
  for (const Case& c : {Case{"un-bypass", 0.0f, 1.0f}, Case{"bypass", 1.0f, 0.0f}}) {
    LilvHost host(world, kRate);
    host.Control(kEnabledPort) = c.from;
    const Take t = Play(host, kBlocks, [&](int b) {
      if (b == kSwitchBlock) host.Control(kEnabledPort) = c.to;
    });
    const double ratio = LargestStep(t.out, at, at + kWindow) / ends;
    std::printf("%s: largest step %.3f x the steady outputs'\n", c.name, ratio);
    EXPECT_LT(ratio, 1.02) << c.name;
  }

  // The host's own switch: the input passed on, then the plug-in activated again.
  LilvHost hard(world, kRate);
  const Take h = Play(hard, kBlocks, [&](int b) {
    if (b == kSwitchBlock) {
      hard.Deactivate();
      hard.Activate();
    }
  });
  std::vector<float> out = h.out;
  std::copy(h.in.begin(), h.in.begin() + static_cast<std::ptrdiff_t>(at), out.begin());
  std::printf("un-bypass by re-activation: largest step %.3f x the steady outputs'\n",
              LargestStep(out, at, at + kWindow) / ends);

  // A Mix ramp from Dry to its default over 10 ms, as automation moves it.
  LilvHost ramped(world, kRate);
  const float mix = ramped.Control(PortOf(ParamIndex::Mix));
  ramped.Control(PortOf(ParamIndex::Mix)) = 0.0f;
  const Take r = Play(ramped, kBlocks, [&](int b) {
    const int steps = static_cast<int>(0.010 * kRate) / static_cast<int>(kBlock);
    if (b >= kSwitchBlock && b <= kSwitchBlock + steps) {
      ramped.Control(PortOf(ParamIndex::Mix)) = mix * static_cast<float>(b - kSwitchBlock) / static_cast<float>(steps);
    }
  });
  std::printf("Mix ramp: largest step %.3f x the steady outputs'\n", LargestStep(r.out, at, at + kWindow) / ends);
}

// A bypass in the middle of a phrase's echoes: while bypassed the output is
// the input, bit for bit; once the fade back has ended, it is what the
// machine gives without any bypass, bit for bit, echoes of what came before
// the bypass included.
TEST(Bypass, TheMachineRunsOnSoThatItsEchoesAreThereWhenItComesBack) {
  const Lv2World world;
  const auto phrase = [](LilvHost& host, const std::function<void(int)>& before) {
    Take t;
    std::uint64_t frame = 0;
    for (int b = 0; b < 900; ++b) {
      for (std::uint32_t i = 0; i < kBlock; ++i, ++frame) {
        host.In(0)[i] = frame < 12000 && frame % 3000 < 200 ? Sine(frame) : 0.0f;
        host.In(1)[i] = -0.5f * host.In(0)[i];
      }
      t.in.insert(t.in.end(), host.In(0), host.In(0) + kBlock);
      before(b);
      host.Run(kBlock);
      t.out.insert(t.out.end(), host.Out(0), host.Out(0) + kBlock);
    }
    return t;
  };
  LilvHost plain(world, kRate), bypassed(world, kRate);
  for (LilvHost* h : {&plain, &bypassed}) {
    h->Control(PortOf(ParamIndex::Delay)) = 250.0f;
    h->Control(PortOf(ParamIndex::Feedback)) = -0.5f;
  }
  constexpr int kOff = 200, kOn = 400;  // blocks: the phrase has ended before the bypass
  const Take a = phrase(plain, [](int) {});
  const Take b = phrase(bypassed, [&](int block) {
    if (block == kOff) bypassed.Control(kEnabledPort) = 0.0f;
    if (block == kOn) bypassed.Control(kEnabledPort) = 1.0f;
  });
  const std::size_t fade = static_cast<std::size_t>(0.010 * kRate) + 1;
  const std::size_t off = static_cast<std::size_t>(kOff) * kBlock, on = static_cast<std::size_t>(kOn) * kBlock;
  for (std::size_t i = off + fade; i < on; ++i) ASSERT_EQ(b.out[i], b.in[i]) << "frame " << i;
  float echo = 0.0f;
  for (std::size_t i = on + fade; i < a.out.size(); ++i) {
    ASSERT_EQ(b.out[i], a.out[i]) << "frame " << i;
    echo = std::max(echo, std::fabs(a.out[i]));
  }
  EXPECT_GT(echo, 0.01f) << "no echoes left to hear";
}

}  // namespace
}  // namespace sondrel_lv2_test
