#include "tests/torture/host_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

#include "auxbus/auxbus_test_api.h"
#include "host/message_box.h"
#include "tests/support/saved_channels.h"
#include "tests/torture/output_bound.h"

namespace sondrel_test {

namespace {

// Endpoint order is that of the saved record: 0 and 1 are the returns, 2 and 3 the sends. Command
// indexes and the send check in Work rely on it.
constexpr int kEndpoints = 4;
constexpr int kNoChannel = kNoSavedChannel;
constexpr int kSavedStateSize = static_cast<int>(kSavedChannelsSize);
constexpr int kPieceFrames = 256;                  // the machine works in pieces of the aux buffers' length
constexpr int kModeZeroFrames = 512;               // mode 0 runs at most this many frames, on its own block
constexpr int kGuardSamples = 16;                  // checked behind every block
constexpr std::uint32_t kGuardBits = 0x7FC0DEADu;  // a quiet NaN no arithmetic produces
constexpr double kAudible = 0.1;                   // HasSignal's threshold
// Only commands 0 to 3 take a choice, so without a cap the waiting ones could pile up.
constexpr int kMaxPendingChoices = 8;
// Feeding the last output back as input stays within a plausible level.
constexpr float kLoudestReusedInput = 16777216.0f;

// Channels that machines share, so that loops close and drops hit.
constexpr std::int32_t kChannelPool[] = {kNoChannel,
                                         0,
                                         1,
                                         2,
                                         3,
                                         4,
                                         5,
                                         6,
                                         7,
                                         1000,
                                         std::numeric_limits<std::int32_t>::max(),
                                         std::numeric_limits<std::int32_t>::min()};
constexpr int kChannelPoolSize = sizeof kChannelPool / sizeof kChannelPool[0];

// FillInput draws its index with Below(5), so that number must change with the length of this
// table.
constexpr float kAmplitudes[] = {1e-3f, 1.0f, 100.0f, 32768.0f, 1048576.0f};

// The guard is a NaN, which compares unequal even to itself, so only a comparison of the bits can
// tell whether it was left alone.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

float GuardValue() {
  float f;
  std::memcpy(&f, &kGuardBits, sizeof f);
  return f;
}

// A small generator for block contents, seeded by one choice, so that a
// long block costs a fuzzer four bytes rather than one per sample.
struct Xorshift {
  // Must not be 0: shifts and exclusive ors of 0 give 0 for ever.
  std::uint32_t state;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // The shift leaves 24 bits, which a float holds exactly. 0 gives -1, 0x800000 gives 0, and
  // 0xFFFFFF gives just under 1.
  float Unit() { return static_cast<float>(Next() >> 8) * (1.0f / 8388608.0f) - 1.0f; }  // [-1, 1)
};

// The name must equal the short label exactly; -1 means there is none. The indexes of Silence and
// Infinite go straight into Model::raw, so both labels have to exist in the description.
int IndexOf(const host::DescriptionInfo& d, const char* name) {
  for (int i = 0; i < d.parameterCount; ++i) {
    if (d.parameters[static_cast<std::size_t>(i)].shortLabel == name) return i;
  }
  return -1;
}

}  // namespace

// Both ends are included: Between(-5, -1) has a span of 5, draws 0 to 4 and returns -5 to -1. The
// span is taken in 64 bits because high - low can overflow 32. The full range has a span of 2^32,
// which Below cannot take, so a whole word is drawn instead. low must not exceed high.
std::int32_t ChoiceSource::Between(std::int32_t low, std::int32_t high) {
  const std::int64_t span = std::int64_t{high} - low + 1;
  if (span > std::int64_t{0xFFFFFFFF}) return static_cast<std::int32_t>(Word());
  return static_cast<std::int32_t>(low + static_cast<std::int64_t>(Below(static_cast<std::uint32_t>(span))));
}

// The high half is drawn in a statement of its own: two draws within one expression could be
// evaluated in either order, and the same choices would then give different words.
std::uint32_t ChoiceSource::Word() {
  const std::uint32_t high = Below(65536);
  return (high << 16) | Below(65536);
}

// Takes as few bytes as cover n, low byte first, and reduces them modulo n, which must not be 0.
// The bytes 0x34 0x12 for n = 1000 make 4660 and give 660, a work call in Step. When the data
// ends, even in the middle of a number, the answer is 0 and Exhausted turns true, which stops
// Step.
std::uint32_t ByteChoices::Below(std::uint32_t n) {
  const int bytes = n <= 0x100u ? 1 : n <= 0x10000u ? 2 : 4;
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    if (at_ >= size_) {
      exhausted_ = true;
      return 0;
    }
    v |= static_cast<std::uint32_t>(data_[at_++]) << (8 * i);
  }
  return v % n;
}

