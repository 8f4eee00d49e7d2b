// The elementary functions and the per-frame laws over DoubleQuad, each on
// groups of four values, for the tests that hold every lane to the scalar
// function's bits. Compiled for AVX2 (quad_kernels.cpp): call them only where
// HasAvx2() says so.
#pragma once

#include <cstddef>

namespace sondrel::quad_kernels {

// out[i] = f(in[i]), i < n, n a multiple of 4, four at a time in one quad.
using Unary = void (*)(const double* in, double* out, std::size_t n);
void Tanh(const double* in, double* out, std::size_t n);
void Cos(const double* in, double* out, std::size_t n);
void Sin(const double* in, double* out, std::size_t n);
void CosInFirstTurn(const double* in, double* out, std::size_t n);
void Exp(const double* in, double* out, std::size_t n);
void Sqrt(const double* in, double* out, std::size_t n);
void Floor(const double* in, double* out, std::size_t n);
void PowerOfDelayCurve(const double* in, double* out, std::size_t n);  // kDelayCurvePowers
void SineWeight(const double* in, double* out, std::size_t n);
void DelayCurve(const double* in, double* out, std::size_t n);
void DelayCurveOfFloats(const double* in, double* out, std::size_t n);  // in: floats widened
// out[i] = Pow(x[i], y[i]).
void Pow(const double* x, const double* y, double* out, std::size_t n);

}  // namespace sondrel::quad_kernels
