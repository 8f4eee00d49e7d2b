// Compiled with -mavx2 and without the tests' precompiled header, so that
// nothing here but the quads is built for AVX2 (tests/CMakeLists.txt).
#include "tests/elementary/quad_kernels.h"

#include <immintrin.h>

#include "elementary/quad.h"
#include "laws/laws.h"

namespace sondrel::quad_kernels {

namespace {

template <class F>
void Each(const double* in, double* out, std::size_t n, F f) {
  for (std::size_t i = 0; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, f(DoubleQuad{_mm256_loadu_pd(in + i)}).v);
}

}  // namespace

void Tanh(const double* in, double* out, std::size_t n) {
  Each(in, out, n, [](DoubleQuad x) { return sondrel::Tanh(x); });
}
void Cos(const double* in, double* out, std::size_t n) {
  Each(in, out, n, [](DoubleQuad x) { return sondrel::Cos(x); });
}
void Sin(const double* in, double* out, std::size_t n) {
  Each(in, out, n, [](DoubleQuad x) { return sondrel::Sin(x); });
}
void CosInFirstTurn(const double* in, double* out, std::size_t n) {
  Each(in, out, n, [](DoubleQuad x) { return sondrel::CosInFirstTurn(x); });
}
void Exp(const double* in, double* out, std::size_t n) {
  Each(in, out, n, [](DoubleQuad x) { return sondrel::Exp(x); });
}
void Sqrt(const double* in, double* out, std::size_t n) {
  Each(in, out, n, [](DoubleQuad x) { return sondrel::Sqrt(x); });
}
void Floor(const double* in, double* out, std::size_t n) {
  Each(in, out, n, [](DoubleQuad x) { return sondrel::Floor(x); });
}
void PowerOfDelayCurve(const double* in, double* out, std::size_t n) {
  Each(in, out, n, [](DoubleQuad x) { return kDelayCurvePowers.Raise(x); });
}
void SineWeight(const double* in, double* out, std::size_t n) {
  Each(in, out, n, [](DoubleQuad x) { return SineWeightInLanes(x); });
}
void DelayCurve(const double* in, double* out, std::size_t n) {
  Each(in, out, n, [](DoubleQuad x) { return DelayCurveInLanes(x); });
}
void DelayCurveOfFloats(const double* in, double* out, std::size_t n) {
  Each(in, out, n, [](DoubleQuad x) { return sondrel::DelayCurveOfFloats(x); });
}
void Pow(const double* x, const double* y, double* out, std::size_t n) {
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    _mm256_storeu_pd(out + i, sondrel::Pow(DoubleQuad{_mm256_loadu_pd(x + i)}, DoubleQuad{_mm256_loadu_pd(y + i)}).v);
  }
}

}  // namespace sondrel::quad_kernels
