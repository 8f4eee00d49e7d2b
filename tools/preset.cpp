#include "tools/preset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "presets/factory_presets.h"
#include "tools/errors.h"
#include "tools/text.h"
#include "tools/units.h"

namespace sondrel::render {

namespace fs = std::filesystem;

namespace {

// Control characters other than tab and the line ends mark a file that is no text.
bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F; }

}  // namespace

std::vector<Assignment> ParsePreset(const std::string& text, const std::string& name,
                                    const ParameterCatalogue& catalogue) {
  std::vector<Assignment> assignments;
  std::map<int, std::size_t> lineOf;  // parameter index to the line that set it
  std::size_t number = 0;
  // A byte-order mark, which some editors put before UTF-8 text, is no part of the first name.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // A last line without a line end runs to the end of the text, and a closing line end adds no
  // empty line: for "a=1\nb=2" start goes 0, 4, 8 and the loop stops.
  for (std::size_t start = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view whole(text.data() + start, end - start);
    start = end + 1;
    // Counted before blank and comment lines are skipped, so that the number in a message matches
    // what an editor shows.
    ++number;
    const auto fail = [&](const std::string& why) {
      return InputError("preset '" + name + "' line " + std::to_string(number) + ": " + why);
    };
    if (whole.size() > kMostPresetLineBytes) {
      throw fail("longer than " + std::to_string(kMostPresetLineBytes) + " bytes: not a preset file");
    }
    // The whole line is checked, comment included, before '#' cuts it.
    for (char c : whole) {
      if (IsControl(static_cast<unsigned char>(c))) throw fail("holds control bytes: not a preset file");
    }
    std::string_view line = whole;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    try {
      Assignment a = catalogue.Resolve(line);
      // Compared by resolved index, not by the name as written, so two spellings that resolve to
      // one parameter still count as a duplicate.
      if (const auto earlier = lineOf.find(a.index); earlier != lineOf.end()) {
        // Thrown inside the try on purpose: the handler below adds the preset's name and the
        // current line, as it does for errors from Resolve.
        throw InputError(catalogue.Parameter(a.index).shortLabel + " is set twice (first on line " +
                         std::to_string(earlier->second) + ")");
      }
      lineOf[a.index] = number;
      assignments.push_back(std::move(a));
    } catch (const InputError& e) {
      throw fail(e.what());
    }
  }
  return assignments;
}

std::vector<Assignment> ReadPreset(const std::string& path, const ParameterCatalogue& catalogue) {
  std::error_code error;
  // An existing path wins over a factory preset of the same name. The error_code form keeps
  // filesystem errors from being thrown as another exception type.
  if (!fs::exists(path, error)) {
    if (std::optional<std::vector<Assignment>> factory = FactoryPreset(path, catalogue)) return std::move(*factory);
    throw InputError("preset '" + path + "' does not exist, and no factory preset is named so (" +
                     FactoryPresetNames() + ")");
  }
  // A directory or a named pipe passes the existence test but is refused here, before it is
  // opened.
  if (!fs::is_regular_file(path, error)) throw InputError("preset '" + path + "' is not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot read preset '" + path + "'");
  // One byte more than the limit, so that size alone tells the cases apart: a file of 65536 bytes
  // passes, while a longer one fills all 65537 and is refused without reading the rest.
  std::string text(kMostPresetBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Reaching the end early sets the stream's fail bit, which is normal here; gcount says how much
  // arrived.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMostPresetBytes) {
    throw InputError("preset '" + path + "' is larger than " + std::to_string(kMostPresetBytes / 1024) +
                     " KiB: not a preset file");
  }
  return ParsePreset(text, path, catalogue);
}

