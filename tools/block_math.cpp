#include "tools/block_math.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

namespace sondrel::render {

namespace {

// Groups of a fixed size give the vectoriser loops without a remainder.
constexpr std::int64_t kGroup = 8;

using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

}  // namespace

void ScaleSamples(const float* __restrict from, float* __restrict to, std::int64_t count, float scale) {
  std::int64_t i = 0;
  for (; i + kGroup <= count; i += kGroup) {
    for (std::int64_t k = 0; k < kGroup; ++k) to[i + k] = from[i + k] * scale;
  }
  for (; i < count; ++i) to[i] = from[i] * scale;
}

void ScaleMonoToStereo(const float* __restrict from, float* __restrict to, std::int64_t frames, float scale) {
  std::int64_t i = 0;
  for (; i + kGroup <= frames; i += kGroup) {
    for (std::int64_t k = 0; k < kGroup; ++k) {
      const float s = from[i + k] * scale;
      to[2 * (i + k)] = s;
      to[2 * (i + k) + 1] = s;
    }
  }
  for (; i < frames; ++i) to[2 * i] = to[2 * i + 1] = from[i] * scale;
}

std::int64_t ToPcmWords(const float* __restrict from, std::int32_t* __restrict to, std::int64_t count, double scale,
                        int bits) {
  // Adding and taking away 1.5·2^52 rounds a double of magnitude below 2^51 to
  // a whole number, ties to even, as nearbyint does, without a call per sample.
  constexpr double kRounder = 6755399441055744.0;
  const double largest = std::ldexp(1.0, bits - 1) - 1.0;
  const double smallest = -std::ldexp(1.0, bits - 1);
  const int shift = 32 - bits;
  std::int64_t held = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    const double v = static_cast<double>(from[i]) * scale;
    const bool high = v >= largest + 0.5;  // a tie at the top rounds to the even word above it
    const bool low = v < smallest - 0.5;
    const bool nan = v != v;
    held += high || low || nan;
    const double inRange = high ? largest : low ? smallest : nan ? 0.0 : v;
    const double word = (inRange + kRounder) - kRounder;
    to[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(word)) << shift);
  }
  return held;
}

// Held to the word's range before the conversion, which rounds to nearest
// with ties to even (the processor's default, which the renderer never
// changes): the held value rounds to the end word that rounding and then
// holding would give, and packing cannot saturate again.
std::int64_t ToShortWords(const float* __restrict from, std::int16_t* __restrict to, std::int64_t count) {
  const __m128 top = _mm_set1_ps(32767.0f);
  const __m128 bottom = _mm_set1_ps(-32768.0f);
  const __m128 aboveTop = _mm_set1_ps(32767.5f);      // rounds above the top word
  const __m128 belowBottom = _mm_set1_ps(-32768.5f);  // and below the bottom one
  const auto words = [&](__m128 v, __m128i& held) {
    const __m128 nan = _mm_cmpunord_ps(v, v);
    const __m128 out = _mm_or_ps(nan, _mm_or_ps(_mm_cmpge_ps(v, aboveTop), _mm_cmplt_ps(v, belowBottom)));
    held = _mm_sub_epi32(held, _mm_castps_si128(out));  // each held lane adds 1
    return _mm_cvtps_epi32(_mm_andnot_ps(nan, _mm_min_ps(top, _mm_max_ps(bottom, v))));
  };
  __m128i held = _mm_setzero_si128();
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i low = words(_mm_loadu_ps(from + i), held);
    const __m128i high = words(_mm_loadu_ps(from + i + 4), held);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packs_epi32(low, high));
  }
  alignas(16) std::int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), held);
  std::int64_t total = std::int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
  std::int32_t word = 0;
  for (; i < count; ++i) {
    total += ToPcmWords(from + i, &word, 1, 1.0, 16);
    to[i] = static_cast<std::int16_t>(word >> 16);
  }
  return total;
}

void FromShortWords(const std::int16_t* __restrict from, float* __restrict to, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) to[i] = from[i];
}

void FromShortWordsMonoToStereo(const std::int16_t* __restrict from, float* __restrict to, std::int64_t frames) {
  for (std::int64_t i = 0; i < frames; ++i) to[2 * i] = to[2 * i + 1] = from[i];
}

std::int64_t CountNonFinite(const float* samples, std::int64_t count, std::int64_t& first) {
  // A float is not finite when its exponent bits are all ones.
  constexpr std::uint32_t kExponent = 0x7F800000u;
  std::int64_t found = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    found += (bits & kExponent) == kExponent;
  }
  if (found > 0) {
    for (std::int64_t i = 0; i < count; ++i) {
      if (!std::isfinite(samples[i])) {
        first = i;
        break;
      }
    }
  }
  return found;
}

float PeakMagnitude(const float* samples, std::int64_t count, bool& hasNaN) {
  const Int4 magnitudeBits = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
  Float4 peaks = {0.0f, 0.0f, 0.0f, 0.0f};
  Int4 nans = {0, 0, 0, 0};
  std::int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Float4 v;
    std::memcpy(&v, samples + i, sizeof v);
    const Float4 m = reinterpret_cast<Float4>(reinterpret_cast<Int4>(v) & magnitudeBits);
    peaks = m > peaks ? m : peaks;
    nans |= m != m;
  }
  float peak = 0.0f;
  bool nan = false;
  for (int k = 0; k < 4; ++k) {
    peak = peaks[k] > peak ? peaks[k] : peak;
    nan |= nans[k] != 0;
  }
  for (; i < count; ++i) {
    const float m = std::fabs(samples[i]);
    peak = m > peak ? m : peak;
    nan |= m != m;
  }
  hasNaN = nan;
  return peak;
}

}  // namespace sondrel::render
