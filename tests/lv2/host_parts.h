// What the tests' LV2 hosts share, on the LV2 headers alone, so that the
// thread test, built without lilv, takes them too: a URID map, time:Position
// messages forged into an atom sequence, and outputs compared bit for bit.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sondrel_lv2_test {

// URIDs from 1, in the order the URIs are first asked for. Not for threads:
// only while instances and forges are made. The map points at the object,
// so it is never copied.
struct UridMap {
  std::vector<std::string> uris;
  LV2_URID_Map map{this, &UridMap::Map};

  UridMap() = default;
  UridMap(const UridMap&) = delete;
  UridMap& operator=(const UridMap&) = delete;

  LV2_URID operator()(const char* uri) { return Map(this, uri); }

  static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
    auto& uris = static_cast<UridMap*>(handle)->uris;
    for (std::size_t i = 0; i < uris.size(); ++i) {
      if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    uris.emplace_back(uri);
    return static_cast<LV2_URID>(uris.size());
  }
};

// A time:Position message at a frame of the next run; a negative field is
// left out of it.
struct PositionMessage {
  std::uint32_t frame;
  double beatsPerMinute;  // forged as a float
  int beatUnit;
  double speed = -1.0;  // the transport's: 0 stopped, 1 rolling; forged as a float
};

// Forges the atom sequences of time:Position messages. Every URID is mapped
// when it is made, so that a run on another thread maps nothing.
class PositionForge {
 public:
  explicit PositionForge(UridMap& urids) {
    lv2_atom_forge_init(&forge_, &urids.map);
    position_ = urids(LV2_TIME__Position);
    beatsPerMinute_ = urids(LV2_TIME__beatsPerMinute);
    beatUnit_ = urids(LV2_TIME__beatUnit);
    speed_ = urids(LV2_TIME__speed);
  }

  // The messages, in their order, as the sequence in `buffer` (64-bit words:
  // the atom's alignment).
  void Write(std::vector<std::uint64_t>& buffer, std::span<const PositionMessage> messages) {
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(buffer.data()),
                              buffer.size() * sizeof(std::uint64_t));
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
    for (const PositionMessage& m : messages) {
      lv2_atom_forge_frame_time(&forge_, m.frame);
      LV2_Atom_Forge_Frame object;
      lv2_atom_forge_object(&forge_, &object, 0, position_);
      if (m.beatsPerMinute >= 0.0) {
        lv2_atom_forge_key(&forge_, beatsPerMinute_);
        lv2_atom_forge_float(&forge_, static_cast<float>(m.beatsPerMinute));
      }
      if (m.beatUnit >= 0) {
        lv2_atom_forge_key(&forge_, beatUnit_);
        lv2_atom_forge_int(&forge_, m.beatUnit);
      }
      if (m.speed >= 0.0) {
        lv2_atom_forge_key(&forge_, speed_);
        lv2_atom_forge_float(&forge_, static_cast<float>(m.speed));
      }
      lv2_atom_forge_pop(&forge_, &object);
    }
    lv2_atom_forge_pop(&forge_, &sequence);
  }

 private:
  LV2_Atom_Forge forge_;
  LV2_URID position_, beatsPerMinute_, beatUnit_, speed_;
};

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
  }
  return true;
}

}  // namespace sondrel_lv2_test
