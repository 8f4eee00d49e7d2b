// The filter stage against the filters it pairs: both channels side by side
// give what the lowpass step and the cascade give on each channel alone. And
// one channel of the stage under a jump of its settings, against the two
// fixed designs on the same input.
#include "engine/filter_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/flow.h"
#include "params/filter_retune.h"
#include "tests/support/designed_filter.h"

namespace sondrel {
namespace {

using sondrel_test::Designed;

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool SameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// One sample of one channel through a cascade of its own: a stale design
// redesigns and blends, a valid one runs its sections (none: the sample
// passes as it is).
void CascadeAlone(CascadeFilter& filter, CascadeState& state, float& sample) {
  if (filter.designValid == 0) {
    filter.ProcessStale(&state, &sample, 1);
  } else if (filter.sectionCount != 0) {
    filter.Run(state, sample);
  }
}

// Loud and quiet samples about the signal threshold and signed zeros; with
// specials, an infinity and a NaN late in the block.
std::vector<float> Input(std::mt19937& random, int count, bool specials = false) {
  std::uniform_real_distribution<float> loud(-40000.0f, 40000.0f);
  std::uniform_real_distribution<float> quiet(-0.2f, 0.2f);
  std::vector<float> v(static_cast<std::size_t>(count));
  for (float& x : v) {
    const unsigned pick = random() % 16;
    x = pick < 9 ? loud(random) : pick < 14 ? quiet(random) : pick == 14 ? -0.0f : 0.0f;
  }
  if (specials) {
    v[count - 9] = std::numeric_limits<float>::infinity();
    v[count - 4] = std::numeric_limits<float>::quiet_NaN();
  }
  return v;
}

// Every kind (no section, one to four), blocks of odd and even lengths, the
// two channels with histories of their own, a range that starts inside the
// block, and the design just retuned (stale) or not: the stage gives what the
// lowpass step and the cascade give on each channel with a copy of the
// design of its own, every sample and every history bit for bit.
TEST(FilterStage, GivesWhatEachChannelGivesOnItsOwn) {
  const BiquadCoefficients lowpass = DesignLowpassBiquad(0.11, 1.3);
  const std::uint32_t kinds[] = {HighpassButterworth2,
                                 HighpassChebyshev2,
                                 HighpassButterworth3,
                                 HighpassChebyshev3,
                                 HighpassButterworth4,
                                 HighpassChebyshev4,
                                 Allpass1,
                                 Allpass2,
                                 Allpass3,
                                 Allpass4,
                                 6};
  std::mt19937 random(7);
  for (std::uint32_t kind : kinds) {
    const bool allpass = kind >= Allpass1;
    const CascadeFilter design = Designed(kind, allpass ? 0.9 : 0.004, allpass ? 0.7 : 0.5);
    for (const auto& [count, first, stale] : {std::tuple{0, 0, false},
                                              {1, 0, false},
                                              {2, 0, false},
                                              {7, 0, false},
                                              {64, 0, false},
                                              {255, 0, false},
                                              {256, 0, false},
                                              {1, 0, true},
                                              {7, 0, true},
                                              {256, 0, true},
                                              {100, 37, false},
                                              {100, 37, true}}) {
      CascadeFilter pairHighpass = design;
      CascadeState pairHistories[2] = {};
      BiquadState pairStates[2] = {{0.25, -0.5}, {-3.0, 1.5}};
      // Warm the right side up so that both channels enter with histories of their own.
      for (float x : Input(random, 5)) CascadeAlone(pairHighpass, pairHistories[1], x);
      if (stale) pairHighpass.SetCutoff(pairHighpass.cutoff * 1.5);
      CascadeFilter highpass[2] = {pairHighpass, pairHighpass};
      CascadeState histories[2] = {pairHistories[0], pairHistories[1]};
      BiquadState states[2] = {pairStates[0], pairStates[1]};

      const int size = first + count;
      const std::vector<float> z[2] = {Input(random, size, count == 64), Input(random, size)};
      std::vector<float> frames(2 * static_cast<std::size_t>(size));
      for (int i = 0; i < size; ++i) {
        frames[2 * i] = z[0][i];
        frames[2 * i + 1] = z[1][i];
      }
      std::vector<float> pairOut(frames.size());
      FilterStates paired = {};
      for (int c = 0; c < 2; ++c) {
        paired.SetLowpass(c, pairStates[c]);
        paired.SetHighpass(c, pairHistories[c]);
      }
      PairedDesigns designs;
      designs.PairLowpass(lowpass, 1.7);
      FilterStage pair{&paired, &lowpass, 1.7, &pairHighpass, &designs};
      // As the flow runs the stage: a stale design's first frame alone, the
      // rest paired, here in runs of up to 50 frames.
      pair.Over(first, size, [&](auto& filters, std::int32_t from, std::int32_t to) {
        for (std::int32_t at = from; at < to; at += 50) {
          filters.Run(frames.data() + 2 * at, pairOut.data() + 2 * at, std::min(to - at, 50));
        }
      });

      for (int c = 0; c < 2; ++c) {
        pairStates[c] = paired.Lowpass(c);
        pairHistories[c] = paired.Highpass(c);
      }
      for (int c = 0; c < 2; ++c) {
        for (int i = first; i < size; ++i) {
          float l = static_cast<float>(BiquadStep(&z[c][i], &z[c][i] + 1, states[c], lowpass) * 1.7);
          CascadeAlone(highpass[c], histories[c], l);
          const float got = pairOut[2 * i + c];
          const bool same = SameBits(l, got) || (std::isnan(l) && std::isnan(got));
          ASSERT_TRUE(same) << "kind " << kind << ", count " << count << ", channel " << c << ", frame " << i << ": "
                            << l << " against " << got;
        }
        EXPECT_TRUE(SameBits(states[c].s1, pairStates[c].s1) || std::isnan(states[c].s1)) << kind << " " << c;
        EXPECT_TRUE(SameBits(states[c].s2, pairStates[c].s2) || std::isnan(states[c].s2)) << kind << " " << c;
        for (int s = 0; s < 4; ++s) {
          const SectionHistory& a = histories[c].sections[s];
          const SectionHistory& b = pairHistories[c].sections[s];
          for (auto [x, y] : {std::pair{a.x1, b.x1}, {a.x2, b.x2}, {a.y1, b.y1}, {a.y2, b.y2}}) {
            EXPECT_TRUE(SameBits(x, y) || (std::isnan(x) && std::isnan(y)))
                << "kind " << kind << ", count " << count << ", channel " << c << ", section " << s;
          }
        }
      }
    }
  }
}

// --- a jump of the settings ---

// The four filter parameters as a tick brings them, in bytes.
struct Setting {
  int lowpass, lowQ, highpass, highQ;
};

// One channel of the stage as the engine runs it: the tick's retune (the
// lowpass designed and its state carried, the highpass made stale), the
// frame's lowpass step and gain, the cascade, the highpass gain, each
// narrowed to float where the frame narrows it.
struct OneChannel {
  BiquadCoefficients lowpass = {};
  double lowpassGain = 1.0;
  BiquadState state = {};
  CascadeFilter highpass;
  CascadeState histories = {};
  double highpassGain = 1.0;

