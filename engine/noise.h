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
  static constexpr double kScale = 0.00390625 * 1e-6;  // 2^-8·10^-6

  std::uint64_t shiftRegister;  // r[n-1]; only bits 0 to 46 are ever set

  // The next n values, one per read in the reads' order, into out[0] to
  // out[n - 1]. The feedback bits of the next 42 steps are r ^ (r >> 5) of
  // the register as it stands, so 40 steps are taken at once, each value a
  // 23-bit window of the register's top bits followed by the new ones. The
  // scaling by 2^-8 is exact, so one product with 2^-8·10^-6 rounds as the
  // two of the recurrence do.
  [[gnu::always_inline]] void Take(double* out, std::int32_t n) {
    if (n > kFewValues) {
      TakeMany(out, n);
      return;
    }
    if (n == 2) {
      TakeTwo(out);
      return;
    }
    // A few values, as a short piece takes them: the recurrence step by step.
    std::uint64_t r = shiftRegister;
    for (std::int32_t m = 0; m < n; ++m) {
      r = (r >> 1) | (((r ^ (r >> 5)) & 1u) << 46);
      out[m] = static_cast<double>(static_cast<std::int64_t>(r >> 24) - (std::int64_t{1} << 23)) * kScale;
    }
    shiftRegister = r;
  }
  // The two values of a piece of one frame, from one window of the register
  // as TakeMany takes them.
  [[gnu::always_inline]] void TakeTwo(double* out) {
    const std::uint64_t r = shiftRegister;
    const std::uint64_t feedback = r ^ (r >> 5);
    const std::uint64_t window = (r >> 24) | (feedback << 23);  // value m is bits m + 1 to m + 23
    const __m128i windows = _mm_set_epi64x(static_cast<long long>(window >> 2), static_cast<long long>(window >> 1));
    // Each value's 23 bits minus 2^23: the bits above them set.
    const __m128i top = _mm_or_si128(_mm_shuffle_epi32(windows, _MM_SHUFFLE(3, 1, 2, 0)),
                                     _mm_set1_epi32(static_cast<int>(0xFF800000u)));
    _mm_storeu_pd(out, _mm_mul_pd(_mm_cvtepi32_pd(top), _mm_set1_pd(kScale)));
    shiftRegister = (r >> 2) | ((feedback & 3u) << 45);
  }
  void TakeMany(double* out, std::int32_t n);  // engine/noise.cpp
};

// The program-wide generator, seeded with kNoiseSeed when the program loads.
extern NoiseGenerator sharedNoise;

}  // namespace sondrel
