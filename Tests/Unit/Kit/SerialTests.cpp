// SPDX-License-Identifier: BSD-2-Clause-Patent
// The 16550 serial write: groups of sixteen behind transmitter empty, the
// bounded wait and its failures.
#include <memory>
#include <vector>

#include "KitFixture.h"
#include "Kit/Serial.h"
#include "Simulator/Uart16550.h"

namespace {

// Drives SerialPortWrite against a simulated 16550 and checks the result, the bytes sent and the
// number of status polls. The test and the port bus share one Uart object: a test sets its busy
// counters, runs a write, then reads its records. Groups rebuilds the burst sizes from the
// machine's port trace. Records pile up within a test, so loops over cases clear what they
// compare.
class SerialTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    Machine.AttachPort(SERIAL_PORT_BASE, 8, Uart);
  }

  std::vector<uint8_t> Bytes(size_t Count) {
    std::vector<uint8_t> Out(Count);
    for (size_t I = 0; I < Count; ++I) {
      Out[I] = static_cast<uint8_t>('A' + I % 26);
    }
    return Out;
  }

  // Runs of writes to the transmit register between line-status reads.
  std::vector<size_t> Groups() const {
    std::vector<size_t> Out;
    bool AfterStatus = false;
    for (const sim::Access &A : Machine.PortTrace()) {
      if (A.Kind == sim::AccessKind::PortRead && A.Address == SERIAL_PORT_BASE + 5u) {
        AfterStatus = true;
      } else if (A.Kind == sim::AccessKind::PortWrite && A.Address == SERIAL_PORT_BASE) {
        // Many polls in a row only set the flag, so they open one group at the next write and no
        // empty ones. Reads, 16 writes, a read and 1 write give {16, 1}.
        if (AfterStatus || Out.empty()) {
          Out.push_back(0);
        }
        AfterStatus = false;
        ++Out.back();
      }
    }
    return Out;
  }

  size_t StatusReads() const { return Uart->LineStatusReads; }

  std::shared_ptr<sim::Uart16550> Uart = std::make_shared<sim::Uart16550>();
};

TEST_F(SerialTest, BytesGoOutInGroupsOfSixteenBehindTransmitterEmpty) {
  const struct {
    size_t Length;
    std::vector<size_t> Groups;
  } Cases[] = {{1, {1}}, {16, {16}}, {17, {16, 1}}, {40, {16, 16, 8}}};
  for (const auto &Case : Cases) {
    Machine.Trace.clear();
    Uart->Transmitted.clear();
    // The transmitter needs a few polls to empty after every byte.
    Uart->TemtPollsAfterWrite = 3;
    const std::vector<uint8_t> Data = Bytes(Case.Length);
    EXPECT_EQ(SerialPortWrite(Data.data(), Data.size()), Case.Length);
    EXPECT_EQ(Uart->Transmitted, Data);
    EXPECT_EQ(Groups(), Case.Groups) << Case.Length << " bytes";
    EXPECT_EQ(Uart->Overruns, 0u);
  }
}

// Ten reads show the transmitter busy and the eleventh shows it empty. Both bytes fit in one
// group, so there is just that one wait.
TEST_F(SerialTest, WaitWatchesBitSixNotBitFive) {
  // Holding register empty all along, but the transmitter itself still busy.
  Uart->TemtBusy = 10;
  const std::vector<uint8_t> Data = Bytes(2);
  EXPECT_EQ(SerialPortWrite(Data.data(), 2), 2u);
  EXPECT_EQ(StatusReads(), 11u);
  EXPECT_EQ(Uart->Transmitted, Data);
}

// The limit counts reads: after 65534 busy ones the last permitted read still succeeds, and one
// more busy read fails the write with nothing sent.
TEST_F(SerialTest, WaitGivesUpAfter65535Polls) {
  const struct {
    uint32_t Busy;
    UINTN Result;
    size_t Reads;
    size_t Sent;
  } Cases[] = {{65534, 4, 65535, 4}, {65535, 0, 65535, 0}, {sim::Uart16550::kNever, 0, 65535, 0}};
  for (const auto &Case : Cases) {
    Uart->LineStatusReads = 0;
    Uart->Transmitted.clear();
    Uart->TemtBusy = Case.Busy;
    const std::vector<uint8_t> Data = Bytes(4);
    EXPECT_EQ(SerialPortWrite(Data.data(), 4), Case.Result) << Case.Busy;
    EXPECT_EQ(StatusReads(), Case.Reads) << Case.Busy;
    EXPECT_EQ(Uart->Transmitted.size(), Case.Sent) << Case.Busy;
  }
}

// The first wait takes one read and lets 16 bytes out; the second uses up all 65535. The result is
// 0 even though a group has gone out.
TEST_F(SerialTest, TransmitterStuckAfterFirstGroupFailsTheWrite) {
  Uart->TemtPollsAfterWrite = sim::Uart16550::kNever;
  const std::vector<uint8_t> Data = Bytes(20);
  EXPECT_EQ(SerialPortWrite(Data.data(), Data.size()), 0u);
  EXPECT_EQ(Uart->Transmitted.size(), 16u);
  EXPECT_EQ(StatusReads(), 1u + 65535u);
}

TEST_F(SerialTest, NullBufferTouchesNothing) {
  EXPECT_EQ(SerialPortWrite(nullptr, 5), 0u);
  EXPECT_TRUE(Machine.Trace.empty());
}

// Both busy counters run down on the same reads, so the longer one decides: 9 and 2 need 10 reads.
TEST_F(SerialTest, ZeroLengthWaitsForBothStatusBitsAndWritesNothing) {
  const struct {
    uint32_t ThreBusy, TemtBusy;
    size_t Reads;
  } Cases[] = {{0, 0, 1}, {4, 0, 5}, {0, 6, 7}, {9, 2, 10}, {sim::Uart16550::kNever, 0, 65535}};
  for (const auto &Case : Cases) {
    Uart->LineStatusReads = 0;
    Uart->ThreBusy = Case.ThreBusy;
    Uart->TemtBusy = Case.TemtBusy;
    const uint8_t Byte = 'x';
    EXPECT_EQ(SerialPortWrite(&Byte, 0), 0u);
    EXPECT_EQ(StatusReads(), Case.Reads) << Case.ThreBusy << "/" << Case.TemtBusy;
  }
  EXPECT_TRUE(Uart->Transmitted.empty());
}

}  // namespace