namespace {

// A note value of whole notes as the renderer's note values write it: "3/16"
// for a dotted eighth, "1/12" for an eighth-note triplet; empty when no
// small denominator gives it.
std::string NoteText(double wholeNotes) {
  constexpr int kLargestDivision = 192;
  for (int division = 1; division <= kLargestDivision; ++division) {
    const double count = wholeNotes * division;
    if (count >= 1.0 && std::fabs(count - std::round(count)) < 1e-9) {
      return std::to_string(std::lround(count)) + "/" + std::to_string(division);
    }
  }
  return "";
}

// A preset's number as a person writes it: "0.45", "-0.06", "2500".
std::string Shortest(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

std::optional<std::vector<Assignment>> FactoryPreset(std::string_view name, const ParameterCatalogue& catalogue) {
  for (const presets::FactoryPreset& preset : presets::kFactoryPresets) {
    if (preset.name != name) continue;
    std::vector<Assignment> assignments;
    for (const presets::PresetSetting& s : preset.settings) {
      if (s.parameter.empty()) break;
      const std::string given = std::string(s.parameter) + "=" + (s.unit.empty() ? std::string(kRawPrefix) : "") +
                                Shortest(s.value) + std::string(s.unit);
      const auto fail = [&](const std::string& why) {
        return InputError("factory preset '" + std::string(name) + "', " + given + ": " + why);
      };
      const std::optional<int> index = catalogue.Find(s.parameter);
      if (!index) throw fail("the machine library has no such parameter");
      const host::ParameterInfo& p = catalogue.Parameter(*index);
      const ParameterRow* row = catalogue.Row(*index);
      Assignment a{*index, static_cast<std::int32_t>(s.value), "", ""};
      // A synced preset's Delay is its note value at the tempo of note values.
      const std::string note = preset.syncWholeNotes > 0.0 && row != nullptr && row->parameter == ParamIndex::Delay
                                   ? NoteText(preset.syncWholeNotes)
                                   : "";
      if (!note.empty()) {
        a.raw = catalogue.ParseValue(*index, note, &a.reading);
        a.written = p.shortLabel + "=" + note;
      } else if (!s.unit.empty()) {
        // A value in a unit, by the one rule, shown in the unit as the machine's texts write it.
        const UnitResolution r = ResolveInUnits(row, p, {s.value, std::string(s.unit)});
        if (!r.raw) throw fail(r.error);
        a.raw = *r.raw;
        const UnitLaw* law = FindUnitLaw(*row, s.unit);
        const std::string shown(law->shown);
        a.written = p.shortLabel + "=" + Shortest(s.value) + (shown.starts_with("%") ? "" : " ") + shown;
      } else {
        // A raw value, as it stands, shown as the machine's text of it.
        if (a.raw != s.value || a.raw < p.minimum || a.raw > p.maximum) {
          throw fail("not a raw value of " + p.shortLabel + " (" + catalogue.RangeText(*index) + ")");
        }
        a.written = p.shortLabel + "=" + catalogue.Text(*index, a.raw);
      }
      assignments.push_back(std::move(a));
    }
    return assignments;
  }
  return std::nullopt;
}

std::string FactoryPresetNames() {
  std::string names;
  for (const presets::FactoryPreset& preset : presets::kFactoryPresets) {
    names += (names.empty() ? "" : ", ") + std::string(preset.name);
  }
  return names;
}

std::string FactoryPresetTable(std::size_t width) {
  std::size_t nameWidth = 0;
  for (const presets::FactoryPreset& preset : presets::kFactoryPresets)
    nameWidth = std::max(nameWidth, preset.name.size());
  const std::size_t indent = 2 + nameWidth + 2;
  std::string out;
  for (const presets::FactoryPreset& preset : presets::kFactoryPresets) {
    std::string line = "  " + std::string(preset.name) + std::string(indent - 2 - preset.name.size(), ' ');
    std::size_t column = indent;
    std::string_view rest = preset.comment;
    // Word by word, onto a new line where the next would pass the width.
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      const std::string_view word = rest.substr(0, space);
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
      if (width > 0 && column > indent && column + 1 + word.size() > width) {
        line += "\n" + std::string(indent, ' ');
        column = indent;
      } else if (column > indent) {
        line += ' ';
        ++column;
      }
      line += word;
      column += word.size();
    }
    out += line + "\n";
  }
  return out;
}

// Gathers spellings in order of preference, then returns the first that ParseValue turns back into
// raw. The plain number is the fallback when none does.
std::string PresetValue(const ParameterCatalogue& catalogue, int index, std::int32_t raw) {
  const host::ParameterInfo& p = catalogue.Parameter(index);
  std::vector<std::string> candidates;
  // Any nonzero value offers "on"; a toggle holding 2 keeps that word only if it parses to 2.
  if (p.kind == kToggleKind) candidates.push_back(raw != 0 ? "on" : "off");
  if (const std::string unit = PresetUnitOf(catalogue.Row(index)); !unit.empty()) {
    if (const std::optional<std::string> t = ExactTextInUnit(catalogue.Row(index), p, unit, raw))
      candidates.push_back(*t);
  }
  // Choices may share a first word. The check below then drops the word where it would resolve to
  // a different choice.
  if (catalogue.IsEnumerated(index)) candidates.push_back(FirstWord(catalogue.Text(index, raw)));
  for (const std::string& c : candidates) {
    // An InputError only means that this spelling cannot be read, so the next one is tried.
    try {
      if (catalogue.ParseValue(index, c) == raw) return c;
    } catch (const InputError&) {
    }
  }
  return std::to_string(raw);
}

// Works in two passes, since the column of the comments depends on the widest setting. Indices in
// given that the catalogue does not have are ignored.
std::string FormatPreset(const ParameterCatalogue& catalogue, const std::map<int, std::int32_t>& given,
                         const std::string& heading) {
  std::string out =
      "# " + heading + "\n# One NAME=VALUE a line, as --set takes them; the machine's own text after '#'.\n";
  struct Line {
    std::string setting;
    std::int32_t raw;
  };
  std::vector<Line> lines;
  std::size_t width = 0;
  for (int i = 0; i < catalogue.Count(); ++i) {
    const auto g = given.find(i);
    const std::int32_t raw = g != given.end() ? g->second : catalogue.Parameter(i).defaultValue;
    lines.push_back({catalogue.Parameter(i).shortLabel + "=" + PresetValue(catalogue, i, raw), raw});
    width = std::max(width, TextWidth(lines.back().setting));
  }
  for (int i = 0; i < catalogue.Count(); ++i) {
    const Line& line = lines[static_cast<std::size_t>(i)];
    // width is the largest of these widths, so the subtraction cannot wrap below zero: with a
    // widest setting of 12 columns, one of 9 gets 5 spaces and the widest gets 2.
    out += line.setting + std::string(width + 2 - TextWidth(line.setting), ' ') + "# " + catalogue.Text(i, line.raw) +
           "\n";
  }
  return out;
}

}  // namespace sondrel::render
