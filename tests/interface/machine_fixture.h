// Machines of the library as the interface tests make them: new, or set up
// and ticked with the defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/host.h"
#include "tests/support/machine_library.h"

namespace sondrel_test {

inline std::unique_ptr<host::Machine> NewMachine(std::int32_t sampleRate = 44100) {
  return std::make_unique<host::Machine>(MachineLibrary(), sampleRate);
}

// A machine that has been set up (no saved state) and ticked with the defaults.
inline std::unique_ptr<host::Machine> ReadyMachine(std::int32_t sampleRate = 44100,
                                                   const std::vector<std::uint8_t>* state = nullptr) {
  auto m = NewMachine(sampleRate);
  m->Setup(state);
  std::uint8_t values[host::Machine::kValueBytes];
  host::DefaultValues(MachineDescription(), values);
  m->Tick(values);
  return m;
}

}  // namespace sondrel_test
