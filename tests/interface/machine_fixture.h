// The machine library as a host loads it, shared by the interface tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "host/host.h"

namespace sondrel_test {

inline const host::Library& MachineLibrary() {
  static host::Library library;
  static const bool loaded = library.Load(SONDREL_MACHINE_PATH);
  if (!loaded) ADD_FAILURE() << library.Error();
  return library;
}

inline const host::DescriptionInfo& Description() {
  static const host::DescriptionInfo info = host::ReadDescription(MachineLibrary().GetInfo());
  return info;
}

inline std::unique_ptr<host::Machine> NewMachine(std::int32_t sampleRate = 44100) {
  return std::make_unique<host::Machine>(MachineLibrary(), sampleRate);
}

// A machine that has been set up (no saved state) and ticked with the defaults.
inline std::unique_ptr<host::Machine> ReadyMachine(std::int32_t sampleRate = 44100,
                                                   const std::vector<std::uint8_t>* state = nullptr) {
  auto m = NewMachine(sampleRate);
  m->Setup(state);
  std::uint8_t values[host::Machine::kValueBytes];
  host::DefaultValues(Description(), values);
  m->Tick(values);
  return m;
}

}  // namespace sondrel_test
