// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hardware debug tool channel: arming its breakpoint, finding its buffer
// through the shared list, printing through the trapped port, buffered
// prints and hand-overs, and what the tool itself sees.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include "DebugChannelsFixture.h"

namespace {

// ---------------------------------------------------------------------------
// Arming

struct ArmCase {
  const char *Name;
  DEBUG_CHANNEL_SETTINGS Settings;
  uint64_t Dr2, Msr, Dr7, Cr4;
  std::vector<Access> Writes;
};

class ArmTest : public DebugChannelsTest, public ::testing::WithParamInterface<ArmCase> {};

TEST_P(ArmTest, WritesExactlyWhatArmingNeeds) {
  const ArmCase &Case = GetParam();
  Machine.Dr2 = Case.Dr2;
  Machine.Msrs[kToolMsr] = Case.Msr;
  Machine.Dr7 = Case.Dr7;
  Machine.Cr4 = Case.Cr4;
  DebugToolInitializeWith(&Case.Settings);
  EXPECT_EQ(RegisterWrites(), Case.Writes);
}

std::vector<Access> ArmFrom(uint64_t Msr, uint64_t Cr4) {
  return {MsrWrite(Msr | 1), DrWrite(2, 0x99CC), DrWrite(7, 0x2000420), Cr4Write(Cr4 | 8)};
}

INSTANTIATE_TEST_SUITE_P(
    States, ArmTest,
    ::testing::Values(ArmCase{"AlreadyArmed", kBuild, 0x99CC, 1, 0x2000420, 8, {}},
                      // Other bits around the three tested ones change nothing.
                      ArmCase{"ArmedAmongOtherBits", kBuild, 0x99CC, 0xF1, 0x2FF07FF, 0x6F8, {}},
                      ArmCase{"Unarmed", kBuild, 0x99CC, 0, 0x400, 0, ArmFrom(0, 0)},
                      // Any one missing piece re-arms all of it; the MSR and CR4 keep their
                      // other bits, DR7 is replaced whole (breakpoints 0 and 1 go off).
                      ArmCase{"MsrBitClear", kBuild, 0x99CC, 0xF0, 0x2000420, 0x28, ArmFrom(0xF0, 0x28)},
                      ArmCase{"Dr7Bit10Clear", kBuild, 0x99CC, 1, 0x2000020, 8, ArmFrom(1, 8)},
                      ArmCase{"Dr7IoTypeClear", kBuild, 0x99CC, 1, 0x0000423, 8, ArmFrom(1, 8)},
                      ArmCase{"OtherBreakpointsOnly", kBuild, 0x99CC, 1, 0x00F0040F, 8, ArmFrom(1, 8)},
                      ArmCase{"Cr4DeClear", kBuild, 0x99CC, 1, 0x2000420, 0x20, ArmFrom(1, 0x20)},
                      // Force-on skips the DR2 test and writes DR2 itself.
                      ArmCase{"ForceOnWithDr2Zero", WithForceOn(kBuild), 0, 0, 0x400, 0, ArmFrom(0, 0)},
                      ArmCase{"NotMarked", kBuild, 0, 0, 0x400, 0, {}},
                      ArmCase{"OtherPortInDr2", kBuild, 0x99CD, 0, 0x400, 0, {}},
                      ArmCase{"MarkWithHighBits", kBuild, 0x1000099CC, 0, 0x400, 0, {}},
                      ArmCase{"ToolDisabled", WithToolOff(kBuild), 0x99CC, 0, 0x400, 0, {}},
                      ArmCase{"ToolDisabledBeatsForceOn", WithToolOff(WithForceOn(kBuild)), 0x99CC, 0, 0x400, 0, {}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(DebugChannelsTest, ArmedCheckReadsMsrThenDr7ThenCr4) {
  Machine.Dr2 = 0x99CC;
  Machine.Msrs[kToolMsr] = 1;
  Machine.Dr7 = 0x2000420;
  Machine.Cr4 = 8;
  mDebugToolChannel.Initialize();
  EXPECT_EQ(RegisterTrace(), (std::vector<Access>{DrRead(2, 0x99CC), MsrRead(1), DrRead(7, 0x2000420), Cr4Read(8)}));
}

TEST_F(DebugChannelsTest, SupportSwitches) {
  const DEBUG_CHANNEL_SETTINGS ForceOn = WithForceOn(kBuild);
  const DEBUG_CHANNEL_SETTINGS Off = WithToolOff(WithForceOn(kBuild));
  Machine.Dr2 = 0x99CC;
  EXPECT_TRUE(DebugToolIsSupportedWith(&kBuild));
  EXPECT_FALSE(DebugToolIsSupportedWith(&Off));
  Machine.Dr2 = 0;
  Machine.Trace.clear();
  EXPECT_TRUE(DebugToolIsSupportedWith(&ForceOn));
  EXPECT_TRUE(RegisterTrace().empty());  // force-on never reads DR2
}

// ---------------------------------------------------------------------------
// The tool's buffer, handed over through the HOB list and the shared list

struct BufferCase {
  const char *Name;
  std::optional<Layout> Buffer;  // nullopt: no buffer in the HOB list
  bool Dr3Zero;
  bool Found;
};

Layout Tool16(std::optional<uint32_t> Size = std::nullopt, uint32_t Signature = 0xDB1099CC, uint16_t Capacity = 16) {
  Layout L;
  L.Capacity = Capacity;
  L.Filter = kFilter;
  L.Signature = Signature;
  L.Size = Size;
  return L;
}

class BufferLookupTest : public DebugToolTest, public ::testing::WithParamInterface<BufferCase> {};

// Each buffer is exactly as large as its Size, so a sanitizer build reports
// any read past it.
TEST_P(BufferLookupTest, AcceptsOnlyBuffersThatHoldTheirOwnDataArea) {
  const BufferCase &Case = GetParam();
  ShareBuffer(Case.Buffer);
  if (!Case.Buffer.has_value()) {
    Machine.Dr3 = sim::DebugTool::kDr3Mark;  // marked, but nothing handed over
  }
  if (Case.Dr3Zero) {
    Machine.Dr3 = 0;
  }
  Arm();
  Machine.Dr2 = 0x99CC;
  uint32_t Size = 0;
  uint8_t *Shared = Tool.SharedBuffer(&Size);
  const std::vector<uint8_t> Before = Shared ? std::vector<uint8_t>(Shared, Shared + Size) : std::vector<uint8_t>{};

  UINT8 *Found = nullptr;
  EXPECT_EQ(FindDebugToolBuffer(&Found), Case.Found ? TRUE : FALSE);
  UINT64 Filter = kCallerFilter;
  EXPECT_TRUE(DebugToolGetFilter(&Filter));
  const uint8_t *Hi = Text("hi");
  Machine.Trace.clear();
  mDebugToolChannel.Print(Hi, 2);

  if (Case.Found) {
    EXPECT_EQ(Found, Shared);
    EXPECT_EQ(Filter, kFilter);
    EXPECT_EQ(Tool.Held(), Bytes("hi"));
    EXPECT_TRUE(Tool.Requests.empty());
  } else {
    // Without a buffer the caller's filter stays and the text goes straight
    // to the tool.
    EXPECT_EQ(Found, nullptr);
    EXPECT_EQ(Filter, kCallerFilter);
    EXPECT_EQ(Output(), (std::vector<Access>{Trap(Hi)}));
    ASSERT_EQ(Tool.Requests.size(), 1u);
    EXPECT_EQ(Tool.Requests[0].Registers.Edx, 0xC0BF99CCu);
    EXPECT_EQ(Tool.Requests[0].Registers.Ebx, 2u);
    EXPECT_EQ(Tool.Received(), "hi");
    if (Shared != nullptr) {
      EXPECT_EQ(std::vector<uint8_t>(Shared, Shared + Size), Before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Buffers, BufferLookupTest,
                         ::testing::Values(BufferCase{"Exact", Tool16(), false, true},
                                           BufferCase{"Larger", Tool16(0x201 + 16 + 7), false, true},
                                           BufferCase{"Dr3Zero", Tool16(), true, false},
                                           BufferCase{"NotHandedOver", std::nullopt, false, false},
                                           BufferCase{"WrongSignature", Tool16(std::nullopt, 0xDB1099CD), false, false},
                                           BufferCase{"OneByteShortOfCapacity", Tool16(0x201 + 16 - 1), false, false},
                                           BufferCase{"HeaderOnly", Tool16(0x201), false, false},
                                           BufferCase{"CapacityZero", Tool16(std::nullopt, 0xDB1099CC, 0), false,
                                                      false},
                                           BufferCase{"NoRoomForCapacity", Tool16(7), false, false},
                                           BufferCase{"NoRoomForSignature", Tool16(3), false, false},
                                           BufferCase{"Empty", Tool16(0), false, false}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

struct ModeCase {
  const char *Name;
  uint8_t Enabled, Buffered;
  bool Held, Trapped;
};

class PrintModeTest : public DebugToolTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(PrintModeTest, EnabledAndBufferedChooseWhereTheTextGoes) {
  Layout L = Tool16();
  L.Enabled = GetParam().Enabled;
  L.Buffered = GetParam().Buffered;
  ShareBuffer(L);
  Arm();
  const uint8_t *Hi = Text("hi");
  mDebugToolChannel.Print(Hi, 2);
  EXPECT_EQ(Tool.Held(), GetParam().Held ? Bytes("hi") : Bytes(""));
  if (GetParam().Trapped) {
    EXPECT_EQ(Output(), (std::vector<Access>{Trap(Hi)}));
    EXPECT_EQ(Tool.Received(), "hi");
  } else if (GetParam().Held) {
    EXPECT_EQ(Output(), (std::vector<Access>{PortWrite(0xFFED, 2, 0x6968)}));
  } else {
    EXPECT_TRUE(Output().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PrintModeTest,
                         ::testing::Values(ModeCase{"Buffered", 1, 1, true, false},
                                           ModeCase{"Immediate", 1, 0, false, true},
                                           ModeCase{"BufferedNotOne", 1, 2, false, true},
                                           ModeCase{"Disabled", 0, 1, false, false},
                                           ModeCase{"EnabledNotOne", 2, 0, false, false}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The tool owns its buffer and may rewrite any of it while it holds control
// in a hand-over. Every store stays inside the data area that was checked
// against the buffer's size when the print found it; a capacity the tool
// changed counts from the next print on, checked afresh.
struct RewriteCase {
  const char *Name;
  uint32_t Size;
  uint16_t Capacity, Fill;
  std::vector<sim::DebugTool::Rewrite> Rewrites;
  std::vector<uint32_t> Handovers;  // lengths of the hand-overs of "abcdef"
  std::string Held;                 // what the area holds after it
  // Then "g": nullopt when it goes over directly (no usable buffer), else
  // the lengths of the hand-overs it makes before it is collected.
  std::optional<std::vector<uint32_t>> NextHandovers;
};

void PrintTo(const RewriteCase &Case, std::ostream *Out) { *Out << Case.Name; }

class ToolRewriteTest : public DebugToolTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(ToolRewriteTest, StoresStayInTheAreaFoundAtThePrint) {
  const RewriteCase &Case = GetParam();
  Layout L;
  L.Size = Case.Size;
  L.Capacity = Case.Capacity;
  L.Fill = Case.Fill;
  ShareBuffer(L);
  Arm();
  Tool.Rewrites = Case.Rewrites;

  mDebugToolChannel.Print(Text("abcdef"), 6);
  std::vector<uint32_t> Lengths;
  for (const auto &R : Tool.Requests) {
    Lengths.push_back(R.Registers.Ebx);
  }
  EXPECT_EQ(Lengths, Case.Handovers);
  uint32_t Size = 0;
  const uint8_t *Shared = Tool.SharedBuffer(&Size);
  const uint16_t Fill = static_cast<uint16_t>(Shared[8] | Shared[9] << 8);
  ASSERT_LE(0x201u + Fill, Size);
  EXPECT_EQ(std::string(Shared + 0x201, Shared + 0x201 + Fill), Case.Held);

  Tool.Requests.clear();
  Lengths.clear();
  const uint8_t *G = Text("g");
  mDebugToolChannel.Print(G, 1);
  if (Case.NextHandovers.has_value()) {
    for (const auto &R : Tool.Requests) {
      EXPECT_EQ(R.Registers.Eax, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Shared + 0x201)));
      Lengths.push_back(R.Registers.Ebx);
    }
    EXPECT_EQ(Lengths, *Case.NextHandovers);
  } else {
    ASSERT_EQ(Tool.Requests.size(), 1u);
    EXPECT_EQ(Tool.Requests[0].Registers.Eax, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(G)));
    EXPECT_EQ(Tool.Received(), "g");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, ToolRewriteTest,
    ::testing::Values(
        // The tool leaves its area alone: one hand-over per four bytes.
        RewriteCase{"NoRewrite", 0x201 + 4, 4, 4, {}, {4, 4}, "ef", std::vector<uint32_t>{}},
        // A one-byte area whose tool raises Capacity to 0x40 in the first
        // hand-over: the next stores would land past the buffer.
        RewriteCase{
            "CapacityRaisedPastTheBuffer", 0x202, 1, 1, {{0, 6, 0x40, 2}}, {1, 1, 1, 1, 1, 1}, "f", std::nullopt},
        // Capacity cut to 0: this print keeps its four bytes, the next finds
        // no usable buffer.
        RewriteCase{"CapacityCutToZero", 0x201 + 4, 4, 4, {{0, 6, 0, 2}}, {4, 4}, "ef", std::nullopt},
        // A smaller capacity that still fits counts from the next print,
        // which finds its area full.
        RewriteCase{"CapacityLowered", 0x201 + 4, 4, 4, {{0, 6, 2, 2}}, {4, 4}, "ef", std::vector<uint32_t>{2}},
        // The driver restarts the area after a hand-over, whatever Fill the
        // tool left there.
        RewriteCase{
            "FillRewrittenInTheHandover", 0x201 + 4, 4, 1, {{0, 8, 0xFFFF, 2}}, {4}, "def", std::vector<uint32_t>{}},
        // A Fill past the area from the start hands the area over first.
        RewriteCase{"FillPastTheArea", 0x201 + 4, 4, 0x7FFF, {}, {4, 4}, "ef", std::vector<uint32_t>{}},
        // The tool wipes its signature: the next print uses the plain trap.
        RewriteCase{"SignatureWiped", 0x201 + 4, 4, 4, {{0, 0, 0, 4}}, {4, 4}, "ef", std::nullopt}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(DebugToolTest, UnsupportedToolPrintsNothingAndReadsNoBuffer) {
  ShareBuffer(Tool16());
  Machine.Dr2 = 0;
  mDebugToolChannel.Print(Text("hi"), 2);
  EXPECT_TRUE(Output().empty());
  EXPECT_EQ(Machine.Trace, (std::vector<Access>{DrRead(2, 0)}));
  EXPECT_EQ(Tool.Fill(), 0u);
}

TEST_F(DebugToolTest, ForceOnPrintsWithDr2Zero) {
  Machine.Dr2 = 0;
  const DEBUG_CHANNEL_SETTINGS ForceOn = WithForceOn(kBuild);
  const uint8_t *Hi = Text("hi");
  DebugToolPrintWith(&ForceOn, Hi, 2);
  EXPECT_EQ(Output(), (std::vector<Access>{Trap(Hi)}));
}

// ---------------------------------------------------------------------------
// Buffered print on a buffer the test owns

class BufferedPrintTest : public DebugToolTest {
 protected:
  void SetUp() override {
    DebugToolTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    Arm();
  }
  // Exactly DEBUG_TOOL_DATA_OFFSET + Capacity bytes, data area "wxyz...".
  std::vector<uint8_t> MakeBuffer(uint16_t Capacity, uint16_t Fill) {
    Layout L;
    L.Capacity = Capacity;
    L.Fill = Fill;
    std::vector<uint8_t> Buffer = sim::DebugTool::BufferBytes(L);
    for (uint16_t I = 0; I < Capacity; ++I) {
      Buffer[0x201 + I] = static_cast<uint8_t>('w' + I);
    }
    return Buffer;
  }
  static uint16_t FillOf(const std::vector<uint8_t> &Buffer) {
    return static_cast<uint16_t>(Buffer[8] | Buffer[9] << 8);
  }
  static std::string DataOf(const std::vector<uint8_t> &Buffer) {
    return std::string(Buffer.begin() + 0x201, Buffer.end());
  }
};

TEST_F(BufferedPrintTest, FullAreaGoesOverWhenOneMoreByteArrives) {
  std::vector<uint8_t> Buffer = MakeBuffer(4, 4);
  Tool.Expose(Buffer.data(), Buffer.size());
  auto One = std::make_unique<uint8_t[]>(1);  // exactly one byte to read
  One[0] = 'Q';
  DebugToolBufferedPrint(One.get(), 1, Buffer.data(), 4);
  // The missing second byte of the mark goes as 0.
  EXPECT_EQ(Output(), (std::vector<Access>{PortWrite(0xFFED, 2, 0x0051), Trap(Buffer.data() + 0x201)}));
  ASSERT_EQ(Tool.Requests.size(), 1u);
  EXPECT_EQ(Tool.Requests[0].Registers.Ebx, 4u);
  EXPECT_EQ(Tool.Received(), "wxyz");
  EXPECT_EQ(DataOf(Buffer), "Qxyz");
  EXPECT_EQ(FillOf(Buffer), 1u);
}

TEST_F(BufferedPrintTest, LengthZeroOnlyWritesTheMark) {
  std::vector<uint8_t> Buffer = MakeBuffer(4, 4);
  const std::vector<uint8_t> Before = Buffer;
  std::unique_ptr<uint8_t[]> Nothing(new uint8_t[0]);  // no byte may be read
  DebugToolBufferedPrint(Nothing.get(), 0, Buffer.data(), 4);
  EXPECT_EQ(Output(), (std::vector<Access>{PortWrite(0xFFED, 2, 0)}));
  EXPECT_EQ(Buffer, Before);
}

TEST_F(BufferedPrintTest, TextStaysInTheAreaBetweenHandovers) {
  std::vector<uint8_t> Buffer = MakeBuffer(4, 2);
  Tool.Expose(Buffer.data(), Buffer.size());
  const auto Text = Bytes("abcdefghij");
  DebugToolBufferedPrint(Text.data(), Text.size(), Buffer.data(), 4);
  EXPECT_EQ(Output(), (std::vector<Access>{PortWrite(0xFFED, 2, 0x6261), Trap(Buffer.data() + 0x201),
                                           Trap(Buffer.data() + 0x201)}));
  ASSERT_EQ(Tool.Requests.size(), 2u);
  EXPECT_EQ(std::string(Tool.Requests[0].Text->begin(), Tool.Requests[0].Text->end()), "wxab");
  EXPECT_EQ(std::string(Tool.Requests[1].Text->begin(), Tool.Requests[1].Text->end()), "cdef");
  EXPECT_EQ(DataOf(Buffer), "ghij");
  EXPECT_EQ(FillOf(Buffer), 4u);
}

TEST_F(BufferedPrintTest, NullTextOrBufferDoesNothing) {
  std::vector<uint8_t> Buffer = MakeBuffer(4, 0);
  const auto Text = Bytes("ab");
  DebugToolBufferedPrint(nullptr, 2, Buffer.data(), 4);
  DebugToolBufferedPrint(Text.data(), 2, nullptr, 4);
  EXPECT_TRUE(Machine.Trace.empty());
  EXPECT_EQ(FillOf(Buffer), 0u);
}

// ---------------------------------------------------------------------------
// The tool itself

TEST_F(DebugToolTest, ToolSeesOnlyWritesItsArmedBreakpointTraps) {
  const uint8_t *Hi = Text("hi");
  DebugToolTrapWrite(Hi, 2);  // DR2 marked, breakpoint not armed
  EXPECT_TRUE(Tool.Requests.empty());
  EXPECT_EQ(Tool.Unarmed, 1u);
  Arm();
  DebugToolTrapWrite(Hi, 2);
  ASSERT_EQ(Tool.Requests.size(), 1u);
  EXPECT_EQ(Tool.Requests[0].Registers.Eax, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Hi)));
  EXPECT_EQ(Tool.Received(), "hi");
}

}  // namespace
