// The machine as an LV2 plug-in: the host glue, and nothing of the DSP. Each
// instance holds a whole machine's engine (DelayEngine) with a noise
// generator of its own, and turns the host's run() into the engine's tick
// and pieces as the machine makes them for its music host: a tick carrying
// the working values of the parameters whose ports brought a new raw value,
// in a run where one did, then the block at ±32768 in pieces, the aux loop
// open (its sends go nowhere, no return is heard). The ports are read in the
// units of the machine's texts and turned into raw values by the rule of
// laws/unit_laws.h, so that they stay on the machine's raw grid, and each raw
// value into its working value as the machine's tick does. With the tempo
// sync on, the Delay comes from the host's tempo instead of its port; a tempo
// change within a block splits the block at its frame, with a tick between
// the two parts. A run in which no port moved costs a look at each port and
// the pieces: nothing is resolved, ticked or rebuilt.
//
// Instances run side by side on the host's threads, so run() writes nothing
// that another instance can reach: not the program-wide noise (each instance
// points its engine at its own), not the value texts' buffer (never asked
// for here). The aux-bus binding and the work modes' program-wide block are
// the machine library's and not linked here.
#include <emmintrin.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "engine/delay_engine.h"
#include "engine/noise.h"
#include "laws/unit_laws.h"
#include "lv2/plugin_descriptor.h"
#include "lv2/port_law.h"
#include "lv2/ports.h"
#include "lv2/tempo.h"
#include "params/parameters.h"

namespace sondrel::lv2 {

namespace {

// Frames interleaved at a time: whole pieces of the engine's, so that the
// block is split where the machine would split it anyway.
constexpr std::uint32_t kPieceLength = kPieceFrames;
constexpr std::uint32_t kInterleavedFrames = 4 * kPieceLength;
constexpr float kToMachine = static_cast<float>(unit_scale::kHostFullScale);
constexpr float kToHost = static_cast<float>(1.0 / unit_scale::kHostFullScale);  // a power of two: exact

// The most the reads' noise alone leaves in a tap's memory, y = partial -
// eta·y[n-1] + noise with nothing in the line: each noise value lies in
// [-0.032768, 0), so |y| <= 0.032768 / (1 - eta²), 1.99 for the largest eta,
// AllpassCoefficient(0) = 0.99176. 2 at the machine's scale is -84 dBFS.
constexpr double kTapNoiseReach = 2.0;

constexpr ParamIndex kDelay = ParamIndex::Delay;
constexpr const UnitLaw* kDelaySeconds = FindUnitLaw(RowOf(kDelay), "s");
static_assert(kDelaySeconds->unit == "s");

// The tempo sync's port: a note value's index.
constexpr PortLaw kSyncLaw{nullptr, 0.0, kNoteValueCount - 1.0, 0, kNoteValueCount - 1};

// What an unconnected control port reads: a value that names none.
constexpr float kUnconnected = std::numeric_limits<float>::quiet_NaN();

// The control inputs as the glue reads them: the parameters' ports in index
// order, then the tempo sync's, the host tempo's and the enabled port's. Of
// each, the host's value (kUnconnected when the host gave none) and its bits
// at the last run that read it, each in an array of its own, so that a run
// looks at all of them four at a time. A port moved when its bits did; NaN
// is then a value like another, which names no raw value.
enum ControlInput : int { kSyncInput = kParameterCount, kTempoInput, kEnabledInput, kControlInputCount };

struct ControlInputs {
  const float* value[kControlInputCount];
  alignas(16) std::uint32_t last[kControlInputCount];

  ControlInputs() {
    std::fill_n(value, kControlInputCount, &kUnconnected);
    std::fill_n(last, kControlInputCount, std::bit_cast<std::uint32_t>(kUnconnected));
  }

