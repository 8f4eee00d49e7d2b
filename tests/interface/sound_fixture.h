// Driving a machine through the host stand-in as a song would: a first tick
// with every parameter, later ticks with only the changes, and stereo blocks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/interface/machine_fixture.h"

namespace sondrel_test {

inline int ParameterIndex(const std::string& name) {
  const auto& params = MachineDescription().parameters;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].shortLabel == name) return static_cast<int>(i);
  }
  ADD_FAILURE() << "no parameter " << name;
  return 0;
}

class Song {
 public:
  explicit Song(std::int32_t sampleRate = 44100, std::map<std::string, int> settings = {},
                const std::vector<std::uint8_t>* state = nullptr)
      : rate(sampleRate), machine(NewMachine(sampleRate)) {
    machine->Setup(state);
    std::uint8_t values[host::Machine::kValueBytes];
    host::DefaultValues(MachineDescription(), values);
    for (const auto& [name, value] : settings) host::PutValue(layout, values, ParameterIndex(name), value);
    machine->Tick(values);
  }

  // A tick that brings only these values.
  void Change(const std::map<std::string, int>& changes) {
    std::uint8_t values[host::Machine::kValueBytes];
    host::AbsentValues(MachineDescription(), values);
    for (const auto& [name, value] : changes) host::PutValue(layout, values, ParameterIndex(name), value);
    machine->Tick(values);
  }

  // Processes interleaved stereo frames in blocks, with an absent tick before each block.
  bool Run(std::vector<float>& frames, int block = 256, int mode = 3) {
    bool any = false;
    const int total = static_cast<int>(frames.size() / 2);
    for (int at = 0; at < total; at += block) {
      const int n = std::min(block, total - at);
      machine->TickAbsent();
      any |= machine->Work(frames.data() + 2 * at, n, mode);
    }
    return any;
  }

  // Silence through the machine, so that the smoothers come to rest.
  void Settle(int frames = 120000) {
    std::vector<float> silence(2 * static_cast<std::size_t>(frames), 0.0f);
    Run(silence);
  }

  std::int32_t rate;
  std::unique_ptr<host::Machine> machine;
  host::ValueLayout layout = host::LayoutOf(MachineDescription());
};

// Where the machine's smoother stands after this many frames from 0: a float
// one-pole smoother with coefficient 0.0003 that moves by one float step
// where a step would leave it short of its target. Settled, it is the target.
inline float SettledSmoother(float target, int frames = 200000) {
  float s = 0.0f;
  for (int i = 0; i < frames; ++i) {
    const float next = static_cast<float>(s + (static_cast<double>(target) - s) * 0.0003);
    s = next == s && s != target ? std::nextafter(s, target) : next;
  }
  return s;
}

inline double DelayCurveSeconds(double x) { return 5.0 / std::pow(95000.0, 1.0 - x); }

inline std::vector<float> Impulse(int frames, float left, float right, int at = 0) {
  std::vector<float> v(2 * static_cast<std::size_t>(frames), 0.0f);
  v[2 * at] = left;
  v[2 * at + 1] = right;
  return v;
}

// Frame of the largest magnitude in one channel within [from, to).
inline int PeakFrame(const std::vector<float>& v, int channel, int from, int to) {
  int best = from;
  for (int i = from; i < to; ++i) {
    if (std::fabs(v[2 * i + channel]) > std::fabs(v[2 * best + channel])) best = i;
  }
  return best;
}

inline float MaxMagnitude(const std::vector<float>& v, int channel, int from, int to) {
  float m = 0.0f;
  for (int i = from; i < to; ++i) m = std::max(m, std::fabs(v[2 * i + channel]));
  return m;
}

}  // namespace sondrel_test
