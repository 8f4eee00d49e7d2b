// One row per parameter of the machine, in parameter index order, holding
// everything that is known of the parameter: the descriptor that the host
// reads; how the tick turns a raw value into the working value and which
// filter it retunes; how its value text is written; the units its values may
// be given in, with their readings and inverses, the main unit first (the
// one its LV2 port takes and a preset file writes); its LV2 port; and an
// example value for messages. The machine's parameter update and value
// texts, its host records, the LV2 ports and their Turtle and the renderer's
// units all read these rows, by ParamIndex; a new parameter is a new row
// (and its law in laws.h, when it has a new one).
//
// The machine reads the rows in constant expressions only: params/ builds its
// host records and its laws' tables from them when it is compiled, so the
// units' inverses, which take the standard library's functions, never reach
// the product library, which links no runtime.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "laws/laws.h"
#include "laws/unit_laws.h"

namespace sondrel {

enum class ParamIndex : std::int32_t {
  Mix = 0,
  InLevel = 1,
  InPan = 2,
  Dynamics = 3,
  Lowpass = 4,
  LowQ = 5,
  Highpass = 6,
  HighQ = 7,
  ModSpeed = 8,
  ModDepth = 9,
  ModStereo = 10,
  ModWaveform = 11,
  ModDisable = 12,
  Feedback = 13,
  Pingpong = 14,
  Invert = 15,
  DryToFx = 16,
  FbToFx = 17,
  Delay = 18,
  DelayRatio = 19,
  Silence = 20,
  Infinite = 21,
};

inline constexpr int kParameterCount = 22;

constexpr int Index(ParamIndex p) { return static_cast<int>(p); }

enum ParameterKind : std::int32_t {
  Toggle = 1,     // one unsigned byte, 0..1
  ByteValue = 2,  // one unsigned byte
  WordValue = 3,  // unsigned 16-bit little-endian word
};

// Eight 32-bit words on the 32-bit platform; the host reads them by offset.
struct ParameterDescriptor {
  std::int32_t kind;
  const char* shortLabel;
  const char* longLabel;
  std::int32_t minimum;
  std::int32_t maximum;
  std::int32_t absentValue;  // stands in the value block when the host brings no new value
  std::int32_t flagWord;
  std::int32_t defaultValue;
};

inline constexpr std::int32_t kFlagWord = 2;  // the host's flag bits, the same for every parameter

// The raw ranges of the continuous parameters, whose working value is the raw
// value over the range's top (WorkingOfRaw): a byte's 0..128 and the Delay
// word's 0..32768 each map onto 0..1. The absent values lie beyond every range.
inline constexpr std::int32_t kByteTop = 128;
inline constexpr std::int32_t kDelayWordTop = 32768;
inline constexpr std::int32_t kAbsentByte = 255;
inline constexpr std::int32_t kAbsentWord = 65535;

// Raw value to working value, at the tick (the raw value already held to the
// range).
enum class WorkingLaw {
  Switch,          // the value as a float; on when not 0
  Integer,         // the value as a 32-bit integer
  Unit,            // raw over the range's top, as a float
  FeedbackSquare,  // FeedbackLaw::WorkingOfKnob of the Unit value
};

// The filter that a new value of the parameter asks the tick to redesign.
enum class Retune { None, Lowpass, Highpass };

// How the value text is written, after the row's fixed texts (a text for a
// raw value, returned as it stands). Numbers are the main unit's reading.
enum class TextForm {
  OnOff,             // "On" for any value but 0, "Off" for 0
  Choices,           // the fixed texts alone, "--" for any other value
  Number,            // the reading with its decimals and unit text
  DecibelsOrSilent,  // a Number, or the silent text where the reading is -inf dB
  DryWet,            // both weights of the crossfade in whole percent, rounded down
  SidePercent,       // percent of the way from the centre to a side, whole, signed
  TimingOfRate,      // FormatTiming of the reading in Hz
  TimingOfPeriod,    // FormatTiming of the reading in ms
  Ratio,             // the DelayRatio entry as p:q and its multiplier
};

inline constexpr const char* kSilentText = "-inf dB";

struct FixedText {
  std::int32_t raw;
  const char* text;  // null: no text
};

struct TextLaw {
  TextForm form;
  int decimals;
  const char* unit;  // after the number, in Windows-1252
  FixedText fixed[3];
};

// The parameter's LV2 control port. Its kind follows from the row: a switch
// is toggled, a parameter with units takes its main unit, any other is an
// enumeration of its raw values labelled by the machine's texts.
struct PortFacts {
  std::string_view symbol;
  std::string_view lv2Unit;  // the LV2 unit of the main unit, in the Turtle's prefix
  bool logarithmic;          // the law is exponential: the raw steps are even on a log scale
  std::string_view comment;
};

struct ParameterRow {
  ParamIndex parameter;
  ParameterDescriptor descriptor;
  WorkingLaw working;
  Retune retune;
  TextLaw text;
  std::span<const UnitLaw> units;  // the main unit first; empty: raw values and texts alone
  PortFacts port;
  std::string_view example;  // a value in the main unit's family, for messages
};

// The units of each parameter that has units, in the order they are listed.
namespace parameter_units {

using unit_scale::kHertzPerKilohertz;
using unit_scale::kMillisecondsPerSecond;
using unit_scale::kSecondsPerMinute;

// Mix: its text reads both weights in percent; a bare percentage is the wet one.
inline constexpr UnitLaw kMix[] = {
    {"%", "% wet", [](float t) { return PercentOfUnit(CrossfadeWet(t)); },
     [](double v) { return CrossfadeWetInverse(UnitOfPercent(v)); }},
    {"%wet", "% wet", [](float t) { return PercentOfUnit(CrossfadeWet(t)); },
     [](double v) { return CrossfadeWetInverse(UnitOfPercent(v)); }},
    {"%dry", "% dry", [](float t) { return PercentOfUnit(CrossfadeDry(t)); },
     [](double v) { return CrossfadeDryInverse(UnitOfPercent(v)); }},
};
// In Level, and Feedback, whose text reads the knob through the level law,
// not through the engine's feedback law.
inline constexpr UnitLaw kLevel[] = {{"db", "dB", LevelDecibels, LevelForDecibels}};
inline constexpr UnitLaw kPan[] = {{"%", "%", [](float t) { return PanSidePercent(t); }, PanForSidePercent}};
inline constexpr UnitLaw kPercent[] = {{"%", "%", [](float t) { return PercentOfUnit(t); }, UnitOfPercent}};
inline constexpr UnitLaw kLowpass[] = {
    {"hz", "Hz", LowpassSweepHz, LowpassSweepInverse},
    {"khz", "kHz", [](float t) { return LowpassSweepHz(t) / kHertzPerKilohertz; },
     [](double v) { return LowpassSweepInverse(v * kHertzPerKilohertz); }},
};
inline constexpr UnitLaw kHighpass[] = {
    {"hz", "Hz", HighpassSweepHz, HighpassSweepInverse},
    {"khz", "kHz", [](float t) { return HighpassSweepHz(t) / kHertzPerKilohertz; },
     [](double v) { return HighpassSweepInverse(v * kHertzPerKilohertz); }},
};
inline constexpr UnitLaw kModSpeed[] = {
    {"hz", "Hz", ModRate, ModRateInverse},
    {"ms", "ms", [](float t) { return kMillisecondsPerSecond / ModRate(t); },
     [](double v) { return ModRateInverse(kMillisecondsPerSecond / v); }},
    {"s", "s", [](float t) { return 1.0 / ModRate(t); }, [](double v) { return ModRateInverse(1.0 / v); }},
    {"bpm", "bpm", [](float t) { return kSecondsPerMinute * ModRate(t); },
     [](double v) { return ModRateInverse(v / kSecondsPerMinute); }},
};
inline constexpr UnitLaw kModDepth[] = {{"%", "%", [](float t) { return PercentOfUnit(ModDepthCube(t)); },
                                         [](double v) { return ModDepthCubeInverse(UnitOfPercent(v)); }}};
inline constexpr UnitLaw kModStereo[] = {
    {"\xC2\xB0", "\xC2\xB0", [](float t) { return StereoSpreadDegrees(t); }, StereoSpreadInverse},
    {"deg", "deg", [](float t) { return StereoSpreadDegrees(t); }, StereoSpreadInverse},
};
// The Delay curve takes its x in double; a raw word over 32768 is exact in a
// float, so the float t loses nothing.
inline constexpr UnitLaw kDelay[] = {
    {"ms", "ms", [](float t) { return kMillisecondsPerSecond * DelayCurve(t); },
     [](double v) { return DelayCurveInverse(v / kMillisecondsPerSecond); }},
    {"s", "s", [](float t) { return DelayCurve(t); }, DelayCurveInverse},
    {"bpm", "bpm", [](float t) { return kSecondsPerMinute / DelayCurve(t); },
     [](double v) { return DelayCurveInverse(kSecondsPerMinute / v); }},
    {"hz", "Hz", [](float t) { return 1.0 / DelayCurve(t); }, [](double v) { return DelayCurveInverse(1.0 / v); }},
};

}  // namespace parameter_units

namespace parameter_rows_detail {

constexpr TextLaw kOnOff = {TextForm::OnOff, 0, "", {}};
constexpr std::span<const UnitLaw> kNoUnits = {};

// A switch: on/off, no units, a toggled port.
constexpr ParameterRow SwitchRow(ParamIndex p, const char* shortLabel, const char* longLabel, std::int32_t fallback,
                                 Retune retune, std::string_view symbol, std::string_view comment) {
  return {p,
          {Toggle, shortLabel, longLabel, 0, 1, kAbsentByte, kFlagWord, fallback},
          WorkingLaw::Switch,
          retune,
          kOnOff,
          kNoUnits,
          {symbol, "", false, comment},
          ""};
}

constexpr ParameterDescriptor Byte(const char* shortLabel, const char* longLabel, std::int32_t fallback) {
  return {ByteValue, shortLabel, longLabel, 0, kByteTop, kAbsentByte, kFlagWord, fallback};
}

}  // namespace parameter_rows_detail

// One entry per parameter in index order, as a plain array (indexed by an
// int) inside a record, so that a constant expression can build it whole.
template <class T>
struct PerParameter {
  T of[kParameterCount];
};

// The table of f(i) for every parameter index i, built in a constant
// expression: how a reader takes its own columns of the rows when compiled.
template <class F>
constexpr auto EachParameter(F f) {
  PerParameter<decltype(f(0))> table{};
  for (int i = 0; i < kParameterCount; ++i) table.of[i] = f(i);
  return table;
}

inline constexpr PerParameter<ParameterRow> kParameterRowTable = [] {
  using namespace parameter_units;
  using parameter_rows_detail::Byte;
  using parameter_rows_detail::kNoUnits;
  using parameter_rows_detail::SwitchRow;
  using enum ParamIndex;
  using enum WorkingLaw;
  using enum TextForm;
  return PerParameter<ParameterRow>{{
      {Mix,
       Byte("Mix", "Mix", 78),
       Unit,
       Retune::None,
       {DryWet, 0, "", {{0, "Dry"}, {kByteTop, "Wet"}}},
       kMix,
       {"mix", "units:pc", false,
        "The wet weight of the output in percent; the dry weight follows the machine's crossfade law."},
       "50%"},
      {InLevel,
       Byte("In Level", "Input level", 128),
       Unit,
       Retune::None,
       {Number, 3, " dB", {{0, kSilentText}}},
       kLevel,
       {"in_level", "units:db", false,
        "The level of the input into the delay and the dry path; its bottom silences the input."},
       "-6dB"},
      {InPan,
       Byte("In Pan", "Input panning", 64),
       Unit,
       Retune::None,
       {SidePercent, 0, "", {{0, "Left"}, {kByteTop / 2, "Center"}, {kByteTop, "Right"}}},
       kPan,
       {"in_pan", "units:pc", false,
        "Pans the input before the lines: -100 % left, +100 % right. Ping-pong bounces what differs between the "
        "channels."},
       "-50%"},
      {Dynamics,
       Byte("Dynamics", "Dynamics", 0),
       Unit,
       Retune::None,
       {Number, 3, "%", {}},
       kPercent,
       {"dynamics", "units:pc", false,
        "How far the feedback is turned down when the input falls away; after a long silence it comes back."},
       "25%"},
      {Lowpass,
       Byte("Lowpass", "Lowpass", 128),
       Unit,
       Retune::Lowpass,
       {Number, 1, " Hz", {}},
       kLowpass,
       {"lowpass", "units:hz", true, "The cutoff of the lowpass filter in the feedback loop."},
       "2kHz"},
      SwitchRow(LowQ, "LowQ", "Lowpass emphasis", 0, Retune::Lowpass, "low_q",
                "A resonant peak at the lowpass cutoff."),
      {Highpass,
       Byte("Highpass", "Highpass", 0),
       Unit,
       Retune::Highpass,
       {Number, 1, " Hz", {}},
       kHighpass,
       {"highpass", "units:hz", true, "The cutoff of the highpass cascade in the feedback loop."},
       "120Hz"},
      SwitchRow(HighQ, "HighQ", "Highpass emphasis", 0, Retune::Highpass, "high_q",
                "A resonant peak above the highpass cutoff."),
      {ModSpeed,
       Byte("ModSpeed", "Modulation speed", 0),
       Unit,
       Retune::None,
       {TimingOfRate, 0, "", {}},
       kModSpeed,
       {"mod_speed", "units:hz", true, "The rate of the oscillator that shortens the delay."},
       "0.5Hz"},
      {ModDepth,
       Byte("ModDepth", "Modulation depth", 0),
       Unit,
       Retune::None,
       {Number, 3, "%", {}},
       kModDepth,
       {"mod_depth", "units:pc", false, "How far the oscillator shortens the delay."},
       "10%"},
      {ModStereo,
       Byte("ModStereo", "Modulation stereo spread", 0),
       Unit,
       Retune::None,
       {Number, 1, "\xB0", {}},  // the degree sign in Windows-1252
       kModStereo,
       {"mod_stereo", "units:degree", false, "The phase between the left and the right channel's oscillator."},
       "90deg"},
      {ModWaveform,
       {ByteValue, "ModWaveform", "Modulation waveform", 0, 1, kAbsentByte, kFlagWord, 0},
       Integer,
       Retune::None,
       {Choices, 0, "", {{0, "A"}, {1, "B"}}},
       kNoUnits,
       {"mod_waveform", "", false, "The oscillator's waveform."},
       ""},
      SwitchRow(ModDisable, "ModDisable", "Disable modulation", 0, Retune::None, "mod_disable",
                "Holds the oscillator at its start."),
      {Feedback,
       Byte("Feedback", "Feedback amount", 80),
       FeedbackSquare,
       Retune::None,
       // The In Level law, not the engine's feedback law: the text reads the
       // knob, and the silent end is found from the reading, -inf dB where
       // the gain is 0.
       {DecibelsOrSilent, 2, " dB", {{0, kSilentText}}},
       kLevel,
       {"feedback", "units:db", false, "How much of the echoes goes round the loop again."},
       "-3dB"},
      SwitchRow(Pingpong, "Pingpong", "Pingpong delay", 0, Retune::None, "pingpong",
                "Feeds each line from the other line's echoes."),
      SwitchRow(Invert, "Invert", "Invert delay", 0, Retune::None, "invert", "Inverts the echoes."),
      SwitchRow(DryToFx, "Dry->fx", "Dry signal to fx", 0, Retune::None, "dry_to_fx",
                "Puts the saturated loop signal, the input included, into the wet output (in place of the echoes "
                "while Fb->fx is on)."),
      SwitchRow(FbToFx, "Fb->fx", "Feedback to fx", 1, Retune::None, "fb_to_fx",
                "The echoes go round the loop through the saturator and the filters with the input; off, only the "
                "input is filtered and the echoes pass beside the filters."),
      {Delay,
       {WordValue, "Delay", "Delay", 0, kDelayWordTop, kAbsentWord, kFlagWord, 26045},
       Unit,
       Retune::None,
       {TimingOfPeriod, 0, "", {}},
       kDelay,
       {"delay", "units:ms", true,
        "The left channel's delay time, up to 5 s; the right one's is scaled by the ratio. Unused while the tempo "
        "sync is on."},
       "120bpm"},
      {DelayRatio,
       {ByteValue, "DelayRatio", "Delay channel ratio", 0, 42, kAbsentByte, kFlagWord, 21},
       Integer,
       Retune::None,
       {Ratio, 0, "", {}},
       kNoUnits,
       {"delay_ratio", "", false, "The right channel's delay time as a ratio p:q of the left one's."},
       ""},
      SwitchRow(Silence, "Silence", "Silence", 0, Retune::None, "silence",
                "Silences the echoes while on; turning it on empties the lines and the filters."),
      SwitchRow(Infinite, "Infinite", "Infinite loop", 0, Retune::None, "infinite",
                "Freezes the lines' content in an endless loop."),
  }};
}();
inline constexpr const ParameterRow (&kParameterRows)[kParameterCount] = kParameterRowTable.of;

constexpr const ParameterRow& RowOf(ParamIndex p) { return kParameterRows[Index(p)]; }

// The unit that the LV2 port takes and a preset file writes; null for a
// parameter without units.
constexpr const UnitLaw* MainUnit(const ParameterRow& row) { return row.units.empty() ? nullptr : &row.units[0]; }

// The parameter's unit matched as written in its row (lower case, no
// blanks); null when it has no such unit.
constexpr const UnitLaw* FindUnitLaw(const ParameterRow& row, std::string_view unit) {
  for (const UnitLaw& law : row.units) {
    if (law.unit == unit) return &law;
  }
  return nullptr;
}

// The working value that the tick gives a raw value (within the range) of a
// parameter whose working value is a float: every law but Integer, whose
// value is returned as a float here.
inline float FloatWorkingOf(const ParameterRow& row, std::int32_t raw) {
  switch (row.working) {
    case WorkingLaw::Unit: return WorkingOfRaw(raw, row.descriptor.maximum);
    case WorkingLaw::FeedbackSquare: return FeedbackLaw::WorkingOfKnob(WorkingOfRaw(raw, row.descriptor.maximum));
    case WorkingLaw::Switch:
    case WorkingLaw::Integer: break;
  }
  return static_cast<float>(raw);
}

// What the rows promise their readers.
constexpr bool RowsHoldTogether() {
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterRow& r = kParameterRows[i];
    const ParameterDescriptor& d = r.descriptor;
    if (Index(r.parameter) != i) return false;  // keyed by ParamIndex
    // A switch is a toggle and only a toggle, and reads On/Off.
    const bool isSwitch = d.kind == Toggle;
    if (isSwitch != (r.working == WorkingLaw::Switch) || isSwitch != (r.text.form == TextForm::OnOff)) return false;
    // Units, a working value over the range's top, a reading in the text and
    // an LV2 unit go together.
    const bool scaled = r.working == WorkingLaw::Unit || r.working == WorkingLaw::FeedbackSquare;
    if (scaled == r.units.empty() || scaled == r.port.lv2Unit.empty() || scaled == r.example.empty()) return false;
    if (scaled && d.maximum != kByteTop && d.maximum != kDelayWordTop) return false;
    if (d.absentValue != (d.kind == WordValue ? kAbsentWord : kAbsentByte)) return false;
    if (d.defaultValue < d.minimum || d.defaultValue > d.maximum) return false;
    for (const FixedText& f : r.text.fixed) {
      if (f.text != nullptr && (f.raw < d.minimum || f.raw > d.maximum)) return false;
    }
  }
  return true;
}
static_assert(RowsHoldTogether());

}  // namespace sondrel
