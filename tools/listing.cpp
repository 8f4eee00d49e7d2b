/*
 * Builds the parameter table and the lists of choices as one string, which the caller prints. A
 * first pass over the catalogue measures the widest cell of most columns, and a second pads each
 * row to those widths, so both must form their cells in the same way. The choices follow in a grid
 * of fixed cell width.
 */
#include "tools/listing.h"

#include <algorithm>

#include "tools/text.h"
#include "tools/units.h"

namespace sondrel::render {

std::string RawWithText(const ParameterCatalogue& catalogue, int index, std::int32_t raw) {
  return std::to_string(raw) + " (" + catalogue.Text(index, raw) + ")";
}

namespace {

constexpr std::size_t kChoiceWidth = 18;  // "42 8:1 (8.00x)" and room
constexpr std::size_t kChoicesPerLine = 5;

// Fills up with blanks to width, measured by TextWidth because size() counts bytes, not
// characters. Text that is too long is kept whole and still gets one blank, so neighbouring cells
// never run together.
std::string Pad(const std::string& text, std::size_t width) {
  const std::size_t w = TextWidth(text);
  return text + std::string(width > w ? width - w : 1, ' ');
}

}  // namespace

std::string FormatParameterList(const host::DescriptionInfo& description, const ParameterCatalogue& catalogue,
                                const std::map<int, std::int32_t>& given) {
  std::string out = description.fullName + " by " + description.authorName + ": " +
                    std::to_string(description.parameterCount) +
                    " parameters, values as the host sends them, with the machine's own texts\n\n";
  // The widths start at the lengths of the header words ("name" 4, "description" 11, "units" 5,
  // "default" 7), so that short cells can't make a column narrower than its heading.
  std::size_t nameWidth = 4;
  std::size_t longWidth = 11;
  std::size_t unitWidth = 5;
  std::size_t defaultWidth = 7;
  for (int i = 0; i < catalogue.Count(); ++i) {
    const host::ParameterInfo& p = catalogue.Parameter(i);
    nameWidth = std::max(nameWidth, TextWidth(p.shortLabel));
    longWidth = std::max(longWidth, TextWidth(p.longLabel));
    unitWidth = std::max(unitWidth, TextWidth(UnitsOf(catalogue.Row(i))));
    defaultWidth = std::max(defaultWidth, TextWidth(RawWithText(catalogue, i, p.defaultValue)));
  }
  // The last column is left unpadded so that lines don't end in blanks; which column that is
  // depends on whether any value was given.
  const std::string header = Pad(" #", 4) + Pad("name", nameWidth + 2) + Pad("description", longWidth + 2) +
                             Pad("range", 10) + Pad("units", unitWidth + 2) +
                             (given.empty() ? "default" : Pad("default", defaultWidth + 2) + "given");
  out += header + "\n";
  for (int i = 0; i < catalogue.Count(); ++i) {
    const host::ParameterInfo& p = catalogue.Parameter(i);
    // The range column is fixed at 10 and not measured: a longer range pushes the rest of its row
    // to the right.
    std::string line = Pad((i < 10 ? " " : "") + std::to_string(i), 4) + Pad(p.shortLabel, nameWidth + 2) +
                       Pad(p.longLabel, longWidth + 2) + Pad(catalogue.RangeText(i), 10) +
                       Pad(UnitsOf(catalogue.Row(i)), unitWidth + 2);
    // A given value is shown even when it equals the default.
    const auto g = given.find(i);
    if (g != given.end()) {
      line += Pad(RawWithText(catalogue, i, p.defaultValue), defaultWidth + 2) + RawWithText(catalogue, i, g->second);
    } else {
      line += RawWithText(catalogue, i, p.defaultValue);
    }
    out += line + "\n";
  }
  for (int i = 0; i < catalogue.Count(); ++i) {
    if (!catalogue.IsEnumerated(i)) continue;
    const host::ParameterInfo& p = catalogue.Parameter(i);
    out += "\n" + p.shortLabel + ": " + std::to_string(p.maximum - p.minimum + 1) +
           " choices, by raw value (the text, or its first word, also names a choice)\n";
    std::size_t column = 0;
    for (std::int32_t raw = p.minimum; raw <= p.maximum; ++raw) {
      const std::string cell = (raw < 10 ? " " : "") + std::to_string(raw) + " " + catalogue.Text(i, raw);
      // A line ends after five cells or at the maximum, whichever comes first: 12 choices make
      // lines of 5, 5 and 2. At the maximum the count is not advanced, so a full last line still
      // gets just one newline.
      const bool last = raw == p.maximum || ++column == kChoicesPerLine;
      out += "  " + (last ? cell : Pad(cell, kChoiceWidth));
      if (last) {
        out += "\n";
        column = 0;
      }
    }
  }
  return out;
}

}  // namespace sondrel::render
