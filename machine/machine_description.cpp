#include "machine/machine_description.h"

#include <array>

namespace sondrel {

namespace {

constexpr std::array<const ParameterDescriptor*, kParameterCount> kParameterTable = [] {
  std::array<const ParameterDescriptor*, kParameterCount> table{};
  for (int i = 0; i < kParameterCount; ++i) table[i] = &kParameterDescriptors[i];
  return table;
}();

constexpr MachineDescription kDescription = {
    {2, 32, 16},  0,       0, kParameterCount, 0, kParameterTable.data(), 0, nullptr, "zk Sondrel", "Snd-", "Halvard",
    kCommandList, nullptr, 0,
};

}  // namespace

const MachineDescription* Description() { return &kDescription; }

}  // namespace sondrel
