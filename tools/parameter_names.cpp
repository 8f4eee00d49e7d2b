/*
 * Turns a user's NAME=VALUE into a parameter index and a raw host value, and words the messages
 * for input it refuses. Resolve splits the text, Find looks the name up, and ParseValue tries one
 * reading of the value after another until one applies. A refused value throws an InputError that
 * quotes TakesText; an unknown name is answered with the closest labels by EditDistance. The state
 * shared by the methods is a reference to the description, the optional value texts and the tempo.
 * The tempo enters only into note values, so it has to be set before one is parsed.
 */
#include "tools/parameter_names.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

#include "tools/errors.h"
#include "tools/text.h"
#include "tools/units.h"

namespace sondrel::render {

// Each cell is the cheapest of its neighbours: a byte dropped, a byte added, or a byte kept or
// replaced. Two swapped neighbours count as one edit, so "Feedbakc" lies 1 from "Feedback", where
// replacements alone would make it 2.
int EditDistance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  // d[i][j]: distance between the first i bytes of a and the first j of b.
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
  // The edges stand for an empty string on one side: i bytes need i removals, j bytes need j
  // insertions.
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The guard keeps i - 2 and j - 2 from wrapping round, since both are unsigned.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

// The description is held by reference, so it must outlive the catalogue; the texts are moved in
// and owned.
ParameterCatalogue::ParameterCatalogue(const host::DescriptionInfo& description, ValueTexts texts)
    : description_(description), texts_(std::move(texts)) {}

// Should two labels differ in case alone, the lower index wins.
std::optional<int> ParameterCatalogue::Find(std::string_view name) const {
  const std::string wanted = Lowercase(Trim(name));
  for (int i = 0; i < Count(); ++i) {
    if (Lowercase(Parameter(i).shortLabel) == wanted) return i;
  }
  return std::nullopt;
}

const ParameterRow* ParameterCatalogue::Row(int index) const { return MachineRow(index, Parameter(index)); }

// The bounds test has to come first, because Row reads the description at that index.
std::optional<int> ParameterCatalogue::IndexOf(ParamIndex p) const {
  if (Index(p) >= Count() || Row(Index(p)) == nullptr) return std::nullopt;
  return Index(p);
}

// Only order is sorted; distance stays indexed by parameter, so the comparison can look up both
// sides. Starting from 0, 1, 2 and sorting stably is what keeps ties in table order.
std::vector<std::string> ParameterCatalogue::Nearest(std::string_view name, std::size_t count) const {
  const std::string wanted = Lowercase(Trim(name));
  std::vector<std::size_t> order(static_cast<std::size_t>(Count()));
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<int> distance;
  for (int i = 0; i < Count(); ++i) distance.push_back(EditDistance(wanted, Lowercase(Parameter(i).shortLabel)));
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return distance[a] < distance[b]; });
  std::vector<std::string> names;
  for (std::size_t k = 0; k < order.size() && k < count; ++k) {
    names.push_back(Parameter(static_cast<int>(order[k])).shortLabel);
  }
  return names;
}

// The raw limits are the fallback, for a parameter with no row or with a row that has no main
// unit.
std::string ParameterCatalogue::RangeText(int index) const {
  const host::ParameterInfo& p = Parameter(index);
  if (p.kind == kToggleKind) return "on/off";
  const ParameterRow* row = Row(index);
  if (const UnitLaw* main = row == nullptr ? nullptr : MainUnit(*row)) return ReadingRangeText(row, p, *main);
  return std::to_string(p.minimum) + ".." + std::to_string(p.maximum);
}

// ParseValue quotes this in its refusals, so a change to the forms it accepts needs a matching
// change of wording here.
std::string ParameterCatalogue::TakesText(int index) const {
  const host::ParameterInfo& p = Parameter(index);
  const ParameterRow* row = Row(index);
  const UnitLaw* main = row == nullptr ? nullptr : MainUnit(*row);
  std::string takes = RangeText(index);
  if (main != nullptr) {
    takes += " (a bare number is in " + std::string(main->shown) + "), units " + UnitsOf(row) + " such as " +
             UnitExampleOf(row) + ", or raw:" + std::to_string(p.minimum) + ".." + std::to_string(p.maximum);
  }
  if (p.kind == kToggleKind) takes += " (or true/false, yes/no, 1/0)";
  if (IsEnumerated(index) && texts_) {
    takes += ", or a text such as " + Text(index, p.minimum) + " (--list shows them all)";
  }
  return takes;
}