  // Where the host's value lies from now on; none (null) reads as unconnected.
  void Connect(int i, const float* data) { value[i] = data != nullptr ? data : &kUnconnected; }
  std::uint32_t Bits(int i) const { return std::bit_cast<std::uint32_t>(*value[i]); }
  bool Moved(int i) const { return Bits(i) != last[i]; }
  // The value, now taken as the last.
  float Take(int i) {
    last[i] = Bits(i);
    return *value[i];
  }

  // Whether any input's bits moved since the last run read it.
  bool AnyMoved() const {
    __m128i same = _mm_set1_epi32(-1);
    int i = 0;
#pragma GCC unroll 8
    for (; i + 4 <= kControlInputCount; i += 4) {
      const __m128 low = _mm_unpacklo_ps(_mm_load_ss(value[i]), _mm_load_ss(value[i + 1]));
      const __m128 high = _mm_unpacklo_ps(_mm_load_ss(value[i + 2]), _mm_load_ss(value[i + 3]));
      const __m128i now = _mm_castps_si128(_mm_movelh_ps(low, high));
      same = _mm_and_si128(same, _mm_cmpeq_epi32(now, _mm_load_si128(reinterpret_cast<const __m128i*>(last + i))));
    }
    std::uint32_t moved = static_cast<std::uint32_t>(_mm_movemask_epi8(same)) ^ 0xFFFFu;
    for (; i < kControlInputCount; ++i) moved |= Bits(i) ^ last[i];
    return moved != 0;
  }
};

// Input i's value into `raw`, when it moved since the last run (or `force`):
// the raw value nearest to it, or `raw` kept for a value that names none.
// True when `raw` changed.
bool ReadInto(ControlInputs& inputs, int i, const PortLaw& law, std::int32_t& raw, bool force) {
  if (!inputs.Moved(i) && !force) return false;
  const std::int32_t r = Resolve(law, inputs.Take(i), raw);
  const bool changed = r != raw;
  raw = r;
  return changed;
}

// The URIDs of what the time messages are made of; all 0 without the host's map.
struct Urids {
  LV2_URID object = 0, blank = 0, beatTime = 0;
  LV2_URID atomFloat = 0, atomDouble = 0, atomInt = 0, atomLong = 0;
  LV2_URID position = 0, beatsPerMinute = 0, beatUnit = 0, speed = 0;

