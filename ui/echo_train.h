// The echo train that the settings give: a full-scale impulse into both
// inputs, then silence, through a private instance of the plug-in itself
// (its own descriptor, linked into the face's shared object), on a thread of
// the face's own, off the host's idle call and far from its audio thread.
// The instance is the face's alone: it shares no memory with the host's, and
// it is started again for every train, so that each train is the impulse
// response of a new instance with those port values. A train runs until the
// output has stayed below -80 dB for longer than the settings' longest echo
// time (no echo can follow then), at most kLongestTrainSeconds. A newer
// request abandons the train being computed at its next block; a finished
// train is handed over whole.
#pragma once

#include <lv2/core/lv2.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lv2/ports.h"

namespace sondrel::ui {

// Every port's value as the private instance is connected to it: the
// control inputs as the face holds them, the bypass on.
using PortValues = std::array<float, lv2::kPortCount>;

inline constexpr double kLongestTrainSeconds = 10.0;
inline constexpr double kTrainFloor = 1e-4;  // -80 dB of the host's full scale

struct EchoTrain {
  double sampleRate = 0.0;
  PortValues ports{};
  std::uint64_t generation = 0;    // of the request it answers
  std::vector<float> left, right;  // the outputs, at the host's ±1
  double longestEchoSeconds = 0.0;
  std::uint64_t lastLoudFrame = 0;   // the last frame at or above the floor, on either side
  bool complete = false;             // false: the first part of a long train, handed over while the rest is computed
  double computeMilliseconds = 0.0;  // from the request to the finished train
};

// The Delay's raw value that the machine takes: its port's, or with the
// tempo sync on, the note value's at the tempo port, by the glue's rule.
std::int32_t DelayRawOf(const PortValues& ports);

// The times from a sound to its echo that the settings give: the left
// Delay (its port's, or the tempo sync's at the tempo port), and the right
// one's by the ratio, as the machine would take them before modulation.
struct EchoTimes {
  double left, right;
};
EchoTimes EchoTimesOf(const PortValues& ports);

// The impulse response itself, on the calling thread: the instance started
// again, run block by block until the train ends, or until `newest` (where
// given) names a newer request than the train's (then false). A long train
// (the 10 s of a slow decay at 192 kHz) is handed to `part`, where given,
// as far as it has come every kPartMilliseconds, so that its first seconds
// show within them.
class ImpulseRunner {
 public:
  explicit ImpulseRunner(double sampleRate);
  ImpulseRunner(const ImpulseRunner&) = delete;
  ImpulseRunner& operator=(const ImpulseRunner&) = delete;
  ~ImpulseRunner();

  bool Valid() const { return instance_ != nullptr; }
  static constexpr double kPartMilliseconds = 30.0;
  using Part = void (*)(void* context, const EchoTrain& train);
  bool Run(EchoTrain& train, const std::atomic<std::uint64_t>* newest, Part part = nullptr, void* context = nullptr);

 private:
  static constexpr std::uint32_t kBlock = 4096;

  const LV2_Descriptor* descriptor_;
  LV2_Handle instance_ = nullptr;
  double sampleRate_;
  bool started_ = false;
  PortValues ports_{};
  float in_[2][kBlock] = {};
  float out_[2][kBlock] = {};
  float latency_ = 0.0f;
};

class EchoTrainWorker {
 public:
  explicit EchoTrainWorker(double sampleRate);
  EchoTrainWorker(const EchoTrainWorker&) = delete;
  EchoTrainWorker& operator=(const EchoTrainWorker&) = delete;
  ~EchoTrainWorker();

  // A train for these values, abandoning any older one; never waits for the
  // worker beyond handing the values over.
  void Request(const PortValues& ports);
  // The newest finished train, once; null when there is none.
  std::unique_ptr<EchoTrain> TakeFinished();
  // The generation of the latest request: a train that answers it is current.
  std::uint64_t Latest() const { return requested_.load(); }

 private:
  void Loop();
  void Hand(std::unique_ptr<EchoTrain> train);

  double sampleRate_;
  std::mutex mutex_;
  std::condition_variable wake_;
  PortValues pending_{};
  std::chrono::steady_clock::time_point pendingSince_;
  std::uint64_t pendingGeneration_ = 0;
  bool stop_ = false;
  std::unique_ptr<EchoTrain> finished_;
  std::atomic<std::uint64_t> requested_{0};
  std::thread thread_;
};

}  // namespace sondrel::ui
