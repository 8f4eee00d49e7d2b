#include "tools/listing.h"

#include <algorithm>

#include "tools/text.h"

namespace sondrel::render {

std::string RawWithText(host::Machine& machine, int index, std::int32_t raw) {
  return std::to_string(raw) + " (" + MachineTextToUtf8(machine.ValueText(index, raw)) + ")";
}

namespace {

// Pads to a width counted in characters, not bytes (the texts hold UTF-8).
std::string Pad(const std::string& text, std::size_t width) {
  std::size_t characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  return text + std::string(width > characters ? width - characters : 1, ' ');
}

}  // namespace

std::string FormatParameterList(const host::DescriptionInfo& description, const ParameterCatalogue& catalogue,
                                host::Machine& machine, const std::map<int, std::int32_t>& given) {
  std::string out = description.fullName + " by " + description.authorName + ": " +
                    std::to_string(description.parameterCount) +
                    " parameters, values as the host sends them, with the machine's own texts\n\n";
  std::size_t nameWidth = 4;
  std::size_t longWidth = 11;
  for (const host::ParameterInfo& p : description.parameters) {
    nameWidth = std::max(nameWidth, p.shortLabel.size());
    longWidth = std::max(longWidth, p.longLabel.size());
  }
  std::string header = Pad(" #", 4) + Pad("name", nameWidth + 2) + Pad("description", longWidth + 2) +
                       Pad("range", 10) + (given.empty() ? "default" : Pad("default", 36) + "given");
  out += header + "\n";
  for (int i = 0; i < catalogue.Count(); ++i) {
    const host::ParameterInfo& p = catalogue.Parameter(i);
    std::string line = Pad((i < 10 ? " " : "") + std::to_string(i), 4) + Pad(p.shortLabel, nameWidth + 2) +
                       Pad(p.longLabel, longWidth + 2) + Pad(catalogue.RangeText(i), 10);
    const auto g = given.find(i);
    if (g != given.end()) {
      line += Pad(RawWithText(machine, i, p.defaultValue), 36) + RawWithText(machine, i, g->second);
    } else {
      line += RawWithText(machine, i, p.defaultValue);
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace sondrel::render
