// Instances side by side on threads, as LV2 hosts run them: the glue and the
// engine compiled into this program under ThreadSanitizer, six instances of
// different settings (two of them following tempo messages) each run alone
// first, then all at once on threads of their own. Every instance must give
// what it gave alone, bit for bit, and ThreadSanitizer must find nothing that
// two of them write: a program-wide noise register or block would do both.
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "lv2/ports.h"
#include "machine/parameter_table.h"
#include "tests/lv2/host_parts.h"
#include "tests/lv2/port_values.h"

namespace sondrel_lv2_test {
namespace {

using namespace sondrel;
using namespace sondrel::lv2;

struct Setting {
  float delayMs, feedbackDb, depthPercent, speedHz, dynamicsPercent;
  int note;            // the tempo sync's note value, 0 for off
  double tempos[2];    // told by messages at the first block and halfway
  std::uint32_t seed;  // of the input
};

constexpr Setting kSettings[] = {
    {250.0f, -3.0f, 0.0f, 1.0f, 0.0f, 0, {120.0, 120.0}, 1},  {31.0f, -0.5f, 40.0f, 4.0f, 0.0f, 0, {120.0, 120.0}, 2},
    {900.0f, -8.0f, 5.0f, 0.2f, 60.0f, 0, {120.0, 120.0}, 3}, {5.0f, -1.0f, 70.0f, 20.0f, 10.0f, 0, {120.0, 120.0}, 4},
    {100.0f, -2.0f, 10.0f, 0.5f, 0.0f, 10, {128.0, 90.0}, 5},  // 1/8
    {100.0f, -4.0f, 0.0f, 0.5f, 30.0f, 14, {70.0, 180.0}, 6},  // 1/16 dotted
};
constexpr int kBlocks = 90;
constexpr double kRate = 48000.0;

class Instance {
 public:
  // On the test's main thread, the only one that maps URIDs.
  Instance(const Setting& s, UridMap& urids)
      : setting_(s), ports_(DefaultPortValues()), sequence_(512, 0), forge_(urids) {
    const LV2_Feature map = {LV2_URID__map, &urids.map};
    const LV2_Feature* features[] = {&map, nullptr};
    descriptor_ = lv2_descriptor(0);
    handle_ = descriptor_->instantiate(descriptor_, kRate, "", features);
    if (handle_ == nullptr) return;  // left to the test's check of Valid()
    ports_[PortOf(ParamIndex::Delay)] = s.delayMs;
    ports_[PortOf(ParamIndex::Feedback)] = s.feedbackDb;
    ports_[PortOf(ParamIndex::ModDepth)] = s.depthPercent;
    ports_[PortOf(ParamIndex::ModSpeed)] = s.speedHz;
    ports_[PortOf(ParamIndex::Dynamics)] = s.dynamicsPercent;
    ports_[kDelaySyncPort] = static_cast<float>(s.note);
    for (int c = 0; c < 2; ++c) {
      in_[c].assign(4096, 0.0f);
      out_[c].assign(4096, 0.0f);
    }
    float* const in[2] = {in_[0].data(), in_[1].data()};
    float* const out[2] = {out_[0].data(), out_[1].data()};
    ConnectPorts(*descriptor_, handle_, ports_, in, out, sequence_.data());
    descriptor_->activate(handle_);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() {
    if (handle_ == nullptr) return;
    descriptor_->deactivate(handle_);
    descriptor_->cleanup(handle_);
  }

  bool Valid() const { return handle_ != nullptr; }

  // Every block of the run; the output of both channels, in order.
  std::vector<float> RunAll() {
    std::vector<float> output;
    std::uint32_t state = setting_.seed * 2654435761u;
    for (int b = 0; b < kBlocks; ++b) {
      const std::uint32_t frames = 1 + (state = state * 1664525u + 1013904223u) % 2048;
      for (std::uint32_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        const bool burst = (b / 8) % 2 == 0;
        in_[0][i] = burst ? 0.3f * noise : 0.0f;
        in_[1][i] = burst ? -0.2f * noise : 0.0f;
      }
      Message(b == 0 ? setting_.tempos[0] : b == kBlocks / 2 ? setting_.tempos[1] : 0.0, frames / 2);
      descriptor_->run(handle_, frames);
      output.insert(output.end(), out_[0].begin(), out_[0].begin() + frames);
      output.insert(output.end(), out_[1].begin(), out_[1].begin() + frames);
    }
    return output;
  }

 private:
  // The control input for the next run: a tempo message at a frame, or none.
  void Message(double bpm, std::uint32_t frame) {
    const PositionMessage message{frame, bpm, -1};
    forge_.Write(sequence_, bpm > 0.0 ? std::span(&message, 1) : std::span<const PositionMessage>());
  }

  const Setting& setting_;
  const LV2_Descriptor* descriptor_ = nullptr;
  LV2_Handle handle_ = nullptr;
  std::vector<float> ports_;
  std::vector<float> in_[2], out_[2];
  std::vector<std::uint64_t> sequence_;
  PositionForge forge_;
};

TEST(ParallelInstances, EachGivesOnItsThreadWhatItGivesAlone) {
  UridMap urids;
  constexpr std::size_t kCount = std::size(kSettings);
  std::vector<std::vector<float>> alone(kCount), together(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    Instance instance(kSettings[i], urids);
    ASSERT_TRUE(instance.Valid());
    alone[i] = instance.RunAll();
  }

  std::vector<std::unique_ptr<Instance>> instances;
  for (const Setting& s : kSettings) {
    instances.push_back(std::make_unique<Instance>(s, urids));
    ASSERT_TRUE(instances.back()->Valid());
  }
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kCount; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < static_cast<int>(kCount)) std::this_thread::yield();
      together[i] = instances[i]->RunAll();
    });
  }
  for (std::thread& t : threads) t.join();

  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_TRUE(SameBits(together[i], alone[i])) << "instance " << i;
    bool sound = false;
    for (const float v : alone[i]) sound = sound || (v != 0.0f && std::isfinite(v));
    EXPECT_TRUE(sound) << "instance " << i;
  }
}

}  // namespace
}  // namespace sondrel_lv2_test