// What the driver knows a machine must be: its channels as saved, its bus
// registrations, the raw values it was last given, its silence latch, and
// whether the bound holds for it.
struct HostDriver::Model {
  std::unique_ptr<host::Machine> machine;
  std::int64_t id = 0;
  std::int32_t rate = 44100;
  std::int32_t channel[kEndpoints] = {kNoChannel, kNoChannel, kNoChannel, kNoChannel};
  // Kept apart from `channel`, because a load can set an endpoint's channel to none while its old
  // registration stays on the bus.
  bool registered[kEndpoints] = {};
  // Meaningful only while `registered` is set.
  std::int32_t registeredChannel[kEndpoints] = {};
  // Indexed by parameter number, so the description may hold at most 32 parameters.
  std::int32_t raw[32] = {};  // last value supplied per parameter; working values start at 0
  // Set while Silence is not 0, so that holding it on counts as one reset rather than one per
  // tick.
  bool latch = false;
  bool retuned = false;             // a tick brought filter values since the last silence reset
  std::int64_t infiniteFrames = 0;  // run in Infinite since the last silence reset
};

HostDriver::HostDriver(const host::Library& library, ChoiceSource& choices, DriverOptions options, FailureSink fail)
    : library_(library),
      choices_(choices),
      options_(options),
      fail_(std::move(fail)),
      description_(host::ReadDescription(library.GetInfo())),
      layout_(host::LayoutOf(description_)) {
  const host::DescriptionInfo& d = description_;
  // The values are given by position and must follow the order in which the fields of at_ are
  // declared.
  at_ = {IndexOf(d, "Mix"),     IndexOf(d, "In Pan"),  IndexOf(d, "Feedback"),
         IndexOf(d, "Lowpass"), IndexOf(d, "LowQ"),    IndexOf(d, "Highpass"),
         IndexOf(d, "HighQ"),   IndexOf(d, "Silence"), IndexOf(d, "Infinite")};
  // The driver owns the bus: what other tests left there would spoil the
  // registration model.
  AuxBusTest_Reset();
  // Two samples per frame, with the guard behind the longest block. With maxFrames 4096 that is 2
  // * 4096 + 16 = 8208. Frames never returns more than maxFrames, which keeps every block inside.
  const std::size_t samples =
      2 * static_cast<std::size_t>(std::max(options_.maxFrames, kModeZeroFrames)) + kGuardSamples;
  block_.assign(samples, 0.0f);
  copy_.assign(samples, 0.0f);
  lastOutput_.assign(samples, 0.0f);
}

HostDriver::~HostDriver() {
  // The machines go first, so that their endpoints leave the bus before it is reset and not
  // afterwards.
  machines_.clear();
  AuxBusTest_Reset();
}

// Only the first failure reaches the sink; after it the model may no longer match the machine, and
// further reports would be consequences. Callers raise counts_.calls before the call, so the
// number names the call that failed. m is null when the finding belongs to the bus and not to one
// machine.
void HostDriver::Fail(const Model* m, const std::string& what) {
  if (failed_) return;
  failed_ = true;
  std::ostringstream s;
  s << "host call " << counts_.calls;
  if (m != nullptr) s << ", machine " << m->id << " at " << m->rate << " Hz";
  s << ": " << what;
  fail_(s.str());
}

// Work, Command, Save and Load trace before they enter the machine, so a crash leaves the guilty
// call as the last line. A tick is traced after it, from TickValues.
void HostDriver::Trace(const Model* m, const std::string& what) {
  if (!options_.trace) return;
  std::fprintf(stderr, "%lld: machine %lld: %s\n", static_cast<long long>(counts_.calls),
               m != nullptr ? static_cast<long long>(m->id) : -1LL, what.c_str());
}

// Makes one host call, or a short run of them, and returns whether to go on. The first step only
// creates a machine. From then on at least one exists, since one is destroyed only when another
// remains or a replacement follows at once.
bool HostDriver::Step() {
  if (failed_ || choices_.Exhausted()) return false;
  if (machines_.empty()) {
    CreateMachine();
    return !failed_;
  }
  const std::size_t which = choices_.Below(static_cast<std::uint32_t>(machines_.size()));
  Model& m = *machines_[which];
  // Tested before the kind of call is drawn, so a machine passes its budget by one work call at
  // most before it is reset.
  if (m.infiniteFrames > options_.infiniteBudget) {
    PressSilence(m);
    return !failed_;
  }
  // Shares in thousandths: 230 ticks, 50 absent ticks, 460 stereo work calls (280 to 699 and 960
  // to 999), 20 mono, 40 commands, 15 drops, 95 value texts, 30 saves, 30 loads, 15 creations,
  // removals or reloads, and 15 rate changes.
  const std::uint32_t r = choices_.Below(1000);
  if (r < 230) {
    Tick(m);
  } else if (r < 280) {
    // The model is given a tick that brings nothing: raw values stay as they are, and Silence held
    // on does not reset a second time.
    std::uint8_t absent[host::Machine::kValueBytes];
    host::AbsentValues(description_, absent);
    ++counts_.calls;
    m.machine->TickAbsent();
    TickValues(m, absent);
  } else if (r < 700 || r >= 960) {
    Work(m);
  } else if (r < 720) {
    WorkMono(m);
  } else if (r < 760) {
    Command(m);
  } else if (r < 775) {
    DropChannel();
  } else if (r < 870) {
    ValueText(m);
  } else if (r < 900) {
    Save(m);
  } else if (r < 930) {
    Load(m);
  } else if (r < 945) {
    // With room for more and several machines present, half of these steps create, a quarter
    // destroy and a quarter reload. The size test comes before Percent, so no choice is consumed
    // when there is no room.
    if (static_cast<int>(machines_.size()) < options_.maxMachines && choices_.Percent(50)) {
      CreateMachine();
    } else if (machines_.size() > 1 && choices_.Percent(50)) {
      DestroyMachine(which);
    } else {
      // The host reloads the song: save, destroy, create from the saved state.
      ++counts_.calls;
      ++counts_.saves;
      const std::vector<std::uint8_t> saved = m.machine->Save();
      lastSaved_ = saved;
      // m dangles from here on, which is why the saved bytes were copied out first. The
      // replacement draws its own rate and may run at a different one.
      DestroyMachine(which);
      CreateMachineFrom(&saved);
    }
  } else {
    ChangeRate(m);
  }
  return !failed_ && !choices_.Exhausted();
}

