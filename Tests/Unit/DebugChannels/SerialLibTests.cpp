// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware serial-library channel.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include "DebugChannelsFixture.h"

namespace {

// ---------------------------------------------------------------------------
// Serial library

TEST_F(DebugChannelsTest, SerialLibraryWritesThroughTheKitUart) {
  auto Uart = std::make_shared<sim::Uart16550>();
  Machine.AttachPort(0x3F8, 8, Uart);
  const auto Text = Bytes("hello\n");
  mSerialLibChannel.Print(Text.data(), Text.size());
  EXPECT_EQ(Uart->Text(), "hello\n");  // the kit's write adds no carriage return
}

}  // namespace
