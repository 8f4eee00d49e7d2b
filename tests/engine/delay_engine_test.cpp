// The engine's states under long silence: when loud input stops while
// Silence is held or the feedback is off, the filters' states decay towards 0. They
// must reach it, rather than settle among the subnormal doubles, whose
// arithmetic stalls many processors for as long as they stay there.
#include "engine/delay_engine.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

namespace sondrel {
namespace {

constexpr std::int32_t kRate = 44100;

// Not a subnormal: 0, or at least the smallest normal double in magnitude.
bool Normal(double x) { return x == 0.0 || std::fabs(x) >= DBL_MIN; }

void ExpectNoSubnormalState(const DelayEngine& e, const char* what, int block) {
  for (int c = 0; c < 2; ++c) {
    const BiquadState lowpass = e.filterStates.Lowpass(c);
    const double values[] = {e.taps[c].state, lowpass.s1, lowpass.s2};
    for (double v : values) ASSERT_TRUE(Normal(v)) << what << ", block " << block << ": " << v;
    for (const SectionHistory& s : e.filterStates.Highpass(c).sections) {
      for (double v : {s.x1, s.x2, s.y1, s.y2}) ASSERT_TRUE(Normal(v)) << what << ", block " << block << ": " << v;
    }
  }
}

TEST(DelayEngine, FilterStatesDecayToZeroRatherThanIntoTheSubnormals) {
  struct Case {
    const char* what;
    ParamIndex parameter;
    int value;
  };
  const Case cases[] = {{"Silence held", ParamIndex::Silence, 1}, {"Feedback at -inf dB", ParamIndex::Feedback, 0}};
  for (const Case& c : cases) {
    auto e = std::make_unique<DelayEngine>();
    e->EmptyLines();
    float sends[2][kPieceFrames];
    const float returns[2][kPieceFrames] = {};
    const AuxLoopPiece open = {returns, sends, false, kOpenLoopLatency, nullptr};
    const auto set = [&](ParamIndex p, int raw) { e->Set(p, WorkingOf(p, static_cast<std::uint32_t>(raw))); };
    for (const ParameterRow& row : kParameterRows) set(row.parameter, row.descriptor.defaultValue);
    set(ParamIndex::Feedback, 124);
    std::vector<float> block(512);
    for (int b = 0; b < 6000; ++b) {  // 35 s
      if (b == 300) set(c.parameter, c.value);
      for (int i = 0; i < 256; ++i) {
        const float s = b < 400 ? (((b * 256 + i) % 200) < 100 ? 20000.0f : -20000.0f) : 0.0f;
        block[2 * i] = s;
        block[2 * i + 1] = -s;
      }
      e->Tick(kRate);
      e->ProcessPiece(block.data(), block.data(), 256, kRate, open);
      ExpectNoSubnormalState(*e, c.what, b);
    }
  }
}

}  // namespace
}  // namespace sondrel