// ---- Machines ----

void HostDriver::CreateMachine() {
  const std::uint32_t r = choices_.Below(4);
  if (r < 2) {
    CreateMachineFrom(nullptr);
  } else if (r == 2) {
    // Empty until something has been saved; the model takes an empty state as one without
    // channels.
    const std::vector<std::uint8_t> saved = lastSaved_;
    CreateMachineFrom(&saved);
  } else {
    const std::vector<std::uint8_t> state = RandomState();
    CreateMachineFrom(&state);
  }
}

// A null state means the host has none to give. The order is that of a host loading a song:
// create, set up with the state, then the first tick. The machine joins machines_ before that
// tick, and the bus is compared only once the model has taken in both steps.
void HostDriver::CreateMachineFrom(const std::vector<std::uint8_t>* state) {
  auto m = std::make_unique<Model>();
  const int rateIndex = static_cast<int>(choices_.Below(kTortureRateCount));
  m->rate = kTortureRates[rateIndex];
  counts_.rateSeen[rateIndex] = true;
  m->id = serial_++;
  ++counts_.calls;
  ++counts_.machinesCreated;
  m->machine = std::make_unique<host::Machine>(library_, m->rate);
  // A machine that was not made never enters machines_, so no later call can reach it.
  if (!m->machine->Valid()) {
    Fail(m.get(), "CreateMachine returned null");
    return;
  }
  m->machine->recording = false;  // the stand-in's own log would grow with every call
  ++counts_.calls;
  Trace(m.get(), "created at " + std::to_string(m->rate) + " Hz, set up with " +
                     (state != nullptr ? std::to_string(state->size()) + " bytes" : std::string("no state")));
  m->machine->Setup(state);
  ApplyLoad(*m, state);
  // m is empty after the move, so the rest goes through `made`.
  machines_.push_back(std::move(m));
  Model& made = *machines_.back();

  // The song's first tick brings every value; mostly with Silence on, which
  // designs both filters from clear states, so the fixed designs' bound holds
  // until the next retune.
  std::uint8_t values[host::Machine::kValueBytes];
  host::AbsentValues(description_, values);
  for (int p = 0; p < description_.parameterCount; ++p) host::PutValue(layout_, values, p, RandomValue(p));
  // A new model has its latch off, so Silence at 1 makes this tick a reset, which outweighs the
  // filter values in the same tick and leaves `retuned` false. Without it the filter values mark
  // the machine as retuned from the start.
  if (choices_.Percent(80)) host::PutValue(layout_, values, at_.silence, 1);
  ++counts_.calls;
  made.machine->Tick(values);
  TickValues(made, values);
  CheckRegistrations();
}

// Later machines move down by one index, and references to the destroyed model become invalid. The
// registration check then shows whether any of its endpoints stayed on the bus.
void HostDriver::DestroyMachine(std::size_t which) {
  ++counts_.calls;
  Trace(machines_[which].get(), "destroyed");
  machines_.erase(machines_.begin() + static_cast<std::ptrdiff_t>(which));  // its endpoints leave the bus
  CheckRegistrations();
}

// Only the model's rate changes; channels, raw values, latch and `retuned` stand as they were. The
// rate drawn may be the one already set.
void HostDriver::ChangeRate(Model& m) {
  const int rateIndex = static_cast<int>(choices_.Below(kTortureRateCount));
  m.rate = kTortureRates[rateIndex];
  counts_.rateSeen[rateIndex] = true;
  ++counts_.calls;
  ++counts_.rateChanges;
  Trace(&m, "sample rate " + std::to_string(m.rate));
  m.machine->SetSampleRate(m.rate);
}

// ---- Ticks ----

