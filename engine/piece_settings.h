// What the per-sample flow evaluates once per piece of a block instead of at
// every frame, and the caches that spare the mathematics functions while
// their arguments keep their bits. Every value here is a pure function of
// working values, smoothed values or the sample rate, computed by the same
// operations as in the flow's laws, so the flow's results are the same bits.
#pragma once

#include <cstdint>

#include "elementary/same_bits.h"
#include "engine/delay_line.h"
#include "engine/delay_times.h"
#include "params/parameters.h"
#include "params/ratio_table.h"

namespace sondrel {

// The last argument of a law and its result. A law is a pure function, so
// while its argument keeps the same bits its result stands. Built with a first
// pair, so the cache never holds a result that is not its argument's.
template <typename Argument, typename Result, Result (*Law)(Argument)>
struct LawCache {
  Argument argument;
  Result result;

  explicit LawCache(Argument first) : argument(first), result(Law(first)) {}

  const Result& Of(Argument a) {
    if (!SameBits(a, argument)) {
      argument = a;
      result = Law(a);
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

// The flow's inputs from working values, the sample rate and the switches,
// taken at the start of each piece of a block call. Working values change
// only at ticks, the host's timing record only between work calls, and the
// silence latch and the loop state only through ticks, commands and the
// library's callback, none of which runs between two frames of one call.
struct BlockLaws {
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
  bool silenced = false;  // silenceLatch
  bool inverted = false;
  bool pingpong = false;
  bool dryToFx = false;
  bool feedbackToFx = false;
  bool infinite = false;
  bool loopActive = false;

  // Kept across pieces and calls, so that a tick that brings nothing new, or
  // the same values again, costs no mathematics function.
  LawCache<float, CrossfadeWeights, WeightsOf> mixCache{0.0f};
  LawCache<float, PanWeights, PanWeightsOf> panCache{0.0f};
  LawCache<float, FeedbackLaw, FeedbackLaw::At> feedbackCache{0.0f};
  LawCache<double, FollowerDecays, DecaysOf> decayCache{44100.0};
  float incrementSpeed = 0.0f;  // the ModSpeed and the rate of lfoIncrement
  double incrementRate = 0.0;
  // What the values above were worked out from; a piece with the same takes
  // them as they are.
  bool refreshed = false;
  std::uint32_t generation = 0;  // of the working values
  double refreshedRate = 0.0;
  std::uint8_t refreshedLatch = 0;
  std::uint8_t refreshedLoop = 0;

  // True when anything was worked out anew. generation counts the ticks
  // that brought working values.
  bool Refresh(const WorkingValues& p, std::uint32_t valuesGeneration, const RatioTable& ratios, double sampleRate,
               std::uint8_t silenceLatch, std::uint8_t loopState);
};

// The flow's inputs from the four smoothed values, and the delay times'
// inputs with those of the block beside them. While a smoother moves they
// follow it frame by frame; once it has come to rest on its target they hold.
// The delay curve and the input weights are kept keyed on their arguments.
struct SmoothedLaws {
  ZeroWetWeights input = {};  // Crossfade(x, 0, 1 - In Level)
  DelayTimeLaws times;

  LawCache<float, ZeroWetWeights, InputWeightsOf> inputCache{1.0f};
  LawCache<double, double, DelayCurveOf> curveCache{0.0};
  bool refreshed = false;
  float refreshedFrom[4] = {};  // the four smoothed values the laws above were worked out from

  // True when anything was worked out anew.
  bool Refresh(const ParameterSmoother (&smoothers)[kSmootherCount]);
  void Refresh(const BlockLaws& block);
};

}  // namespace sondrel
