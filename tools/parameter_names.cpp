#include "tools/parameter_names.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

#include "tools/errors.h"
#include "tools/text.h"
#include "tools/units.h"

namespace sondrel::render {

int EditDistance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  // d[i][j]: distance between the first i bytes of a and the first j of b.
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

ParameterCatalogue::ParameterCatalogue(const host::DescriptionInfo& description, ValueTexts texts)
    : description_(description), texts_(std::move(texts)) {}

std::optional<int> ParameterCatalogue::Find(std::string_view name) const {
  const std::string wanted = Lowercase(Trim(name));
  for (int i = 0; i < Count(); ++i) {
    if (Lowercase(Parameter(i).shortLabel) == wanted) return i;
  }
  return std::nullopt;
}

const ParameterRow* ParameterCatalogue::Row(int index) const { return MachineRow(index, Parameter(index)); }

std::optional<int> ParameterCatalogue::IndexOf(ParamIndex p) const {
  if (Index(p) >= Count() || Row(Index(p)) == nullptr) return std::nullopt;
  return Index(p);
}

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

std::string ParameterCatalogue::RangeText(int index) const {
  const host::ParameterInfo& p = Parameter(index);
  if (p.kind == kToggleKind) return "on/off";
  return std::to_string(p.minimum) + ".." + std::to_string(p.maximum);
}

std::string ParameterCatalogue::TakesText(int index) const {
  const host::ParameterInfo& p = Parameter(index);
  std::string takes = RangeText(index);
  const std::string units = UnitsOf(Row(index));
  if (!units.empty()) takes += ", or " + units + " such as " + UnitExampleOf(Row(index));
  if (IsEnumerated(index) && texts_) {
    takes += ", or a text such as " + Text(index, p.minimum) + " (--list shows them all)";
  }
  return takes;
}

bool ParameterCatalogue::IsEnumerated(int index) const {
  const host::ParameterInfo& p = Parameter(index);
  return p.kind != kToggleKind && UnitsOf(Row(index)).empty() && p.maximum - p.minimum < kMostTextsSearched;
}

namespace {

// Lower case with runs of blanks as one space, so that "3:2  (1.50X)" matches "3:2 (1.50x)".
std::string Folded(std::string_view text) {
  std::string out;
  for (char c : Trim(text)) {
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
// (on a logarithmic scale: 1:2 and 2:1 are equally far from 1:1).
std::optional<std::int32_t> ParameterCatalogue::FromRatio(int index, std::string_view value) const {
  const host::ParameterInfo& p = Parameter(index);
  if (!texts_ || p.maximum - p.minimum >= kMostTextsSearched) return std::nullopt;
  std::optional<double> wanted = RatioAtStart(Trim(value));
  if (!wanted) {
    const std::optional<NumberWithUnit> times = SplitNumberAndUnit(value);
    if (!times || times->unit != "x" || !(times->number > 0.0)) return std::nullopt;
    wanted = times->number;
  }
  std::optional<std::int32_t> best;
  double bestDistance = 0.0;
  for (std::int32_t raw = p.minimum; raw <= p.maximum; ++raw) {
    const std::optional<double> ratio = RatioAtStart(Text(index, raw));
    if (!ratio) return std::nullopt;  // not a parameter of ratios
    const double distance = std::fabs(std::log(*ratio / *wanted));
    if (!best || distance < bestDistance) {
      best = raw;
      bestDistance = distance;
    }
  }
  return best;
}

std::int32_t ParameterCatalogue::ParseValue(int index, std::string_view value) const {
  const host::ParameterInfo& p = Parameter(index);
  const std::string name = p.shortLabel;
  const std::string given(Trim(value));
  const auto fail = [&](const std::string& why) -> InputError {
    return InputError(name + "=" + given + ": " + why + " (" + name + " takes " + TakesText(index) + ")");
  };
  if (given.empty()) throw fail("no value");

  if (p.kind == kToggleKind) {
    const std::string word = Lowercase(given);
    if (word == "on") return 1;
    if (word == "off") return 0;
  }
  long long raw = 0;
  if (ParseInteger(given, raw)) {
    if (raw < p.minimum || raw > p.maximum) throw fail("out of range");
    return static_cast<std::int32_t>(raw);
  }
  if (const std::optional<std::int32_t> t = FromTexts(index, given)) return *t;
  if (const std::optional<std::int32_t> r = FromRatio(index, given)) return *r;
  if (const std::optional<NumberWithUnit> u = SplitNumberAndUnit(given)) {
    const UnitResolution resolved = ResolveInUnits(Row(index), p, *u);
    if (!resolved.raw) throw fail(resolved.error);
    return *resolved.raw;
  }
  double real = 0.0;
  if (ParseNumber(given, real)) throw fail("not a whole number");
  throw fail(p.kind == kToggleKind ? "not on, off or a number" : "not a number");
}

Assignment ParameterCatalogue::Resolve(std::string_view text) const {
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
  return {*index, ParseValue(*index, text.substr(equals + 1)), std::string(text)};
}

}  // namespace sondrel::render
