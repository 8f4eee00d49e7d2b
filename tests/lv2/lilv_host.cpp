#include "tests/lv2/lilv_host.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>

#include <cmath>
#include <cstring>

#include "lv2/ports.h"

namespace sondrel_lv2_test {

Lv2World::Lv2World() : world_(lilv_world_new()) {
  lilv_world_load_all(world_);
  LilvNode* uri = lilv_new_uri(world_, sondrel::lv2::kPluginUri);
  plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
  lilv_node_free(uri);
}

Lv2World::~Lv2World() { lilv_world_free(world_); }

LV2_URID LilvHost::Map(LV2_URID_Map_Handle handle, const char* uri) {
  auto& uris = *static_cast<std::vector<std::string>*>(handle);
  for (std::size_t i = 0; i < uris.size(); ++i) {
    if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
  }
  uris.emplace_back(uri);
  return static_cast<LV2_URID>(uris.size());
}

LilvHost::LilvHost(const Lv2World& world, double sampleRate, bool offerMap, bool inPlace)
    : map_{&uris_, &LilvHost::Map}, sequence_(1024, 0), inPlace_(inPlace) {
  const LilvPlugin* plugin = world.Plugin();
  if (plugin == nullptr) return;
  const LV2_Feature mapFeature = {LV2_URID__map, &map_};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  const LV2_Feature* none[] = {nullptr};
  instance_ = lilv_plugin_instantiate(plugin, sampleRate, offerMap ? features : none);
  if (instance_ == nullptr) return;

  const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
  std::vector<float> defaults(count, 0.0f);
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
  controls_.resize(count);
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
  BuildSequence();
  lilv_instance_activate(instance_);
}

LilvHost::~LilvHost() {
  if (instance_ == nullptr) return;
  lilv_instance_deactivate(instance_);
  lilv_instance_free(instance_);
}

void LilvHost::QueuePosition(std::uint32_t frame, double beatsPerMinute, int beatUnit) {
  queued_.push_back({frame, beatsPerMinute, beatUnit});
}

void LilvHost::BuildSequence() {
  LV2_Atom_Forge forge;
  lv2_atom_forge_init(&forge, &map_);
  lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(sequence_.data()),
                            sequence_.size() * sizeof(std::uint64_t));
  LV2_Atom_Forge_Frame sequence;
  lv2_atom_forge_sequence_head(&forge, &sequence, 0);
  const LV2_URID position = Map(&uris_, LV2_TIME__Position);
  const LV2_URID bpm = Map(&uris_, LV2_TIME__beatsPerMinute);
  const LV2_URID unit = Map(&uris_, LV2_TIME__beatUnit);
  for (const Position& p : queued_) {
    lv2_atom_forge_frame_time(&forge, p.frame);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&forge, &object, 0, position);
    if (p.beatsPerMinute >= 0.0) {
      lv2_atom_forge_key(&forge, bpm);
      lv2_atom_forge_float(&forge, static_cast<float>(p.beatsPerMinute));
    }
    if (p.beatUnit >= 0) {
      lv2_atom_forge_key(&forge, unit);
      lv2_atom_forge_int(&forge, p.beatUnit);
    }
    lv2_atom_forge_pop(&forge, &object);
  }
  lv2_atom_forge_pop(&forge, &sequence);
  queued_.clear();
}

void LilvHost::Run(std::uint32_t frames) {
  BuildSequence();
  lilv_instance_run(instance_, frames);
}

}  // namespace sondrel_lv2_test
