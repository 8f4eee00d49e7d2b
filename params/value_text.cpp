#include "params/value_text.h"

#include <limits>

#include "elementary/elementary.h"
#include "elementary/truncate.h"
#include "laws/laws.h"
#include "laws/parameter_rows.h"
#include "params/text_writer.h"

namespace sondrel {

char valueTextBuffer[kValueTextSize] = {};

namespace {

constexpr char kOn[] = "On";
constexpr char kOff[] = "Off";
constexpr char kNoText[] = "--";

// What a value text takes from each parameter's row (read here when
// compiled, see laws/parameter_rows.h): how it is written, and the main
// unit's reading that gives its number.
struct TextRule {
  TextFormat format;
  std::int32_t top;  // the range's top, over which a raw value is the reading's t
  double (*reading)(float t);
};
constexpr PerParameter<TextRule> kTextRules = EachParameter([](int i) {
  // The main unit is the first; its address is not compared with null here,
  // which a constant expression may not do under the sanitizers.
  const ParameterRow& row = kParameterRows[i];
  return TextRule{row.text, row.descriptor.maximum, row.units.empty() ? nullptr : row.units.front().reading};
});

// FormatTiming's readings: a period under 10 ms reads as a pitch, one over a
// second as seconds; tempo is shown only where it is a musical tempo.
constexpr double kPitchBelowMs = 10.0;
constexpr double kSecondsAboveMs = 1000.0;
constexpr double kSlowestTempo = 55.0;
constexpr double kFastestTempo = 205.0;
constexpr double kPeriodFirstAboveMs = 50.0;

const char* OnOff(std::int32_t value) { return value != 0 ? kOn : kOff; }

// ⌊x⌋ as a whole number; INT32_MIN where it lies outside the 32-bit range
// or is not a number, as the 32-bit build's conversion gives. Only raw Mix
// values far outside 0..128 get there.
std::int32_t FloorToInt(double x) { return TruncateToInt32(Floor(x)); }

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
  const TextRule& rule = kTextRules.of[index];
  const TextFormat& format = rule.format;
  if (format.form == TextForm::OnOff) return OnOff(value);
  for (const FixedText& fixed : format.fixed) {
    if (fixed.text != nullptr && fixed.raw == value) return fixed.text;
  }

  char* const out = valueTextBuffer;
  TextWriter text(out, sizeof valueTextBuffer);
  const float t = WorkingOfRaw(value, rule.top);
  const auto number = [&text, out, &format](double reading) {
    text.Fixed(reading, format.decimals);
    text.Put(format.unit);
    return out;
  };

  switch (format.form) {
    case TextForm::OnOff:
    case TextForm::Choices: break;
    case TextForm::Number: return number(rule.reading(t));
    case TextForm::DecibelsOrSilent: {
      const double decibels = rule.reading(t);
      return decibels == -std::numeric_limits<double>::infinity() ? kSilentText : number(decibels);
    }
    case TextForm::DryWet: {
      // Rounded down: a weight short of 1 never reads 100%.
      const std::int32_t dry = FloorToInt(100.0 * Crossfade(1.0f, 0.0f, t));
      const std::int32_t wet = FloorToInt(100.0 * Crossfade(0.0f, 1.0f, t));
      text.Integer(dry);
      text.Put("% dry ");
      text.Integer(wet);
      text.Put("% wet");
      return out;
    }
    case TextForm::SidePercent: {
      // Percent of the way to a side, truncated toward zero. In 64 bits,
      // since 100·v overflows 32 bits for raw values beyond ±21474836.
      const long long center = rule.top / 2;
      text.Integer((100LL * value - 100LL * center) / center, true);
      return out;
    }
    case TextForm::TimingOfRate: {
      const double frequency = rule.reading(t);
      FormatTiming(frequency, 1000.0 / frequency, 60.0 * frequency);
      return out;
    }
    case TextForm::TimingOfPeriod: {
      const double periodMs = rule.reading(t);
      const double frequency = 1000.0 / periodMs;
      FormatTiming(frequency, periodMs, 60.0 * frequency);
      return out;
    }
    case TextForm::Ratio: {
      const RatioEntry ratio = ratios.Lookup(value);
      text.Integer(ratio.numerator);
      text.Put(':');
      text.Integer(ratio.denominator);
      text.Put(" (");
      text.Fixed(static_cast<double>(ratio.numerator) / ratio.denominator, 2);
      text.Put("x)");
      return out;
    }
  }
  return kNoText;
}

}  // namespace sondrel
