// The command list: every index that is not a channel editor shows the about box.
#include <gtest/gtest.h>

#include "host/message_box.h"
#include "tests/interface/sound_fixture.h"

namespace {

#if !defined(_WIN32)
TEST(Commands, AboutBoxForEveryOtherIndex) {
  sondrel_test::Song song;
  const std::vector<std::uint8_t> before = song.machine->Save();
  for (std::int32_t index : {4, 5, 6, -1, 1000, INT32_MIN}) {
    const int shown = host::messageBoxCount;
    song.machine->Command(index);
    EXPECT_EQ(host::messageBoxCount, shown + 1) << index;
    EXPECT_EQ(host::lastMessageBox.caption, "About zk Sondrel");
    EXPECT_EQ(host::lastMessageBox.owner, nullptr);
    EXPECT_EQ(host::lastMessageBox.type, 0u) << "one OK button, no icon";
    EXPECT_NE(host::lastMessageBox.text.find("Halvard"), std::string::npos);
  }
  EXPECT_EQ(song.machine->Save(), before);
}
#endif

}  // namespace