  // A map never gives 0 to a URI it maps.
  bool Mapped() const { return position != 0; }
};

Urids MapUrids(const LV2_URID_Map* map) {
  Urids u;
  if (map == nullptr) return u;
  const auto id = [map](const char* uri) { return map->map(map->handle, uri); };
  u.object = id(LV2_ATOM__Object);
  u.blank = id(LV2_ATOM__Blank);
  u.beatTime = id(LV2_ATOM__beatTime);
  u.atomFloat = id(LV2_ATOM__Float);
  u.atomDouble = id(LV2_ATOM__Double);
  u.atomInt = id(LV2_ATOM__Int);
  u.atomLong = id(LV2_ATOM__Long);
  u.position = id(LV2_TIME__Position);
  u.beatsPerMinute = id(LV2_TIME__beatsPerMinute);
  u.beatUnit = id(LV2_TIME__beatUnit);
  u.speed = id(LV2_TIME__speed);
  return u;
}

// The host's atoms are read as untrusted. A sequence's events and an
// object's properties are each a header whose atom's body follows it, padded
// to 64 bits: each record is read only once its header and its body are
// known to lie within what holds it, and the first that does not fit ends the
// reading of that block. Sizes are summed in 64 bits, so that none wraps.
template <class Record, class Visit>
void ForEachRecord(const void* begin, std::uint64_t size, const LV2_Atom Record::*atom, Visit visit) {
  const auto* bytes = static_cast<const std::uint8_t*>(begin);
  for (std::uint64_t at = 0; at + sizeof(Record) <= size;) {
    const Record& record = *reinterpret_cast<const Record*>(bytes + at);
    const std::uint64_t body = (record.*atom).size;
    if (body > size - at - sizeof(Record)) return;
    visit(record);
    at += sizeof(Record) + ((body + 7) & ~std::uint64_t{7});
  }
}

// The events of a sequence, bounded by its size; none when it is too small
// to hold its own body.
template <class Visit>
void ForEachEvent(const LV2_Atom_Sequence& sequence, Visit visit) {
  if (sequence.atom.size < sizeof(LV2_Atom_Sequence_Body)) return;
  ForEachRecord(&sequence.body + 1, sequence.atom.size - sizeof(LV2_Atom_Sequence_Body), &LV2_Atom_Event::body, visit);
}

// The properties of an object whose size is known to hold its body.
template <class Visit>
void ForEachProperty(const LV2_Atom_Object& object, Visit visit) {
  ForEachRecord(&object.body + 1, object.atom.size - sizeof(LV2_Atom_Object_Body), &LV2_Atom_Property_Body::value,
                visit);
}

// A number atom of any of the four kinds, into a double.
bool NumberOf(const Urids& u, const LV2_Atom& atom, double& number) {
  const auto* body = reinterpret_cast<const unsigned char*>(&atom + 1);
  const auto take = [&](auto value) {
    if (atom.size < sizeof value) return false;
    std::memcpy(&value, body, sizeof value);
    number = static_cast<double>(value);
    return true;
  };
  if (atom.type == u.atomFloat) return take(float{});
  if (atom.type == u.atomDouble) return take(double{});
  if (atom.type == u.atomInt) return take(std::int32_t{});
  if (atom.type == u.atomLong) return take(std::int64_t{});
  return false;
}

// What a missing audio input reads: silence, as long as a piece.
constexpr float kSilence[kInterleavedFrames] = {};

// Frames of two channels at the machine's scale, interleaved: L R L R ...,
// four at a time.
[[gnu::always_inline]] inline void Interleave(const float* left, const float* right, std::uint32_t count,
                                              float* frames) {
  const __m128 scale = _mm_set1_ps(kToMachine);
  std::uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 l = _mm_mul_ps(_mm_loadu_ps(left + i), scale);
    const __m128 r = _mm_mul_ps(_mm_loadu_ps(right + i), scale);
    _mm_storeu_ps(frames + 2 * i, _mm_unpacklo_ps(l, r));
    _mm_storeu_ps(frames + 2 * i + 4, _mm_unpackhi_ps(l, r));
  }
  // The last one to three frames without a loop, as a run of one frame has.
  const auto one = [&](std::uint32_t k) {
    frames[2 * k] = left[k] * kToMachine;
    frames[2 * k + 1] = right[k] * kToMachine;
  };
  if (count - i >= 2) {
    one(i);
    one(i + 1);
    i += 2;
  }
  if (i < count) one(i);
}

// And back: interleaved frames at the host's scale, one channel each.
[[gnu::always_inline]] inline void Deinterleave(const float* frames, std::uint32_t count, float* left, float* right) {
  const __m128 scale = _mm_set1_ps(kToHost);
  std::uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 a = _mm_loadu_ps(frames + 2 * i);
    const __m128 b = _mm_loadu_ps(frames + 2 * i + 4);
    _mm_storeu_ps(left + i, _mm_mul_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), scale));
    _mm_storeu_ps(right + i, _mm_mul_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), scale));
  }
  const auto one = [&](std::uint32_t k) {
    left[k] = frames[2 * k] * kToHost;
    right[k] = frames[2 * k + 1] * kToHost;
  };
  if (count - i >= 2) {
    one(i);
    one(i + 1);
    i += 2;
  }
  if (i < count) one(i);
}

// The bypass: the machine's share of the output, which moves by a straight
// line toward 1 (enabled) or 0 (bypassed) over about 10 ms, the rest being
// the dry input as the host gave it. The machine runs on through a bypass,
// so that its echoes are there when it comes back; at rest the output is
// exactly the machine's, or exactly the input.
struct BypassFade {
  static constexpr double kSeconds = 0.010;

  float share = 1.0f;
  float target = 1.0f;
  float step = 1.0f;  // a frame's move, 1 / the fade's frames

