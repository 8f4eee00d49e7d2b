// What the library tells the host before it creates anything: names, the
// parameter table and the command list. Constant data; the host reads it by
// offset and never writes it.
#pragma once

#include <cstdint>

#include "machine/parameter_table.h"

namespace sondrel {

// Sixteen 32-bit words on the product.
struct MachineDescription {
  std::int32_t hostCodes[3];  // values of the host's own vocabulary: 2, 32, 16
  std::int32_t unused12;
  std::int32_t unused16;
  std::int32_t parameterCount;
  std::int32_t unused24;
  const ParameterDescriptor* const* parameterTable;
  std::int32_t unused32;
  const void* unused36;
  const char* fullName;
  const char* briefName;
  const char* authorName;
  const char* commandList;
  const void* unused56;
  std::int32_t unused60;
};

inline constexpr char kCommandList[] =
    "Set left input channel...\n"
    "Set right input channel...\n"
    "Set left output channel...\n"
    "Set ringht output channel...\n"
    "About zk Sondrel...";

const MachineDescription* Description();

#if defined(__i386__)
static_assert(sizeof(MachineDescription) == 64);
static_assert(sizeof(ParameterDescriptor) == 32);
static_assert(offsetof(MachineDescription, parameterTable) == 28);
static_assert(offsetof(MachineDescription, fullName) == 40);
static_assert(offsetof(MachineDescription, commandList) == 52);
#endif

}  // namespace sondrel
