// The renderer's own work on every sample: scaling between a file's -1..1
// and the host's ±32768, and the peak of a block. Written so that the
// compiler turns them into vector operations without any change of flags:
// beside a machine that costs some tens of nanoseconds a frame, a scalar
// loop over every sample would show in the render time.
#pragma once

#include <cstdint>

namespace sondrel::render {

// Samples that are not finite numbers (NaN or infinite) among those a
// reader or a scan looked at: how many, and the place of the first (-1 while
// there is none).
struct NonFinite {
  std::int64_t count = 0;
  std::int64_t first = -1;
};

// to[i] = from[i]·scale; with a power of two the products are exact.
void ScaleSamples(const float* __restrict from, float* __restrict to, std::int64_t count, float scale);

// The same, and the products that are not finite counted into seen, their
// places numbered from `at` on: the count in lanes beside the products, the
// first looked for only in a call that finds one.
void ScaleSamples(const float* __restrict from, float* __restrict to, std::int64_t count, float scale, NonFinite& seen,
                  std::int64_t at);

// Mono to stereo: both channels of frame i are from[i]·scale, counted into
// seen as the stereo samples they make, numbered from `at` on.
void ScaleMonoToStereo(const float* __restrict from, float* __restrict to, std::int64_t frames, float scale,
                       NonFinite& seen, std::int64_t at);

// Host-scale samples to PCM words of `bits` bits (16 or 24) in the top bits of
// 32-bit ints, as libsndfile takes them: each times scale, rounded to the
// nearest word (ties to even), held to the word's range. Returns how many
// had to be held (NaN among them, written as 0).
std::int64_t ToPcmWords(const float* __restrict from, std::int32_t* __restrict to, std::int64_t count, double scale,
                        int bits);

// Host-scale samples to 16-bit words, as ToPcmWords gives them for 16 bits
// (rounded to nearest, ties to even, held to the word's range, NaN as 0) but
// as the words themselves, four at a time in SSE2 lanes, so that libsndfile
// need not convert them again. Returns how many had to be held.
std::int64_t ToShortWords(const float* __restrict from, std::int16_t* __restrict to, std::int64_t count);

// 16-bit words to host-scale samples (the word's value itself), eight at a
// time in SSE2 lanes, and a mono file's words to both channels of each
// frame. Every one is finite.
void FromShortWords(const std::int16_t* __restrict from, float* __restrict to, std::int64_t count);
void FromShortWordsMonoToStereo(const std::int16_t* __restrict from, float* __restrict to, std::int64_t frames);

// One look at a block of samples: the largest magnitude (a NaN is no
// magnitude and is reported apart), and the samples that are not finite,
// counted into nonFinite with their places numbered from `at` on. Four
// samples at a time, a NaN and the first found only in a block that holds
// one.
struct BlockScan {
  float peak = 0.0f;
  bool hasNaN = false;
};
BlockScan ScanBlock(const float* samples, std::int64_t count, NonFinite& nonFinite, std::int64_t at);

}  // namespace sondrel::render
