// A parameter descriptor as the renderer reads it from the library, for tests
// that build a description like the machine's without loading it.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace sondrel::render {

inline host::ParameterInfo Row(std::int32_t kind, const char* name, std::int32_t maximum, std::int32_t byDefault) {
  host::ParameterInfo p{};
  p.kind = kind;
  p.shortLabel = name;
  p.longLabel = name;
  p.maximum = maximum;
  p.absentValue = kind == 3 ? 65535 : 255;
  p.flagWord = 2;
  p.defaultValue = byDefault;
  return p;
}

}  // namespace sondrel::render
