/*
 * Drives one plug-in instance through lilv. Construction instantiates it, points its ports at
 * memory the host owns and activates it. Queued messages wait until Run, which forges them into
 * the sequence just before the instance reads it.
 */
#include "tests/lv2/lilv_host.h"

#include <lv2/core/lv2.h>

#include <cmath>

#include "lv2/ports.h"

namespace sondrel_lv2_test {

Lv2World::Lv2World() : world_(lilv_world_new()) {
  lilv_world_load_all(world_);
  LilvNode* uri = lilv_new_uri(world_, sondrel::lv2::kPluginUri);
  plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
  lilv_node_free(uri);
}

Lv2World::~Lv2World() { lilv_world_free(world_); }

LilvHost::LilvHost(const Lv2World& world, double sampleRate, bool offerMap, bool inPlace)
    : sequence_(1024, 0), inPlace_(inPlace) {
  const LilvPlugin* plugin = world.Plugin();
  if (plugin == nullptr) return;
  const LV2_Feature mapFeature = {LV2_URID__map, &urids_.map};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  const LV2_Feature* none[] = {nullptr};
  instance_ = lilv_plugin_instantiate(plugin, sampleRate, offerMap ? features : none);
  if (instance_ == nullptr) return;

  const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
  std::vector<float> defaults(count, 0.0f);
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
  // Sized once, before connecting: the ports keep pointers to these elements, so a later resize
  // would leave them dangling.
  controls_.resize(count);
  // lilv gives NaN for a port that states no default.
  for (std::uint32_t p = 0; p < count; ++p) controls_[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
  for (int c = 0; c < 2; ++c) {
    in_[c].assign(kCapacity, 0.0f);
    out_[c].assign(kCapacity, 0.0f);
  }
  using namespace sondrel::lv2;
  for (std::uint32_t p = 0; p < count; ++p) {
    void* data = &controls_[p];
    if (p == kInLeft || p == kInRight) data = in_[p - kInLeft].data();
    if (p == kOutLeft || p == kOutRight) data = (inPlace ? in_ : out_)[p - kOutLeft].data();
    if (p == kControlPort) data = sequence_.data();
    if (p == kLatencyPort) data = &latency_;
    lilv_instance_connect_port(instance_, p, data);
  }
  // Nothing is queued yet, so this forges a valid empty sequence before activation.
  BuildSequence();
  lilv_instance_activate(instance_);
}

LilvHost::~LilvHost() {
  // Null when the constructor returned early.
  if (instance_ == nullptr) return;
  lilv_instance_deactivate(instance_);
  lilv_instance_free(instance_);
}

void LilvHost::QueuePosition(std::uint32_t frame, double beatsPerMinute, int beatUnit) {
  // The speed stays at -1, so the forge leaves it out. Messages are written in queue order, so
  // queue them by ascending frame.
  queued_.push_back({frame, beatsPerMinute, beatUnit});
}

void LilvHost::BuildSequence() {
  forge_.Write(sequence_, queued_);
  // Emptied so that a message reaches one run only.
  queued_.clear();
}

void LilvHost::Run(std::uint32_t frames) {
  BuildSequence();
  lilv_instance_run(instance_, frames);
}

}  // namespace sondrel_lv2_test