std::int32_t HostDriver::RandomValue(int p) {
  // Silence and Infinite are mostly 0, as either one left on would dominate the run. For the
  // others 80 percent of the values lie in range, 10 percent are exactly the minimum or maximum,
  // and 10 percent lie beyond the maximum: 129 to 254 for a one-byte parameter that ends at 128.
  // The absent value is never returned, so whatever is drawn counts as supplied.
  const host::ParameterInfo& info = description_.parameters[static_cast<std::size_t>(p)];
  if (p == at_.silence) {
    const std::uint32_t r = choices_.Below(100);
    return r < 85 ? 0 : r < 95 ? 1 : choices_.Between(2, 254);
  }
  if (p == at_.infinite) return choices_.Percent(90) ? 0 : choices_.Between(1, 254);
  const std::int32_t top = info.kind == 3 ? 65534 : 254;  // the largest value that is not the absent one
  const std::uint32_t r = choices_.Below(100);
  if (r < 80) return choices_.Between(info.minimum, info.maximum);
  if (r < 90) return choices_.Percent(50) ? info.minimum : info.maximum;
  return choices_.Between(info.maximum + 1, top);
}

// The filter values jump anywhere, as any other value does: the filters carry
// their states into each new design, and the bound of a retuned machine
// covers any sequence of designs (output_bound.h).
void HostDriver::Tick(Model& m) {
  std::uint8_t values[host::Machine::kValueBytes];
  host::AbsentValues(description_, values);
  const std::uint32_t r = choices_.Below(100);
  // Six ticks in ten are sparse and may bring nothing at all, three are moderate, and one brings
  // every parameter.
  const std::uint32_t density = r < 60 ? 5 : r < 90 ? 30 : 100;  // percent of the parameters this tick brings
  for (int p = 0; p < description_.parameterCount; ++p) {
    if (choices_.Percent(density)) host::PutValue(layout_, values, p, RandomValue(p));
  }
  ++counts_.calls;
  m.machine->Tick(values);
  TickValues(m, values);
}

// Decodes the same bytes the machine was given and updates the model. It has to run once for each
// tick, in the order of the ticks, because the latch depends on the one before.
void HostDriver::TickValues(Model& m, const std::uint8_t (&values)[host::Machine::kValueBytes]) {
  ++counts_.ticks;
  std::string supplied;
  bool lowpassTuned = false;
  bool highpassTuned = false;
  for (int p = 0; p < description_.parameterCount; ++p) {
    const int at = layout_.offset[static_cast<std::size_t>(p)];
    std::int32_t v = values[at];
    // Two-byte values come low byte first: 0x40 0x1F is 0x1F40, or 8000. Both bytes must be joined
    // before the comparison with the absent value, since 0xFF in the low byte alone is an ordinary
    // value.
    if (layout_.width[static_cast<std::size_t>(p)] == 2) v |= values[at + 1] << 8;
    if (v == description_.parameters[static_cast<std::size_t>(p)].absentValue) continue;
    m.raw[p] = v;
    if (options_.trace)
      supplied += " " + description_.parameters[static_cast<std::size_t>(p)].shortLabel + "=" + std::to_string(v);
    // A filter value counts as a retune even when it equals the last one; the model does not
    // compare them.
    lowpassTuned |= p == at_.lowpass || p == at_.lowQ;
    highpassTuned |= p == at_.highpass || p == at_.highQ;
  }
  Trace(&m, "tick" + supplied);
  bool reset = false;
  // Silence acts on its change from 0: the values 1, 1, 0, 1 over four ticks reset at the first
  // and the fourth. The latch has to be read before it is set. raw keeps the last value supplied,
  // so a tick without Silence leaves it held or released as before.
  if (m.raw[at_.silence] != 0) {
    reset = !m.latch;
    m.latch = true;
  } else {
    m.latch = false;
  }
  // The reset is tested first, so filter values arriving in the same tick do not mark the machine
  // as retuned.
  if (reset) {
    ++counts_.silenceResets;
    m.retuned = false;
    m.infiniteFrames = 0;
  } else if (lowpassTuned || highpassTuned) {
    m.retuned = true;
  }
}

// What a user does when the frozen loop runs away: Silence off, then on.
void HostDriver::PressSilence(Model& m) {
  // The tick with 0 releases the latch; if Silence was already on, the 1 alone would reset
  // nothing. Infinite goes off as well, or the frame count would start to climb again with the
  // next work call.
  for (std::int32_t silence : {0, 1}) {
    std::uint8_t values[host::Machine::kValueBytes];
    host::AbsentValues(description_, values);
    host::PutValue(layout_, values, at_.silence, silence);
    if (silence == 0) host::PutValue(layout_, values, at_.infinite, 0);
    ++counts_.calls;
    m.machine->Tick(values);
    TickValues(m, values);
  }
}

// ---- Work ----

