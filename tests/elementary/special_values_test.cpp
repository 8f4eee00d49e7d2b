// Exact results of the elementary functions at the special inputs (±0,
// subnormals, the edges of overflow and underflow, ±inf, NaN), as C99's
// Annex F gives them, bit for bit (Pow also in pairs and as PowerOf); and
// the exact functions Sqrt and Floor.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "elementary/elementary.h"
#include "tests/elementary/ulp_error.h"

namespace sondrel {
namespace {

using testing::kInf;
using testing::kMax;
using testing::kMinNormal;
using testing::kNaN;
using testing::kTrue0;

// Same bits, or both NaN.
::testing::AssertionResult Same(double expected, double got) {
  // The NaN test comes first because a NaN may carry any sign and payload, so its bits prove
  // nothing here. For the rest the bits are compared instead of using ==, which would take 0.0 for
  // -0.0 and let a lost sign of zero pass.
  if ((std::isnan(expected) && std::isnan(got)) ||
      std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(got)) {
    return ::testing::AssertionSuccess();
  }
  // A wrong sign of zero can be read in the message, since a negative zero prints as -0.
  return ::testing::AssertionFailure() << "expected " << expected << ", got " << got;
}

// One row of the table: f(x) must give expected under Same, so a NaN in expected accepts whichever
// NaN comes back.
struct UnaryCase {
  const char* name;
  // The pointer's type picks the scalar function where the name is also overloaded for DoublePair,
  // as Tanh and Cos are.
  double (*f)(double);
  double x, expected;
};

TEST(ElementarySpecialValues, OneArgumentTable) {
  // Many inputs sit where rounding decides the result. Cos(2^-27) is about 1 - 2^-55, nearer to 1
  // than to the double 2^-53 below it. Tanh(19.5) is short of 1 by about 2.3e-17, less than half
  // that spacing, so it is 1. Exp overflows between 709.78 and 709.8, but Sinh and Cosh must still
  // be finite at 710.4, where e^x is already too large and only its half fits. 2^52 - 0.5 is the
  // largest double with a fraction, the last one Floor has to change.
  const UnaryCase cases[] = {
      {"Tanh", Tanh, 0.0, 0.0},
      {"Tanh", Tanh, -0.0, -0.0},
      {"Tanh", Tanh, kTrue0, kTrue0},
      {"Tanh", Tanh, -kTrue0, -kTrue0},
      {"Tanh", Tanh, kMinNormal, kMinNormal},
      {"Tanh", Tanh, 0x1p-30, 0x1p-30},
      {"Tanh", Tanh, 19.5, 1.0},
      {"Tanh", Tanh, 30.0, 1.0},
      {"Tanh", Tanh, kMax, 1.0},
      {"Tanh", Tanh, -kMax, -1.0},
      {"Tanh", Tanh, kInf, 1.0},
      {"Tanh", Tanh, -kInf, -1.0},
      {"Tanh", Tanh, kNaN, kNaN},
      {"Cos", Cos, 0.0, 1.0},
      {"Cos", Cos, -0.0, 1.0},
      {"Cos", Cos, kTrue0, 1.0},
      {"Cos", Cos, 0x1p-27, 1.0},
      {"Cos", Cos, kInf, kNaN},
      {"Cos", Cos, -kInf, kNaN},
      {"Cos", Cos, kNaN, kNaN},
      {"Sin", Sin, 0.0, 0.0},
      {"Sin", Sin, -0.0, -0.0},
      {"Sin", Sin, kTrue0, kTrue0},
      {"Sin", Sin, -kTrue0, -kTrue0},
      {"Sin", Sin, 0x1p-27, 0x1p-27},
      {"Sin", Sin, kInf, kNaN},
      {"Sin", Sin, -kInf, kNaN},
      {"Sin", Sin, kNaN, kNaN},
      {"Exp", Exp, 0.0, 1.0},
      {"Exp", Exp, -0.0, 1.0},
      {"Exp", Exp, kTrue0, 1.0},
      {"Exp", Exp, 1.0, 2.718281828459045},
      {"Exp", Exp, 709.78, 1.7928227943945155e308},
      {"Exp", Exp, 709.8, kInf},
      {"Exp", Exp, kMax, kInf},
      {"Exp", Exp, kInf, kInf},
      {"Exp", Exp, -745.0, 4.9406564584124654e-324},
      {"Exp", Exp, -745.2, 0.0},
      {"Exp", Exp, -kMax, 0.0},
      {"Exp", Exp, -kInf, 0.0},
      {"Exp", Exp, kNaN, kNaN},
      {"Log", Log, 1.0, 0.0},
      {"Log", Log, 0.0, -kInf},
      {"Log", Log, -0.0, -kInf},
      {"Log", Log, -1.0, kNaN},
      {"Log", Log, -kInf, kNaN},
      {"Log", Log, kInf, kInf},
      {"Log", Log, kNaN, kNaN},
      {"Log", Log, 2.0, 0.6931471805599453},
      {"Log", Log, kTrue0, -744.4400719213812},
      {"Log", Log, kMax, 709.782712893384},
      {"Log10", Log10, 1.0, 0.0},
      {"Log10", Log10, 10.0, 1.0},
      {"Log10", Log10, 1000.0, 3.0},
      {"Log10", Log10, 1e-5, -5.0},
      {"Log10", Log10, 1e22, 22.0},
      {"Log10", Log10, 0.0, -kInf},
      {"Log10", Log10, -0.0, -kInf},
      {"Log10", Log10, -2.0, kNaN},
      {"Log10", Log10, kInf, kInf},
      {"Log10", Log10, kNaN, kNaN},
      {"Sinh", Sinh, 0.0, 0.0},
      {"Sinh", Sinh, -0.0, -0.0},
      {"Sinh", Sinh, kTrue0, kTrue0},
      {"Sinh", Sinh, -kTrue0, -kTrue0},
      {"Sinh", Sinh, 710.4, 1.6663642832806496e308},
      {"Sinh", Sinh, 710.5, kInf},
      {"Sinh", Sinh, -710.5, -kInf},
      {"Sinh", Sinh, kInf, kInf},
      {"Sinh", Sinh, -kInf, -kInf},
      {"Sinh", Sinh, kNaN, kNaN},
      {"Cosh", Cosh, 0.0, 1.0},
      {"Cosh", Cosh, -0.0, 1.0},
      {"Cosh", Cosh, kTrue0, 1.0},
      {"Cosh", Cosh, -710.4, 1.6663642832806496e308},
      {"Cosh", Cosh, 710.5, kInf},
      {"Cosh", Cosh, -kInf, kInf},
      {"Cosh", Cosh, kNaN, kNaN},
      {"Sqrt", Sqrt, 0.0, 0.0},
      {"Sqrt", Sqrt, -0.0, -0.0},
      {"Sqrt", Sqrt, 2.0, 1.4142135623730951},
      {"Sqrt", Sqrt, kTrue0, 2.2227587494850775e-162},
      {"Sqrt", Sqrt, -1.0, kNaN},
      {"Sqrt", Sqrt, kInf, kInf},
      {"Sqrt", Sqrt, kNaN, kNaN},
      {"Floor", Floor, 0.0, 0.0},
      {"Floor", Floor, -0.0, -0.0},
      {"Floor", Floor, kTrue0, 0.0},
      {"Floor", Floor, -kTrue0, -1.0},
      {"Floor", Floor, 0.5, 0.0},
      {"Floor", Floor, -0.5, -1.0},
      {"Floor", Floor, 2.5, 2.0},
      {"Floor", Floor, -2.5, -3.0},
      {"Floor", Floor, 3.0, 3.0},
      {"Floor", Floor, -3.0, -3.0},
      {"Floor", Floor, 0x1p52 - 0.5, 0x1p52 - 1},
      {"Floor", Floor, -(0x1p52 - 0.5), -0x1p52},
      {"Floor", Floor, 0x1p52 + 1, 0x1p52 + 1},
      {"Floor", Floor, -kMax, -kMax},
      {"Floor", Floor, kInf, kInf},
      {"Floor", Floor, -kInf, -kInf},
      {"Floor", Floor, kNaN, kNaN},
  };
  // EXPECT lets the loop go on after a failure, so one run reports every wrong row; the name is
  // printed because the pointer can't tell which function failed.
  for (const UnaryCase& c : cases) EXPECT_TRUE(Same(c.expected, c.f(c.x))) << c.name << "(" << c.x << ")";
}

TEST(ElementarySpecialValues, PowTable) {
  struct Case {
    double x, y, expected;
  };
  // 2^-1075 is exactly half the smallest subnormal, and the tie goes to the even neighbour, 0;
  // with base -2 and the same exponent the zero keeps the odd power's sign. Doubles from 2^53 up
  // are all even integers, hence the positive results for negative bases there. 95000^-64 is
  // subnormal, where doubles lie about 4.9e-324 apart, so the six digits of 2.66494e-319 are
  // enough to name one double. (1 + 2^-52)^(2^70) is about e^(2^18), far past overflow, although
  // the base is next to 1.
  const Case cases[] = {
      // x^±0 = 1 and 1^y = 1, even for NaN.
      {kNaN, 0.0, 1.0},
      {kNaN, -0.0, 1.0},
      {-kInf, 0.0, 1.0},
      {1.0, kNaN, 1.0},
      {1.0, kInf, 1.0},
      {1.0, -kInf, 1.0},
      {1.0, -3.5, 1.0},
      // NaN otherwise.
      {kNaN, 1.0, kNaN},
      {2.0, kNaN, kNaN},
      {-1.0, kNaN, kNaN},
      // (-1)^±inf = 1; |x| < 1 and |x| > 1 to ±inf.
      {-1.0, kInf, 1.0},
      {-1.0, -kInf, 1.0},
      {0.5, kInf, 0.0},
      {-0.5, kInf, 0.0},
      {0.5, -kInf, kInf},
      {1.5, kInf, kInf},
      {-1.5, kInf, kInf},
      {1.5, -kInf, 0.0},
      // ±0 to odd, even, non-integer and infinite powers.
      {0.0, 3.0, 0.0},
      {-0.0, 3.0, -0.0},
      {-0.0, 2.0, 0.0},
      {-0.0, 0.5, 0.0},
      {0.0, -3.0, kInf},
      {-0.0, -3.0, -kInf},
      {-0.0, -2.0, kInf},
      {-0.0, -0.5, kInf},
      {0.0, -kInf, kInf},
      {-0.0, -kInf, kInf},
      {0.0, kInf, 0.0},
      {0.0, 1.5, 0.0},
      // ±inf to odd, even, non-integer powers.
      {-kInf, -3.0, -0.0},
      {-kInf, -2.0, 0.0},
      {-kInf, -0.5, 0.0},
      {-kInf, 3.0, -kInf},
      {-kInf, 2.0, kInf},
      {-kInf, 0.5, kInf},
      {kInf, -1.0, 0.0},
      {kInf, 0.5, kInf},
      // Negative bases: NaN for non-integer exponents, the sign of odd ones.
      {-2.0, 0.5, kNaN},
      {-2.0, -1e-300, kNaN},
      {-2.0, 3.0, -8.0},
      {-2.0, 2.0, 4.0},
      {-2.0, -1.0, -0.5},
      {-2.0, 0x1p53, kInf},
      {-0.5, 0x1p53 + 2, 0.0},
      {-1.0, 0x1p60, 1.0},
      {-1.0, 0x1p60 + 0x1p8, 1.0},
      {-1.0, 3.0, -1.0},
      // Exact powers, and the edges of overflow and underflow.
      {2.0, 10.0, 1024.0},
      {2.0, -1074.0, kTrue0},
      {2.0, -1075.0, 0.0},
      {2.0, 1023.0, 0x1p1023},
      {2.0, 1024.0, kInf},
      {-2.0, 1025.0, -kInf},
      {-2.0, -1075.0, -0.0},
      {10.0, 2.0, 100.0},
      {10.0, 22.0, 1e22},
      {4.0, 0.5, 2.0},
      {0.25, 1.5, 0.125},
      {95000.0, 1.0, 95000.0},
      {95000.0, 63.0, kInf},
      {95000.0, -64.0, 2.66494e-319},
      {95000.0, -66.0, 0.0},
      {kMax, 1.0, kMax},
      {kMax, 2.0, kInf},
      {kTrue0, 1.0, kTrue0},
      {kTrue0, -1.0, kInf},
      {kMinNormal, 0.5, 1.4916681462400413e-154},
      {1.0000000000000002, 0x1p70, kInf},
      {1.0000000000000002, -0x1p70, 0.0},
      {0.9999999999999999, 0x1p70, 0.0},
  };
  // The scalar, each lane of a pair (beside a lane of the core, and beside
  // itself), and the powers of the base as a PowerOf.
  for (const Case& c : cases) {
    EXPECT_TRUE(Same(c.expected, Pow(c.x, c.y))) << "Pow(" << c.x << ", " << c.y << ")";
    // The other lane computes 2^0.5, an ordinary case, so a special row has to be handled without
    // its neighbour being special too.
    const DoublePair inLane0 = Pow(MakePair(c.x, 2.0), MakePair(c.y, 0.5));
    const DoublePair inLane1 = Pow(MakePair(2.0, c.x), MakePair(0.5, c.y));
    EXPECT_TRUE(Same(c.expected, Lane0(inLane0))) << "Pow lane 0 (" << c.x << ", " << c.y << ")";
    EXPECT_TRUE(Same(c.expected, Lane1(inLane1))) << "Pow lane 1 (" << c.x << ", " << c.y << ")";
    // The neighbour must still be the square root of 2 to the last bit: handling a special value
    // in one lane may not disturb the other.
    EXPECT_TRUE(Same(1.4142135623730951, Lane1(inLane0)) && Same(1.4142135623730951, Lane0(inLane1)));
    // With the same arguments in both lanes, neither lane is ordinary when the row is special.
    const DoublePair both = Pow(SplatPair(c.x), SplatPair(c.y));
    EXPECT_TRUE(Same(c.expected, Lane0(both)) && Same(c.expected, Lane1(both))) << "Pow pair " << c.x << ", " << c.y;
    const PowerOf power{c.x};
    EXPECT_TRUE(Same(c.expected, power(c.y))) << "PowerOf(" << c.x << ")(" << c.y << ")";
    // Both lanes share the base here, so the second expected value depends on the row and comes
    // from the scalar Pow: for base -2 it is NaN, for base 4 it is 2.
    const DoublePair powers = power(MakePair(c.y, 0.5));
    EXPECT_TRUE(Same(c.expected, Lane0(powers)) && Same(Pow(c.x, 0.5), Lane1(powers)))
        << "PowerOf(" << c.x << ") of the pair (" << c.y << ", 0.5)";
  }
}

// Of two NaN arguments, y's comes back (quieted); of one, its own: the same
// bits whatever order a compiler gives the operands of a sum.
TEST(ElementarySpecialValues, PowOfNaNsTakesWhichNaN) {
  // NaNs are built from integers so that sign, payload and quiet bit are exact; the results are
  // then compared as integers, because Same would accept any NaN.
  const auto nan = [](std::uint64_t bits) { return std::bit_cast<double>(bits); };
  struct Case {
    std::uint64_t x, y, expected;
  };
  // Quieting sets bit 51 and leaves the rest: 0x7FF4000000000003 becomes 0x7FFC000000000003. The
  // first two rows swap the same two NaNs, so a choice made by sign or payload instead of by
  // position fails one of them.
  const Case cases[] = {
      {0x7FF8000000000001u, 0xFFF8000000000002u, 0xFFF8000000000002u},
      {0xFFF8000000000002u, 0x7FF8000000000001u, 0x7FF8000000000001u},
      {0x7FF0000000000001u, 0x7FF8000000000005u, 0x7FF8000000000005u},  // a signalling x
      {0x7FFB96A9310444D3u, 0xFFF5522D22171D73u, 0xFFFD522D22171D73u},  // a signalling y, quieted
      {0x7FF8000000000003u, std::bit_cast<std::uint64_t>(2.0), 0x7FF8000000000003u},
      {std::bit_cast<std::uint64_t>(2.0), 0x7FF4000000000003u, 0x7FFC000000000003u},
  };
  for (const Case& c : cases) {
    const double x = nan(c.x), y = nan(c.y);
    // Lane 1 is the ordinary 2^2, so only lane 0 holds NaNs and only it is checked.
    const DoublePair pair = Pow(MakePair(x, 2.0), MakePair(y, 2.0));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(Pow(x, y)), c.expected) << std::hex << c.x << " " << c.y;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(Lane0(pair)), c.expected) << std::hex << c.x << " " << c.y;
    // The base's NaN is already held when y arrives, and y's must still win.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(PowerOf{x}(y)), c.expected) << std::hex << c.x << " " << c.y;
  }
}

// The odd and even symmetries hold bit for bit, since the cores mirror.
TEST(ElementarySpecialValues, SymmetriesExact) {
  // The values run from tiny to huge, with the doubles nearest π/4 and π/2, and 511.9 and 512 on
  // either side of a power of two.
  const double values[] = {1e-300, 0x1p-20, 0.1,  0.7853981633974483, 1.5707963267948966, 3.0, 19.0, 511.9,
                           512.0,  1e6,     1e300};
  for (const double x : values) {
    // Negation flips only the sign bit, so each check compares two results of the same function
    // and needs no reference value; it shows symmetry, not accuracy.
    EXPECT_TRUE(Same(-Tanh(x), Tanh(-x))) << x;
    EXPECT_TRUE(Same(-Sin(x), Sin(-x))) << x;
    EXPECT_TRUE(Same(Cos(x), Cos(-x))) << x;
    // From 1e6 on Sinh overflows, and the check becomes -inf against -inf.
    EXPECT_TRUE(Same(-Sinh(x), Sinh(-x))) << x;
    EXPECT_TRUE(Same(Cosh(x), Cosh(-x))) << x;
  }
}

}  // namespace
}  // namespace sondrel
