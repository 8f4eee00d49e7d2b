// Preset files: the settings of a render as plain text, one NAME=VALUE a
// line exactly as --set takes them, '#' to the end of a line a comment. A
// saved preset names every parameter, in the unit of its text where it has
// one (units.h), with enough digits to come back to the same raw value, and
// the machine's own text as a comment. A file that is not a small text of
// such lines (too large, binary, a line that is not NAME=VALUE, an unknown
// parameter or value, a parameter set twice) is refused with one line that
// names the file and the line. A name that is no file may be a factory
// preset's (presets/factory_presets.h), which the LV2 plug-in offers too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/parameter_names.h"

namespace sondrel::render {

inline constexpr std::size_t kMostPresetBytes = 64 * 1024;  // hundreds of times a full preset
inline constexpr std::size_t kMostPresetLineBytes = 1024;

// The assignments of a preset file, in file order, or of the factory preset
// of that name when there is no such file; an InputError names what is wrong.
std::vector<Assignment> ReadPreset(const std::string& path, const ParameterCatalogue& catalogue);

// The settings of the factory preset of this name, in its order, as a preset
// file of them would give them; nothing when no factory preset has the name.
std::optional<std::vector<Assignment>> FactoryPreset(std::string_view name, const ParameterCatalogue& catalogue);

// The factory presets' names, for messages and the help: "slapback, ...".
std::string FactoryPresetNames();

// Each factory preset by name with its one line on the sound, a line each,
// indented by two; wrapped to width columns (0: not wrapped) under itself.
std::string FactoryPresetTable(std::size_t width);

// The same from a preset's text; name is used in messages.
std::vector<Assignment> ParsePreset(const std::string& text, const std::string& name,
                                    const ParameterCatalogue& catalogue);

// The value of one parameter as a preset writes it: in its unit, on/off, or
// the machine's text for a choice, whichever resolves to this raw value again.
std::string PresetValue(const ParameterCatalogue& catalogue, int index, std::int32_t raw);

// A preset of every parameter: values by index, the defaults for those not given.
std::string FormatPreset(const ParameterCatalogue& catalogue, const std::map<int, std::int32_t>& given,
                         const std::string& heading);

}  // namespace sondrel::render