std::int32_t HostDriver::Frames() {
  // Mostly blocks of up to one piece; the rest cross piece boundaries, are empty or have a
  // negative length. When maxFrames is below 4097 the longer ranges still draw their values, and
  // the final minimum brings them down to what the buffers hold.
  const std::int32_t longest = options_.maxFrames;
  const std::uint32_t r = choices_.Below(1000);
  std::int32_t frames;
  if (r < 20) {
    frames = choices_.Between(-5, -1);
  } else if (r < 50) {
    frames = 0;
  } else if (r < 860) {
    frames = choices_.Between(1, kPieceFrames);
  } else if (r < 990) {
    frames = choices_.Between(kPieceFrames + 1, 4096);
  } else if (r < 999) {
    frames = choices_.Between(4097, std::max(4097, longest));
  } else {
    frames = longest;
  }
  return std::min(frames, longest);
}

// The last 15 percent range over -3 to 7, so they include unknown modes as well as 0 to 3 again.
std::int32_t HostDriver::Mode() {
  const std::uint32_t r = choices_.Below(100);
  if (r < 50) return 3;
  if (r < 65) return 2;
  if (r < 75) return 1;
  if (r < 85) return 0;
  return choices_.Between(-3, 7);
}

// Writes 2 * frames samples and puts the guard directly behind them, so the guard moves with the
// block length. A length of 0 or less leaves only the guard, at the start of the buffer.
void HostDriver::FillInput(std::int32_t frames) {
  const std::size_t n = 2 * static_cast<std::size_t>(std::max(frames, 0));
  float* x = block_.data();
  // The lowest bit is forced on because the generator must not start at 0.
  Xorshift noise{choices_.Word() | 1u};
  const float amplitude = kAmplitudes[choices_.Below(5)];
  const std::uint32_t kind = choices_.Below(100);
  if (kind < 30) {
    std::fill(x, x + n, 0.0f);
  } else if (kind < 65) {
    for (std::size_t i = 0; i < n; ++i) x[i] = amplitude * noise.Unit();
  } else if (kind < 75) {
    // The right side is the left one negated, so the two cancel when summed.
    const double step = 0.0001 + 0.5 * (noise.Next() >> 8) / 16777216.0;  // radians per frame
    for (std::size_t i = 0; i < n; i += 2) {
      const float v = static_cast<float>(amplitude * std::sin(step * static_cast<double>(i / 2)));
      x[i] = v;
      x[i + 1] = -v;
    }
  } else if (kind < 85) {
    std::fill(x, x + n, 0.0f);
    // Up to four single spikes, fewer if positions coincide. Testing n first avoids a remainder by
    // 0 on an empty block.
    for (std::size_t i = 0; n > 0 && i < 4; ++i) x[noise.Next() % n] = amplitude * (noise.Next() & 1 ? 1.0f : -1.0f);
  } else if (kind < 90) {
    std::fill(x, x + n, amplitude);
  } else if (kind < 95 || !options_.nonFiniteInput) {
    // The host hands the last output back in, as a chain of machines does.
    bool plausible = true;
    // A NaN fails this comparison too, so an output that is not finite or is too loud is replaced
    // by noise.
    for (std::size_t i = 0; i < n && plausible; ++i) plausible = std::fabs(lastOutput_[i]) <= kLoudestReusedInput;
    for (std::size_t i = 0; i < n; ++i) x[i] = plausible ? lastOutput_[i] : amplitude * noise.Unit();
  } else {
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),      std::numeric_limits<float>::denorm_min()};
    for (std::size_t i = 0; i < n; ++i) x[i] = amplitude * noise.Unit();
    // Half the time every sample becomes a special value; otherwise at most 8, at random places
    // within noise.
    const std::size_t count = noise.Next() % 2 == 0 ? n : std::min<std::size_t>(n, 8);
    for (std::size_t i = 0; i < count; ++i) x[count == n ? i : noise.Next() % n] = specials[noise.Next() % 6];
  }
  const float guard = GuardValue();
  std::fill(x + n, x + n + kGuardSamples, guard);
}

// Finiteness is always required; a bound of 0 or less means that no level can be demanded. It
// stops at the first bad sample, and the samples count as bounded only when the whole block
// passed.
void HostDriver::CheckBlock(const Model& m, const float* samples, std::int64_t count, double bound, const char* what) {
  for (std::int64_t i = 0; i < count; ++i) {
    const double v = samples[i];
    if (!std::isfinite(v)) {
      std::ostringstream s;
      s << what << " sample " << i << " is " << v << " on finite input";
      Fail(&m, s.str());
      return;
    }
    if (bound > 0.0) {
      if (std::fabs(v) > bound) {
        std::ostringstream s;
        s.precision(10);
        s << what << " sample " << i << " is " << v << ", beyond the bound " << bound;
        Fail(&m, s.str());
        return;
      }
      counts_.largestBoundShare = std::max(counts_.largestBoundShare, std::fabs(v) / bound);
    }
  }
  if (bound > 0.0) counts_.samplesBounded += count;
}

