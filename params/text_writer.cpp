#include "params/text_writer.h"

#include <bit>

namespace sondrel {

namespace {

constexpr std::uint64_t kPowerOfTen[] = {1, 10, 100, 1000};

// Decimal digits of a number, most significant first; "0" for 0.
int DecimalDigits(std::uint64_t n, char* digits) {
  char reversed[20];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
  return count;
}

// An unsigned integer of up to 34 limbs of 32 bits, least significant first:
// room for m·2^971·10^3, the largest finite double scaled by 10^3.
struct BigNumber {
  static constexpr int kLimbs = 34;
  std::uint32_t limb[kLimbs] = {};
  int count = 0;  // limbs in use; the top one is not 0

  explicit BigNumber(std::uint64_t n) {
    while (n != 0) {
      limb[count++] = static_cast<std::uint32_t>(n);
      n >>= 32;
    }
  }

  void ShiftLeft(int bits) {
    if (count == 0) return;
    const int limbs = bits / 32;
    const int rest = bits % 32;
    std::uint32_t carry = 0;
    if (rest != 0) {
      for (int i = 0; i < count; ++i) {
        const std::uint32_t v = limb[i];
        limb[i] = (v << rest) | carry;
        carry = v >> (32 - rest);
      }
      if (carry != 0) limb[count++] = carry;
    }
    for (int i = count - 1; i >= 0; --i) limb[i + limbs] = limb[i];
    for (int i = 0; i < limbs; ++i) limb[i] = 0;
    count += limbs;
  }

  void Multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (int i = 0; i < count; ++i) {
      carry += static_cast<std::uint64_t>(limb[i]) * factor;
      limb[i] = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry != 0) limb[count++] = static_cast<std::uint32_t>(carry);
  }

  // Divides in place and returns the remainder.
  std::uint32_t Divide(std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (int i = count - 1; i >= 0; --i) {
      remainder = (remainder << 32) | limb[i];
      limb[i] = static_cast<std::uint32_t>(remainder / divisor);
      remainder %= divisor;
    }
    while (count > 0 && limb[count - 1] == 0) --count;
    return static_cast<std::uint32_t>(remainder);
  }

  // Decimal digits, most significant first, nine at a time.
  int Digits(char* digits) {
    char reversed[340];
    int n = 0;
    while (count > 0) {
      std::uint32_t chunk = Divide(1000000000u);
      for (int i = 0; i < 9; ++i) {
        reversed[n++] = static_cast<char>('0' + chunk % 10);
        chunk /= 10;
      }
    }
    while (n > 1 && reversed[n - 1] == '0') --n;
    if (n == 0) reversed[n++] = '0';
    for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
    return n;
  }
};

}  // namespace

void TextWriter::Integer(std::int64_t value, bool showPlus) {
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    Put('-');
    magnitude = 0 - magnitude;
  } else if (showPlus) {
    Put('+');
  }
  char digits[20];
  const int n = DecimalDigits(magnitude, digits);
  for (int i = 0; i < n; ++i) Put(digits[i]);
}

// value = m·2^e exactly; the digits are those of round(|value|·10^N), found
// with integers alone: a shift and a remainder against one half for e < 0
// (m·10^N < 2^63), a big integer for e >= 0.
void TextWriter::Fixed(double value, int decimals) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (negative) Put('-');
  if (biased == 0x7FF) {
    Put(fraction != 0 ? "nan" : "inf");
    return;
  }
  const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int e = biased == 0 ? -1074 : biased - 1075;
  const std::uint64_t scale = kPowerOfTen[decimals];

  char digits[340];
  int n;
  if (e >= 0) {
    BigNumber scaled(m);
    scaled.ShiftLeft(e);
    scaled.Multiply(static_cast<std::uint32_t>(scale));
    n = scaled.Digits(digits);
  } else {
    const std::uint64_t p = m * scale;
    const int k = -e;
    std::uint64_t rounded = 0;
    if (k < 64) {
      rounded = p >> k;
      const std::uint64_t remainder = p & ((std::uint64_t{1} << k) - 1);
      const std::uint64_t half = std::uint64_t{1} << (k - 1);
      if (remainder > half || (remainder == half && (rounded & 1) != 0)) ++rounded;
    }  // from k = 64 on, p < 2^63 lies below one half and rounds to 0
    n = DecimalDigits(rounded, digits);
  }

  if (n <= decimals) {
    Put('0');
    Put('.');
    for (int i = n; i < decimals; ++i) Put('0');
    for (int i = 0; i < n; ++i) Put(digits[i]);
    return;
  }
  for (int i = 0; i < n - decimals; ++i) Put(digits[i]);
  if (decimals > 0) Put('.');
  for (int i = n - decimals; i < n; ++i) Put(digits[i]);
}

}  // namespace sondrel
