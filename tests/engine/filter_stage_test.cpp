// The filter stage against the filters it pairs: both channels side by side
// give what the lowpass step and the cascade's ProcessOne give on each
// channel alone.
#include "engine/filter_stage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace sondrel {
namespace {

CascadeFilter Designed(std::uint32_t kind, double cutoff, double ripple) {
  CascadeFilter filter;
  filter.SetKind(kind);
  filter.SetCutoff(cutoff);
  filter.SetRipple(ripple);
  filter.Design();
  return filter;
}

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool SameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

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
// two channels with histories of their own: the pair gives what the lowpass
// step and ProcessOne give on each channel, every sample and every history
// bit for bit.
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
    for (int count : {0, 1, 2, 7, 64, 255, 256}) {
      CascadeFilter pairHighpass[2] = {design, design};
      BiquadState pairStates[2] = {{0.25, -0.5}, {-3.0, 1.5}};
      // Warm the right side up so that both channels enter with histories of their own.
      for (float x : Input(random, 5)) pairHighpass[1].ProcessOne(x);
      CascadeFilter highpass[2] = {pairHighpass[0], pairHighpass[1]};
      BiquadState states[2] = {pairStates[0], pairStates[1]};

      const std::vector<float> z[2] = {Input(random, count, count == 64), Input(random, count)};
      std::vector<float> pairOut[2] = {std::vector<float>(z[0].size()), std::vector<float>(z[1].size())};
      FilterStage pair{pairStates, &lowpass, 1.7, pairHighpass};
      const float* const in[2] = {z[0].data(), z[1].data()};
      float* const out[2] = {pairOut[0].data(), pairOut[1].data()};
      pair.Run(in, out, count);

      for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < count; ++i) {
          float l = static_cast<float>(BiquadStep(&z[c][i], &z[c][i] + 1, states[c], lowpass) * 1.7);
          highpass[c].ProcessOne(l);
          const bool same = SameBits(l, pairOut[c][i]) || (std::isnan(l) && std::isnan(pairOut[c][i]));
          ASSERT_TRUE(same) << "kind " << kind << ", count " << count << ", channel " << c << ", frame " << i << ": "
                            << l << " against " << pairOut[c][i];
        }
        EXPECT_TRUE(SameBits(states[c].s1, pairStates[c].s1) || std::isnan(states[c].s1)) << kind << " " << c;
        EXPECT_TRUE(SameBits(states[c].s2, pairStates[c].s2) || std::isnan(states[c].s2)) << kind << " " << c;
        for (int s = 0; s < 4; ++s) {
          const FilterSection& a = highpass[c].sections[s];
          const FilterSection& b = pairHighpass[c].sections[s];
          for (auto [x, y] : {std::pair{a.x1, b.x1}, {a.x2, b.x2}, {a.y1, b.y1}, {a.y2, b.y2}}) {
            EXPECT_TRUE(SameBits(x, y) || (std::isnan(x) && std::isnan(y)))
                << "kind " << kind << ", count " << count << ", channel " << c << ", section " << s;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace sondrel