// The difference is one less than the number of values: 0..255, which is 256 values, still counts,
// and 0..256 does not. FromTexts and FromRatio apply the same limit.
bool ParameterCatalogue::IsEnumerated(int index) const {
  const host::ParameterInfo& p = Parameter(index);
  return p.kind != kToggleKind && UnitsOf(Row(index)).empty() && p.maximum - p.minimum < kMostTextsSearched;
}

namespace {

// Lower case with runs of blanks as one space, so that "3:2  (1.50X)" matches "3:2 (1.50x)".
std::string Folded(std::string_view text) {
  std::string out;
  for (char c : Trim(text)) {
    // isspace and tolower are undefined for negative values, which the bytes of UTF-8 text can be
    // where char is signed.
    const auto u = static_cast<unsigned char>(c);
    if (std::isspace(u)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += static_cast<char>(std::tolower(u));
    }
  }
  return out;
}

}  // namespace

// All that stands before the colon must be a whole number, while anything after the second
// number's digits is ignored: "3:2 (1.50x)" gives 3 / 2 = 1.5.
std::optional<double> RatioAtStart(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  long long p = 0;
  long long q = 0;
  std::size_t end = colon + 1;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (!ParseInteger(text.substr(0, colon), p) || !ParseInteger(text.substr(colon + 1, end - colon - 1), q) || p <= 0 ||
      q <= 0) {
    return std::nullopt;
  }
  return static_cast<double>(p) / static_cast<double>(q);
}

// Where two raw values share a text, the lowest is returned. An empty result is no error:
// ParseValue goes on to the next reading.
std::optional<std::int32_t> ParameterCatalogue::FromTexts(int index, std::string_view value) const {
  const host::ParameterInfo& p = Parameter(index);
  if (!texts_ || p.maximum - p.minimum >= kMostTextsSearched) return std::nullopt;
  const std::string wanted = Folded(value);
  for (std::int32_t raw = p.minimum; raw <= p.maximum; ++raw) {
    if (Folded(Text(index, raw)) == wanted) return raw;
  }
  return std::nullopt;
}

// A ratio as "p:q" or "1.5x", to the raw value whose text's p:q lies nearest
// (on a logarithmic scale: 1:2 and 2:1 are equally far from 1:1); refused
// beyond the table's ends by more than half the step to the next ratio, as a
// number in units is beyond a range's end by more than half a raw step.
std::optional<UnitResolution> ParameterCatalogue::FromRatio(int index, std::string_view value) const {
  // There are three outcomes: nothing, when the value or the parameter is not a ratio, and
  // ParseValue goes on; a raw value; or an error without a raw value, which ParseValue throws.
  const host::ParameterInfo& p = Parameter(index);
  if (!texts_ || p.maximum - p.minimum >= kMostTextsSearched) return std::nullopt;
  std::optional<double> wanted = RatioAtStart(Trim(value));
  if (!wanted) {
    const std::optional<NumberWithUnit> times = SplitNumberAndUnit(value);
    // Written as a negation so that NaN is refused along with zero and negative numbers, which
    // have no finite logarithm.
    if (!times || times->unit != "x" || !(times->number > 0.0)) return std::nullopt;
    wanted = times->number;
  }
  std::vector<double> logs;  // of every ratio, by raw value
  for (std::int32_t raw = p.minimum; raw <= p.maximum; ++raw) {
    const std::optional<double> ratio = RatioAtStart(Text(index, raw));
    if (!ratio) return std::nullopt;  // not a parameter of ratios
    logs.push_back(std::log(*ratio));
  }
  const double at = std::log(*wanted);
  // Ratios need not rise with the raw value, so the ends come from a sorted copy. logs itself must
  // stay in raw order, because the winning position is added to p.minimum.
  std::vector<double> sorted = logs;
  std::sort(sorted.begin(), sorted.end());
  // With 1:2, 1:1 and 2:1 the logs are -0.693, 0 and 0.693, so each end reaches 0.347 further:
  // 2.8x (1.030) still becomes 2:1, while 3:1 (1.099) is refused. A lone ratio has no margin and
  // must be met exactly.
  const double below = sorted.size() > 1 ? (sorted[1] - sorted[0]) / 2 : 0.0;
  const double above = sorted.size() > 1 ? (sorted.back() - sorted[sorted.size() - 2]) / 2 : 0.0;
  if (!(at >= sorted.front() - below && at <= sorted.back() + above)) {
    return UnitResolution{std::nullopt, "lies outside " + p.shortLabel + "'s range, " +
                                            FirstWord(Text(index, p.minimum)) + " to " +
                                            FirstWord(Text(index, p.maximum))};
  }
  std::size_t best = 0;
  for (std::size_t k = 1; k < logs.size(); ++k) {
    // Strictly nearer, so at equal distance the lower raw value stays.
    if (std::fabs(logs[k] - at) < std::fabs(logs[best] - at)) best = k;
  }
  return UnitResolution{p.minimum + static_cast<std::int32_t>(best), ""};
}

