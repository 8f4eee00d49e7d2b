// The cascade filter: up to four second-order sections in series, then an
// overall gain. The highpass kinds come from an analog lowpass prototype
// (Butterworth with adjustable damping, or Chebyshev type I, order 2 to 4),
// mapped to the digital domain by the bilinear transform and turned into a
// highpass by a lowpass-to-highpass substitution; the allpass kinds are chains
// of identical second-order allpass sections. Setters only mark the design
// stale; the next Process designs again, carries the sections' histories
// into the new design (CarryHistories), and blends from the old design's
// output to the new one's, so a retune does not click.
#pragma once

#include <cstdint>

#include "filters/biquad.h"
#include "filters/has_signal.h"

namespace sondrel {

// 2·tan(1/2): the bilinear transform's factor that lands the prototype's band
// edge of 1 rad/s on 1 rad/sample.
inline constexpr double kBilinearK = 1.09260497968758;
inline constexpr double kBilinearKSquared = 1.1937856416380972;  // kBilinearK²

// Room for the old design's output while a stale filter redesigns.
inline constexpr std::int32_t kBlendScratchCapacity = 512;

enum CascadeKind : std::uint32_t {
  HighpassButterworth2 = 0,
  HighpassChebyshev2 = 1,
  HighpassButterworth3 = 2,
  HighpassChebyshev3 = 3,
  HighpassButterworth4 = 4,
  HighpassChebyshev4 = 5,
  Allpass1 = 17,
  Allpass2 = 18,
  Allpass3 = 19,
  Allpass4 = 20,
};

// y[n] = b0·x[n] + b1·x[n-1] + b2·x[n-2] + a1·y[n-1] + a2·y[n-2], over a
// lane type L (a double, or both channels in a pair of them) with
// coefficients C whose fields are of that type.
template <class L, class C>
L SectionOutput(const C& c, L x, L x1, L x2, L y1, L y2) {
  return c.b0 * x + c.b1 * x1 + c.b2 * x2 + c.a1 * y1 + c.a2 * y2;
}

// The difference equation above, direct form I; a1, a2 carry the sign under
// which they are added.
struct FilterSection {
  double b0, b1, b2, a1, a2;  // weights of x[n], x[n-1], x[n-2], y[n-1], y[n-2]
  double x1, x2, y1, y2;      // x[n-1], x[n-2], y[n-1], y[n-2]

  // In place over block[0], block[stride], … (count samples); the histories
  // keep the double output, the block gets it narrowed to float.
  // Two samples a turn, so that the histories move on by renaming rather
  // than by copying.
  void Run(float* block, std::int32_t count, std::int32_t stride) {
    double h1 = x1, h2 = x2, g1 = y1, g2 = y2;
    std::int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
      const double xa = block[i * stride];
      const double ya = SectionOutput(*this, xa, h1, h2, g1, g2);
      block[i * stride] = static_cast<float>(ya);
      const double xb = block[(i + 1) * stride];
      const double yb = SectionOutput(*this, xb, xa, h1, ya, g1);
      block[(i + 1) * stride] = static_cast<float>(yb);
      h2 = xa;
      h1 = xb;
      g2 = ya;
      g1 = yb;
    }
    x1 = h1;
    x2 = h2;
    y1 = g1;
    y2 = g2;
    if (i < count) Step(block[i * stride]);
  }

  void Step(float& sample) {
    const double x = sample;
    const double y = SectionOutput(*this, x, x1, x2, y1, y2);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    sample = static_cast<float>(y);
  }
};

// A section's two partial sums, the direct form's counterpart of the
// transposed form's states: the next output is b0·x + s1, and s2 joins the
// sum of the one after. s1 = b1·x1 + b2·x2 + a1·y1 + a2·y2, s2 = b2·x1 + a2·y1.
struct PartialSums {
  double s1, s2;
};
PartialSums PartialSumsOf(const FilterSection& section);

// Histories that give the section, with its coefficients, the partial sums
// wanted, its outputs y1, y2 kept: x1 = (s2 − a2·y1)/b2, then
// x2 = (s1 − b1·x1 − a1·y1 − a2·y2)/b2. The histories stay as they are when
// b2 is 0.
void RealizePartialSums(FilterSection& section, PartialSums wanted);

