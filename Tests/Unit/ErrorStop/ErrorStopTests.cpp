// SPDX-License-Identifier: BSD-2-Clause-Patent
// Error stop, its build switch, the simulator query and the width-dispatched
// port and memory-mapped access.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ErrorStop/ErrorStop.h"
#include "SimFixture.h"
#include "Tests/Common/PeImage.h"

namespace {

using sim::Access;
using sim::AccessKind;

constexpr uint16_t kPort = 0x1234;
constexpr uint64_t kMmioBase = 0xFED40000;
// Every byte differs, so a read of the wrong width or byte order shows.
constexpr uint32_t kDeviceValue = 0xC3B2A190;

struct FixedDevice : sim::BusDevice {
  uint32_t Read(uint64_t, unsigned) override { return kDeviceValue; }
  void Write(uint64_t, unsigned, uint32_t) override {}
};

Access PortWrite(uint16_t Port, uint8_t Width, uint64_t Value) { return {AccessKind::PortWrite, Width, Port, Value}; }

class ErrorStopTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Machine.AttachPort(kPort, 4, std::make_shared<FixedDevice>());
    Machine.AttachMmio(kMmioBase, 4, std::make_shared<FixedDevice>());
  }

  // A real processor whose 2.5 s delay is 9,000,000,000 ticks (3.6 GHz),
  // with counter steps so large that each delay ends after two PAUSEs.
  void PlayRealProcessor(uint64_t PortWriteBudget) {
    Machine.SimulatorQuerySi = 0;
    Machine.Msrs[0xC0010063] = 0;
    Machine.Msrs[0xC0010064] = 0x0890;  // FID 0x90, DID 8
    Machine.TscPerRead = 0;
    Machine.TscPerPause = kDelayTicks;
    Machine.PortWriteBudget = PortWriteBudget;
  }

  static constexpr uint64_t kDelayTicks = 9000000000ull;
};

// ---------------------------------------------------------------------------
// Width-dispatched access

struct AcceptedWidth {
  ACCESS_WIDTH Code;
  uint8_t Bytes;
};

class AcceptedWidthTest : public ErrorStopTest, public ::testing::WithParamInterface<AcceptedWidth> {};

TEST_P(AcceptedWidthTest, ReadsMoveOneAccessOfTheWidthIntoExactlyThatManyBytes) {
  const auto [Code, Bytes] = GetParam();
  const std::array<uint8_t, 4> Read = {0x90, 0xA1, 0xB2, 0xC3};  // kDeviceValue, little-endian
  for (const bool Mmio : {false, true}) {
    SCOPED_TRACE(Mmio ? "mmio" : "port");
    Machine.Trace.clear();
    // Odd offset: the value pointer need not be aligned.
    std::array<uint8_t, 8> Buffer;
    Buffer.fill(0x5A);
    if (Mmio) {
      AccessMmioRead(Code, kMmioBase, Buffer.data() + 1, nullptr);
    } else {
      AccessIoRead(Code, kPort, Buffer.data() + 1, nullptr);
    }
    std::array<uint8_t, 8> Expected;
    Expected.fill(0x5A);
    std::memcpy(Expected.data() + 1, Read.data(), Bytes);
    EXPECT_EQ(Buffer, Expected);
    const uint64_t Masked = Bytes == 4 ? kDeviceValue : kDeviceValue & ((1u << (8 * Bytes)) - 1);
    const std::vector<Access> Want = {Mmio ? Access{AccessKind::MmioRead, Bytes, kMmioBase, Masked}
                                           : Access{AccessKind::PortRead, Bytes, kPort, Masked}};
    EXPECT_EQ(Machine.Trace, Want);
  }
}

TEST_P(AcceptedWidthTest, WritesSendOneAccessOfTheWidthFromThatManyBytes) {
  const auto [Code, Bytes] = GetParam();
  const std::array<uint8_t, 5> Buffer = {0xEE, 0x11, 0x22, 0x33, 0x44};
  const uint64_t Sent = Bytes == 1 ? 0x11 : Bytes == 2 ? 0x2211 : 0x44332211;
  for (const bool Mmio : {false, true}) {
    SCOPED_TRACE(Mmio ? "mmio" : "port");
    Machine.Trace.clear();
    if (Mmio) {
      AccessMmioWrite(Code, kMmioBase, Buffer.data() + 1, nullptr);
    } else {
      AccessIoWrite(Code, kPort, Buffer.data() + 1, nullptr);
    }
    const std::vector<Access> Want = {Mmio ? Access{AccessKind::MmioWrite, Bytes, kMmioBase, Sent}
                                           : Access{AccessKind::PortWrite, Bytes, kPort, Sent}};
    EXPECT_EQ(Machine.Trace, Want);
  }
}

// The codes with bit 7 set behave exactly as the plain ones.
INSTANTIATE_TEST_SUITE_P(Widths, AcceptedWidthTest,
                         ::testing::Values(AcceptedWidth{1, 1}, AcceptedWidth{0x81, 1}, AcceptedWidth{2, 2},
                                           AcceptedWidth{0x82, 2}, AcceptedWidth{3, 4}, AcceptedWidth{0x83, 4}));

