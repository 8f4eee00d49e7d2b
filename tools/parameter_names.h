// Parameters by name, as the machine's description names them ("Feedback",
// "In Level", "Fb->fx"), and their values as the host would send them: the
// raw value within the descriptor's range, "on"/"off" for switches, and for
// the delay time also a time with a unit (see delay_units.h). Everything here
// reads the description that the library reports; nothing is built in except
// the name of the one parameter that takes units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace sondrel::render {

// The parameter whose raw value follows DelayCurve and may be given as a time.
inline constexpr std::string_view kDelayParameterName = "Delay";
// The descriptor kind of on/off switches.
inline constexpr std::int32_t kToggleKind = 1;

struct Assignment {
  int index;                      // the parameter's position in the description
  std::int32_t raw;               // the value the host sends
  std::string written;            // the text as the user gave it, for messages
  std::optional<double> seconds;  // the time asked for, when given in units
};

// Edit distance with adjacent transpositions (optimal string alignment),
// counted on bytes.
int EditDistance(std::string_view a, std::string_view b);

class ParameterCatalogue {
 public:
  explicit ParameterCatalogue(const host::DescriptionInfo& description);

  // The index of the parameter with this name; case does not matter.
  std::optional<int> Find(std::string_view name) const;
  // Up to count names nearest to this one, nearest first, ties in table order.
  std::vector<std::string> Nearest(std::string_view name, std::size_t count = 3) const;

  // "NAME=VALUE" to an assignment; an InputError names what is wrong.
  Assignment Resolve(std::string_view text) const;
  // VALUE for the parameter at this index.
  std::int32_t ParseValue(int index, std::string_view value, std::optional<double>* seconds = nullptr) const;

  // "0..128", "on/off".
  std::string RangeText(int index) const;
  const host::ParameterInfo& Parameter(int index) const { return description_.parameters[index]; }
  int Count() const { return static_cast<int>(description_.parameters.size()); }
  std::optional<int> DelayIndex() const { return Find(kDelayParameterName); }

 private:
  const host::DescriptionInfo& description_;
};

}  // namespace sondrel::render
