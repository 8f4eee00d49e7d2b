#include "machine/machine_description.h"

namespace sondrel {

namespace {

constexpr const ParameterDescriptor* kParameterTable[kParameterCount] = {
    &kParameterDescriptors[0],  &kParameterDescriptors[1],  &kParameterDescriptors[2],  &kParameterDescriptors[3],
    &kParameterDescriptors[4],  &kParameterDescriptors[5],  &kParameterDescriptors[6],  &kParameterDescriptors[7],
    &kParameterDescriptors[8],  &kParameterDescriptors[9],  &kParameterDescriptors[10], &kParameterDescriptors[11],
    &kParameterDescriptors[12], &kParameterDescriptors[13], &kParameterDescriptors[14], &kParameterDescriptors[15],
    &kParameterDescriptors[16], &kParameterDescriptors[17], &kParameterDescriptors[18], &kParameterDescriptors[19],
    &kParameterDescriptors[20], &kParameterDescriptors[21],
};

constexpr MachineDescription kDescription = {
    {2, 32, 16},  0,       0, kParameterCount, 0, kParameterTable, 0, nullptr, "zk Sondrel", "Snd-", "Halvard",
    kCommandList, nullptr, 0,
};

}  // namespace

const MachineDescription* Description() { return &kDescription; }

}  // namespace sondrel