namespace {

// A switch's words, by what they mean.
constexpr std::string_view kOnWords[] = {"on", "true", "yes", "1"};
constexpr std::string_view kOffWords[] = {"off", "false", "no", "0"};

// A note value, "1/8", dotted "1/8." or "1/8d", triplet "1/8t", "3/16": its
// share of a whole note.
std::optional<double> NoteShare(std::string_view text) {
  // The suffix comes off before the fraction is parsed: "1/8." is 1.5 * 1/8 = 0.1875 of a whole
  // note, "1/8t" is 2/3 * 1/8 = 0.0833.
  text = Trim(text);
  double factor = 1.0;
  if (!text.empty() && (text.back() == '.' || text.back() == 'd' || text.back() == 'D')) {
    factor = 1.5;
    text.remove_suffix(1);
  } else if (!text.empty() && (text.back() == 't' || text.back() == 'T')) {
    factor = 2.0 / 3.0;
    text.remove_suffix(1);
  }
  const std::size_t slash = text.find('/');
  long long count = 0;
  long long division = 0;
  if (slash == std::string_view::npos || !ParseInteger(text.substr(0, slash), count) ||
      !ParseInteger(text.substr(slash + 1), division) || count <= 0 || division <= 0) {
    return std::nullopt;
  }
  return factor * static_cast<double>(count) / static_cast<double>(division);
}

}  // namespace

