// SPDX-License-Identifier: BSD-2-Clause-Patent
// The directly driven UART channel, on the port and the memory bus.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include "DebugChannelsFixture.h"

namespace {

// ---------------------------------------------------------------------------
// Direct UART

struct UartBus {
  const char *Name;
  uint64_t Base;
  // Picks how the fixture attaches the simulated device. The channel is given Base alone and has
  // to reach the same bus from that.
  bool Mmio;
};

class DirectUartTest : public DebugChannelsTest, public ::testing::WithParamInterface<UartBus> {
 protected:
  void SetUp() override {
    DebugChannelsTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so without this check the rest of
    // the setup would still run.
    if (IsSkipped()) {
      return;
    }
    // The argument is the register spacing: 4 bytes apart in memory, 1 on ports. Eight registers
    // therefore span 0x20 bytes of memory or 8 ports.
    Uart = std::make_shared<sim::Uart16550>(GetParam().Mmio ? 4 : 1);
    if (GetParam().Mmio) {
      Machine.AttachMmio(GetParam().Base, 0x20, Uart);
    } else {
      Machine.AttachPort(static_cast<uint16_t>(GetParam().Base), 8, Uart);
    }
    Settings = WithDirectUart(GetParam().Base);
  }
  std::shared_ptr<sim::Uart16550> Uart;
  DEBUG_CHANNEL_SETTINGS Settings;
};

TEST_P(DirectUartTest, LineFeedGoesOutAfterACarriageReturn) {
  // Seven bytes become ten: each of the three 0x0A gains a 0x0D before it, while the lone 0x0D
  // after 0x62 passes through unchanged.
  const std::vector<uint8_t> Text = {0x61, 0x0A, 0x62, 0x0D, 0x63, 0x0A, 0x0A};
  DirectUartPrintWith(&Settings, Text.data(), Text.size());
  EXPECT_EQ(Uart->Transmitted, (std::vector<uint8_t>{0x61, 0x0D, 0x0A, 0x62, 0x0D, 0x63, 0x0D, 0x0A, 0x0D, 0x0A}));
}

TEST_P(DirectUartTest, ReadyAtTheLastPollSends) {
  Uart->ThreBusy = 1999;  // THRE shows at the 2000th status read
  EXPECT_TRUE(DirectUartPutCharWith(&Settings, 'x'));
  EXPECT_EQ(Uart->LineStatusReads, 2000u);
  EXPECT_EQ(Uart->Text(), "x");
}

TEST_P(DirectUartTest, NeverReadyGivesUpAfterExactly2000Polls) {
  Uart->SetNeverReady();
  EXPECT_FALSE(DirectUartPutCharWith(&Settings, 'x'));
  EXPECT_EQ(Uart->LineStatusReads, 2000u);
  EXPECT_TRUE(Uart->Transmitted.empty());
}

TEST_P(DirectUartTest, DroppedByteDoesNotStopTheRest) {
  Uart->ThreBusy = 2000;  // one poll too late for the first byte
  const auto Text = Bytes("xy");
  DirectUartPrintWith(&Settings, Text.data(), Text.size());
  EXPECT_EQ(Uart->Text(), "y");
  // The first byte uses up all 2000 polls and is dropped; the second finds the transmitter ready
  // on its first poll, which makes 2001.
  EXPECT_EQ(Uart->LineStatusReads, 2001u);
}

INSTANTIATE_TEST_SUITE_P(Buses, DirectUartTest,
                         ::testing::Values(UartBus{"Io", 0x3F8, false}, UartBus{"Mmio", 0xFEDC9000, true}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

struct UartBase {
  const char *Name;
  uint64_t Base;
  // The expected accesses, each given as kind, width in bytes, address and value.
  Access LineStatus, Transmit;
};

class UartBaseTest : public DebugChannelsTest, public ::testing::WithParamInterface<UartBase> {};

// No device answers, so the first status read sees all ones (THRE set).
TEST_P(UartBaseTest, BaseChoosesTheBusAndTheRegisterOffsets) {
  const DEBUG_CHANNEL_SETTINGS Settings = WithDirectUart(GetParam().Base);
  EXPECT_TRUE(DirectUartPutCharWith(&Settings, 0x5A));
  // Compares the whole trace, so an extra access, a second poll or a write ahead of the status
  // read would fail.
  EXPECT_EQ(Machine.Trace, (std::vector<Access>{GetParam().LineStatus, GetParam().Transmit}));
}

// Line status is register 5. On ports that is Base + 5: 0x3F8 gives 0x3FD, and 0xFFFF gives
// 0x10004, cut to 0x0004. From 0x10000 up the registers are in memory, 4 bytes apart, so it is
// Base + 0x14. The last base lies above 4 GB and would show an address cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Bases, UartBaseTest,
    ::testing::Values(
        UartBase{"Com1", 0x3F8, {AccessKind::PortRead, 1, 0x3FD, 0xFF}, {AccessKind::PortWrite, 1, 0x3F8, 0x5A}},
        // The highest I/O base: its line status port wraps to 16 bits.
        UartBase{
            "LastIoBase", 0xFFFF, {AccessKind::PortRead, 1, 0x0004, 0xFF}, {AccessKind::PortWrite, 1, 0xFFFF, 0x5A}},
        UartBase{"FirstMemoryBase",
                 0x10000,
                 {AccessKind::MmioRead, 1, 0x10014, 0xFF},
                 {AccessKind::MmioWrite, 1, 0x10000, 0x5A}},
        UartBase{"HighMemoryBase",
                 0x1FEDC9000,
                 {AccessKind::MmioRead, 1, 0x1FEDC9014, 0xFF},
                 {AccessKind::MmioWrite, 1, 0x1FEDC9000, 0x5A}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
