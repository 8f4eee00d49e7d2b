// A cascade filter of one fixed design, set and designed at once: the fixture
// the filter tests compare jumps, carries and responses against.
#pragma once

#include <cstdint>

#include "filters/cascade_filter.h"

namespace sondrel_test {

inline sondrel::CascadeFilter Designed(std::uint32_t kind, double cutoff, double ripple) {
  sondrel::CascadeFilter filter;
  filter.SetKind(kind);
  filter.SetCutoff(cutoff);
  filter.SetRipple(ripple);
  filter.Design();
  return filter;
}

}  // namespace sondrel_test
