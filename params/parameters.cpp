#include "params/parameters.h"

#include <emmintrin.h>

#include <algorithm>

namespace sondrel {

namespace {

constexpr ParamIndex kSmoothed[4] = {ParamIndex::InLevel, ParamIndex::ModDepth, ParamIndex::ModStereo,
                                     ParamIndex::Delay};

// What the tick takes from each parameter's row: its working law and the
// filter it retunes (read here when compiled, see laws/parameter_rows.h).
struct TickLaw {
  WorkingLaw working;
  Retune retune;
};
constexpr PerParameter<TickLaw> kTickLaws = EachParameter([](int i) {
  return TickLaw{kParameterRows[i].working, kParameterRows[i].retune};
});

// Every parameter's absent value has all its bits set, in a byte or a word
// (the rows hold each to one of these): a value block of nothing but 0xFF
// brings nothing.
static_assert(kAbsentByte == 0xFF && kAbsentWord == 0xFFFF);

std::uint32_t RawValue(const ParameterBinding& b) {
  if (b.descriptor->kind == WordValue) return b.source[0] | (std::uint32_t{b.source[1]} << 8);
  return b.source[0];
}

}  // namespace

void ParameterSet::Construct() {
  for (int i = 0; i < kParameterCount; ++i) {
    bindings[i].descriptor = &kParameterDescriptors[i];
    bindings[i].source = values.bytes + kValueOffset[i];
    bindings[i].working.integer = 0;  // also 0.0f for the float parameters
  }
  for (int s = 0; s < 4; ++s) {
    const ParameterBinding& b = bindings[Index(kSmoothed[s])];
    smoothers[s] = {&b, b.working.value, ParameterSmoother::kCoefficient};
  }
}

// Every value is applied even when it equals the previous one. Every result
// is exact in a float.
RetuneRequests ParameterSet::ReadParameters() {
  RetuneRequests requests;
  // A tick that brings nothing: the block's first 16 and last 16 of its 23
  // bytes all ones.
  static_assert(sizeof values.bytes >= 16 && sizeof values.bytes <= 32);
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values.bytes));
  const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values.bytes + sizeof values.bytes - 16));
  if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, ones), _mm_cmpeq_epi8(tail, ones))) == 0xFFFF) {
    return requests;
  }
  ++generation;
  for (int i = 0; i < kParameterCount; ++i) {
    ParameterBinding& b = bindings[i];
    const std::uint32_t raw = RawValue(b);
    if (raw == static_cast<std::uint32_t>(b.descriptor->absentValue)) continue;
    // A byte beyond the parameter's range can only come from a faulty host;
    // taken as it is, it drives the laws outside [0, 1] and the output to
    // NaN, so it goes no further than the range's end.
    const std::uint32_t v = std::min(raw, static_cast<std::uint32_t>(b.descriptor->maximum));
    const auto whole = static_cast<std::int32_t>(v);
    switch (kTickLaws.of[i].working) {
      case WorkingLaw::Switch: b.working.value = static_cast<float>(v); break;
      case WorkingLaw::Integer: b.working.integer = whole; break;
      case WorkingLaw::Unit: b.working.value = WorkingOfRaw(whole, b.descriptor->maximum); break;
      case WorkingLaw::FeedbackSquare:
        b.working.value = FeedbackLaw::WorkingOfKnob(WorkingOfRaw(whole, b.descriptor->maximum));
        break;
    }
    if (kTickLaws.of[i].retune == Retune::Lowpass) requests.lowpass = true;
    if (kTickLaws.of[i].retune == Retune::Highpass) requests.highpass = true;
  }
  return requests;
}

}  // namespace sondrel