// The order of the readings decides what an ambiguous value means: the machine's own texts come
// before ratios and numbers, so a value that equals a text gets exactly that text's raw value.
// Once a ratio, note value or unit is recognised, a failure throws and no later reading is tried.
std::int32_t ParameterCatalogue::ParseValue(int index, std::string_view value, std::string* reading) const {
  const host::ParameterInfo& p = Parameter(index);
  const ParameterRow* row = Row(index);
  const std::string name = p.shortLabel;
  const std::string given(Trim(value));
  // Returns the error and leaves the throw to the caller, so TakesText is built only on failure.
  const auto fail = [&](const std::string& why) -> InputError {
    return InputError(name + "=" + given + ": " + why + " (" + name + " takes " + TakesText(index) + ")");
  };
  // The check is made on the wide integer, before the cast could cut off high bits.
  const auto inRange = [&](long long raw) {
    if (raw < p.minimum || raw > p.maximum) throw fail("out of range");
    return static_cast<std::int32_t>(raw);
  };
  if (given.empty()) throw fail("no value");

  const std::string word = Lowercase(given);
  if (word.starts_with(kRawPrefix)) {
    long long raw = 0;
    // The prefix is matched in lower case, so "RAW:12" works too; the digits are then cut from the
    // text as given.
    if (!ParseInteger(std::string_view(given).substr(kRawPrefix.size()), raw)) throw fail("not a raw value");
    return inRange(raw);
  }
  if (p.kind == kToggleKind) {
    for (std::string_view w : kOnWords) {
      if (word == w) return 1;
    }
    for (std::string_view w : kOffWords) {
      if (word == w) return 0;
    }
  }
  if (const std::optional<std::int32_t> t = FromTexts(index, given)) return *t;
  // A fixed text by its first letter, where no other starts with it: L, C, R for In Pan.
  if (row != nullptr && word.size() == 1 && std::isalpha(static_cast<unsigned char>(word[0]))) {
    std::optional<std::int32_t> found;
    int matches = 0;
    for (const FixedText& f : row->text.fixed) {
      if (f.text != nullptr && std::tolower(static_cast<unsigned char>(f.text[0])) == word[0]) {
        found = f.raw;
        ++matches;
      }
    }
    if (matches == 1) return *found;
  }
  if (const std::optional<UnitResolution> r = FromRatio(index, given)) {
    if (!r->raw) throw fail(r->error);
    return *r->raw;
  }
  if (const std::optional<double> share = NoteShare(given)) {
    if (row == nullptr || row->parameter != ParamIndex::Delay) throw fail("a note value is for Delay alone");
    const double seconds = NoteSeconds(*share, kQuarterNoteBeats, beatsPerMinute_);
    // The note's length goes through the same unit resolution as a typed time, so the same range
    // rules hold for both.
    const UnitResolution resolved = ResolveInUnits(row, p, {seconds, "s"});
    if (!resolved.raw) throw fail("at " + Fixed(beatsPerMinute_, 2) + " bpm, " + resolved.error);
    if (reading != nullptr) *reading = Fixed(seconds * 1000.0, 2) + " ms at " + Fixed(beatsPerMinute_, 2) + " bpm";
    return *resolved.raw;
  }
  if (const std::optional<NumberWithUnit> u = SplitNumberAndUnit(given)) {
    const UnitResolution resolved = ResolveInUnits(row, p, *u);
    if (!resolved.raw) throw fail(resolved.error);
    return *resolved.raw;
  }
  // A bare number, infinities included (-inf dB).
  double number = 0.0;
  const bool bare = ParseReal(given, number);
  const UnitLaw* main = row == nullptr ? nullptr : MainUnit(*row);
  // With a main unit a bare number is never raw, which is why the error points to raw:N.
  if (bare && main != nullptr) {
    const UnitResolution resolved = ResolveInUnits(row, p, {number, std::string(main->unit)});
    if (!resolved.raw) throw fail(resolved.error + "; a raw value is written raw:N");
    if (reading != nullptr) *reading = given + " " + std::string(main->shown);
    return *resolved.raw;
  }
  long long raw = 0;
  // Without a main unit a whole number is the raw value itself; "1.5" parses as a real but not as
  // an integer and gets the message below.
  if (ParseInteger(given, raw)) return inRange(raw);
  if (bare) throw fail("not a whole number");
  throw fail(p.kind == kToggleKind ? "not on, off or a number" : "not a number");
}

Assignment ParameterCatalogue::Resolve(std::string_view text) const {
  // The split is at the first '=', so a later one belongs to the value.
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    throw InputError("'" + std::string(text) + "': expected NAME=VALUE, for instance Feedback=100");
  }
  const std::string_view name = Trim(text.substr(0, equals));
  const std::optional<int> index = Find(name);
  if (!index) {
    std::string nearest;
    for (const std::string& n : Nearest(name)) nearest += (nearest.empty() ? "" : ", ") + n;
    throw InputError("unknown parameter '" + std::string(name) + "' (nearest: " + nearest + "; --list shows them all)");
  }
  Assignment a{*index, 0, std::string(text), ""};
  // The 0 set above is only a placeholder; if ParseValue throws, the assignment is never returned.
  a.raw = ParseValue(*index, text.substr(equals + 1), &a.reading);
  return a;
}

}  // namespace sondrel::render
