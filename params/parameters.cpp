#include "params/parameters.h"

#include <algorithm>

namespace sondrel {

namespace {

// What a tick takes from each parameter's row: its scaling and its range's
// top (read here when compiled, see laws/parameter_rows.h).
struct RowScaling {
  Scaling scaling;
  std::int32_t top;
};
constexpr PerParameter<RowScaling> kScalings = EachParameter([](int i) {
  return RowScaling{kParameterRows[i].scaling, kParameterRows[i].descriptor.maximum};
});

}  // namespace

WorkingValue WorkingOf(ParamIndex p, std::uint32_t raw) {
  const RowScaling& scaling = kScalings.of[Index(p)];
  const auto whole = static_cast<std::int32_t>(std::min(raw, static_cast<std::uint32_t>(scaling.top)));
  WorkingValue w = {};
  switch (scaling.scaling) {
    case Scaling::Switch: w.value = static_cast<float>(whole); break;
    case Scaling::Integer: w.integer = whole; break;
    case Scaling::Unit: w.value = WorkingOfRaw(whole, scaling.top); break;
    case Scaling::FeedbackSquare: w.value = FeedbackLaw::WorkingOfKnob(WorkingOfRaw(whole, scaling.top)); break;
  }
  return w;
}

}  // namespace sondrel