  void Tune(const Setting& s, double rate, bool lowpassToo, bool highpassToo) {
    if (lowpassToo) {
      const LowpassDesign d = RetuneLowpass(s.lowpass / 128.0f, static_cast<float>(s.lowQ), rate);
      Carry(CarryBetween(lowpass, d.coefficients), state);
      lowpass = d.coefficients;
      lowpassGain = d.gain;
    }
    if (highpassToo) {
      const HighpassSetting h = RetuneHighpass(s.highpass / 128.0f, static_cast<float>(s.highQ), rate);
      ApplyHighpass(highpass, h);
      highpassGain = h.gain;
    }
  }

  float Step(float z) {
    float l = static_cast<float>(BiquadStep(&z, &z + 1, state, lowpass) * lowpassGain);
    CascadeAlone(highpass, histories, l);
    return Left(AfterHighpassGain(MakeFloatPair(l, 0.0f), highpassGain));
  }
};

// Full-scale white noise, a 55 Hz square wave (edges) and a 997 Hz tone.
std::vector<float> Signal(int kind, int frames, double rate) {
  std::vector<float> x(static_cast<std::size_t>(frames));
  std::mt19937 random(17u + static_cast<unsigned>(kind));
  std::uniform_real_distribution<float> noise(-32768.0f, 32768.0f);
  for (int n = 0; n < frames; ++n) {
    const double t = n / rate;
    x[static_cast<std::size_t>(n)] = kind == 0 ? noise(random)
                                     : kind == 1
                                         ? (std::fmod(55.0 * t, 1.0) < 0.5 ? 32768.0f : -32768.0f)
                                         : static_cast<float>(32768.0 * std::sin(2.0 * 3.141592653589793 * 997.0 * t));
  }
  return x;
}
const char* const kSignalNames[] = {"noise", "square", "tone"};

// A jump of one or more settings, and its limit: the excess of the stage's
// output over the larger of the two fixed designs' peaks, in input peaks.
struct Jump {
  const char* name;
  Setting from, to;
  double limit;
};

// The margin. From the tick on, the stage gives the new design's output plus
// the zero-input response of what the carried state differs from the new
// design's own state on the same input (the first frame after it takes the
// old design's highpass output, the blend, itself within the old peak). In
// the integrators' coordinates that response never grows, so the excess is
// at most what the difference held at the jump, read out through the new
// design; the difference is at most both designs' integrators, and those,
// on loud audio, hold about the level of their outputs. Carrying them is
// what keeps a small step smooth; the price is that content the two designs
// hold differently leaves through the new design at its own pace: a tone
// near the old highpass cutoff, phase-shifted there, that the slow new design
// turns back slowly, or a square wave's edge that a lowpass rising from
// 900 Hz catches half-way. Measured at every torture rate over every pair of
// bytes in steps of 16, emphasis on and off, on noise, brown noise, a square
// wave and a tone: at most 0.67 of the input's peak for Lowpass, 0.12 for
// LowQ, 0.62 for Highpass and 0.86 for HighQ (states kept as they were, as
// before the carry: 6 to 200). The margin is 1 input peak; LowQ, whose
// designs share their cutoff, is held to 0.25.
constexpr double kMargin = 1.0;
constexpr double kEmphasisMargin = 0.25;

const Jump kJumps[] = {
    {"Lowpass top to bottom", {128, 0, 0, 0}, {0, 0, 0, 0}, kMargin},
    {"Lowpass bottom to top", {0, 0, 0, 0}, {128, 0, 0, 0}, kMargin},
    {"Lowpass emphasised, middle to top", {64, 1, 0, 0}, {128, 1, 0, 0}, kMargin},
    {"Lowpass emphasised, top to bottom", {128, 1, 0, 0}, {0, 1, 0, 0}, kMargin},
    {"LowQ on at the bottom", {0, 0, 0, 0}, {0, 1, 0, 0}, kEmphasisMargin},
    {"LowQ off in the middle", {48, 1, 0, 0}, {48, 0, 0, 0}, kEmphasisMargin},
    {"LowQ on at the top", {128, 0, 0, 0}, {128, 1, 0, 0}, kEmphasisMargin},
    {"Highpass bottom to top", {128, 0, 0, 0}, {128, 0, 128, 0}, kMargin},
    {"Highpass top to bottom", {128, 0, 128, 0}, {128, 0, 0, 0}, kMargin},
    {"Highpass 1 kHz to bottom", {128, 0, 80, 0}, {128, 0, 0, 0}, kMargin},
    {"Highpass emphasised, top to a quarter", {128, 0, 128, 1}, {128, 0, 32, 1}, kMargin},
    {"HighQ on at 1 kHz", {128, 0, 80, 0}, {128, 0, 80, 1}, kMargin},
    {"HighQ off at the bottom", {128, 0, 0, 1}, {128, 0, 0, 0}, kMargin},
    {"HighQ on at the top", {128, 0, 128, 0}, {128, 0, 128, 1}, kMargin},
    {"all four at once", {128, 0, 0, 0}, {0, 1, 128, 1}, kMargin},
};

constexpr std::int32_t kRates[] = {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 192000, 384000};

// Each jump at every rate, on each signal, at three instants after 0.3 s of
// it: the second after the tick. SONDREL_RETUNE_REPORT=1 prints the worst
// excess of each jump at each rate.
TEST(FilterStage, AJumpStaysWithinTheLargerDesignsPeakAndTheMargin) {
  const bool report = std::getenv("SONDREL_RETUNE_REPORT") != nullptr;
  for (const Jump& jump : kJumps) {
    const bool lowpassToo = jump.from.lowpass != jump.to.lowpass || jump.from.lowQ != jump.to.lowQ;
    const bool highpassToo = jump.from.highpass != jump.to.highpass || jump.from.highQ != jump.to.highQ;
    double worst[std::size(kRates)];
    std::fill(std::begin(worst), std::end(worst), -1.0);
    for (std::size_t r = 0; r < std::size(kRates); ++r) {
      const std::int32_t rate = kRates[r];
      const int lead = static_cast<int>(0.3 * rate);
      const int spread = static_cast<int>(0.013 * rate);
      const int window = rate;
      const int frames = lead + 2 * spread + window;
      for (int kind = 0; kind < 3; ++kind) {
        const std::vector<float> x = Signal(kind, frames, rate);
        OneChannel fixedOld;
        OneChannel fixedNew;
        fixedOld.Tune(jump.from, rate, true, true);
        fixedNew.Tune(jump.to, rate, true, true);
        std::vector<float> oldOut(x.size());
        std::vector<float> newOut(x.size());
        std::vector<OneChannel> before;
        for (int n = 0; n < frames; ++n) {
          if (n >= lead && (n - lead) % spread == 0 && before.size() < 3) before.push_back(fixedOld);
          oldOut[n] = fixedOld.Step(x[n]);
          newOut[n] = fixedNew.Step(x[n]);
        }
        for (int at = 0; at < 3; ++at) {
          const int start = lead + at * spread;
          double oldPeak = 0.0;
          double newPeak = 0.0;
          double inputPeak = 0.0;
          double peak = 0.0;
          OneChannel stage = before[static_cast<std::size_t>(at)];
          stage.Tune(jump.to, rate, lowpassToo, highpassToo);
          for (int n = start; n < start + window; ++n) {
            oldPeak = std::max(oldPeak, static_cast<double>(std::fabs(oldOut[n])));
            newPeak = std::max(newPeak, static_cast<double>(std::fabs(newOut[n])));
            inputPeak = std::max(inputPeak, static_cast<double>(std::fabs(x[n])));
            const float h = stage.Step(x[n]);
            peak = std::isfinite(h) ? std::max(peak, static_cast<double>(std::fabs(h))) : INFINITY;
          }
          const double excess = (peak - std::max(oldPeak, newPeak)) / inputPeak;
          worst[r] = std::max(worst[r], excess);
          EXPECT_LE(excess, jump.limit) << jump.name << " at " << rate << " Hz, " << kSignalNames[kind] << ", jump "
                                        << at << ": peak " << peak << " against " << oldPeak << " and " << newPeak;
        }
      }
    }
    if (report) {
      std::printf("  %-38s", jump.name);
      for (double w : worst) std::printf(" %+7.2f", w);
      std::printf("\n");
    }
  }
}

}  // namespace
}  // namespace sondrel
