// The cascade filter: up to four second-order sections in series, then an
// overall gain. The highpass kinds come from an analog lowpass prototype
// (Butterworth with adjustable damping, or Chebyshev type I, order 2 to 4),
// mapped to the digital domain by the bilinear transform and turned into a
// highpass by a lowpass-to-highpass substitution; the allpass kinds are chains
// of identical second-order allpass sections. Setters only mark the design
// stale; the next frame designs again, carries each channel's histories into
// the new design (CarryHistories), and blends from the old design's output to
// the new one's (ProcessStale), so a retune does not click.
#pragma once

#include <cstdint>

#include "filters/biquad.h"
#include "filters/has_signal.h"

namespace sondrel {

// 2·tan(1/2): the bilinear transform's factor that lands the prototype's band
// edge of 1 rad/s on 1 rad/sample.
inline constexpr double kBilinearK = 1.09260497968758;
inline constexpr double kBilinearKSquared = 1.1937856416380972;  // kBilinearK²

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
// coefficients C whose fields are of that type. Always inlined, so that no
// copy of it built for AVX2 is one the other files link to.
template <class L, class C>
[[gnu::always_inline]] inline L SectionOutput(const C& c, L x, L x1, L x2, L y1, L y2) {
  return c.b0 * x + c.b1 * x1 + c.b2 * x2 + c.a1 * y1 + c.a2 * y2;
}

// One section of the cascade, the difference equation above in direct form
// I: its weights, which the design writes and every channel shares (a1, a2
// carry the sign under which they are added, as BiquadCoefficients' do).
struct FilterSection {
  double b0, b1, b2, a1, a2;  // weights of x[n], x[n-1], x[n-2], y[n-1], y[n-2]
};

// A section's history in one channel.
struct SectionHistory {
  double x1, x2, y1, y2;  // x[n-1], x[n-2], y[n-1], y[n-2]
};

// One channel's histories of the cascade's four sections, in use or not.
struct CascadeState {
  SectionHistory sections[4];
};

// A section's two partial sums, the direct form's counterpart of the
// transposed form's states: the next output is b0·x + s1, and s2 joins the
// sum of the one after. s1 = b1·x1 + b2·x2 + a1·y1 + a2·y2, s2 = b2·x1 + a2·y1.
struct PartialSums {
  double s1, s2;
};
PartialSums PartialSumsOf(const FilterSection& section, const SectionHistory& history);

// Histories that give the section, with its weights, the partial sums
// wanted, its outputs y1, y2 kept: x1 = (s2 − a2·y1)/b2, then
// x2 = (s1 − b1·x1 − a1·y1 − a2·y2)/b2. The histories stay as they are when
// b2 is 0.
void RealizePartialSums(const FilterSection& section, SectionHistory& history, PartialSums wanted);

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

// One section's history carried from a design to another: from holds the
// old weights with the history under them, to the new weights; history is
// written. A second-order section carries its partial sums with
// CarryBetween (the highpass fall, when it is given, scaling band and low)
// and realizes them with RealizePartialSums; a first-order one takes
// σ_to = c_to·w·fall with w = σ_from/c_from, its outputs kept,
// x1 = (σ_to − ρ·y1)/β1 and x2 from a factor's part of 0:
// x2 = (y1 − ρ·y2 − β0·x1)/β1. A set that is the same bits as the old keeps
// the history; one whose old set is not stable, or whose new one cannot
// hold it, keeps it too.
SectionHistory CarrySection(const FilterSection& from, const SectionHistory& history, const FilterSection& to,
                            bool firstOrder, bool highpass);

// The design of a cascade, which every channel that runs it shares; each
// channel keeps its histories in a CascadeState, as a lowpass stage's
// channels share their BiquadCoefficients and keep a BiquadState each.
// Fields in record order. kind is compared unsigned: 6 to 16 and above 20
// design no section. cutoff is the band edge in cycles per sample (highpass)
// or the pole angle in radians (allpass); ripple is the passband ripple in dB
// (Chebyshev), the damping reduction in dB (Butterworth) or the pole radius
// (allpass). A design writes the sections' weights, sectionCount, gain and
// designedKind; sections past sectionCount keep whatever they held.
struct CascadeFilter {
  std::uint8_t designValid;  // 1 when the sections hold the design of kind, cutoff, ripple
  std::uint32_t kind;        // a CascadeKind
  double cutoff;
  double ripple;
  std::int32_t sectionCount;  // 0 to 4, the first ones of sections
  double gain;                // applied after the last section, only to a sample with signal
  FilterSection sections[4];
  std::uint32_t designedKind;  // the kind the sections were designed for, which a setter leaves
  std::uint32_t designs = 0;   // how many designs it has made, so that a copy of its weights can tell it is stale

  // Kind 0, cutoff 0.001, ripple 0.1, designed, and then marked stale so
  // that its first frame designs again.
  CascadeFilter();

  // Each marks the design stale first, even for the value already stored.
  void SetKind(std::uint32_t kind);
  void SetCutoff(double cutoff);
  void SetRipple(double ripple);

  // Clears a channel's histories, in use or not, then designs if stale.
  void Reset(CascadeState& state);
  void Design();

  // After a design: a channel's histories under before (the old design, as
  // it stood before this one) carried into this design's sections in use,
  // each with CarrySection. A section newly in use, or one whose order
  // changes (the odd order's last section against a second-order one),
  // starts at rest; the highpass fall applies when both designs are highpass
  // kinds (each told by its designedKind). Sections past sectionCount keep
  // whatever they held.
  void CarryHistories(const CascadeFilter& before, CascadeState& state) const;

  // One sample of a channel through the sections in use, from its
  // histories, then gain unless the output is silent. True with signal.
  bool Run(CascadeState& state, float& sample) const;

  // One frame of each channel through a design that went stale at a tick:
  // the design is redone, once for all of them; each channel's histories
  // are carried into it, and its sample runs through the old design from
  // the histories it had and through the new one from the carried ones.
  // Where the old output has signal the frame keeps it, the raised-cosine
  // blend from the old design to the new being over one frame at its first
  // weight, 1; elsewhere the new output. An old design without sections has
  // nothing to blend from.
  void ProcessStale(CascadeState* states, float* samples, std::int32_t channels);
};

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
