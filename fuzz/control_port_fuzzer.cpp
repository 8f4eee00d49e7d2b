// Bytes read as runs of the LV2 plug-in, each with an atom sequence of its
// own on the control input, as a careless or hostile host may hand it. The
// glue is compiled into this program and driven through its descriptor, as
// a host drives it. Each run is
//   2 bytes  the frames of the run, 1 to 256 (little-endian, modulo)
//   1 byte   the tempo sync's note value (modulo their count)
//   4 bytes  the sequence's unit, as a host may leave it
//   2 bytes  n, the count of event bytes that follow (at most what is left)
//   n bytes  the sequence's events, as they stand
// and the sequence sits in an allocation of exactly its size, so that a read
// past it is the sanitizer's to see. The URIs are mapped first, in the
// order of kUris, so that the seeds of fuzz/corpus/control_port can name
// them. Every output sample must be finite (the input is a few pulses) and
// the latency 0; a fault aborts.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lv2/ports.h"
#include "tests/lv2/host_parts.h"
#include "tests/lv2/port_values.h"

namespace {

using namespace sondrel::lv2;

// URIDs 1 to 13, in this order.
constexpr const char* kUris[] = {
    LV2_ATOM__Sequence,       LV2_ATOM__frameTime, LV2_ATOM__beatTime, LV2_ATOM__Object, LV2_ATOM__Blank,
    LV2_ATOM__Float,          LV2_ATOM__Double,    LV2_ATOM__Int,      LV2_ATOM__Long,   LV2_TIME__Position,
    LV2_TIME__beatsPerMinute, LV2_TIME__beatUnit,  LV2_TIME__speed,
};

constexpr std::uint32_t kMostFrames = 256;

sondrel_lv2_test::UridMap* urids = nullptr;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "control_port_fuzzer: %s\n", what);
  std::abort();
}

// The fuzzer's bytes, taken in order; past the end, zeros.
struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  std::size_t Left() const { return size - at; }
  std::uint32_t Take(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++at) v |= at < size ? std::uint32_t{data[at]} << (8 * i) : 0u;
    at = std::min(at, size);
    return v;
  }
};

// One instance serves every input, since making one (a whole machine, its
// lines filled) costs a hundred times a short input's runs: what the glue
// reads of a sequence depends on the sequence alone, and the checks hold
// whatever tempo and delay the inputs before left.
struct Plugin {
  const LV2_Descriptor* descriptor = lv2_descriptor(0);
  LV2_Handle handle = nullptr;
  std::vector<float> ports = sondrel_lv2_test::DefaultPortValues();
  std::vector<float> in = std::vector<float>(kMostFrames);
  std::vector<float> out[2] = {std::vector<float>(kMostFrames), std::vector<float>(kMostFrames)};
  std::uint64_t frame = 0;
};

Plugin* plugin = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static sondrel_lv2_test::UridMap map;
  for (const char* uri : kUris) map(uri);
  urids = &map;

  static Plugin p;
  const LV2_Feature mapFeature = {LV2_URID__map, &urids->map};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  p.handle = p.descriptor->instantiate(p.descriptor, 48000.0, "", features);
  if (p.handle == nullptr) Fault("the plug-in does not instantiate");
  p.ports[PortOf(sondrel::ParamIndex::Feedback)] = -3.0f;
  float* const in[2] = {p.in.data(), p.in.data()};
  float* const out[2] = {p.out[0].data(), p.out[1].data()};
  sondrel_lv2_test::ConnectPorts(*p.descriptor, p.handle, p.ports, in, out, nullptr);
  p.descriptor->activate(p.handle);
  plugin = &p;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const LV2_Descriptor* d = plugin->descriptor;
  const LV2_Handle h = plugin->handle;
  std::vector<float>& ports = plugin->ports;
  std::uint64_t& frame = plugin->frame;
  Bytes bytes{data, size};
  while (bytes.Left() > 0) {
    const std::uint32_t frames = 1 + bytes.Take(2) % kMostFrames;
    ports[kDelaySyncPort] = static_cast<float>(bytes.Take(1) % static_cast<std::uint32_t>(kNoteValueCount));
    const std::uint32_t unit = bytes.Take(4);
    const std::size_t n = std::min<std::size_t>(bytes.Take(2), bytes.Left());

    // Exactly the sequence's bytes: its header and body, then the events.
    const std::size_t total = sizeof(LV2_Atom_Sequence) + n;
    const std::unique_ptr<std::uint8_t[]> sequence(new std::uint8_t[total]);
    LV2_Atom_Sequence head;
    head.atom.size = static_cast<std::uint32_t>(sizeof(LV2_Atom_Sequence_Body) + n);
    head.atom.type = (*urids)(LV2_ATOM__Sequence);
    head.body.unit = unit;
    head.body.pad = 0;
    std::memcpy(sequence.get(), &head, sizeof head);
    if (n > 0) std::memcpy(sequence.get() + sizeof head, bytes.data + bytes.at, n);
    bytes.at += n;
    d->connect_port(h, kControlPort, sequence.get());

    for (std::uint32_t i = 0; i < frames; ++i, ++frame) plugin->in[i] = frame % 3000 < 20 ? 0.5f : 0.0f;
    d->run(h, frames);
    for (const std::vector<float>& channel : plugin->out) {
      for (std::uint32_t i = 0; i < frames; ++i) {
        if (!std::isfinite(channel[i])) Fault("an output sample is not finite");
      }
    }
    if (ports[kLatencyPort] != 0.0f) Fault("the latency is not 0");
  }
  return 0;
}
