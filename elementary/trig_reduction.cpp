#include <bit>
#include <cstdint>
#include <limits>

#include "elementary/double_double.h"
#include "elementary/parts.h"
#include "elementary/tables/trig_table.h"
#include "elementary/trig.h"

namespace sondrel::trig_detail {

namespace {

constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << 52;
constexpr int kWindowWords = 7;                  // 224 bits of 2/pi
constexpr int kProductWords = kWindowWords + 2;  // times a 53-bit mantissa

// A double from an integer below 2^53, exactly, in two 32-bit halves.
double FromInteger(std::uint64_t v) {
  return static_cast<double>(static_cast<std::uint32_t>(v >> 32)) * 0x1p32 +
         static_cast<double>(static_cast<std::uint32_t>(v));
}

// Bits [pos, pos + 32) of a little-endian number of kProductWords words.
std::uint32_t BitsAt(const std::uint32_t (&q)[kProductWords], int pos) {
  const int word = pos >> 5;
  const int shift = pos & 31;
  std::uint32_t v = q[word] >> shift;
  if (shift != 0 && word + 1 < kProductWords) v |= q[word + 1] << (32 - shift);
  return v;
}

struct LargeReduction {
  double r, rLow;  // x - k pi/32, |r + rLow| <= pi/64
  int key;         // k mod 64
};

// x 32/pi mod 64 for finite x >= 512, with the bits of 2/pi: writing
// x = M 2^e (M the 53-bit mantissa), only the words of 2/pi from
// floor((e + 62)/32) on matter, since earlier ones give multiples of 64; seven
// of them times M leave at least 186 fraction bits, of which 128 are taken
// (the smallest reduced argument of any double is above 2^-62 of pi/32's
// scale, so at least 66 of them are significant). The fraction rounds to the
// nearest k, and its remainder times pi/32 becomes the double-double r.
LargeReduction ReduceLarge(double ax) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(ax);
  const std::uint64_t mantissa = (bits & kFractionMask) | kHiddenBit;
  const int e = static_cast<int>(bits >> 52) - 1075;
  const int first = (e + 62) >> 5;
  const std::uint32_t m[2] = {static_cast<std::uint32_t>(mantissa), static_cast<std::uint32_t>(mantissa >> 32)};
  std::uint32_t q[kProductWords] = {};
  for (int i = 0; i < 2; ++i) {
    std::uint64_t carry = 0;
    for (int n = 0; n < kWindowWords; ++n) {
      const std::uint64_t word = tables::kTwoOverPiWords[first + kWindowWords - 1 - n];
      const std::uint64_t t = static_cast<std::uint64_t>(m[i]) * word + q[i + n] + carry;
      q[i + n] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    q[i + kWindowWords] = static_cast<std::uint32_t>(carry);
  }
  // x 32/pi = q 2^-point (mod 64).
  const int point = 32 * (first + kWindowWords - 2) - e - 4;
  int k = static_cast<int>(BitsAt(q, point) & 63);
  std::uint64_t high = (static_cast<std::uint64_t>(BitsAt(q, point - 32)) << 32) | BitsAt(q, point - 64);
  std::uint64_t low = (static_cast<std::uint64_t>(BitsAt(q, point - 96)) << 32) | BitsAt(q, point - 128);
  double sign = 1.0;
  if ((high >> 63) != 0) {  // at or above one half: the next k, and a negative remainder
    k = (k + 1) & 63;
    sign = -1.0;
    high = ~high;
    low = ~low + 1;
    if (low == 0) ++high;
  }
  int scale = -128;
  if (high == 0) {
    high = low;
    low = 0;
    scale -= 64;
  }
  const int lz = std::countl_zero(high);
  if (lz > 0) {
    high = (high << lz) | (low >> (64 - lz));
    low <<= lz;
  }
  scale -= lz;
  // fraction = (high 2^64 + low) 2^scale, high normalised.
  const double fHigh = FromInteger(high >> 11) * parts::PowerOfTwo(scale + 75);
  const double fLow = (FromInteger(high & 0x7FF) * 0x1p64 + FromInteger(low >> 11) * 0x1p11) * parts::PowerOfTwo(scale);
  const DoubleDouble p = TwoProduct(fHigh, tables::kPiOver32High);
  const DoubleDouble r = FastTwoSum(p.hi, p.lo + (fHigh * tables::kPiOver32Low + fLow * tables::kPiOver32High));
  return {sign * r.hi, sign * r.lo, k};
}

}  // namespace

double CosLarge(double x) {
  const double ax = Abs(x);
  if (!(ax < std::numeric_limits<double>::infinity())) return x - x;
  const LargeReduction red = ReduceLarge(ax);
  return CosOfReduced(red.r, red.rLow, static_cast<std::uint32_t>(red.key << 2));
}

double SinLarge(double x) {
  const double ax = Abs(x);
  if (!(ax < std::numeric_limits<double>::infinity())) return x - x;
  const LargeReduction red = ReduceLarge(ax);
  const auto key = static_cast<std::uint32_t>(((red.key + static_cast<int>(kSineShift)) & 63) << 2);
  return BitXor(CosOfReduced(red.r, red.rLow, key), SignOf(x));
}

DoublePair CosByLanes(DoublePair x) { return MakePair(Cos(Lane0(x)), Cos(Lane1(x))); }
DoublePair SinByLanes(DoublePair x) { return MakePair(Sin(Lane0(x)), Sin(Lane1(x))); }

}  // namespace sondrel::trig_detail
