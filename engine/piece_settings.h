// What the flow evaluates once per piece of a block instead of at every
// frame, and the memos that spare the mathematics functions while their
// arguments keep their bits. Every value here is a pure function of working
// values, smoothed values or the sample rate, computed by the same
// operations as in the flow's laws, so the flow's results are the same bits.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <limits>

#include "elementary/same_bits.h"
#include "engine/delay_line.h"
#include "engine/delay_times.h"
#include "params/parameters.h"
#include "params/ratio_table.h"

namespace sondrel {

// The last argument of a pure function and its result: while the argument
// keeps the same bits the result stands. Built with a first pair, so the
// memo never holds a result that is not its argument's.
template <typename Argument, typename Result, Result (*Function)(Argument)>
struct Memo {
  Argument argument;
  Result result;

  explicit Memo(Argument first) : argument(first), result(Function(first)) {}

  const Result& Of(Argument a) {
    if (!SameBits(a, argument)) {
      argument = a;
      result = Function(a);
    }
    return result;
  }
};

// The two weights of Crossfade(a, b, t) = a·dry + b·wet.
struct CrossfadeWeights {
  double dry, wet;
};

// Crossfade(x, 0, t) = x·dry + 0·wet, and Crossfade(0, s, t) = 0·dry + s·wet.
// The zero term is kept, not dropped: it is +0 or -0 by the sign of the
// weight, NaN with it, and adding it turns a -0 product into +0 as the whole
// sum does.
struct ZeroWetWeights {
  double dry;       // CrossfadeDry(t)
  double zeroTerm;  // 0·CrossfadeWet(t)
};

struct PanWeights {
  double left, right;  // PanWeightLeft, PanWeightRight
};

struct FollowerDecays {
  double slow, fast;  // DynamicsFollower::SlowDecay, FastDecay
};

CrossfadeWeights WeightsOf(float t);
ZeroWetWeights InputWeightsOf(float t);  // of t = 1 - In Level
PanWeights PanWeightsOf(float pan);
FollowerDecays DecaysOf(double sampleRate);
double DelayCurveOf(double x);

// What the flow takes of the working values, the sample rate, the silence
// latch and the loop for a whole piece: they change only between pieces
// (at ticks, and when the host's side closes or opens the loop), never
// between two frames of one piece.
struct PieceSettings {
  double rate = 44100.0;      // R
  CrossfadeWeights mix = {};  // Crossfade(g, w, Mix)
  PanWeights pan = {};        // PanGains(g_L, g_R, In Pan)
  FeedbackLaw feedback = {};  // Crossfade(0, s, Feedback)
  double amount = 0.0;        // Dynamics²
  FollowerDecays decays = {};
  std::int32_t lfoIncrement = 0;  // from ModSpeed and R
  double ratio = 1.0;             // p/q of DelayRatio
  bool modDisabled = false;
  bool waveformB = false;
  bool silenced = false;  // the silence latch
  bool inverted = false;
  bool pingpong = false;
  bool dryToFx = false;
  bool feedbackToFx = false;
  bool infinite = false;
  bool loopClosed = false;

  // Kept across pieces and calls, so that a tick that brings nothing new, or
  // the same values again, costs no mathematics function.
  Memo<float, CrossfadeWeights, WeightsOf> mixMemo{0.0f};
  Memo<float, PanWeights, PanWeightsOf> panMemo{0.0f};
  Memo<float, FeedbackLaw, FeedbackLaw::At> feedbackMemo{0.0f};
  Memo<double, FollowerDecays, DecaysOf> decayMemo{44100.0};
  float incrementSpeed = 0.0f;  // the ModSpeed and the rate of lfoIncrement
  double incrementRate = 0.0;
  // What the values above were worked out from; a piece with the same takes
  // them as they are.
  std::uint32_t generation = 0;  // of the working values
  // Before the first, a rate that no host's side hands (it hands whole
  // numbers), so that the first piece works everything out.
  double refreshedRate = std::numeric_limits<double>::quiet_NaN();
  std::uint8_t refreshedLatch = 0;
  bool refreshedLoop = false;

  // True when anything was worked out anew. valuesGeneration counts the
  // ticks that brought working values.
  [[gnu::always_inline]] bool Refresh(const WorkingValues& values, std::uint32_t valuesGeneration,
                                      const RatioTable& ratios, double sampleRate, std::uint8_t silenceLatch,
                                      bool loop) {
    if (valuesGeneration == generation && SameBits(sampleRate, refreshedRate) && silenceLatch == refreshedLatch &&
        loop == refreshedLoop) {
      return false;
    }
    WorkOut(values, valuesGeneration, ratios, sampleRate, silenceLatch, loop);
    return true;
  }
  void WorkOut(const WorkingValues& values, std::uint32_t valuesGeneration, const RatioTable& ratios, double sampleRate,
               std::uint8_t silenceLatch, bool loop);
};

// What the flow takes of the smoothed values, and the delay times' inputs
// with those of the piece's settings beside them. While a smoother moves
// they follow it frame by frame; once it has come to rest on its target
// they hold. The delay curve and the input weights are kept keyed on their
// arguments.
struct SmoothedSettings {
  ZeroWetWeights input = {};  // Crossfade(x, 0, 1 - In Level)
  DelayTimeInputs times;
  bool modDisabled = false;  // the piece's settings'
  bool modulated = false;    // the oscillator moves the times: not disabled, and a depth

  Memo<float, ZeroWetWeights, InputWeightsOf> inputMemo{1.0f};
  Memo<double, double, DelayCurveOf> curveMemo{0.0};
  bool refreshed = false;
  float refreshedFrom[kSmootherCount] = {};  // the smoothed values the settings above were worked out from

  // True when anything was worked out anew: the four smoothed values
  // against the four they were worked out from, bit for bit, at once.
  [[gnu::always_inline]] bool Refresh(const ParameterSmoother (&smoothers)[kSmootherCount]) {
    static_assert(sizeof smoothers == sizeof refreshedFrom && sizeof refreshedFrom == 16);
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(smoothers));
    const __m128i then = _mm_loadu_si128(reinterpret_cast<const __m128i*>(refreshedFrom));
    if (refreshed && _mm_movemask_epi8(_mm_cmpeq_epi32(now, then)) == 0xFFFF) return false;
    WorkOut(smoothers);
    return true;
  }
  void WorkOut(const ParameterSmoother (&smoothers)[kSmootherCount]);
  void Refresh(const PieceSettings& piece);
};

}  // namespace sondrel