// The odd order's last section, a first-order highpass
// β0·(1 − z⁻¹)/(1 − ρ·z⁻¹) written as a second-order one: the
// lowpass-to-highpass substitution of a section without z⁻² multiplies both
// its polynomials by (1 + α·z⁻¹). α = −b2/b0, ρ = a1 + α, β1 = b1 − α·b0.
// Its prototype has one integrator, v' = ω·(x − v) with g = (1 − ρ)/(1 + ρ),
// read out as y = c·v + d·x: d = (β0 − β1)/(1 + ρ), c = 2·(β0 − d)/(1 − ρ).
// The integrator's state a sample ahead, w, gives the next output on a zero
// input, σ = β1·x1 + ρ·y1 = c·w; the factor's own part,
// y1 − ρ·y2 − β0·x1 − β1·x2, is 0 in a history the section made itself.
struct FirstOrderSection {
  double alpha, pole, beta0, beta1;
  double gain;     // g
  double readout;  // c
};
FirstOrderSection FirstOrderOf(const FilterSection& section);

// The fall of a highpass's cutoff beyond an octave, as the ratio of the
// prewarped gains: min(1, 2·g_to/g_from). Its integrators hold what the
// highpass takes away; when the cutoff falls, what lay between the cutoffs
// must pass from now on, so the states are scaled as content above both
// cutoffs has them in each design (the band state by the ratio, the low
// state by its square). Within an octave they are kept as they are.
double HighpassFall(double gainFrom, double gainTo);

// One section of a retuned cascade: from holds the old coefficients and
// histories, to the new coefficients; to's histories are written. A
// second-order section carries its partial sums with CarryBetween (the
// highpass fall, when it is given, scaling band and low) and realizes them
// with RealizePartialSums; a first-order one takes σ_to = c_to·w·fall with
// w = σ_from/c_from, its outputs kept, x1 = (σ_to − ρ·y1)/β1 and x2 from a
// factor's part of 0: x2 = (y1 − ρ·y2 − β0·x1)/β1. A set that is the same
// bits as the old keeps the histories; one whose old set is not stable, or
// whose new one cannot hold them, keeps them too.
void CarrySection(const FilterSection& from, FilterSection& to, bool firstOrder, bool highpass);

// Fields in record order. kind is compared unsigned: 6 to 16 and above 20
// design no section. cutoff is the band edge in cycles per sample (highpass)
// or the pole angle in radians (allpass); ripple is the passband ripple in dB
// (Chebyshev), the damping reduction in dB (Butterworth) or the pole radius
// (allpass). A design writes coefficients, sectionCount, gain and
// designedKind, never a history; sections past sectionCount keep whatever
// they held.
struct CascadeFilter {
  std::uint8_t designValid;  // 1 when the sections hold the design of kind, cutoff, ripple
  std::uint32_t kind;        // a CascadeKind
  double cutoff;
  double ripple;
  std::int32_t sectionCount;  // 0 to 4, the first ones of sections
  double gain;                // applied after the last section, only to a block with signal
  FilterSection sections[4];
  std::uint32_t designedKind;  // the kind the sections were designed for, which a setter leaves

  // Kind 0, cutoff 0.001, ripple 0.1, designed with clear histories, and then
  // marked stale so that the first Process designs again.
  CascadeFilter();

  // Each marks the design stale first, even for the value already stored.
  void SetKind(std::uint32_t kind);
  void SetCutoff(double cutoff);
  void SetRipple(double ripple);

  // Clears every section's history, in use or not, then designs if stale.
  void Reset();
  void Design();

  // After a design: the histories of before (the old design, as it stood
  // before this one) carried into this design's sections in use, each with
  // CarrySection. A section newly in use, or one whose order changes (the
  // odd order's last section against a second-order one), starts at rest;
  // the highpass fall applies when both designs are highpass kinds (each
  // told by its designedKind).
  // Sections past sectionCount keep whatever they held.
  void CarryHistories(const CascadeFilter& before);

  // Every section over the whole block in turn, then gain on the count
  // samples unless the count × stride values are silent. True with signal.
  bool Run(float* block, std::int32_t count, std::int32_t stride) {
    for (std::int32_t s = 0; s < sectionCount; ++s) sections[s].Run(block, count, stride);
    if (!HasSignal(block, count * stride)) return false;
    for (std::int32_t i = 0; i < count; ++i) {
      float& sample = block[i * stride];
      sample = static_cast<float>(gain * sample);
    }
    return true;
  }

  // Runs the current design, or redesigns first when stale. True when the
  // output has signal.
  bool Process(float* block, std::int32_t count, std::int32_t stride) {
    if (designValid == 0) return ProcessStale(block, count, stride);
    if (sectionCount == 0) return false;
    return Run(block, count, stride);
  }

