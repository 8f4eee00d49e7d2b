#include "params/value_text.h"

#include <limits>

#include "elementary/elementary.h"
#include "laws/laws.h"
#include "params/parameter_table.h"
#include "params/text_writer.h"

namespace sondrel {

char valueTextBuffer[kValueTextSize] = {};

namespace {

constexpr char kDry[] = "Dry";
constexpr char kWet[] = "Wet";
constexpr char kSilent[] = "-inf dB";
constexpr char kLeft[] = "Left";
constexpr char kCenter[] = "Center";
constexpr char kRight[] = "Right";
constexpr char kWaveformA[] = "A";
constexpr char kWaveformB[] = "B";
constexpr char kOn[] = "On";
constexpr char kOff[] = "Off";
constexpr char kNoText[] = "--";

// A byte parameter's raw range 0..128 maps onto t = 0..1.
constexpr float kByteToUnit = 0.0078125f;  // 1/128
constexpr std::int32_t kByteTop = 128;
constexpr std::int32_t kPanCenter = 64;
// The Delay word's raw range 0..32768 maps onto the delay curve's 0..1.
constexpr double kDelayWordTop = 32768.0;

// FormatTiming's readings: a period under 10 ms reads as a pitch, one over a
// second as seconds; tempo is shown only where it is a musical tempo.
constexpr double kPitchBelowMs = 10.0;
constexpr double kSecondsAboveMs = 1000.0;
constexpr double kSlowestTempo = 55.0;
constexpr double kFastestTempo = 205.0;
constexpr double kPeriodFirstAboveMs = 50.0;

const char* OnOff(std::int32_t value) { return value != 0 ? kOn : kOff; }

// ⌊x⌋ as a whole number. A floor outside the 32-bit range, or not a number,
// gives INT32_MIN: the value of the 32-bit build's truncating conversion for
// it, here without undefined behaviour. Only raw Mix values far outside
// 0..128 get there.
std::int32_t FloorToInt(double x) {
  const double whole = Floor(x);
  if (whole >= -2147483648.0 && whole < 2147483648.0) return static_cast<std::int32_t>(whole);
  return std::numeric_limits<std::int32_t>::min();
}

}  // namespace

void FormatTiming(double frequency, double periodMs, double beatsPerMinute) {
  TextWriter text(valueTextBuffer, sizeof valueTextBuffer);
  const auto reading = [&text](double number, int decimals, const char* unit) {
    text.Fixed(number, decimals);
    text.Put(unit);
  };
  if (periodMs < kPitchBelowMs) {
    reading(frequency, 3, "Hz");
  } else if (periodMs > kSecondsAboveMs) {
    reading(periodMs * 0.001, 3, "s");
  } else if (beatsPerMinute > kSlowestTempo && beatsPerMinute < kFastestTempo) {
    reading(beatsPerMinute, 2, "bpm ");
    reading(periodMs, 2, "ms ");
    reading(frequency, 2, "Hz\n");
  } else if (periodMs > kPeriodFirstAboveMs) {
    reading(periodMs, 2, "ms ");
    reading(frequency, 2, "Hz\n");
  } else {
    reading(frequency, 2, "Hz ");
    reading(periodMs, 2, "ms\n");
  }
}

const char* ValueText(const RatioTable& ratios, std::int32_t index, std::int32_t value) {
  if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(kParameterCount)) return kNoText;

  char* const out = valueTextBuffer;
  TextWriter text(out, sizeof valueTextBuffer);
  const float t = static_cast<float>(value) * kByteToUnit;
  const auto reading = [&text, out](double number, int decimals, const char* unit) {
    text.Fixed(number, decimals);
    text.Put(unit);
    return out;
  };

  if (kParameterDescriptors[index].kind == Toggle) return OnOff(value);
  switch (static_cast<ParamIndex>(index)) {
    case ParamIndex::Mix: {
      if (value == 0) return kDry;
      if (value == kByteTop) return kWet;
      // Rounded down: a weight short of 1 never reads 100%.
      const std::int32_t dry = FloorToInt(100.0 * Crossfade(1.0f, 0.0f, t));
      const std::int32_t wet = FloorToInt(100.0 * Crossfade(0.0f, 1.0f, t));
      text.Integer(dry);
      text.Put("% dry ");
      text.Integer(wet);
      text.Put("% wet");
      return out;
    }
    case ParamIndex::InLevel:
      if (value == 0) return kSilent;
      return reading(LevelDecibels(t), 3, " dB");
    case ParamIndex::InPan: {
      if (value == 0) return kLeft;
      if (value == kPanCenter) return kCenter;
      if (value == kByteTop) return kRight;
      // Percent of the way to a side, truncated toward zero. In 64 bits,
      // since 100·v overflows 32 bits for raw values beyond ±21474836.
      const long long percent = (100LL * value - 100LL * kPanCenter) / kPanCenter;
      text.Integer(percent, true);
      return out;
    }
    case ParamIndex::Dynamics: return reading(PercentOfUnit(t), 3, "%");
    case ParamIndex::Lowpass: return reading(LowpassSweepHz(t), 1, " Hz");
    case ParamIndex::Highpass: return reading(HighpassSweepHz(t), 1, " Hz");
    case ParamIndex::ModSpeed: {
      const double frequency = ModRate(t);
      FormatTiming(frequency, 1000.0 / frequency, 60.0 * frequency);
      return out;
    }
    case ParamIndex::ModDepth: return reading(PercentOfUnit(ModDepthCube(t)), 3, "%");
    case ParamIndex::ModStereo: return reading(StereoSpreadDegrees(t), 1, "\xB0");  // the degree sign in Windows-1252
    case ParamIndex::ModWaveform:
      if (value == 0) return kWaveformA;
      if (value == 1) return kWaveformB;
      return kNoText;
    case ParamIndex::Feedback: {
      // The In Level law, not the engine's feedback law: the text reads the
      // knob, and the silent end is found from the gain itself.
      const double gain = LevelGain(t);
      if (gain == 0.0) return kSilent;
      return reading(20.0 * Log10(gain), 2, " dB");
    }
    case ParamIndex::Delay: {
      const double periodMs = 1000.0 * DelayCurve(static_cast<double>(value) / kDelayWordTop);
      const double frequency = 1000.0 / periodMs;
      FormatTiming(frequency, periodMs, 60.0 * frequency);
      return out;
    }
    case ParamIndex::DelayRatio: {
      const RatioEntry ratio = ratios.Lookup(value);
      text.Integer(ratio.numerator);
      text.Put(':');
      text.Integer(ratio.denominator);
      text.Put(" (");
      return reading(static_cast<double>(ratio.numerator) / ratio.denominator, 2, "x)");
    }
    default: break;  // the switches, answered above
  }
  return kNoText;
}

}  // namespace sondrel
