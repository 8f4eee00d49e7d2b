// One scripted session through the machine library, as a host drives it,
// printed as digests: built natively and for 32-bit Windows, the two builds
// must print the same lines. Every parameter moves through its range (and a
// little beyond), work calls come in every mode and in blocks of 0 to 700
// frames at two sample rates, the left side's loop is closed through the
// aux-bus stand-in and the right send goes to a channel that only this
// program reads, every value text is asked for, and the saved state is
// written. Usage: session MACHINE_LIBRARY
//
// The input is made from integers alone, so that both builds feed the same
// bits; a NaN is digested as one pattern, since which NaN an operation
// passes on may differ between two compilations of the same expression.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "auxbus/auxbus_test_api.h"
#include "host/host.h"
#include "tests/support/saved_channels.h"

namespace {

// FNV-1a over 32-bit words.
struct Digest {
  std::uint64_t hash = 14695981039346656037ull;
  std::uint64_t words = 0;

  void Word(std::uint32_t w) {
    for (int i = 0; i < 4; ++i) {
      hash ^= (w >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
    ++words;
  }
  void Sample(float v) { Word(v != v ? 0x7FC00000u : std::bit_cast<std::uint32_t>(v)); }
  void Text(const char* text) {
    for (; *text != '\0'; ++text) Word(static_cast<unsigned char>(*text));
    Word(0xFFFFFFFFu);  // the end of one text
  }
};

// A reproducible sequence of 32-bit words.
struct Words {
  std::uint64_t state;
  std::uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 32);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

constexpr int kLoopChannel = 7;   // the left send comes back as the left return
constexpr int kRightChannel = 9;  // the right send, read here only

// Input of one block: plucks of noise, steady tones made by integer phase
// steps, silence, and now and then a very loud sample.
void FillInput(std::vector<float>& block, int frames, Words& words) {
  const int kind = words.Below(6);
  const std::uint32_t step = 1 + words.Next() % 4000;
  std::uint32_t phase = words.Next();
  for (int i = 0; i < 2 * frames; ++i) {
    float v = 0.0f;
    switch (kind) {
      case 0: break;  // silence
      case 1:
      case 2:
        v = static_cast<float>(static_cast<std::int32_t>(words.Next()) >> 8) * (1.0f / 8388608.0f) * 20000.0f;
        break;
      case 3:
      case 4:
        phase += step;
        v = static_cast<float>(static_cast<std::int32_t>(phase) >> 16) * 0.5f;  // a sawtooth of ±16384
        break;
      default: v = words.Below(50) == 0 ? 1e30f : 0.0f; break;
    }
    block[static_cast<std::size_t>(i)] = v;
  }
}

void Tick(host::Machine& machine, const host::DescriptionInfo& description, const host::ValueLayout& layout,
          Words& words, bool everything) {
  std::uint8_t values[host::Machine::kValueBytes];
  host::AbsentValues(description, values);
  for (int p = 0; p < description.parameterCount; ++p) {
    if (!everything && words.Below(4) != 0) continue;
    const host::ParameterInfo& info = description.parameters[static_cast<std::size_t>(p)];
    int value = words.Below(info.maximum + 1);
    if (words.Below(20) == 0) value = info.maximum + 1 + words.Below(50);  // beyond the range
    if (p == 20 && words.Below(3) != 0) value = 0;                         // Silence mostly off
    if (p == 21 && words.Below(4) != 0) value = 0;                         // Infinite mostly off
    host::PutValue(layout, values, p, value);
  }
  machine.Tick(values);
}

void RunSession(const host::Library& library, std::int32_t rate, std::uint64_t seed, Digest& outputs, Digest& sends,
                Digest& texts, Digest& state) {
  const host::DescriptionInfo description = host::ReadDescription(library.GetInfo());
  const host::ValueLayout layout = host::LayoutOf(description);
  Words words{seed};
  AuxBusTest_Reset();

  host::Machine machine(library, rate);
  machine.recording = false;
  const std::vector<std::uint8_t> saved = sondrel_test::SavedChannels(kLoopChannel, -1, kLoopChannel, kRightChannel);
  machine.Setup(&saved);
  Tick(machine, description, layout, words, true);

  std::vector<float> block(2 * 700);
  std::vector<float> sent(256);
  constexpr int kModes[] = {3, 3, 3, 3, 2, 1, 0, 5, -1};
  for (int call = 0; call < 1500; ++call) {
    if (words.Below(3) == 0) Tick(machine, description, layout, words, words.Below(10) == 0);
    const int mode = kModes[words.Below(9)];
    const int frames = words.Below(8) == 0 ? words.Below(701) : words.Below(257);
    FillInput(block, frames, words);
    if (call == 1300 && frames > 0) block[0] = std::bit_cast<float>(0x7F800000u);  // inf, then NaN in the loop
    const bool audible = machine.Work(block.data(), frames, mode);
    outputs.Word(audible ? 1u : 0u);
    for (int i = 0; i < 2 * frames; ++i) outputs.Sample(block[static_cast<std::size_t>(i)]);
    if (mode != 0) {
      // What each send channel holds now: the last piece of the block, zero-padded.
      for (const int channel : {kLoopChannel, kRightChannel}) {
        AB_Receive(channel, sent.data(), 256);
        for (int i = 0; i < 256; ++i) sends.Sample(sent[static_cast<std::size_t>(i)]);
      }
    }
    if (call == 1400) {
      std::uint8_t values[host::Machine::kValueBytes];
      host::AbsentValues(description, values);
      host::PutValue(layout, values, 20, 0);
      machine.Tick(values);
      host::PutValue(layout, values, 20, 1);  // a silence reset clears it
      machine.Tick(values);
    }
    if (call == 700) {
      AuxBusTest_ScriptEditorChoice(kRightChannel);
      machine.Command(1);  // the right return onto the right send's channel: both sides closed
    }
  }

  for (int p = -1; p <= description.parameterCount; ++p) {
    const int top =
        p >= 0 && p < description.parameterCount ? description.parameters[static_cast<std::size_t>(p)].maximum : 2;
    for (int v = -3; v <= top + 3; ++v) texts.Text(machine.ValueText(p, v));
    for (const int v : {-2147483647 - 1, -100000, 65535, 100000, 2147483647}) texts.Text(machine.ValueText(p, v));
    // Raw values of any size, as a faulty host might ask for them.
    for (int i = 0; i < 2000; ++i) {
      const std::uint32_t w = words.Next();
      texts.Text(machine.ValueText(p, static_cast<std::int32_t>(w >> (w & 31))));
    }
  }
  for (const std::uint8_t b : machine.Save()) state.Word(b);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: session MACHINE_LIBRARY\n");
    return 2;
  }
  host::Library library;
  if (!library.Load(argv[1])) {
    std::fprintf(stderr, "%s\n", library.Error().c_str());
    return 2;
  }
  Digest outputs, sends, texts, state;
  RunSession(library, 44100, 1, outputs, sends, texts, state);
  RunSession(library, 48000, 2, outputs, sends, texts, state);
  RunSession(library, 22050, 3, outputs, sends, texts, state);
  std::printf("outputs %016llx over %llu samples\n", static_cast<unsigned long long>(outputs.hash),
              static_cast<unsigned long long>(outputs.words));
  std::printf("sends   %016llx over %llu samples\n", static_cast<unsigned long long>(sends.hash),
              static_cast<unsigned long long>(sends.words));
  std::printf("texts   %016llx over %llu characters\n", static_cast<unsigned long long>(texts.hash),
              static_cast<unsigned long long>(texts.words));
  std::printf("state   %016llx over %llu bytes\n", static_cast<unsigned long long>(state.hash),
              static_cast<unsigned long long>(state.words));
  return 0;
}
