// The machine's description as the renderer reads it from the library, built
// from the parameter rows, for tests that need the machine's parameters
// without loading it.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "laws/parameter_rows.h"

namespace sondrel::render {

// A descriptor as the renderer reads it from the library.
inline host::ParameterInfo InfoOf(const ParameterDescriptor& d) {
  host::ParameterInfo p{};
  p.kind = d.kind;
  p.shortLabel = d.shortLabel;
  p.longLabel = d.longLabel;
  p.minimum = d.minimum;
  p.maximum = d.maximum;
  p.absentValue = d.absentValue;
  p.flagWord = d.flagWord;
  p.defaultValue = d.defaultValue;
  return p;
}

inline host::DescriptionInfo MachineLikeDescription() {
  host::DescriptionInfo description{};
  for (const ParameterRow& row : kParameterRows) description.parameters.push_back(InfoOf(row.descriptor));
  description.parameterCount = static_cast<std::int32_t>(description.parameters.size());
  return description;
}

}  // namespace sondrel::render