enum class Operation { IoRead, IoWrite, MmioRead, MmioWrite };

void RunOperation(Operation Op, ACCESS_WIDTH Width, uint8_t *Value) {
  switch (Op) {
    case Operation::IoRead:
      return AccessIoRead(Width, kPort, Value, nullptr);
    case Operation::IoWrite:
      return AccessIoWrite(Width, kPort, Value, nullptr);
    case Operation::MmioRead:
      return AccessMmioRead(Width, kMmioBase, Value, nullptr);
    case Operation::MmioWrite:
      return AccessMmioWrite(Width, kMmioBase, Value, nullptr);
  }
}

struct RefusedOperation {
  Operation Op;
  uint32_t ErrorCode;
};

class RefusedWidthTest : public ErrorStopTest, public ::testing::WithParamInterface<RefusedOperation> {};

TEST_P(RefusedWidthTest, RaisesTheOperationsCodeAndTouchesNothing) {
  const auto [Op, ErrorCode] = GetParam();
  Machine.SimulatorQuerySi = 0x5349;  // the error stop returns, so the operation does too
  for (const ACCESS_WIDTH Width : {0u, 4u, 0x7Fu, 0x80u, 0x84u, 0x101u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(Width);
    Machine.Trace.clear();
    std::array<uint8_t, 4> Value = {0x5A, 0x5A, 0x5A, 0x5A};
    RunOperation(Op, Width, Value.data());
    EXPECT_EQ(Value, (std::array<uint8_t, 4>{0x5A, 0x5A, 0x5A, 0x5A}));
    // The error stop's two writes and its query; no access to the target.
    const std::vector<Access> Want = {
        PortWrite(0xE0, 2, 0xDEAD), PortWrite(0x80, 4, ErrorCode), {AccessKind::Cpuid, 2, 0xBACCD00B, 0x5349}};
    EXPECT_EQ(Machine.Trace, Want);
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, RefusedWidthTest,
                         ::testing::Values(RefusedOperation{Operation::IoRead, 0x00010133},
                                           RefusedOperation{Operation::IoWrite, 0x00010170},
                                           RefusedOperation{Operation::MmioRead, 0x00010314},
                                           RefusedOperation{Operation::MmioWrite, 0x00010355}));

TEST_F(ErrorStopTest, RefusedWidthOnARealProcessorNeverReturns) {
  PlayRealProcessor(4);
  uint8_t Value = 0;
  EXPECT_THROW(AccessIoRead(0, kPort, &Value, nullptr), sim::RunStopped);
  EXPECT_TRUE(Machine.TraceOf({AccessKind::PortRead}).empty());
}

// ---------------------------------------------------------------------------
// Error stop

struct DisplayCase {
  uint32_t Code;
  std::array<uint32_t, 6> Shows;
};

class DisplayLoopTest : public ErrorStopTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayLoopTest, ShowsTheSameSixValuesEveryCycleWithADelayAfterEach) {
  const auto &[Code, Shows] = GetParam();
  // Marker, code, then two full cycles; the next write ends the run.
  PlayRealProcessor(2 + 2 * 6);
  EXPECT_THROW(ErrorStop(Code), sim::RunStopped);

  std::vector<Access> WantWrites = {PortWrite(0xE0, 2, 0xDEAD), PortWrite(0x80, 4, Code)};
  for (int Cycle = 0; Cycle < 2; Cycle++) {
    for (const uint32_t Show : Shows) {
      WantWrites.push_back(PortWrite(0x80, 4, Show));
    }
  }
  EXPECT_EQ(Machine.TraceOf({AccessKind::PortWrite}), WantWrites);

  // The query is asked once, right after the two writes, before any show.
  ASSERT_GE(Machine.Trace.size(), 3u);
  EXPECT_EQ(Machine.Trace[2], (Access{AccessKind::Cpuid, 2, 0xBACCD00B, 0}));
  EXPECT_EQ(Machine.TraceOf({AccessKind::Cpuid}).size(), 1u);

  // After every show: the clock from the P-state, then a wait whose last
  // reading is the first above start + 9,000,000,000 (a reading equal to
  // the end still waits).
  std::vector<std::vector<Access>> Delays;
  for (size_t I = 3; I < Machine.Trace.size(); I++) {
    if (Machine.Trace[I].Kind == AccessKind::PortWrite) {
      Delays.emplace_back();
    } else {
      ASSERT_FALSE(Delays.empty()) << sim::Describe(Machine.Trace[I]);
      Delays.back().push_back(Machine.Trace[I]);
    }
  }
  ASSERT_EQ(Delays.size(), 12u);
  for (size_t I = 0; I < Delays.size(); I++) {
    SCOPED_TRACE(I);
    ASSERT_GE(Delays[I].size(), 3u);
    const uint64_t Start = Delays[I][2].Value;
    const std::vector<Access> Want = {
        {AccessKind::MsrRead, 8, 0xC0010063, 0},
        {AccessKind::MsrRead, 8, 0xC0010064, 0x0890},
        {AccessKind::TscRead, 8, 0, Start},
        {AccessKind::TscRead, 8, 0, Start},
        {AccessKind::Pause, 0, 0, 0},
        {AccessKind::TscRead, 8, 0, Start + kDelayTicks},
        {AccessKind::Pause, 0, 0, 0},
        {AccessKind::TscRead, 8, 0, Start + 2 * kDelayTicks},
    };
    EXPECT_EQ(Delays[I], Want);
  }
}

// The pattern 0xDEAD:code:0000 rotated left by 8 bits before each show.
INSTANTIATE_TEST_SUITE_P(
    Codes, DisplayLoopTest,
    ::testing::Values(DisplayCase{0x00010133, {0x330000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD0001, 0xAD000101, 0x00010133}},
                      DisplayCase{0x00070268,
                                  {0x680000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD0007, 0xAD000702, 0x00070268}}));

TEST_F(ErrorStopTest, UnderTheSimulatorWritesBothPortsOnceAndReturns) {
  // Exactly the writes expected below; a display loop would end the run.
  Machine.PortWriteBudget = uint64_t{3} * 4;
  for (const uint16_t Si : {0x0001, 0x5349, 0xFFFF}) {
    SCOPED_TRACE(Si);
    Machine.SimulatorQuerySi = Si;
    Machine.Trace.clear();
    EXPECT_EQ(ErrorStop(0x00070268), FALSE);
    const std::vector<Access> Want = {
        PortWrite(0xE0, 2, 0xDEAD), PortWrite(0x80, 4, 0x00070268), {AccessKind::Cpuid, 2, 0xBACCD00B, Si}};
    EXPECT_EQ(Machine.Trace, Want);

    // The trap reports TRUE all the same, so its raiser goes on.
    Machine.Trace.clear();
    EXPECT_EQ(ErrorTrap(0x00070268), TRUE);
    EXPECT_EQ(Machine.Trace, Want);
  }
}

TEST_F(ErrorStopTest, TrapWithTheSwitchOffDoesNothing) {
  // A real processor: were the stop reached, the budget would end the run.
  PlayRealProcessor(1);
  EXPECT_EQ(ErrorTrapWithSwitch(0x00010133, FALSE), TRUE);
  EXPECT_TRUE(Machine.Trace.empty());
  EXPECT_THROW(ErrorTrapWithSwitch(0x00010133, TRUE), sim::RunStopped);
}

TEST_F(ErrorStopTest, SimulatorQueryReturnsSiOfTheQueryLeaf) {
  for (const uint16_t Si : {0x0000, 0x0001, 0x5349, 0xFFFF}) {
    SCOPED_TRACE(Si);
    Machine.SimulatorQuerySi = Si;
    Machine.Trace.clear();
    // The machine answers only leaf 0xBACCD00B with EBX 2.
    EXPECT_EQ(PlatformSimulatorQuery(), Si);
    EXPECT_EQ(Machine.Trace, (std::vector<Access>{{AccessKind::Cpuid, 2, 0xBACCD00B, Si}}));
  }
}

// The simulator query must reach CPUID with ECX as the code around it left
// it: in the shipped image the routine loads EAX and EBX as immediates right
// before CPUID, and nothing loads the leaf into ECX, the register that would
// carry it as an argument. Encodings from the instruction set reference:
// B8+r mov r32, imm32 (EAX 0, ECX 1, EBX 3); 31 F6 xor esi, esi; 0F A2 cpuid.
TEST(SimulatorQueryInTheImage, LeafAndEbxAreImmediatesAndEcxIsLeftAlone) {
#ifdef SETTINGS_EFI_IMAGE_PATH
  const std::optional<std::vector<uint8_t>> File = pe::ReadFile(SETTINGS_EFI_IMAGE_PATH);
  ASSERT_TRUE(File.has_value()) << "no image at " << SETTINGS_EFI_IMAGE_PATH;
  const std::vector<uint8_t> Query = {0xB8, 0x0B, 0xD0, 0xCC, 0xBA, 0xBB, 0x02,
                                      0x00, 0x00, 0x00, 0x31, 0xF6, 0x0F, 0xA2};
  const std::vector<uint8_t> LeafIntoEcx = {0xB9, 0x0B, 0xD0, 0xCC, 0xBA};
  auto Count = [&](const std::vector<uint8_t> &Pattern) {
    size_t Found = 0;
    for (auto It = File->begin(); (It = std::search(It, File->end(), Pattern.begin(), Pattern.end())) != File->end();
         ++It) {
      ++Found;
    }
    return Found;
  };
  EXPECT_EQ(Count(Query), 1u);
  EXPECT_EQ(Count(LeafIntoEcx), 0u);
#else
  GTEST_SKIP() << "built without SETTINGS_EFI_IMAGE_PATH";
#endif
}

}  // namespace
