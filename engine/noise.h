// The noise that every delay-line read adds.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace sondrel {

// Low 32 bits 0x813D2381, high 32 bits 0x00003D23.
inline constexpr std::uint64_t kNoiseSeed = 0x3D23813D2381;

// The noise added to every delay-line read: a 47-bit maximal-length shift
// register (taps at bits 0 and 5, the new bit entering at bit 46, the
// recurrence of the primitive trinomial x^47 + x^5 + 1). Each step yields the
// register's top 23 bits shifted down by 2^23 and scaled by 2^-8·10^-6, so a
// value lies in [-0.032768, -3.90625e-9]: always negative, with a mean near
// -0.016384, about -126 dB below full scale. One generator serves both
// channels of every machine in the program; its sequence is never restarted.
//
// r[n] = (r[n-1] >> 1) | ((bit0(r[n-1]) ^ bit5(r[n-1])) << 46)
// out[n] = ((r[n] >> 24) - 2^23)·2^-8·10^-6
struct NoiseGenerator {
  static constexpr std::int32_t kFewValues = 8;

  std::uint64_t shiftRegister;  // r[n-1]; only bits 0 to 46 are ever set

  // The next n values, one per read in the reads' order, into out[0] to
  // out[n - 1]. The feedback bits of the next 42 steps are r ^ (r >> 5) of
  // the register as it stands, so 40 steps are taken at once, each value a
  // 23-bit window of the register's top bits followed by the new ones. The
  // scaling by 2^-8 is exact, so one product with 2^-8·10^-6 rounds as the
  // two of the recurrence do.
  void Take(double* out, std::int32_t n) {
    constexpr double kScale = 0.00390625 * 1e-6;
    constexpr std::int32_t kJump = 40;
    std::uint64_t r = shiftRegister;
    // A few values, as a short piece takes them: the recurrence step by step.
    if (n <= kFewValues) {
      for (std::int32_t m = 0; m < n; ++m) {
        r = (r >> 1) | (((r ^ (r >> 5)) & 1u) << 46);
        out[m] = static_cast<double>(static_cast<std::int64_t>(r >> 24) - (std::int64_t{1} << 23)) * kScale;
      }
      shiftRegister = r;
      return;
    }
    while (n > 0) {
      const std::int32_t k = n < kJump ? n : kJump;
      const std::uint64_t feedback = r ^ (r >> 5);
      const std::uint64_t window = (r >> 24) | (feedback << 23);  // value m is bits m + 1 to m + 23
      std::int32_t m = 0;
      // Four values a turn, two in the 64-bit lanes of each register: the low
      // 32 bits of each lane gathered into lanes 0 and 1, its 23 bits of top,
      // minus 2^23, scaled.
      const __m128i bits = _mm_set1_epi32(0x7FFFFF);
      const __m128i middle = _mm_set1_epi32(1 << 23);
      const __m128d scale = _mm_set1_pd(kScale);
      __m128i first = _mm_set_epi64x(static_cast<long long>(window >> 2), static_cast<long long>(window >> 1));
      __m128i second = _mm_set_epi64x(static_cast<long long>(window >> 4), static_cast<long long>(window >> 3));
      const auto two = [&](__m128i windows, double* at) {
        const __m128i top =
            _mm_sub_epi32(_mm_and_si128(_mm_shuffle_epi32(windows, _MM_SHUFFLE(3, 1, 2, 0)), bits), middle);
        _mm_storeu_pd(at, _mm_mul_pd(_mm_cvtepi32_pd(top), scale));
      };
      for (; m + 4 <= k; m += 4) {
        two(first, out + m);
        two(second, out + m + 2);
        first = _mm_srli_epi64(first, 4);
        second = _mm_srli_epi64(second, 4);
      }
      if (m + 2 <= k) {
        two(first, out + m);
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
};

// The program-wide generator, seeded with kNoiseSeed when the program loads.
extern NoiseGenerator sharedNoise;

}  // namespace sondrel