  bool Resting() const { return share == target; }
  // At rest on the machine's output alone, as most runs are: both bits of
  // 1, neither ever NaN.
  bool MachineOnly() const {
    constexpr std::uint32_t kOne = std::bit_cast<std::uint32_t>(1.0f);
    return ((std::bit_cast<std::uint32_t>(share) ^ kOne) | (std::bit_cast<std::uint32_t>(target) ^ kOne)) == 0;
  }
  void SetRate(std::int32_t sampleRate) {
    step = static_cast<float>(1.0 / std::max(1.0, std::round(kSeconds * sampleRate)));
  }
  float Next() {
    share = target > share ? std::min(target, share + step) : std::max(target, share - step);
    return share;
  }
};

// One instance: a whole machine with a noise register of its own, the
// buffers the host connected, what each port said at the last run and the
// raw value that made of it, the host's tempo and transport, the bypass, and
// the block of frames that the work calls take, interleaved at the machine's
// scale, with the dry input beside it while a bypass needs it.
struct Instance {
  DelayEngine engine;
  NoiseGenerator noise{kNoiseSeed};
  std::int32_t sampleRate;
  Urids urids;

  const float* audioIn[2] = {};
  float* audioOut[2] = {};
  ControlInputs controls;
  const LV2_Atom_Sequence* controlPort = nullptr;
  float* latencyPort = nullptr;

  PortLaw laws[kParameterCount];
  std::int32_t raw[kParameterCount];  // each port's raw value (the Delay's is its port's)
  std::int32_t sentDelay = 0;         // the Delay the machine has: its port's, or the tempo's
  std::int32_t note = 0;              // the tempo sync's note value, 0 for off
  HostTempo tempo;
  bool rolling = false;  // the host's transport as its last speed told, stopped until told
  BypassFade bypass;
  bool firstRun = true;  // the next tick carries every parameter, as a host's first tick does
  bool hasRun = false;

  float block[2 * kInterleavedFrames];
  float dry[2][kInterleavedFrames];
  float sends[2][kPieceFrames];         // what the engine sends round the open loop, heard by no one
  float returns[2][kPieceFrames] = {};  // and what comes back of it: nothing
  const AuxLoopPiece openLoop = {returns, sends, false, kOpenLoopLatency, nullptr};  // the same for every piece

  Instance(std::int32_t rate, const LV2_URID_Map* map) : sampleRate(rate), urids(MapUrids(map)) {
    for (int i = 0; i < kParameterCount; ++i) laws[i] = LawOf(kParameterRows[i]);
    bypass.SetRate(rate);
    Start();
  }

  // As the music host sets a machine up: the lines silent, no aux channels;
  // every port to be read anew.
  void Start() {
    noise = NoiseGenerator{kNoiseSeed};
    engine.noise = &noise;
    engine.EmptyLines();
    for (int i = 0; i < kParameterCount; ++i) raw[i] = kParameterRows[i].descriptor.defaultValue;
    note = 0;
    firstRun = true;
    hasRun = false;
  }

  // A machine as new, in the same memory; the host's tempo and transport are kept.
  void Restart() {
    std::destroy_at(&engine);
    std::construct_at(&engine);
    Start();
  }

  std::int32_t DelayRaw() const {
    if (note == 0) return raw[Index(kDelay)];
    const double real = RealRawOf(*kDelaySeconds, tempo.SecondsOf(kNoteValues[note]), laws[Index(kDelay)].maximum);
    return std::isnan(real) ? sentDelay : NearestRaw(real, laws[Index(kDelay)].minimum, laws[Index(kDelay)].maximum);
  }

  // A parameter's raw value into the engine's next tick, as its working value.
  void Send(ParamIndex p, std::int32_t r) { engine.Set(p, WorkingOf(p, static_cast<std::uint32_t>(r))); }
  void SendDelay(std::int32_t r) {
    sentDelay = r;
    Send(kDelay, r);
  }

  void Tick() { engine.Tick(sampleRate); }

