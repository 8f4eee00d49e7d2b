// The --list table: every parameter the library describes, with its range,
// its default and the value given on the command line, each shown as the
// raw value and the machine's own text for it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "host/host.h"
#include "tools/parameter_names.h"

namespace sondrel::render {

// given: raw values by parameter index.
std::string FormatParameterList(const host::DescriptionInfo& description, const ParameterCatalogue& catalogue,
                                host::Machine& machine, const std::map<int, std::int32_t>& given);

// "26045 (126.03bpm 476.09ms 2.10Hz)": the raw value and the machine's text.
std::string RawWithText(host::Machine& machine, int index, std::int32_t raw);

}  // namespace sondrel::render
