// Parameters by name, as the machine's description names them ("Feedback",
// "In Level", "Fb->fx"), and their values as the host would send them: the
// raw value within the descriptor's range, "on"/"off" for switches, any of
// the machine's own texts for a value ("Dry", "Left", "-inf dB", "3:2"), and
// a number in the units of the parameter's text (units.h). Everything here
// reads the description that the library reports and, for the texts, the
// library's value-text slot; the units come from the machine's parameter
// row at the parameter's index (units.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "laws/parameter_rows.h"
#include "tools/units.h"

namespace sondrel::render {

// The descriptor kind of on/off switches.
inline constexpr std::int32_t kToggleKind = Toggle;
// Ranges up to this many values are searched for a text that matches a value
// as written; the longer ones (the delay time) have no texts but numbers.
inline constexpr std::int32_t kMostTextsSearched = 256;

// The machine's text for a raw value of the parameter at an index, in UTF-8.
using ValueTexts = std::function<std::string(int index, std::int32_t raw)>;

struct Assignment {
  int index;            // the parameter's position in the description
  std::int32_t raw;     // the value the host sends
  std::string written;  // the text as the user gave it, for messages
  std::string reading;  // how a bare number or a note value was read ("500 ms"); empty for any other
};

// The prefix of a raw host value written out: "raw:15951".
inline constexpr std::string_view kRawPrefix = "raw:";

// Edit distance with adjacent transpositions (optimal string alignment),
// counted on bytes.
int EditDistance(std::string_view a, std::string_view b);

// The ratio p/q of a text that starts "p:q", as DelayRatio's do ("3:2 (1.50x)");
// nothing unless p and q are whole numbers above 0.
std::optional<double> RatioAtStart(std::string_view text);

class ParameterCatalogue {
 public:
  // texts: the machine's value texts, for values given as a text or a ratio;
  // without them a value is a raw number or in units.
  explicit ParameterCatalogue(const host::DescriptionInfo& description, ValueTexts texts = nullptr);

  // The index of the parameter with this name; case does not matter.
  std::optional<int> Find(std::string_view name) const;
  // Up to count names nearest to this one, nearest first, ties in table order.
  std::vector<std::string> Nearest(std::string_view name, std::size_t count = 3) const;

  // "NAME=VALUE" to an assignment; an InputError names what is wrong.
  Assignment Resolve(std::string_view text) const;
  // VALUE for the parameter at this index: raw:N, a switch's word, one of the
  // machine's texts (or a fixed text's first letter), a ratio, a note value
  // (Delay), a number in a unit, or a bare number in the parameter's main
  // unit (raw for a parameter without units); reading, when given, says how
  // a bare number or a note value was read.
  std::int32_t ParseValue(int index, std::string_view value, std::string* reading = nullptr) const;
  // The tempo that note values read (kDefaultBeatsPerMinute unless set).
  void SetTempo(double beatsPerMinute) { beatsPerMinute_ = beatsPerMinute; }
  double Tempo() const { return beatsPerMinute_; }

  // "0..128", "on/off".
  std::string RangeText(int index) const;
  // What a value of the parameter may be, for messages: "0..128, or dB such as -3dB".
  std::string TakesText(int index) const;
  // The parameters whose values are a list of choices, each with its own
  // text: not switches, and with no units (DelayRatio's ratios, the waveforms).
  bool IsEnumerated(int index) const;
  std::string Text(int index, std::int32_t raw) const { return texts_ ? texts_(index, raw) : std::to_string(raw); }
  const host::ParameterInfo& Parameter(int index) const { return description_.parameters[index]; }
  // The machine's row of the parameter at this index; null when it has none (units.h).
  const ParameterRow* Row(int index) const;
  // The index of this machine parameter in the description, by its row.
  std::optional<int> IndexOf(ParamIndex p) const;
  int Count() const { return static_cast<int>(description_.parameters.size()); }

 private:
  std::optional<std::int32_t> FromTexts(int index, std::string_view value) const;
  std::optional<UnitResolution> FromRatio(int index, std::string_view value) const;
  const host::DescriptionInfo& description_;
  ValueTexts texts_;
  double beatsPerMinute_ = kDefaultBeatsPerMinute;
};

}  // namespace sondrel::render
