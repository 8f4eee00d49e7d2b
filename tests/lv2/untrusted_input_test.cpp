// What a careless or hostile host hands the plug-in: atom sequences whose
// sizes lie (an object claiming 4 GiB, a property value past its object's
// end, an event header cut by the sequence's end, a sequence without its
// body), time units left uninitialised, unconnected audio inputs, and
// samples that are not finite or overflow at the machine's scale. The lying
// sequences end exactly where a page no one may read begins, so that a read
// past them faults in any build; each runs in a process of its own, which
// may die. A run must give what it gives with the messages that are whole.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/time/time.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "lv2/ports.h"
#include "tests/lv2/child_process.h"
#include "tests/lv2/lilv_host.h"

namespace sondrel_lv2_test {
namespace {

using namespace sondrel;
using namespace sondrel::lv2;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kFrames = 1024;
constexpr int kBlocks = 24;
constexpr int kMessageBlock = 3;  // the block whose run takes the sequence under test

// Bytes that end where an unreadable page begins; the start is 8-aligned
// when the length is a multiple of 8, as an atom's must be.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::vector<std::uint8_t>& bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    pages_ = (bytes.size() + page - 1) / page * page + page;
    base_ =
        static_cast<std::uint8_t*>(mmap(nullptr, pages_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) {
      base_ = nullptr;
      return;
    }
    mprotect(base_ + pages_ - page, page, PROT_NONE);
    data_ = base_ + pages_ - page - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() {
    if (base_ != nullptr) munmap(base_, pages_);
  }
  void* Data() const { return data_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t pages_ = 0;
};

// A sequence written byte by byte, so that its sizes can say anything.
class RawSequence {
 public:
  RawSequence(LilvHost& host) : host_(host) {}

  RawSequence& Word(std::uint32_t v) { return Append(&v, 4); }
  RawSequence& Float(float v) { return Append(&v, 4); }
  RawSequence& Frames(std::int64_t v) { return Append(&v, 8); }

  // The header of an event: its time, then its atom's size and type.
  RawSequence& EventHeader(std::int64_t frame, std::uint32_t size, const char* type) {
    return Frames(frame).Word(size).Word(host_.Urid(type));
  }
  // The body of a time:Position object up to its first property.
  RawSequence& PositionHead() { return Word(0).Word(host_.Urid(LV2_TIME__Position)); }
  // A property's key, context and value header.
  RawSequence& PropertyHead(const char* key, std::uint32_t valueSize, const char* valueType) {
    return Word(host_.Urid(key)).Word(0).Word(valueSize).Word(host_.Urid(valueType));
  }
  // A whole time:Position message of one tempo, 48 bytes.
  RawSequence& Position(std::int64_t frame, float beatsPerMinute) {
    EventHeader(frame, 28, LV2_ATOM__Object).PositionHead();
    return PropertyHead(LV2_TIME__beatsPerMinute, 4, LV2_ATOM__Float).Float(beatsPerMinute).Word(0);
  }

  // The sequence's atom: its header (the size counting the body that
  // follows, or `size` where that is not -1) and body, then the events.
  std::vector<std::uint8_t> Bytes(std::uint32_t unit, std::int64_t size = -1) const {
    std::vector<std::uint8_t> all(sizeof(LV2_Atom_Sequence));
    LV2_Atom_Sequence head;
    head.atom.size = size >= 0 ? static_cast<std::uint32_t>(size)
                               : static_cast<std::uint32_t>(sizeof(LV2_Atom_Sequence_Body) + events_.size());
    head.atom.type = host_.Urid(LV2_ATOM__Sequence);
    head.body.unit = unit;
    head.body.pad = 0;
    std::memcpy(all.data(), &head, sizeof head);
    all.insert(all.end(), events_.begin(), events_.end());
    if (size >= 0 && static_cast<std::size_t>(size) < sizeof(LV2_Atom_Sequence_Body)) all.resize(sizeof(LV2_Atom));
    return all;
  }

 private:
  RawSequence& Append(const void* v, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(v);
    events_.insert(events_.end(), b, b + n);
    return *this;
  }

  LilvHost& host_;
  std::vector<std::uint8_t> events_;
};

// An instance whose echoes follow the tempo: a sixteenth note, fed back.
void Synced(LilvHost& host) {
  host.Control(kDelaySyncPort) = 13.0f;  // 1/16
  host.Control(PortOf(ParamIndex::Feedback)) = -3.0f;
}

// The blocks of a short phrase of pulses, the output's left channel in order;
// before each run, `prepare` may queue messages or connect the control port.
std::vector<float> Render(LilvHost& host, const std::function<void(int)>& prepare) {
  std::vector<float> out;
  std::uint32_t frame = 0;
  for (int b = 0; b < kBlocks; ++b) {
    for (std::uint32_t i = 0; i < kFrames; ++i, ++frame) {
      host.In(0)[i] = frame % 1500 < 60 ? 0.25f : 0.0f;
      host.In(1)[i] = -0.5f * host.In(0)[i];
    }
    prepare(b);
    host.Run(kFrames);
    out.insert(out.end(), host.Out(0), host.Out(0) + kFrames);
  }
  return out;
}

// What a case ends with: whether the left output differs from what the whole
// messages give (as it does when an instance cannot be made), and the frame
// of its first difference.
struct Outcome {
  bool differs = false;
  std::int64_t firstDifference = -1;
};

// A message the plug-in must take, at a frame of the block under test.
struct Whole {
  std::uint32_t frame;
  float beatsPerMinute;
};

struct MalformedCase {
  const char* name;
  std::vector<Whole> whole;                                   // what the reference is told at the same frames
  std::function<std::vector<std::uint8_t>(LilvHost&)> bytes;  // the sequence under test
};

Outcome RunCase(const MalformedCase& c) {
  Outcome o;
  const Lv2World world;
  LilvHost reference(world, kRate), subject(world, kRate);
  if (!reference.Valid() || !subject.Valid()) return o.differs = true, o;
  Synced(reference);
  Synced(subject);
  const std::vector<float> expected = Render(reference, [&](int b) {
    if (b != kMessageBlock) return;
    for (const Whole& w : c.whole) reference.QueuePosition(w.frame, w.beatsPerMinute);
  });
  RawSequence empty(subject);
  const GuardedBytes none(empty.Bytes(0));
  const GuardedBytes tested(c.bytes(subject));
  const std::vector<float> got =
      Render(subject, [&](int b) { subject.Connect(kControlPort, b == kMessageBlock ? tested.Data() : none.Data()); });
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(expected[i])) {
      o.differs = true;
      o.firstDifference = static_cast<std::int64_t>(i);
      break;
    }
  }
  return o;
}

// A case in a process of its own, which may die.
void ExpectWhatTheWholeMessagesGive(const MalformedCase& c) {
  ChildProcess<Outcome> child([&c] { return RunCase(c); });
  const std::optional<Outcome> o = child.Wait();
  if (!o.has_value()) {
    ADD_FAILURE() << c.name << ": the run's process died";
    return;
  }
  EXPECT_FALSE(o->differs) << c.name << ": first difference at frame " << o->firstDifference;
}

TEST(ControlPort, ASizeThatDoesNotFitEndsTheReadingAndWholeMessagesBeforeItStand) {
  const auto frames = [](LilvHost& h) { return h.Urid(LV2_ATOM__frameTime); };
  const std::vector<MalformedCase> cases = {
      {"an object that claims 4 GiB",
       {{100, 90.0f}},
       [&](LilvHost& h) {
         RawSequence s(h);
         s.Position(100, 90.0f).EventHeader(200, 0xFFFFFFF0u, LV2_ATOM__Object).PositionHead();
         s.PropertyHead(LV2_TIME__beatsPerMinute, 4, LV2_ATOM__Float).Float(60.0f).Word(0);
         return s.Bytes(frames(h));
       }},
      {"a property value past its object's end",
       {{100, 90.0f}},
       [&](LilvHost& h) {
         RawSequence s(h);
         s.Position(100, 90.0f).EventHeader(200, 24, LV2_ATOM__Object).PositionHead();
         s.PropertyHead(LV2_TIME__beatsPerMinute, 4, LV2_ATOM__Float);
         return s.Bytes(frames(h));
       }},
      {"a property header cut by its object's end",
       {{100, 90.0f}},
       [&](LilvHost& h) {
         RawSequence s(h);
         s.Position(100, 90.0f).EventHeader(200, 12, LV2_ATOM__Object).PositionHead();
         s.Word(h.Urid(LV2_TIME__beatsPerMinute)).Word(0);
         return s.Bytes(frames(h));
       }},
      {"an event header cut by the sequence's end",
       {{100, 90.0f}},
       [&](LilvHost& h) {
         RawSequence s(h);
         s.Position(100, 90.0f).Frames(200);
         return s.Bytes(frames(h));
       }},
      {"an event that runs past the sequence's end",
       {{100, 90.0f}},
       [&](LilvHost& h) {
         RawSequence s(h);
         s.Position(100, 90.0f).Position(200, 60.0f);
         std::vector<std::uint8_t> b = s.Bytes(frames(h));
         b.resize(b.size() - 8);  // the last property's value and padding cut off,
         const auto size = static_cast<std::uint32_t>(b.size() - sizeof(LV2_Atom));
         std::memcpy(b.data(), &size, 4);  // and the sequence's size saying so
         return b;
       }},
      {"a sequence without its body", {}, [](LilvHost& h) { return RawSequence(h).Bytes(0, 0); }},
      {"a sequence shorter than its events",
       {},
       [&](LilvHost& h) {
         RawSequence s(h);
         s.Position(100, 90.0f);
         return s.Bytes(frames(h), 8 + 8);
       }},
  };
  for (const MalformedCase& c : cases) ExpectWhatTheWholeMessagesGive(c);
}

// Hosts leave the sequence's unit as it happens to be: only the beat URID
// makes its events' times beats, which act at the block's start.
TEST(ControlPort, EventsAreInFramesUnlessTheUnitIsTheBeatUrid) {
  struct Case {
    const char* name;
    std::uint32_t unit;  // 0, or a URI to map
    const char* uri;
    std::uint32_t actsAt;
  };
  const Case cases[] = {
      {"no unit", 0, nullptr, 300},
      {"frames", 0, LV2_ATOM__frameTime, 300},
      {"left uninitialised", 0xA5A5A5A5u, nullptr, 300},
      {"another URID", 0, LV2_ATOM__Float, 300},
      {"beats", 0, LV2_ATOM__beatTime, 0},
  };
  for (const Case& k : cases) {
    const MalformedCase c = {k.name, {{k.actsAt, 97.0f}}, [&k](LilvHost& h) {
                               RawSequence s(h);
                               s.Position(300, 97.0f);
                               return s.Bytes(k.uri != nullptr ? h.Urid(k.uri) : k.unit);
                             }};
    ExpectWhatTheWholeMessagesGive(c);
  }
}

// LV2 asks every port to be connected; a host that leaves an audio input
// unconnected gets that input read as silence.
TEST(AudioPorts, AnUnconnectedInputIsReadAsSilence) {
  const Lv2World world;
  for (const int unconnected : {0, 1}) {
    LilvHost reference(world, kRate), subject(world, kRate);
    ASSERT_TRUE(reference.Valid() && subject.Valid());
    Synced(reference);
    Synced(subject);
    const int other = 1 - unconnected;
    subject.Connect(kInLeft + static_cast<std::uint32_t>(unconnected), nullptr);
    std::vector<float> a, b;
    for (int block = 0; block < kBlocks; ++block) {
      for (std::uint32_t i = 0; i < kFrames; ++i) {
        const float v = (block * kFrames + i) % 1500 < 60 ? 0.25f : 0.0f;
        reference.In(other)[i] = subject.In(other)[i] = v;
        reference.In(unconnected)[i] = 0.0f;
        subject.In(unconnected)[i] = 1.0f;  // never read
      }
      reference.Run(kFrames);
      subject.Run(kFrames);
      for (int ch = 0; ch < 2; ++ch) {
        a.insert(a.end(), reference.Out(ch), reference.Out(ch) + kFrames);
        b.insert(b.end(), subject.Out(ch), subject.Out(ch) + kFrames);
      }
    }
    EXPECT_TRUE(SameBits(a, b)) << "input " << unconnected << " unconnected";
  }
}

// One frame that is not finite, or that overflows at the machine's ±32768,
// enters the machine as silence; one whose two samples' magnitudes overflow a
// float when summed enters as it is, its level held at the largest float,
// so that it sounds as a pair just short of that (without Dynamics the
// level only ever scales by 1). From the next frame on the output is finite
// and the same, bit for bit, as with the frame the machine takes instead:
// the echoes of what was played before are heard as they were.
TEST(AudioPorts, OneFrameThatIsNotFiniteLeavesTheOutputFiniteAndTheEchoesKept) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Frame {
    float left, right;
  };
  struct Case {
    const char* name;
    Frame bad, instead;
  };
  const Case cases[] = {
      {"a NaN", {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {0.0f, 0.0f}},
      {"an infinity", {kInf, 0.0f}, {0.0f, 0.0f}},
      {"minus infinity on both sides", {-kInf, -kInf}, {0.0f, 0.0f}},
      // 3.39997e38 each at the machine's scale, and 1.6e38 each
      {"a pair whose magnitudes' sum overflows", {1.0376e34f, 1.0376e34f}, {4.9e33f, 4.9e33f}},
      {"samples that overflow at the machine's scale", {1.04e34f, -1.04e34f}, {0.0f, 0.0f}},
  };
  constexpr std::uint32_t kDelayFrames = 4800;  // 100 ms
  constexpr std::uint32_t kImpulse = 1000, kBad = kImpulse + kDelayFrames / 2, kLength = 20000, kBlock = 512;
  const Lv2World world;
  const auto render = [&](Frame at) {
    LilvHost host(world, kRate);
    host.Control(PortOf(ParamIndex::Delay)) = 100.0f;
    host.Control(PortOf(ParamIndex::Feedback)) = -1.0f;
    host.Control(PortOf(ParamIndex::Mix)) = 50.0f;
    std::vector<float> out[2];
    for (std::uint32_t from = 0; from < kLength; from += kBlock) {
      for (std::uint32_t i = 0; i < kBlock; ++i) {
        host.In(0)[i] = from + i == kImpulse ? 0.5f : from + i == kBad ? at.left : 0.0f;
        host.In(1)[i] = from + i == kImpulse ? -0.25f : from + i == kBad ? at.right : 0.0f;
      }
      host.Run(kBlock);
      for (int ch = 0; ch < 2; ++ch) out[ch].insert(out[ch].end(), host.Out(ch), host.Out(ch) + kBlock);
    }
    for (std::vector<float>& channel : out) channel.erase(channel.begin(), channel.begin() + kBad + 1);
    return std::vector<std::vector<float>>{out[0], out[1]};
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<float>> dirty = render(c.bad), instead = render(c.instead);
    ASSERT_EQ(dirty.size(), 2u);
    for (int ch = 0; ch < 2; ++ch) {
      for (std::size_t f = 0; f < dirty[ch].size(); ++f) {
        ASSERT_TRUE(std::isfinite(dirty[ch][f])) << c.name << ": channel " << ch << ", frame " << kBad + 1 + f;
      }
      EXPECT_TRUE(SameBits(dirty[ch], instead[ch])) << c.name << ": channel " << ch;
      // The impulse's echoes are there to be kept.
      const auto echo = static_cast<std::ptrdiff_t>(kImpulse + kDelayFrames - kBad - 1);
      EXPECT_GT(std::fabs(*std::max_element(instead[ch].begin() + echo - 100, instead[ch].begin() + echo + 100,
                                            [](float a, float b) { return std::fabs(a) < std::fabs(b); })),
                1e-3f)
          << c.name << ": channel " << ch;
    }
  }
}

}  // namespace
}  // namespace sondrel_lv2_test
