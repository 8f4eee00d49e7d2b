// The machine's tables as the host and the kit implementation call them: the
// setup handshake, destruction, the forwarding slots and the constant slots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/interface/machine_fixture.h"

namespace {

using host::Call;
using host::Word;
using sondrel_test::NewMachine;

constexpr Word kNone = static_cast<Word>(-1);

std::vector<std::string> Names(const std::vector<host::Event>& events) {
  std::vector<std::string> names;
  for (const host::Event& e : events) names.push_back(e.what);
  return names;
}

// The callbacks come first, the second one carrying the extension's address, and only then does
// implementation slot 8 start the load. The five reads that follow are the version byte and the
// four channels, 1 + 4 * 4 = 17 bytes.
TEST(Handshake, SetupCallsTheHostInOrder) {
  auto m = NewMachine();
  EXPECT_EQ(m->Field(6), 0u) << "implementation is null until Setup";
  const std::vector<std::uint8_t> state = {1,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  m->Setup(&state);

  const std::vector<std::string> expected = {"callbacks.16", "callbacks.29", "implementation.8", "reader",
                                             "reader",       "reader",       "reader",           "reader"};
  EXPECT_EQ(Names(m->events), expected);
  EXPECT_EQ(m->events[0].words, (std::vector<Word>{kNone, kNone}));
  const Word extension = Call<Word>(m->Object(), 19);
  EXPECT_EQ(m->events[1].words, std::vector<Word>{extension});
  EXPECT_NE(m->events[2].words[0], 0u) << "the reader is passed on unchanged";
  EXPECT_EQ(m->events[3].words, std::vector<Word>{1});
  for (int i = 4; i < 8; ++i) EXPECT_EQ(m->events[i].words, std::vector<Word>{4});

  // The link is checked from both ends: machine and extension each hold the implementation, and
  // the implementation holds the machine.
  EXPECT_EQ(m->Field(6), reinterpret_cast<Word>(m->implementation()));
  EXPECT_EQ(m->implementation()->machine, m->Object());
  // The extension's implementation field is its second word.
  Word extensionImplementation;
  std::memcpy(&extensionImplementation, reinterpret_cast<const std::uint8_t*>(extension) + sizeof(Word), sizeof(Word));
  EXPECT_EQ(extensionImplementation, reinterpret_cast<Word>(m->implementation()));
}

// The load step is not skipped when there is no state: slot 8 still runs, with 0 in place of the
// reader, and no read follows.
TEST(Handshake, SetupWithoutStateLoadsWithNullReader) {
  auto m = NewMachine();
  m->Setup(nullptr);
  ASSERT_EQ(Names(m->events), (std::vector<std::string>{"callbacks.16", "callbacks.29", "implementation.8"}));
  EXPECT_EQ(m->events[2].words, std::vector<Word>{0});
}

// The value block lies inside the machine object, so its pointer is good only while the machine
// lives. The bound of 9 MiB leaves some room over the object's size, which is a little above 8
// MiB.
TEST(Handshake, GlobalValuesPointIntoTheMachine) {
  auto m = NewMachine();
  const auto* object = static_cast<const std::uint8_t*>(m->Object());
  const std::uint8_t* values = m->Values();
  EXPECT_GT(values, object);
  EXPECT_LT(values, object + 9 * 1024 * 1024);
}

TEST(Destruction, ReleasesTheImplementationLast) {
  auto m = NewMachine();
  m->Setup(nullptr);
  // Clears the setup events so that the log holds only what destruction does. The log belongs to
  // the host's wrapper and not to the machine object, so it can still be read after Destroy.
  m->events.clear();
  m->Destroy();
  ASSERT_FALSE(m->events.empty());
  EXPECT_EQ(m->events.back().what, "implementation.0");
  EXPECT_EQ(m->events.back().words, std::vector<Word>{1}) << "deleting form";
  EXPECT_FALSE(m->implementationAlive());
}

// Before Setup the implementation field is null, so destruction has nothing to release and must
// not call slot 0.
TEST(Destruction, WithoutSetupReleasesNoImplementation) {
  auto m = NewMachine();
  m->Destroy();
  for (const host::Event& e : m->events) EXPECT_NE(e.what, "implementation.0");
}

TEST(Extension, IsOneAddressApartFromTheMachine) {
  auto m = NewMachine();
  const Word first = Call<Word>(m->Object(), 19);
  EXPECT_EQ(first, Call<Word>(m->Object(), 19));
  EXPECT_NE(first, reinterpret_cast<Word>(m->Object()));
  EXPECT_NE(first, 0u);
}

// Starts each test with a machine after Setup and an empty log, so event 0 is the first call the
// test makes. The unusual result value shows that an answer came from the implementation and not
// from a constant in the slot.
class Forwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    m = NewMachine();
    m->Setup(nullptr);
    m->events.clear();
    m->implementationResult = static_cast<Word>(0x5A5A1234);
    extension = reinterpret_cast<void*>(Call<Word>(m->Object(), 19));
  }
  std::unique_ptr<host::Machine> m;
  void* extension = nullptr;
};

TEST_F(Forwarding, MachineSlotSixPassesWordAndResult) {
  EXPECT_EQ(Call<Word>(m->Object(), 6, Word{0xDEAD}), m->implementationResult);
  ASSERT_EQ(m->events.size(), 1u);
  EXPECT_EQ(m->events[0].what, "implementation.9");
  EXPECT_EQ(m->events[0].words, std::vector<Word>{0xDEAD});
}