void HostDriver::Work(Model& m) {
  const std::int32_t frames = Frames();
  const std::int32_t mode = Mode();
  FillInput(frames);
  const std::size_t n = 2 * static_cast<std::size_t>(std::max(frames, 0));
  // The copy includes the guard, so both the samples and the space behind them can be compared
  // after the call.
  std::copy(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(n + kGuardSamples), copy_.begin());
  // A sample that is not finite enters the machine as 0.
  double inputPeak = 0.0;
  // Measured before the call, because the machine may write its output over the same block.
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(block_[i])) inputPeak = std::max(inputPeak, static_cast<double>(std::fabs(block_[i])));
  }

  ++counts_.calls;
  ++counts_.works;
  // Shifted by 3 so that modes -3 to 7 become indexes 0 to 10.
  counts_.modeSeen[std::clamp(mode, -3, 7) + 3] = true;
  counts_.longestWork = std::max<std::int64_t>(counts_.longestWork, frames);
  Trace(&m, "work " + std::to_string(frames) + " frames, mode " + std::to_string(mode));
  const bool result = m.machine->Work(block_.data(), frames, mode);

  // A mode 0 call of 700 frames counts as 512, a mode 3 call as 700, and a negative length as
  // none. In Infinite these frames use up the budget that Step watches.
  const std::int64_t processed = frames <= 0 ? 0 : mode == 0 ? std::min(frames, kModeZeroFrames) : frames;
  counts_.framesProcessed += processed;
  if (processed > 0 && m.raw[at_.infinite] != 0) m.infiniteFrames += processed;

  std::ostringstream call;
  call << "work call of " << frames << " frames in mode " << mode;
  for (std::size_t i = n; i < n + kGuardSamples; ++i) {
    if (!SameBits(block_[i], copy_[i])) {
      Fail(&m, call.str() + ": wrote behind the block");
      return;
    }
  }
  // Modes 0 and 1 must leave the caller's samples bit for bit as they were and return false and
  // true respectively. Any other mode must return whether some sample of the block exceeds the
  // threshold.
  if (mode == 0 || mode == 1) {
    if (std::memcmp(block_.data(), copy_.data(), n * sizeof(float)) != 0) {
      Fail(&m, call.str() + ": changed the caller's samples");
      return;
    }
    if (result != (mode == 1)) Fail(&m, call.str() + ": wrong result");
    // The samples are unchanged here, so what the host would pass on is the input itself.
    std::copy(copy_.begin(), copy_.begin() + static_cast<std::ptrdiff_t>(n), lastOutput_.begin());
  } else {
    bool audible = false;
    for (std::size_t i = 0; i < n && !audible; ++i) audible = std::fabs(block_[i]) > kAudible;
    if (result != audible)
      Fail(&m, call.str() + (audible ? ": false for an audible block" : ": true for a silent block"));
    std::copy(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(n), lastOutput_.begin());
  }
  if (failed_) return;

  // The derivation is in output_bound.h.
  const SignalBounds bounds = DeriveBounds(inputPeak, m.retuned);
  if (mode != 0 && mode != 1)
    CheckBlock(m, block_.data(), static_cast<std::int64_t>(n), bounds.output, call.str().c_str());
  if (mode == 0 || failed_) return;
  // The bus keeps the last piece each send endpoint sent.
  const int lastPiece = frames <= 0 ? 0 : (frames - 1) % kPieceFrames + 1;
  float sent[kPieceFrames];
  // Sends only, and only those with a channel; they have a bound of their own, apart from the
  // output's.
  for (int k = 2; k < kEndpoints && !failed_; ++k) {
    if (m.channel[k] == kNoChannel || lastPiece == 0) continue;
    AB_Receive(m.channel[k], sent, lastPiece);
    ++counts_.sendBlocksChecked;
    CheckBlock(m, sent, lastPiece, bounds.send, (call.str() + ", send").c_str());
  }
}

void HostDriver::WorkMono(Model& m) {
  const std::int32_t frames = Frames();
  const std::int32_t mode = Mode();
  // Rounded up so that an odd length is covered: 5 mono samples need 3 stereo frames, which fill
  // 6. The comparison below takes in 5 + 16 samples and stays within the 6 + 16 written.
  FillInput((std::max(frames, 0) + 1) / 2);  // a mono block holds half as many frames
  const std::size_t n = static_cast<std::size_t>(std::max(frames, 0)) + kGuardSamples;
  std::copy(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(n), copy_.begin());
  ++counts_.calls;
  ++counts_.monoWorks;
  const bool result = m.machine->WorkMono(block_.data(), frames, mode);
  // Modes 0 and 2 must return false, all others true, and the samples must stay untouched in every
  // mode.
  if (result != (mode != 0 && mode != 2)) Fail(&m, "mono work call: wrong result for mode " + std::to_string(mode));
  if (std::memcmp(block_.data(), copy_.data(), n * sizeof(float)) != 0) Fail(&m, "mono work call changed the samples");
}

