// The factory presets (presets/factory_presets.h) as the plug-in's ports hold
// them: each parameter's raw value by the rule of laws/unit_laws.h, its
// default where the preset does not name it, and the tempo sync's note
// value. The writer of the bundle's Turtle takes its pset:Preset values from
// here, and the tests what the presets must give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "laws/parameter_rows.h"
#include "laws/unit_laws.h"
#include "lv2/ports.h"
#include "presets/factory_presets.h"

namespace sondrel::lv2 {

// The preset's setting of a row's parameter; null when it names none.
constexpr const presets::PresetSetting* SettingOf(const presets::FactoryPreset& preset, const ParameterRow& row) {
  for (const presets::PresetSetting& s : preset.settings) {
    if (!s.parameter.empty() && s.parameter == row.descriptor.shortLabel) return &s;
  }
  return nullptr;
}

// The raw value the preset gives a parameter; nothing when its setting has a
// unit the parameter has not, or a value beyond the parameter's range.
inline std::optional<std::int32_t> PresetRaw(const presets::FactoryPreset& preset, const ParameterRow& row) {
  const ParameterDescriptor& d = row.descriptor;
  const presets::PresetSetting* s = SettingOf(preset, row);
  if (s == nullptr) return d.defaultValue;
  double raw = s->value;
  if (!s->unit.empty()) {
    const UnitLaw* law = FindUnitLaw(row, s->unit);
    if (law == nullptr) return std::nullopt;
    raw = RealRawOf(*law, s->value, d.maximum);
  }
  if (!NearestRawLiesInRange(raw, d.minimum, d.maximum)) return std::nullopt;
  return NearestRaw(raw, d.minimum, d.maximum);
}

// The index of the preset's note value for the tempo sync (0, Off, for none);
// nothing when it is no note value of the sync's.
constexpr std::optional<std::int32_t> PresetNote(const presets::FactoryPreset& preset) {
  for (std::int32_t i = 0; i < kNoteValueCount; ++i) {
    if (kNoteValues[i].wholeNotes == preset.syncWholeNotes) return i;
  }
  return std::nullopt;
}

// Every setting names a parameter of the machine.
constexpr bool NamesOnlyParameters(const presets::FactoryPreset& preset) {
  for (const presets::PresetSetting& s : preset.settings) {
    if (s.parameter.empty()) continue;
    bool found = false;
    for (const ParameterRow& row : kParameterRows) found = found || s.parameter == row.descriptor.shortLabel;
    if (!found) return false;
  }
  return true;
}

// The URI of a factory preset.
inline std::string PresetUri(const presets::FactoryPreset& preset) {
  return std::string(kPluginUri) + ":preset:" + std::string(preset.name);
}

}  // namespace sondrel::lv2
