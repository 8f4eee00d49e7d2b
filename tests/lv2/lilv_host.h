// A small LV2 host on liblilv, for the tests: the world of LV2_PATH, the
// bundle's plug-in found by its URI, and one instance at a sample rate with
// every port connected: audio to buffers of a fixed capacity, each control
// port to a value that starts at the port's default, the latency output, and
// the atom input to a sequence rebuilt before every run from the time:Position
// messages queued for it. The host maps URIDs itself.
#pragma once

#include <lilv/lilv.h>

#include <cstdint>
#include <vector>

#include "tests/lv2/host_parts.h"

namespace sondrel_lv2_test {

// The world of LV2_PATH and the plug-in in it; shared by the instances.
class Lv2World {
 public:
  Lv2World();
  Lv2World(const Lv2World&) = delete;
  Lv2World& operator=(const Lv2World&) = delete;
  ~Lv2World();

  ::LilvWorld* World() const { return world_; }
  const LilvPlugin* Plugin() const { return plugin_; }  // null when the bundle is not found
  LilvNode* Uri(const char* uri) const { return lilv_new_uri(world_, uri); }

 private:
  ::LilvWorld* world_;
  const LilvPlugin* plugin_ = nullptr;
};

class LilvHost {
 public:
  static constexpr std::uint32_t kCapacity = 8192;  // frames per run at most

  // inPlace: the outputs connected to the input buffers, as hosts may.
  LilvHost(const Lv2World& world, double sampleRate, bool offerMap = true, bool inPlace = false);
  LilvHost(const LilvHost&) = delete;
  LilvHost& operator=(const LilvHost&) = delete;
  ~LilvHost();

  bool Valid() const { return instance_ != nullptr; }
  float& Control(std::uint32_t port) { return controls_[port]; }
  float Latency() const { return latency_; }
  float* In(int channel) { return in_[channel].data(); }
  const float* Out(int channel) const { return inPlace_ ? in_[channel].data() : out_[channel].data(); }

  // A time:Position message for the next run, at a frame of it; either field
  // may be left out (a negative value).
  void QueuePosition(std::uint32_t frame, double beatsPerMinute, int beatUnit = -1);
  // A time:Position message of the transport's speed alone.
  void QueueSpeed(std::uint32_t frame, double speed) { queued_.push_back({frame, -1.0, -1, speed}); }

  // A port connected elsewhere (null for none), as a host may for its next runs.
  void Connect(std::uint32_t port, void* data) { lilv_instance_connect_port(instance_, port, data); }
  // The URID the host gives a URI, as the plug-in was told it.
  std::uint32_t Urid(const char* uri) { return urids_(uri); }

  void Activate() { lilv_instance_activate(instance_); }
  void Deactivate() { lilv_instance_deactivate(instance_); }
  // One run on In(0), In(1) into Out(0), Out(1).
  void Run(std::uint32_t frames);

 private:
  void BuildSequence();

  LilvInstance* instance_ = nullptr;
  UridMap urids_;
  PositionForge forge_{urids_};
  std::vector<float> controls_;
  std::vector<float> in_[2], out_[2];
  float latency_ = -1.0f;
  std::vector<std::uint64_t> sequence_;  // 64-bit words: the atom's alignment
  std::vector<PositionMessage> queued_;
  bool inPlace_;
};

}  // namespace sondrel_lv2_test