  // The smoothed parameters at the values the first tick brought: the sound
  // that was saved from the first frame, with no fade-in and no glide.
  void StartSmoothersAtTheirValues() {
    for (int k = 0; k < kSmootherCount; ++k) engine.smoothers[k].smoothed = engine.working.Value(kSmoothedParameter[k]);
  }

  // The host's transport starts: the oscillator and the noise begin again as
  // after an activation, so that a bounce does not depend on how long the
  // host idled before it. The lines keep what they hold. A read's memory that
  // holds no more than the noise's own sum holds no sound, only the noise of
  // the idle cycles: it starts again too.
  void RestartOscillatorAndNoise() {
    engine.oscillator = {};
    noise = NoiseGenerator{kNoiseSeed};
    for (AllpassTap& tap : engine.taps) {
      if (std::fabs(tap.state) <= kTapNoiseReach) tap.state = 0.0;
    }
  }

  // The ports that moved into raw values, the tempo and the bypass; a tick
  // with what is new to the machine, when something is. The first run reads
  // every port and its tick carries every parameter.
  [[gnu::noinline]] void ReadPorts() {
    bool news = firstRun;
    for (int i = 0; i < kParameterCount; ++i) {
      if (!ReadInto(controls, i, laws[i], raw[i], firstRun) && !firstRun) continue;
      news = true;
      if (i != Index(kDelay)) Send(static_cast<ParamIndex>(i), raw[i]);
    }
    ReadInto(controls, kSyncInput, kSyncLaw, note, firstRun);
    // Taken whether they moved or not: the tempo keeps its port's last value
    // and heeds only a new one, and the bypass's target is its port's, a
    // value that names no state (NaN) leaving it as it is.
    tempo.FromPort(controls.Take(kTempoInput));
    if (const float v = controls.Take(kEnabledInput); !std::isnan(v)) bypass.target = v > 0.5f ? 1.0f : 0.0f;
    if (const std::int32_t delay = DelayRaw(); firstRun || delay != sentDelay) {
      SendDelay(delay);
      news = true;
    }
    if (news) Tick();
    if (firstRun) {
      StartSmoothersAtTheirValues();
      bypass.share = bypass.target;
    }
    firstRun = false;
  }

  // Frames [from, to) through the machine: scaled to its ±32768, interleaved,
  // worked in place, and back. Every input frame of a part is read before
  // its output is written, so the host may hand the same buffers for both.
  [[gnu::always_inline]] void Work(std::uint32_t from, std::uint32_t to) {
    if (from < to && to - from <= kPieceLength && bypass.MachineOnly()) {
      WorkOnePiece(from, to);
    } else {
      WorkInParts(from, to);
    }
  }
  [[gnu::noinline]] void WorkInParts(std::uint32_t from, std::uint32_t to) {
    while (from < to) {
      const std::uint32_t count = std::min(to - from, kInterleavedFrames);
      // An unconnected input, against LV2's rules, is silence.
      const float* const left = audioIn[0] != nullptr ? audioIn[0] + from : kSilence;
      const float* const right = audioIn[1] != nullptr ? audioIn[1] + from : kSilence;
      const bool machineOnly = bypass.MachineOnly();
      if (!machineOnly) {
        std::copy_n(left, count, dry[0]);
        std::copy_n(right, count, dry[1]);
      }
      Interleave(left, right, count, block);
      for (std::uint32_t at = 0; at < count; at += kPieceLength) {
        const auto piece = static_cast<std::int32_t>(std::min(count - at, kPieceLength));
        engine.ProcessPiece(block + 2 * at, block + 2 * at, piece, sampleRate, openLoop);
      }
      float* const outLeft = audioOut[0] + from;
      float* const outRight = audioOut[1] + from;
      if (machineOnly) {
        Deinterleave(block, count, outLeft, outRight);
      } else {
        Crossfade(count, outLeft, outRight);
      }
      from += count;
    }
  }

