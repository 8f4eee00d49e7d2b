// A host that misbehaves within the rules: it drives up to a few machines of
// the real library through the host stand-in with a random mix of every call
// a host makes (ticks with random values, absent values and bytes outside
// the ranges, work calls of any length and mode, commands with scripted
// editor choices, dropped bus channels, value texts of any index and value,
// saving and restoring good and broken saved states, new machines, changed
// sample rates), and checks every answer against a model of what the machine
// must do: the work modes' results and untouched samples, the bytes around a
// block, the saved record, the bus registrations, the about box, and every
// output and send sample finite and within the derived bound.
//
// The choices come from a ChoiceSource: a seeded generator for the torture
// runs, or a fuzzer's bytes. Failures go to a callback, so that the same
// driver serves GoogleTest and libFuzzer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"

namespace sondrel_test {

// The sample rates the machine is run at, from telephone quality to 384 kHz.
inline constexpr std::int32_t kTortureRates[] = {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 192000, 384000};
inline constexpr int kTortureRateCount = 10;

// Where the driver's choices come from.
class ChoiceSource {
 public:
  virtual ~ChoiceSource() = default;
  // A whole number from 0 to n - 1; n at least 1.
  virtual std::uint32_t Below(std::uint32_t n) = 0;
  // True once the source has nothing more to give; its later answers are 0.
  virtual bool Exhausted() const { return false; }

  std::int32_t Between(std::int32_t low, std::int32_t high);  // low..high, both included
  bool Percent(std::uint32_t chance) { return Below(100) < chance; }
  std::uint32_t Word();  // 32 bits
};

// A 64-bit Mersenne twister, whose sequence the standard fixes, so that a
// seed replays the same run on every platform.
class SeededChoices final : public ChoiceSource {
 public:
  explicit SeededChoices(std::uint64_t seed) : engine_(seed) {}
  std::uint32_t Below(std::uint32_t n) override { return static_cast<std::uint32_t>(engine_() % n); }

 private:
  std::mt19937_64 engine_;
};

// A fuzzer's bytes: as few as a choice needs (one for n up to 256), little-endian.
class ByteChoices final : public ChoiceSource {
 public:
  ByteChoices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t Below(std::uint32_t n) override;
  bool Exhausted() const override { return exhausted_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool exhausted_ = false;
};

struct DriverOptions {
  std::int32_t maxFrames = 100000;  // longest work call
  int maxMachines = 3;              // machines alive at once
  // Frames a machine may spend in Infinite before the driver presses
  // Silence, as a user leaves a frozen loop. The machine holds the frozen
  // content within the saturator's reach, so the bound holds throughout;
  // the press keeps a run from spending most of its frames frozen.
  std::int64_t infiniteBudget = std::int64_t{1} << 16;
  // Work calls may carry NaN, infinities, the largest floats and
  // subnormals; outputs are then not checked, only the rest.
  bool nonFiniteInput = false;
  // Every call to stderr as it is made, to follow a failing seed.
  bool trace = false;
};

// What a run did, for its report and for the checks that it did it.
struct DriverCounts {
  std::int64_t calls = 0;
  std::int64_t ticks = 0;
  std::int64_t works = 0;
  std::int64_t monoWorks = 0;
  std::int64_t commands = 0;
  std::int64_t drops = 0;
  std::int64_t valueTexts = 0;
  std::int64_t saves = 0;
  std::int64_t loads = 0;
  std::int64_t machinesCreated = 0;
  std::int64_t rateChanges = 0;
  std::int64_t silenceResets = 0;
  std::int64_t framesProcessed = 0;
  std::int64_t samplesBounded = 0;  // output and send samples checked against the bound
  std::int64_t sendBlocksChecked = 0;
  std::int64_t longestWork = 0;
  double largestBoundShare = 0.0;  // the largest |sample| / bound seen
  bool modeSeen[11] = {};          // modes -3 .. 7
  bool commandSeen[7] = {};        // commands 0 .. 6
  bool rateSeen[kTortureRateCount] = {};
};

class HostDriver {
 public:
  using FailureSink = std::function<void(const std::string&)>;

  // The library must stay loaded while the driver lives. Every failure goes
  // to fail, after which Step() returns false.
  HostDriver(const host::Library& library, ChoiceSource& choices, DriverOptions options, FailureSink fail);
  HostDriver(const HostDriver&) = delete;
  HostDriver& operator=(const HostDriver&) = delete;
  ~HostDriver();

  // One host call (or the few calls of one forced Silence press). False when
  // a check failed or the choices ran out.
  bool Step();

  const DriverCounts& Counts() const { return counts_; }
  std::string Report() const;

 private:
  struct Model;
  // Positions of the parameters the driver treats apart, by name.
  struct Positions {
    int mix, inPan, feedback, lowpass, lowQ, highpass, highQ, silence, infinite;
  };

  void CreateMachine();
  void CreateMachineFrom(const std::vector<std::uint8_t>* state);
  void DestroyMachine(std::size_t which);
  void Tick(Model& m);
  void TickValues(Model& m, const std::uint8_t (&values)[host::Machine::kValueBytes]);
  void PressSilence(Model& m);
  void Work(Model& m);
  void WorkMono(Model& m);
  void Command(Model& m);
  void DropChannel();
  void ValueText(Model& m);
  void Save(Model& m);
  void Load(Model& m);
  void ChangeRate(Model& m);

  std::int32_t RandomValue(int parameter);
  std::int32_t Frames();
  std::int32_t Mode();
  std::int32_t PoolChannel();
  std::vector<std::uint8_t> RandomState();
  void FillInput(std::int32_t frames);
  void ApplyLoad(Model& m, const std::vector<std::uint8_t>* state);
  void CheckRegistrations();
  void CheckBlock(const Model& m, const float* samples, std::int64_t count, double bound, const char* what);
  void Fail(const Model* m, const std::string& what);
  void Trace(const Model* m, const std::string& what);

  const host::Library& library_;
  ChoiceSource& choices_;
  DriverOptions options_;
  FailureSink fail_;
  host::DescriptionInfo description_;
  host::ValueLayout layout_;
  Positions at_;
  std::vector<std::unique_ptr<Model>> machines_;
  std::vector<std::int32_t> pendingChoices_;  // editor choices scripted on the bus, not yet taken
  std::vector<float> block_;                  // the work buffer, with guard samples behind every block
  std::vector<float> copy_;
  std::vector<float> lastOutput_;
  std::vector<std::uint8_t> lastSaved_;
  DriverCounts counts_;
  std::int64_t serial_ = 0;
  bool failed_ = false;
};

}  // namespace sondrel_test
