// The machine's own elementary functions in double precision, the same bits
// on every build: written with + - * /, the SSE2 square root, bit operations
// and integer conversions only, no library mathematics. Each is faithful
// (within 1 ulp of the exact value; the measured worst cases are below 0.55
// ulp, Sinh's 0.62) over the whole double range, with the C99 results at ±0, ±inf and NaN.
// Tanh, Cos, Sin, Exp, Pow, Sqrt and Floor also take a DoublePair, two values
// in SSE2 lanes, and in the files built for AVX2 a DoubleQuad, four values
// (elementary/quad.h), with exactly the bits of the scalar functions; PowerOf gives
// the powers of one base, its logarithm taken once, and CosInFirstTurn the
// cosine of an angle in [0, 2π) without Cos's range test, both with the bits
// of Pow and Cos, scalar and in pairs.
#pragma once

#include "elementary/basic.h"
#include "elementary/double_pair.h"
#include "elementary/exp.h"
#include "elementary/pow.h"
#include "elementary/tanh.h"
#include "elementary/trig.h"

namespace sondrel {

// π as the nearest double, the one every part of the machine takes.
inline constexpr double kPi = 3.141592653589793;

// ln x; -inf at ±0, NaN below 0, +inf at +inf, ln 1 = +0.
double Log(double x);
// log10 x; as Log, and exact at the powers of ten.
double Log10(double x);
double Sinh(double x);
double Cosh(double x);

}  // namespace sondrel