  // The same for at most one piece with the machine's output alone, as most
  // runs are.
  [[gnu::always_inline]] void WorkOnePiece(std::uint32_t from, std::uint32_t to) {
    const std::uint32_t count = to - from;
    const float* const left = audioIn[0] != nullptr ? audioIn[0] + from : kSilence;
    const float* const right = audioIn[1] != nullptr ? audioIn[1] + from : kSilence;
    Interleave(left, right, count, block);
    engine.ProcessPiece(block, block, static_cast<std::int32_t>(count), sampleRate, openLoop);
    float* const outLeft = audioOut[0] + from;
    float* const outRight = audioOut[1] + from;
    Deinterleave(block, count, outLeft, outRight);
  }

  // The machine's output and the dry input by the bypass's shares, frame by
  // frame while it moves; at rest on the bypass, the input alone.
  void Crossfade(std::uint32_t count, float* outLeft, float* outRight) {
    std::uint32_t i = 0;
    for (; i < count && !bypass.Resting(); ++i) {
      const float share = bypass.Next();
      outLeft[i] = share * (block[2 * i] * kToHost) + (1.0f - share) * dry[0][i];
      outRight[i] = share * (block[2 * i + 1] * kToHost) + (1.0f - share) * dry[1][i];
    }
    const bool bypassed = bypass.share == 0.0f;
    for (; i < count; ++i) {
      outLeft[i] = bypassed ? dry[0][i] : block[2 * i] * kToHost;
      outRight[i] = bypassed ? dry[1][i] : block[2 * i + 1] * kToHost;
    }
  }

  // The tempo and beat unit of a time:Position message into the tempo, and
  // its speed into the transport; true when that starts the transport (a
  // speed that is not a number changes nothing).
  bool ReadPosition(const LV2_Atom_Object& object) {
    double bpm = 0.0, unit = 0.0, speed = 0.0;
    bool hasBpm = false, hasUnit = false, hasSpeed = false;
    ForEachProperty(object, [&](const LV2_Atom_Property_Body& p) {
      if (p.key == urids.beatsPerMinute) hasBpm = NumberOf(urids, p.value, bpm);
      if (p.key == urids.beatUnit) hasUnit = NumberOf(urids, p.value, unit);
      if (p.key == urids.speed) hasSpeed = NumberOf(urids, p.value, speed);
    });
    tempo.FromMessage(hasBpm ? &bpm : nullptr, hasUnit ? &unit : nullptr);
    if (!hasSpeed || std::isnan(speed)) return false;
    const bool starts = !rolling && speed != 0.0;
    rolling = speed != 0.0;
    return starts;
  }

  // An event's atom, whose size is known to fit the sequence: an object
  // whole enough to say its type, of the type time:Position.
  bool IsPosition(const LV2_Atom& atom) const {
    if ((atom.type != urids.object && atom.type != urids.blank) || atom.size < sizeof(LV2_Atom_Object_Body)) {
      return false;
    }
    return reinterpret_cast<const LV2_Atom_Object&>(atom).body.otype == urids.position;
  }

  void Run(std::uint32_t frames) {
    if (audioOut[0] == nullptr || audioOut[1] == nullptr) return;
    hasRun = true;
    if (firstRun || controls.AnyMoved()) ReadPorts();
    // An empty sequence, as hosts hand one every cycle, holds no event to walk.
    if (controlPort != nullptr && urids.Mapped() && controlPort->atom.size > sizeof(LV2_Atom_Sequence_Body)) {
      RunWithEvents(frames);
    } else {
      Work(0, frames);
    }
    // No aux bus here: the loop stays open and nothing is late.
    if (latencyPort != nullptr) *latencyPort = 0.0f;
  }

