// The saved channel record as the machine writes it and reads it back: a
// version byte 1, then the channel numbers of the four endpoints in endpoint
// order (AuxInL, AuxInR, AuxOutL, AuxOutR), each 32 bits little-endian, -1
// for none. Tests build the records they load with it, and the records they
// expect a save to give back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sondrel_test {

constexpr std::uint8_t kSavedChannelsVersion = 1;  // the one version whose channels are read
constexpr std::int32_t kNoSavedChannel = -1;       // an endpoint without a channel
constexpr std::size_t kSavedChannelsSize = 17;     // the version byte and four 32-bit channels

// Byte by byte, low byte first, so that the record is the same on any host
// and a machine that wrote its channels in its own byte order would differ.
inline std::vector<std::uint8_t> SavedChannels(std::int32_t inL, std::int32_t inR, std::int32_t outL,
                                               std::int32_t outR) {
  std::vector<std::uint8_t> record = {kSavedChannelsVersion};
  for (const std::int32_t channel : {inL, inR, outL, outR}) {
    const auto bits = static_cast<std::uint32_t>(channel);
    for (int byte = 0; byte < 4; ++byte) record.push_back(static_cast<std::uint8_t>(bits >> (8 * byte)));
  }
  return record;
}

// A loop closed on each side: the left return and send share `left`, the
// right ones `right`.
inline std::vector<std::uint8_t> SavedLoop(std::int32_t left, std::int32_t right) {
  return SavedChannels(left, right, left, right);
}

}  // namespace sondrel_test
