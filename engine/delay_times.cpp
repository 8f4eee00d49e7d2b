#include "engine/delay_times.h"

namespace sondrel {

namespace {

// Phase units in one turn of the 32-bit phase; one LfoShape period is half a
// turn, hence the 0.5 in the increment.
constexpr double kPhaseTurn = 4294967296.0;

}  // namespace

std::int32_t LfoIncrement(float modSpeed, double sampleRate) {
  return TruncateToInt32(ModRate(modSpeed) / sampleRate * 0.5 * kPhaseTurn);
}

std::int32_t RightPhaseOffset(float modStereo) { return TruncateToInt32(modStereo * kRightOffsetScale); }

double DelayRatioValue(const RatioTable& ratios, std::int32_t index) {
  const RatioEntry entry = ratios.Lookup(index);
  return static_cast<double>(entry.numerator) / static_cast<double>(entry.denominator);
}

}  // namespace sondrel
