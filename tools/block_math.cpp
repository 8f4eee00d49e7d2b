#include "tools/block_math.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

namespace sondrel::render {

namespace {

// Groups of a fixed size give the vectoriser loops without a remainder.
constexpr std::int64_t kGroup = 8;

}  // namespace

void ScaleSamples(const float* __restrict from, float* __restrict to, std::int64_t count, float scale) {
  std::int64_t i = 0;
  for (; i + kGroup <= count; i += kGroup) {
    for (std::int64_t k = 0; k < kGroup; ++k) to[i + k] = from[i + k] * scale;
  }
  for (; i < count; ++i) to[i] = from[i] * scale;
}

namespace {

// A float is not finite when its exponent bits are all ones.
constexpr std::uint32_t kExponent = 0x7F800000u;
bool IsNotFinite(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & kExponent) == kExponent;
}

// All ones in each lane that is not finite.
__m128i NotFinite(__m128 v) {
  const __m128i exponent = _mm_set1_epi32(static_cast<int>(kExponent));
  return _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
}

std::int64_t SumOfLanes(__m128i counts) {
  alignas(16) std::int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), counts);
  return std::int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

// A call's count into seen: the first of them, looked for in the call's
// samples only when it found one and none was found before.
void Take(NonFinite& seen, std::int64_t found, const float* samples, std::int64_t count, std::int64_t at) {
  if (found == 0) return;
  if (seen.first < 0) {
    for (std::int64_t i = 0; i < count; ++i) {
      if (IsNotFinite(samples[i])) {
        seen.first = at + i;
        break;
      }
    }
  }
  seen.count += found;
}

}  // namespace

void ScaleSamples(const float* __restrict from, float* __restrict to, std::int64_t count, float scale, NonFinite& seen,
                  std::int64_t at) {
  const __m128 factor = _mm_set1_ps(scale);
  __m128i counts = _mm_setzero_si128();  // each lane less one for every product not finite
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128 low = _mm_mul_ps(_mm_loadu_ps(from + i), factor);
    const __m128 high = _mm_mul_ps(_mm_loadu_ps(from + i + 4), factor);
    _mm_storeu_ps(to + i, low);
    _mm_storeu_ps(to + i + 4, high);
    counts = _mm_add_epi32(counts, _mm_add_epi32(NotFinite(low), NotFinite(high)));
  }
  std::int64_t found = -SumOfLanes(counts);
  for (; i < count; ++i) {
    to[i] = from[i] * scale;
    found += IsNotFinite(to[i]);
  }
  Take(seen, found, to, count, at);
}

void ScaleMonoToStereo(const float* __restrict from, float* __restrict to, std::int64_t frames, float scale,
                       NonFinite& seen, std::int64_t at) {
  const __m128 factor = _mm_set1_ps(scale);
  __m128i counts = _mm_setzero_si128();
  std::int64_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128 s = _mm_mul_ps(_mm_loadu_ps(from + i), factor);
    _mm_storeu_ps(to + 2 * i, _mm_unpacklo_ps(s, s));
    _mm_storeu_ps(to + 2 * i + 4, _mm_unpackhi_ps(s, s));
    counts = _mm_add_epi32(counts, NotFinite(s));
  }
  std::int64_t found = -2 * SumOfLanes(counts);
  for (; i < frames; ++i) {
    to[2 * i] = to[2 * i + 1] = from[i] * scale;
    found += 2 * IsNotFinite(to[2 * i]);
  }
  Take(seen, found, to, 2 * frames, at);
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

// Each word's sign spread through the upper half of its 32-bit lane.
void FromShortWords(const std::int16_t* __restrict from, float* __restrict to, std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_ps(to + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16)));
    _mm_storeu_ps(to + i + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16)));
  }
  for (; i < count; ++i) to[i] = from[i];
}

void FromShortWordsMonoToStereo(const std::int16_t* __restrict from, float* __restrict to, std::int64_t frames) {
  for (std::int64_t i = 0; i < frames; ++i) to[2 * i] = to[2 * i + 1] = from[i];
}

BlockScan ScanBlock(const float* samples, std::int64_t count, NonFinite& nonFinite, std::int64_t at) {
  // On the magnitudes' bits, as integers: at or above the exponent's all
  // ones not finite, and above it NaN.
  const __m128i magnitudeBits = _mm_set1_epi32(0x7FFFFFFF);
  const __m128i finiteTop = _mm_set1_epi32(static_cast<int>(kExponent - 1));
  __m128 peaks = _mm_setzero_ps();
  __m128i counts = _mm_setzero_si128();
  std::int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i m = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)), magnitudeBits);
    peaks = _mm_max_ps(_mm_castsi128_ps(m), peaks);  // the peaks kept where m is NaN
    counts = _mm_add_epi32(counts, _mm_cmpgt_epi32(m, finiteTop));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, peaks);
  BlockScan scan;
  for (const float p : lanes) scan.peak = p > scan.peak ? p : scan.peak;
  std::int64_t found = -SumOfLanes(counts);
  for (; i < count; ++i) {
    const float m = std::fabs(samples[i]);
    scan.peak = m > scan.peak ? m : scan.peak;
    found += IsNotFinite(samples[i]);
  }
  if (found > 0) {
    for (std::int64_t k = 0; k < count && !scan.hasNaN; ++k) scan.hasNaN = std::isnan(samples[k]);
  }
  Take(nonFinite, found, samples, count, at);
  return scan;
}

}  // namespace sondrel::render