  // The block split at the time messages that change the Delay or start the
  // transport.
  [[gnu::noinline]] void RunWithEvents(std::uint32_t frames) {
    std::uint32_t done = 0;
    ForEachEvent(*controlPort, [&](const LV2_Atom_Event& e) {
      if (!IsPosition(e.body)) return;
      const bool starts = ReadPosition(reinterpret_cast<const LV2_Atom_Object&>(e.body));
      const std::int32_t delay = DelayRaw();
      if (!starts && delay == sentDelay) return;
      // Hosts may leave the unit as it happens to be: the times are frames
      // unless it names beats, whose events take effect at the block's start.
      // Read here, where an event shows that the sequence holds its body.
      const bool inFrames = controlPort->body.unit != urids.beatTime;
      const std::int64_t at = inFrames ? std::clamp<std::int64_t>(e.time.frames, done, frames) : done;
      Work(done, static_cast<std::uint32_t>(at));
      done = static_cast<std::uint32_t>(at);
      if (starts) RestartOscillatorAndNoise();
      if (delay == sentDelay) return;
      SendDelay(delay);
      Tick();
    });
    Work(done, frames);
  }
};

Instance* AsInstance(LV2_Handle handle) { return static_cast<Instance*>(handle); }

const LV2_URID_Map* MapFeature(const LV2_Feature* const* features) {
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
    if (std::strcmp((*f)->URI, LV2_URID__map) == 0) return static_cast<const LV2_URID_Map*>((*f)->data);
  }
  return nullptr;
}

// host, instantiation: allocates the whole machine; null for a rate that is none.
LV2_Handle InstantiateSlot(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  if (!(rate >= 1.0 && rate <= std::numeric_limits<std::int32_t>::max())) return nullptr;
  return new (std::nothrow) Instance(static_cast<std::int32_t>(std::lround(rate)), MapFeature(features));
}

// host, at any time outside run(): remembers where a port's data lies.
void ConnectPortSlot(LV2_Handle handle, std::uint32_t port, void* data) {
  Instance* self = AsInstance(handle);
  const auto* in = static_cast<const float*>(data);
  switch (port) {
    case kInLeft: self->audioIn[0] = in; break;
    case kInRight: self->audioIn[1] = in; break;
    case kOutLeft: self->audioOut[0] = static_cast<float*>(data); break;
    case kOutRight: self->audioOut[1] = static_cast<float*>(data); break;
    case kDelaySyncPort: self->controls.Connect(kSyncInput, in); break;
    case kTempoPort: self->controls.Connect(kTempoInput, in); break;
    case kControlPort: self->controlPort = static_cast<const LV2_Atom_Sequence*>(data); break;
    case kLatencyPort: self->latencyPort = static_cast<float*>(data); break;
    case kEnabledPort: self->controls.Connect(kEnabledInput, in); break;
    default:
      if (port >= kFirstParameterPort && port < kDelaySyncPort) {
        self->controls.Connect(static_cast<int>(port - kFirstParameterPort), in);
      }
      break;
  }
}

// host, instantiation: a machine as new, unless it has not run yet.
void ActivateSlot(LV2_Handle handle) {
  Instance* self = AsInstance(handle);
  if (self->hasRun) self->Restart();
}

// host, audio thread: no allocation, no lock, no exception.
void RunSlot(LV2_Handle handle, std::uint32_t frames) { AsInstance(handle)->Run(frames); }

// host, instantiation: nothing to release before the next activation.
void DeactivateSlot(LV2_Handle) {}

// host, instantiation: the machine and its memory go. No channel is ever
// given, so the bus was never told of the machine's contexts.
void CleanupSlot(LV2_Handle handle) { delete AsInstance(handle); }

// host, at any time: this plug-in offers no extension.
const void* ExtensionDataSlot(const char*) { return nullptr; }

constinit const LV2_Descriptor kDescriptor = {
    kPluginUri, &InstantiateSlot, &ConnectPortSlot, &ActivateSlot,
    &RunSlot,   &DeactivateSlot,  &CleanupSlot,     &ExtensionDataSlot,
};

}  // namespace

// The descriptor, for the export beside it (plugin_export.cpp) and for the
// UI's own private instance.
const LV2_Descriptor* PluginDescriptor() { return &kDescriptor; }

}  // namespace sondrel::lv2