// WorkMono reaches slot 6 with three words: block, length and mode. Work reaches slot 7 with four,
// because the one block is passed twice.
TEST_F(Forwarding, WorkSlotsReachTheImplementationUnchanged) {
  float block[4] = {0, 0, 0, 0};
  m->WorkMono(block, 2, 3);
  m->Work(block, 2, 1);
  ASSERT_EQ(m->events.size(), 2u);
  EXPECT_EQ(m->events[0].what, "implementation.6");
  EXPECT_EQ(m->events[0].words, (std::vector<Word>{reinterpret_cast<Word>(block), 2, 3}));
  EXPECT_EQ(m->events[1].what, "implementation.7");
  EXPECT_EQ(m->events[1].words,
            (std::vector<Word>{reinterpret_cast<Word>(block), reinterpret_cast<Word>(block), 2, 1}));
}

TEST_F(Forwarding, ExtensionSlotsPassWordsAndResult) {
  struct Case {
    // The two slot numbers have no fixed distance: 3 goes to 1, but 6 goes to 5 and 8 to 4. The
    // row {6, 5, 3} calls extension slot 6 with 11, 22 and 33 and expects the same three words in
    // implementation.5.
    int slot, implementationSlot, words;
  } cases[] = {{3, 1, 2}, {4, 2, 1}, {5, 3, 2}, {6, 5, 3}, {8, 4, 2}};
  for (const Case& c : cases) {
    m->events.clear();
    Word result = 0;
    // The number of arguments is fixed where Call is written, so each word count needs its own
    // line; exactly one of the three runs for a row.
    if (c.words == 1) result = Call<Word>(extension, c.slot, Word{11});
    if (c.words == 2) result = Call<Word>(extension, c.slot, Word{11}, Word{22});
    if (c.words == 3) result = Call<Word>(extension, c.slot, Word{11}, Word{22}, Word{33});
    EXPECT_EQ(result, m->implementationResult) << "slot " << c.slot;
    ASSERT_EQ(m->events.size(), 1u) << "slot " << c.slot;
    EXPECT_EQ(m->events[0].what, "implementation." + std::to_string(c.implementationSlot));
    const std::vector<Word> words = {11, 22, 33};
    EXPECT_EQ(m->events[0].words, std::vector<Word>(words.begin(), words.begin() + c.words)) << "slot " << c.slot;
  }
}

// A snapshot of the whole machine object: a slot that does nothing leaves it as it was.
std::vector<std::uint8_t> Snapshot(const host::Machine& m, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(m.Object());
  return std::vector<std::uint8_t>(p, p + bytes);
}

TEST(ConstantSlots, MachineSlotsReturnTheirConstantsAndChangeNothing) {
  auto m = sondrel_test::ReadyMachine();
  // The object is a little larger than this, so the snapshot stays inside it; bytes beyond 8 MiB
  // are not compared.
  constexpr std::size_t kMachineBytes = 8 * 1024 * 1024;  // the delay lines and more
  const std::vector<std::uint8_t> before = Snapshot(*m, kMachineBytes);
  void* o = m->Object();
  // Zero, one, all bits set and the largest positive 32-bit value, to show that the answers do not
  // depend on the argument.
  for (Word w : {Word{0}, Word{1}, kNone, Word{0x7FFFFFFF}}) {
    EXPECT_FALSE(Call<bool>(o, 11, w));
    EXPECT_EQ(Call<std::int32_t>(o, 15), 0);
    EXPECT_FALSE(Call<bool>(o, 16, w, w, w));
    EXPECT_EQ(Call<std::int32_t>(o, 18, w), -1);
    Call<void>(o, 5);
    Call<void>(o, 7);
    Call<void>(o, 9, w);
    Call<void>(o, 10, w);
    Call<void>(o, 12, w, w, w);
    Call<void>(o, 13, w);
    Call<void>(o, 17);
    Call<void>(o, 20, w);
  }
  EXPECT_TRUE(before == Snapshot(*m, kMachineBytes));
}

TEST(ConstantSlots, ExtensionSlotsReturnTheirConstants) {
  auto m = NewMachine();
  m->Setup(nullptr);
  // Slots without a result can be judged here only by the event log, so it is cleared after Setup
  // and has to be empty at the end.
  m->events.clear();
  void* e = reinterpret_cast<void*>(Call<Word>(m->Object(), 19));
  const Word w = 0x1234;
  EXPECT_EQ(Call<std::int32_t>(e, 0, w), 0);
  EXPECT_FALSE(Call<bool>(e, 1, w));
  EXPECT_FALSE(Call<bool>(e, 9, w, w, w));
  EXPECT_EQ(Call<std::int32_t>(e, 16, w), 0);
  EXPECT_FALSE(Call<bool>(e, 20, w));
  EXPECT_EQ(Call<std::int32_t>(e, 23, w), 0);
  EXPECT_FALSE(Call<bool>(e, 26));
  EXPECT_FALSE(Call<bool>(e, 27, w));
  EXPECT_EQ(Call<std::int32_t>(e, 28), 0);
  EXPECT_FALSE(Call<bool>(e, 35));
  Call<void>(e, 2, w, w);
  Call<void>(e, 7, w, w, w);
  Call<void>(e, 29, w, w, w, w, w);
  Call<void>(e, 33, w, w, w, w, w);
  for (int slot = 36; slot < 68; ++slot) Call<void>(e, slot);
  EXPECT_TRUE(m->events.empty()) << "constant slots call nothing in the host";
}

}  // namespace
