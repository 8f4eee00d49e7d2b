// The --list table: every parameter the library describes, with its range,
// the units it takes, its default and the value given on the command line,
// each shown as the raw value and the machine's own text for it; then every
// choice of the parameters whose values are a list of texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "host/host.h"
#include "tools/parameter_names.h"

namespace sondrel::render {

// given: raw values by parameter index.
std::string FormatParameterList(const host::DescriptionInfo& description, const ParameterCatalogue& catalogue,
                                const std::map<int, std::int32_t>& given);

// "26045 (126.03bpm 476.09ms 2.10Hz)": the raw value and the machine's text.
std::string RawWithText(const ParameterCatalogue& catalogue, int index, std::int32_t raw);

}  // namespace sondrel::render
