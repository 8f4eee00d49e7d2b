#include "engine/noise.h"

#include <emmintrin.h>

namespace sondrel {

// Constant-initialised, so it holds the seed before any code of the program
// runs and no machine can observe it unseeded.
constinit NoiseGenerator sharedNoise{kNoiseSeed};

void NoiseGenerator::TakeMany(double* out, std::int32_t n) {
  constexpr std::int32_t kJump = 40;
  std::uint64_t r = shiftRegister;
  while (n > 0) {
    const std::int32_t k = n < kJump ? n : kJump;
    const std::uint64_t feedback = r ^ (r >> 5);
    const std::uint64_t window = (r >> 24) | (feedback << 23);  // value m is bits m + 1 to m + 23
    std::int32_t m = 0;
    // Four values a turn, from two in the 64-bit lanes of each register: the
    // low 32 bits of each lane gathered, their 23 bits of top minus 2^23 (the
    // bits above set, as the negative number's are), scaled.
    const __m128i minus = _mm_set1_epi32(static_cast<int>(0xFF800000u));
    const __m128d scale = _mm_set1_pd(kScale);
    __m128i first = _mm_set_epi64x(static_cast<long long>(window >> 2), static_cast<long long>(window >> 1));
    __m128i second = _mm_set_epi64x(static_cast<long long>(window >> 4), static_cast<long long>(window >> 3));
    const auto two = [&](__m128i lows, double* at) { _mm_storeu_pd(at, _mm_mul_pd(_mm_cvtepi32_pd(lows), scale)); };
#pragma GCC unroll 2
    for (; m + 4 <= k; m += 4) {
      const __m128i four = _mm_or_si128(
          _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second), _MM_SHUFFLE(2, 0, 2, 0))),
          minus);
      two(four, out + m);
      two(_mm_shuffle_epi32(four, _MM_SHUFFLE(1, 0, 3, 2)), out + m + 2);
      first = _mm_srli_epi64(first, 4);
      second = _mm_srli_epi64(second, 4);
    }
    if (m + 2 <= k) {
      two(_mm_or_si128(_mm_shuffle_epi32(first, _MM_SHUFFLE(3, 1, 2, 0)), minus), out + m);
      m += 2;
    }
    for (std::uint64_t rest = window >> m; m < k; ++m) {
      rest >>= 1;
      const std::int64_t top = static_cast<std::int64_t>(rest & 0x7FFFFF);
      out[m] = static_cast<double>(top - (std::int64_t{1} << 23)) * kScale;
    }
    r = (r >> k) | ((feedback & ((std::uint64_t{1} << k) - 1)) << (47 - k));
    out += k;
    n -= k;
  }
  shiftRegister = r;
}

}  // namespace sondrel
