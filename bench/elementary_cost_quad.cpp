// The quad cases of elementary_cost: the same kernels over DoubleQuad, in a
// file of their own compiled for AVX2 (bench/CMakeLists.txt); the program
// runs them only where the processor has AVX2.
#include "bench/elementary_cost_quad.h"

#include <immintrin.h>

#include "elementary/quad.h"
#include "laws/laws.h"

namespace sondrel_bench {

namespace {

using namespace sondrel;

#define KERNEL __attribute__((noinline))
KERNEL DoubleQuad NoneQuad(DoubleQuad x) { return x; }
KERNEL DoubleQuad PowQuadCrossfade(DoubleQuad x) { return Pow(x, SplatQuad(1.5)); }
KERNEL DoubleQuad PowerOfDelayCurveQuad(DoubleQuad y) { return kDelayCurvePowers.Raise(y); }
KERNEL DoubleQuad CosInFirstTurnOfAngleQuad(DoubleQuad x) { return CosInFirstTurn(x); }
KERNEL DoubleQuad SinOfQuad(DoubleQuad x) { return Sin(x); }
KERNEL DoubleQuad TanhOfQuad(DoubleQuad x) { return Tanh(x); }
#undef KERNEL

using Quad = DoubleQuad (*)(DoubleQuad);

__attribute__((noinline)) double MeasuredQuads(const double* in, std::size_t n, Quad f) {
  DoubleQuad sink = SplatQuad(0.0);
  for (std::size_t i = 0; i + 3 < n; i += 4) sink = sink + f({_mm256_loadu_pd(in + i)});
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, sink.v);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace

double RunQuadCase(int which, const double* in, std::size_t n) {
  const Quad kernels[] = {NoneQuad,  PowQuadCrossfade, PowerOfDelayCurveQuad, CosInFirstTurnOfAngleQuad,
                          SinOfQuad, TanhOfQuad};
  return MeasuredQuads(in, n, kernels[which]);
}

}  // namespace sondrel_bench
