/*
 * Fills one constant record at compile time and hands out its address, so a caller gets the same
 * pointer each time.
 */
#include "machine/machine_description.h"

namespace sondrel {

namespace {

// The record stores this array's address, hence static lifetime.
constexpr PerParameter<const ParameterDescriptor*> kParameterTable =
    EachParameter([](int i) { return &kParameterDescriptors[i]; });

constexpr MachineDescription kDescription = {
    {2, 32, 16},  0,       0, kParameterCount, 0, kParameterTable.of, 0, nullptr, "zk Sondrel", "Snd-", "Halvard",
    kCommandList, nullptr, 0,
};

}  // namespace

const MachineDescription* Description() { return &kDescription; }

}  // namespace sondrel