// ---- Commands, channels and the saved state ----

std::int32_t HostDriver::PoolChannel() { return kChannelPool[choices_.Below(kChannelPoolSize)]; }

// Indexes 0 to 3 open the channel editor for that endpoint; any other must show the about box.
void HostDriver::Command(Model& m) {
  const std::int32_t odd[] = {-1, std::numeric_limits<std::int32_t>::min(), 7, 1000};
  const std::int32_t index = choices_.Percent(90) ? choices_.Between(0, 6) : odd[choices_.Below(4)];
  if (static_cast<int>(pendingChoices_.size()) < kMaxPendingChoices && choices_.Percent(70)) {
    const std::int32_t choice = PoolChannel();
    AuxBusTest_ScriptEditorChoice(choice);
    pendingChoices_.push_back(choice);
  }
#if !defined(_WIN32)
  // Read before the command, since the check asks for exactly one more box than there was.
  const int boxes = host::messageBoxCount;
#endif
  ++counts_.calls;
  ++counts_.commands;
  if (index >= 0 && index <= 6) counts_.commandSeen[index] = true;
  Trace(&m, "command " + std::to_string(index) +
                (pendingChoices_.empty() ? "" : ", next choice " + std::to_string(pendingChoices_.front())));
  m.machine->Command(index);
  if (index >= 0 && index < kEndpoints) {
    // The editor takes the next scripted choice, or keeps the channel.
    std::int32_t choice = m.channel[index];
    if (!pendingChoices_.empty()) {
      choice = pendingChoices_.front();
      pendingChoices_.erase(pendingChoices_.begin());
    }
    m.channel[index] = choice;
    // Choosing no channel ends the registration, including one that a load had left behind. This
    // differs from a load, where an endpoint without a channel keeps what it had.
    m.registered[index] = choice != kNoChannel;
    m.registeredChannel[index] = choice;
  } else {
#if !defined(_WIN32)
    if (host::messageBoxCount != boxes + 1) Fail(&m, "command " + std::to_string(index) + " showed no about box");
#endif
  }
  CheckRegistrations();
}

void HostDriver::DropChannel() {
  std::int32_t channel = PoolChannel();
  // The value for none is not a channel that can be dropped, so 0 stands in for it.
  if (channel == kNoChannel) channel = 0;
  ++counts_.calls;
  ++counts_.drops;
  Trace(nullptr, "drop channel " + std::to_string(channel));
  AuxBusTest_DropChannel(channel);
  for (auto& m : machines_) {
    for (int k = 0; k < kEndpoints; ++k) {
      // Compares the registered channel and not the saved one, so a registration left over from
      // before a load is dropped as well.
      if (!m->registered[k] || m->registeredChannel[k] != channel) continue;
      m->registered[k] = false;
      m->channel[k] = kNoChannel;
    }
  }
  CheckRegistrations();
}

void HostDriver::CheckRegistrations() {
  // Starts behind the first pool entry, which means no channel. Pool channels are checked even
  // when none is expected there, which catches registrations that should have gone. Channels
  // outside the pool are checked while the model holds them; repeats do no harm.
  std::vector<std::int32_t> channels(kChannelPool + 1, kChannelPool + kChannelPoolSize);
  for (const auto& m : machines_) {
    for (int k = 0; k < kEndpoints; ++k) {
      if (m->registered[k]) channels.push_back(m->registeredChannel[k]);
    }
  }
  for (std::int32_t c : channels) {
    int expected = 0;
    for (const auto& m : machines_) {
      // Every endpoint counts separately: a machine whose left return and left send share channel
      // 3 adds 2.
      for (int k = 0; k < kEndpoints; ++k) expected += m->registered[k] && m->registeredChannel[k] == c;
    }
    const int actual = AuxBusTest_RegistrationCount(c);
    if (actual != expected) {
      Fail(nullptr, "channel " + std::to_string(c) + " has " + std::to_string(actual) + " registrations on the bus, " +
                        std::to_string(expected) + " expected");
      return;
    }
  }
}

void HostDriver::ValueText(Model& m) {
  const std::int32_t index =
      choices_.Percent(80) ? choices_.Between(-2, 23) : static_cast<std::int32_t>(choices_.Word());
  const std::uint32_t r = choices_.Below(100);
  const std::int32_t value = r < 60   ? choices_.Between(-2, 258)
                             : r < 80 ? choices_.Between(-1, 65536)
                                      : static_cast<std::int32_t>(choices_.Word());
  ++counts_.calls;
  ++counts_.valueTexts;
  const char* text = m.machine->ValueText(index, value);
  std::ostringstream what;
  what << "value text of parameter " << index << " for " << value;
  if (text == nullptr) {
    Fail(&m, what.str() + " is null");
    return;
  }
  // The end is looked for first, because the comparison and the message below read the text up to
  // its terminator.
  const void* end = std::memchr(text, 0, 64);
  if (end == nullptr) {
    Fail(&m, what.str() + " is not terminated within 64 bytes");
    return;
  }
  // Only an index outside the description has a fixed answer, \"--\"; for a real parameter the
  // wording is not checked.
  if ((index < 0 || index >= description_.parameterCount) && std::strcmp(text, "--") != 0) {
    Fail(&m, what.str() + " reads \"" + std::string(text) + "\", not \"--\"");
  }
}

