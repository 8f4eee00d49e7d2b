// Any bytes as a saved state. A new machine gets them through Setup (the
// host's kit implementation hands them to LoadState), a running one through
// LoadState again. Whatever the bytes, the machine must take the channels of
// a record that starts with version 1, as far as the bytes reach, and no
// others; tell the bus of each channel but -1, returns before sends, in
// endpoint order; save exactly those channels back; keep working; and leave
// nothing registered on the bus when it is destroyed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "auxbus/auxbus_test_api.h"
#include "host/host.h"
#include "tests/support/machine_library.h"

namespace {

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "load_state_fuzzer: %s\n", what);
  std::abort();
}

// The record as the machine must save it after loading these bytes.
std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> record(17, 0xFF);
  record[0] = 1;
  if (!bytes.empty() && bytes[0] == 1) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 17);
    std::memcpy(record.data() + 1, bytes.data() + 1, n - 1);
  }
  return record;
}

std::int32_t ChannelOf(const std::vector<std::uint8_t>& record, int endpoint) {
  std::int32_t c;
  std::memcpy(&c, record.data() + 1 + 4 * endpoint, 4);
  return c;
}

void CheckConnects(const std::vector<std::uint8_t>& record, int firstCall) {
  static const char* const names[4] = {"Sondrel Aux in L", "Sondrel Aux in R", "Sondrel Aux out L",
                                       "Sondrel Aux out R"};
  int call = firstCall;
  for (int k = 0; k < 4; ++k) {
    const std::int32_t c = ChannelOf(record, k);
    if (c == -1) continue;
    const AuxBusCall* logged = AuxBusTest_Call(call++);
    if (logged == nullptr) Fault("a channel was not connected");
    if (logged->function != (k < 2 ? AuxBusConnectOutput : AuxBusConnectInput)) Fault("wrong connect function");
    if (logged->channel != c || std::strcmp(logged->name, names[k]) != 0) Fault("wrong channel or name");
  }
  if (AuxBusTest_CallCount() != call) Fault("more bus calls than connects");
}

void Work(host::Machine& machine) {
  float block[2 * 256];
  for (int i = 0; i < 2 * 256; ++i) block[i] = 10000.0f * std::sin(0.05f * static_cast<float>(i));
  machine.Work(block, 256, 3);
  for (float s : block) {
    if (!std::isfinite(s)) Fault("output not finite after loading");
  }
}

}  // namespace

// Loaded before the first input, so that a library that does not load ends
// the run at once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sondrel_test::MachineDescription();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const std::vector<std::uint8_t> record = Expected(bytes);
  AuxBusTest_Reset();
  {
    host::Machine machine(sondrel_test::MachineLibrary(), 44100);
    machine.recording = false;
    machine.Setup(&bytes);
    CheckConnects(record, 0);
    if (machine.Save() != record) Fault("Setup: saved state differs from what was loaded");
    std::uint8_t values[host::Machine::kValueBytes];
    host::DefaultValues(sondrel_test::MachineDescription(), values);
    machine.Tick(values);
    Work(machine);

    // Initialised again while running, as the host does on a reload.
    AuxBusTest_Reset();
    machine.Load(&bytes);
    CheckConnects(record, 0);
    if (machine.Save() != record) Fault("LoadState: saved state differs from what was loaded");
    Work(machine);
  }
  for (int k = 0; k < 4; ++k) {
    if (ChannelOf(record, k) != -1 && AuxBusTest_RegistrationCount(ChannelOf(record, k)) != 0) {
      Fault("a destroyed machine is still registered on the bus");
    }
  }
  AuxBusTest_Reset();
  return 0;
}
