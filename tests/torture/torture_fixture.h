// A machine of the library driven as a song drives it, shared by the torture
// suites, and a run of the random host.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/machine_library.h"
#include "tests/torture/host_driver.h"
#include "tests/torture/torture_options.h"

namespace sondrel_test {

inline int ParameterAt(const std::string& name) {
  const auto& params = MachineDescription().parameters;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].shortLabel == name) return static_cast<int>(i);
  }
  ADD_FAILURE() << "no parameter " << name;
  return 0;
}

using Settings = std::map<std::string, int>;

// One machine as a song drives it: a first tick with every default and the
// given settings, later ticks with only the changes, stereo blocks of up to
// 256 frames.
class Song {
 public:
  explicit Song(std::int32_t sampleRate = 44100, const Settings& settings = {},
                const std::vector<std::uint8_t>* state = nullptr)
      : machine(std::make_unique<host::Machine>(MachineLibrary(), sampleRate)) {
    machine->recording = false;
    machine->Setup(state);
    std::uint8_t values[host::Machine::kValueBytes];
    host::DefaultValues(MachineDescription(), values);
    for (const auto& [name, value] : settings) host::PutValue(layout, values, ParameterAt(name), value);
    machine->Tick(values);
  }

  void Change(const Settings& changes) {
    std::uint8_t values[host::Machine::kValueBytes];
    host::AbsentValues(MachineDescription(), values);
    for (const auto& [name, value] : changes) host::PutValue(layout, values, ParameterAt(name), value);
    machine->Tick(values);
  }

  // Silence on and off again, in two ticks.
  void PressSilence() {
    Change({{"Silence", 1}});
    Change({{"Silence", 0}});
  }

  // Runs the interleaved frames in place in blocks, each after a tick
  // without values; returns the largest magnitude of the output, or NaN
  // when any output sample is not finite.
  float Run(std::vector<float>& frames, int block = 256) {
    float peak = 0.0f;
    const int total = static_cast<int>(frames.size() / 2);
    for (int at = 0; at < total; at += block) {
      const int n = std::min(block, total - at);
      machine->TickAbsent();
      machine->Work(frames.data() + 2 * at, n, 3);
      for (int i = 2 * at; i < 2 * (at + n); ++i) {
        if (!std::isfinite(frames[i])) return std::numeric_limits<float>::quiet_NaN();
        peak = std::max(peak, std::fabs(frames[i]));
      }
    }
    return peak;
  }

  // Frames of silence through the machine; the peak as Run gives it.
  float Silence(int frames) {
    std::vector<float> quiet(2 * static_cast<std::size_t>(frames), 0.0f);
    return Run(quiet);
  }

  std::unique_ptr<host::Machine> machine;
  host::ValueLayout layout = host::LayoutOf(MachineDescription());
};

// Stereo white noise, uniform in [-amplitude, amplitude], from a seed.
inline std::vector<float> Noise(int frames, float amplitude, std::uint32_t seed) {
  std::vector<float> v(2 * static_cast<std::size_t>(frames));
  std::uint32_t s = seed | 1u;
  for (float& x : v) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    x = amplitude * (static_cast<float>(s >> 8) * (1.0f / 8388608.0f) - 1.0f);
  }
  return v;
}

// Makes `calls` host calls with the given seed; every failure becomes a
// test failure that names the seed, and the report goes to the log.
inline DriverCounts RunRandomHost(std::uint64_t seed, std::int64_t calls, DriverOptions options = {}) {
  options.trace = std::getenv("SONDREL_TORTURE_TRACE") != nullptr;
  SeededChoices choices(seed);
  HostDriver driver(MachineLibrary(), choices, options, [seed](const std::string& what) {
    ADD_FAILURE() << what << "\n  again with: --seed=" << seed
                  << " --gtest_filter=" << ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()
                  << "." << ::testing::UnitTest::GetInstance()->current_test_info()->name();
  });
  while (driver.Counts().calls < calls && driver.Step()) {
  }
  std::printf("  seed %llu: %s\n", static_cast<unsigned long long>(seed), driver.Report().c_str());
  return driver.Counts();
}

}  // namespace sondrel_test
