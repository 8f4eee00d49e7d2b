#include "params/parameters.h"

#include <algorithm>

namespace sondrel {

namespace {

// What a tick takes from each parameter's row: its scaling and its range's
// top (read here when compiled, see laws/parameter_rows.h).
struct Scaling {
  WorkingLaw working;
  std::int32_t top;
};
constexpr PerParameter<Scaling> kScalings = EachParameter([](int i) {
  return Scaling{kParameterRows[i].working, kParameterRows[i].descriptor.maximum};
});

}  // namespace

WorkingValue WorkingOf(ParamIndex p, std::uint32_t raw) {
  const Scaling& scaling = kScalings.of[Index(p)];
  const auto whole = static_cast<std::int32_t>(std::min(raw, static_cast<std::uint32_t>(scaling.top)));
  WorkingValue w = {};
  switch (scaling.working) {
    case WorkingLaw::Switch: w.value = static_cast<float>(whole); break;
    case WorkingLaw::Integer: w.integer = whole; break;
    case WorkingLaw::Unit: w.value = WorkingOfRaw(whole, scaling.top); break;
    case WorkingLaw::FeedbackSquare: w.value = FeedbackLaw::WorkingOfKnob(WorkingOfRaw(whole, scaling.top)); break;
  }
  return w;
}

}  // namespace sondrel