void HostDriver::Save(Model& m) {
  ++counts_.calls;
  ++counts_.saves;
  Trace(&m, "save");
  const std::vector<std::uint8_t> bytes = m.machine->Save();
  // Built from `channel`, so an endpoint that kept an old registration through a load is still
  // expected to save -1.
  const std::vector<std::uint8_t> expected = SavedChannels(m.channel[0], m.channel[1], m.channel[2], m.channel[3]);
  if (bytes != expected) Fail(&m, "saved state differs from the channels the machine was given");
  lastSaved_ = bytes;
}

std::vector<std::uint8_t> HostDriver::RandomState() {
  // Short sizes cut the record anywhere, even within a channel: 7 bytes hold the version, the
  // first channel and half of the second. Sizes above 17 add bytes that the model ignores.
  const std::int32_t size = choices_.Percent(40) ? kSavedStateSize : choices_.Between(0, 24);
  std::vector<std::uint8_t> state(static_cast<std::size_t>(size));
  std::uint8_t record[24];
  record[0] = choices_.Percent(60) ? 1 : static_cast<std::uint8_t>(choices_.Below(256));
  for (int k = 0; k < kEndpoints; ++k) {
    const std::int32_t c = choices_.Percent(80) ? PoolChannel() : static_cast<std::int32_t>(choices_.Word());
    std::memcpy(record + 1 + 4 * k, &c, 4);
  }
  for (int i = kSavedStateSize; i < 24; ++i) record[i] = static_cast<std::uint8_t>(choices_.Below(256));
  std::copy(record, record + size, state.begin());
  return state;
}

// LoadState empties the lines and takes the channels of a record that
// starts with version 1, as far as the reader delivers; each channel that is
// not -1 is connected, the others keep whatever registration they had.
void HostDriver::ApplyLoad(Model& m, const std::vector<std::uint8_t>* state) {
  std::uint8_t channels[16];
  // Bytes the state does not deliver stay 0xFF, so a missing channel reads as -1. A channel cut in
  // half does not: of channel 5 the bytes 05 00 arrive, and with FF FF they make -65531, which
  // counts as a channel and is connected.
  std::memset(channels, 0xFF, sizeof channels);
  if (state != nullptr && !state->empty() && (*state)[0] == 1) {
    // The state is known not to be empty here, so taking 1 off cannot wrap round. Sizes of 17 and
    // above give 16, the size of the buffer.
    const std::size_t n = std::min<std::size_t>(state->size(), kSavedStateSize) - 1;
    std::memcpy(channels, state->data() + 1, n);
  }
  std::memcpy(m.channel, channels, sizeof channels);
  for (int k = 0; k < kEndpoints; ++k) {
    if (m.channel[k] == kNoChannel) continue;
    m.registered[k] = true;
    m.registeredChannel[k] = m.channel[k];
  }
}

// The state is the machine's own fresh save, the last one saved by any machine, or a random one.
// Half of the last case passes no state at all, which the model treats like an empty one. The
// model must follow the load before the registrations are compared.
void HostDriver::Load(Model& m) {
  const std::uint32_t r = choices_.Below(4);
  std::vector<std::uint8_t> state;
  if (r == 0) {
    ++counts_.calls;
    state = m.machine->Save();
  } else if (r == 1) {
    state = lastSaved_;
  } else {
    state = RandomState();
  }
  const bool none = r == 3 && choices_.Percent(50);
  ++counts_.calls;
  ++counts_.loads;
  Trace(&m, none ? std::string("load no state") : "load " + std::to_string(state.size()) + " bytes");
  m.machine->Load(none ? nullptr : &state);
  ApplyLoad(m, none ? nullptr : &state);
  CheckRegistrations();
}

// The loudest share cannot exceed 1, because CheckBlock records it only for samples that stayed
// within their bound.
std::string HostDriver::Report() const {
  const DriverCounts& c = counts_;
  std::ostringstream s;
  s << c.calls << " host calls: " << c.ticks << " ticks (" << c.silenceResets << " silence resets), " << c.works
    << " stereo work calls (" << c.framesProcessed << " frames, longest " << c.longestWork << "), " << c.monoWorks
    << " mono, " << c.commands << " commands, " << c.drops << " dropped channels, " << c.valueTexts << " value texts, "
    << c.saves << " saves, " << c.loads << " loads, " << c.machinesCreated << " machines, " << c.rateChanges
    << " rate changes; " << c.samplesBounded << " samples checked against the bound (" << c.sendBlocksChecked
    << " send blocks), the loudest at " << c.largestBoundShare << " of it";
  return s.str();
}

}  // namespace sondrel_test