  // Process on a block of one sample, the machine's call once per frame and
  // channel: the same steps, with the sections of the two highpass kinds
  // the machine uses (one and two) written out.
  [[gnu::always_inline]] bool ProcessOne(float& sample) {
    if (designValid == 0) return ProcessStale(&sample, 1, 1);
    switch (sectionCount) {
      case 0: return false;
      case 1: sections[0].Step(sample); break;
      case 2:
        sections[0].Step(sample);
        sections[1].Step(sample);
        break;
      default:
        for (std::int32_t s = 0; s < sectionCount; ++s) sections[s].Step(sample);
        break;
    }
    if (!HasSignal(sample)) return false;
    sample = static_cast<float>(gain * sample);
    return true;
  }

  // Process on a stale design: the filter redesigns and carries the
  // histories it had into the new design; the old design runs on a copy of
  // the block from the histories as they were, the new one on the block
  // from the carried ones, and when the old output had signal the block is
  // blended from it to the new output. A block of more than
  // kBlendScratchCapacity values has no room for the old output: it is
  // redesigned, carried and run without a blend.
  bool ProcessStale(float* block, std::int32_t count, std::int32_t stride);
};

// Crossfade from old to block (the new output), in place: the first count/2
// frames take old; the rest, for stride 1 or 2, take new + w·(old − new) with
// w = (1 + cos φ)/2 and φ growing by 2π/count per frame from 0, the same w for
// both channels of a frame. Any other stride keeps the new output there.
void RaisedCosineBlend(float* block, const float* old, std::int32_t count, std::int32_t stride);

// The design steps, each usable on its own.

// An analog lowpass prototype with its band edge at 1 rad/s: conjugate pairs
// at (re[i], ±im[i]) for i = 0, 2, …, the real pole last (im 0) for odd order,
// and the prototype gain G.
struct PrototypePoles {
  std::int32_t order;  // n, 2 to 4
  double re[4];
  double im[4];
  double gain;  // G
};

// θ = π·(1/2 + (i+1)/(2n)); g = 10^(−ripple/20); re = g·cos θ,
// im = √(1 − re²): every pair stays on the unit circle, its damping scaled by
// g (ripple 0 is Butterworth). The odd real pole is −1 and stays out of the
// product P = Π(−p); G = Re P.
PrototypePoles ButterworthPoles(std::int32_t order, double ripple);

// Chebyshev type I: r = max(ripple, 0.05); ε = √(10^(r/10) − 1);
// μ = asinh(1/ε)/n; re = sinh μ·cos θ, im = cosh μ·sin θ; the odd real pole
// −sinh μ enters P. G = Re P, divided by √(1 + ε²) for even n so that the
// passband runs between −r dB and 0 dB.
PrototypePoles ChebyshevPoles(std::int32_t order, double ripple);

// The pair re ± j·im through s = K·(1 − z⁻¹)/(1 + z⁻¹): M = re² + im²,
// D = 4 − 4K·re + K²·M, b = K²/D·(1, 2, 1), a1 = (8 − 2K²·M)/D,
// a2 = (−4 − 4K·re − K²·M)/D. Gain 1/M at 0 Hz; G already holds M.
void BilinearPair(double re, double im, FilterSection& section);

// The real pole p: b = (K, K, 0), a1 = (2 + K·p)/(2 − K·p), a2 = 0. Returns
// the prototype gain G / (2 − K·p).
double BilinearReal(double pole, double prototypeGain, FilterSection& section);

// α = −cos((w + 1)/2) / cos((w − 1)/2) with w = 2π·cutoff, and α².
struct HighpassMapping {
  double alpha;
  double alphaSquared;
};
HighpassMapping HighpassMappingFor(double cutoff);

// z⁻¹ → −(z⁻¹ + α)/(1 + α·z⁻¹): the lowpass edge at 1 rad/sample becomes a
// highpass edge at w, and the gain at 0 Hz moves to half the sample rate.
// N = 1 + α·a1 − α²·a2; b0 ← (b0 − α·b1 + α²·b2)/N,
// b1 ← (2α·b0 − (1 + α²)·b1 + 2α·b2)/N, b2 ← (α²·b0 − α·b1 + b2)/N,
// a1 ← −((1 + α²)·a1 + 2α − 2α·a2)/N, a2 ← (a2 − α·a1 − α²)/N.
void LowpassToHighpass(FilterSection& section, const HighpassMapping& mapping);

// count identical second-order allpass sections with poles at the given
// radius and angle (radians): b = (r², −2r·cos θ, 1), a1 = 2r·cos θ, a2 = −r².
void AllpassChain(FilterSection* sections, std::int32_t count, double radius, double angle);

}  // namespace sondrel
