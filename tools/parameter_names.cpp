#include "tools/parameter_names.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "tools/delay_units.h"
#include "tools/errors.h"
#include "tools/text.h"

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

ParameterCatalogue::ParameterCatalogue(const host::DescriptionInfo& description) : description_(description) {}

std::optional<int> ParameterCatalogue::Find(std::string_view name) const {
  const std::string wanted = Lowercase(Trim(name));
  for (int i = 0; i < Count(); ++i) {
    if (Lowercase(Parameter(i).shortLabel) == wanted) return i;
  }
  return std::nullopt;
}

std::vector<std::string> ParameterCatalogue::Nearest(std::string_view name, std::size_t count) const {
  const std::string wanted = Lowercase(Trim(name));
  std::vector<int> order(static_cast<std::size_t>(Count()));
  std::iota(order.begin(), order.end(), 0);
  std::vector<int> distance;
  for (int i = 0; i < Count(); ++i) distance.push_back(EditDistance(wanted, Lowercase(Parameter(i).shortLabel)));
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return distance[a] < distance[b]; });
  std::vector<std::string> names;
  for (std::size_t k = 0; k < order.size() && k < count; ++k) names.push_back(Parameter(order[k]).shortLabel);
  return names;
}

std::string ParameterCatalogue::RangeText(int index) const {
  const host::ParameterInfo& p = Parameter(index);
  if (p.kind == kToggleKind) return "on/off";
  return std::to_string(p.minimum) + ".." + std::to_string(p.maximum);
}

std::int32_t ParameterCatalogue::ParseValue(int index, std::string_view value, std::optional<double>* seconds) const {
  const host::ParameterInfo& p = Parameter(index);
  const std::string name = p.shortLabel;
  const std::string given(Trim(value));
  const auto fail = [&](const std::string& why) -> InputError {
    return InputError(name + "=" + given + ": " + why + " (" + name + " takes " + RangeText(index) +
                      (name == kDelayParameterName ? ", or a time such as 476ms, 1.5s, 120bpm" : "") + ")");
  };
  if (given.empty()) throw fail("no value");

  if (p.kind == kToggleKind) {
    const std::string word = Lowercase(given);
    if (word == "on") return 1;
    if (word == "off") return 0;
  }
  if (name == kDelayParameterName) {
    const DelayTime time = ParseDelayTime(given);
    if (!time.error.empty()) throw fail(time.error);
    if (time.seconds) {
      const std::optional<std::int32_t> raw = NearestDelayRaw(*time.seconds);
      if (!raw || *raw < p.minimum || *raw > p.maximum) {
        throw fail(Fixed(*time.seconds * 1000.0, 3) + " ms lies outside the delay curve, " +
                   Fixed(DelaySeconds(p.minimum) * 1000.0, 4) + " ms to " + Fixed(DelaySeconds(p.maximum), 3) + " s");
      }
      if (seconds != nullptr) *seconds = time.seconds;
      return *raw;
    }
  }
  long long raw = 0;
  if (!ParseInteger(given, raw)) {
    double real = 0.0;
    if (ParseNumber(given, real)) throw fail("not a whole number");
    throw fail(p.kind == kToggleKind ? "not on, off or a number" : "not a number");
  }
  if (raw < p.minimum || raw > p.maximum) throw fail("out of range");
  return static_cast<std::int32_t>(raw);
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
  Assignment a{*index, 0, std::string(text), std::nullopt};
  a.raw = ParseValue(*index, text.substr(equals + 1), &a.seconds);
  return a;
}

}  // namespace sondrel::render
