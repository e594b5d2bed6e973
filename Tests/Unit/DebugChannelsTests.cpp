// The debug-output channels: the constructor's probe walk, the debug tool's
// arming, buffer lookup and prints, the port redirect, the direct UART and
// the serial-library channel, on a simulated machine with or without the
// hardware debug tool.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BufferList/BufferList.h"
#include "DebugChannels/DebugChannels.h"
#include "DriverFixture.h"
#include "Kit/Constructors.h"
#include "Simulator/DebugTool.h"
#include "Simulator/Uart16550.h"

namespace {

using sim::Access;
using sim::AccessKind;
using Layout = sim::DebugTool::BufferLayout;

constexpr uint32_t kToolMsr = 0xC001100A;

Access DrRead(uint64_t Number, uint64_t Value) { return {AccessKind::DrRead, 8, Number, Value}; }
Access DrWrite(uint64_t Number, uint64_t Value) { return {AccessKind::DrWrite, 8, Number, Value}; }
Access MsrRead(uint64_t Value) { return {AccessKind::MsrRead, 8, kToolMsr, Value}; }
Access MsrWrite(uint64_t Value) { return {AccessKind::MsrWrite, 8, kToolMsr, Value}; }
Access Cr4Read(uint64_t Value) { return {AccessKind::Cr4Read, 8, 4, Value}; }
Access Cr4Write(uint64_t Value) { return {AccessKind::Cr4Write, 8, 4, Value}; }
Access PortWrite(uint16_t Port, uint8_t Width, uint64_t Value) { return {AccessKind::PortWrite, Width, Port, Value}; }
Access Trap(const void *Address) {
  return {AccessKind::TrapWrite, 4, 0x99CC, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Address))};
}

std::vector<uint8_t> Bytes(const std::string &Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// Settings records with the switches tests need besides the image's own.
constexpr DEBUG_CHANNEL_SETTINGS kBuild = DEBUG_CHANNEL_BUILD_SETTINGS;
constexpr DEBUG_CHANNEL_SETTINGS WithForceOn(DEBUG_CHANNEL_SETTINGS S) {
  S.DebugToolForceOn = TRUE;
  return S;
}
constexpr DEBUG_CHANNEL_SETTINGS WithToolOff(DEBUG_CHANNEL_SETTINGS S) {
  S.DebugToolEnable = FALSE;
  return S;
}
constexpr DEBUG_CHANNEL_SETTINGS WithPortRedirect(uint16_t Port) {
  DEBUG_CHANNEL_SETTINGS S = kBuild;
  S.PortRedirectEnable = TRUE;
  S.PortRedirectPort = Port;
  return S;
}
constexpr DEBUG_CHANNEL_SETTINGS WithDirectUart(uint64_t Base) {
  DEBUG_CHANNEL_SETTINGS S = kBuild;
  S.DirectUartEnable = TRUE;
  S.DirectUartBase = Base;
  return S;
}

// ---------------------------------------------------------------------------
// The constructor's walk, over channels that log every call

struct FakeChannel {
  std::vector<BOOLEAN> Answers;  // one per ask; the last one repeats
  unsigned Asked = 0;
};
std::array<FakeChannel, 3> gFakes;
std::string gCalls;

template <unsigned N>
BOOLEAN EFIAPI FakeIsSupported() {
  FakeChannel &Fake = gFakes[N];
  gCalls += "S" + std::to_string(N) + " ";
  const BOOLEAN Answer = Fake.Answers[std::min<size_t>(Fake.Asked, Fake.Answers.size() - 1)];
  ++Fake.Asked;
  return Answer;
}
template <unsigned N>
VOID EFIAPI FakeInitialize() {
  gCalls += "I" + std::to_string(N) + " ";
}

constexpr DEBUG_CHANNEL kFake0 = {FakeIsSupported<0>, FakeInitialize<0>, DebugChannelNoFilter, nullptr};
constexpr DEBUG_CHANNEL kFake1 = {FakeIsSupported<1>, FakeInitialize<1>, DebugChannelNoFilter, nullptr};
constexpr DEBUG_CHANNEL kFake2 = {FakeIsSupported<2>, FakeInitialize<2>, DebugChannelNoFilter, nullptr};
const DEBUG_CHANNEL *const kFakeList[] = {&kFake0, &kFake1, &kFake2, nullptr};

struct WalkCase {
  const char *Name;
  std::array<std::vector<BOOLEAN>, 3> Answers;
  const char *Calls;
};

// Library operations called directly: host build only, here and below up to
// the whole load of the image.
class ConstructorWalkTest : public ::testing::TestWithParam<WalkCase> {
 protected:
  void SetUp() override { HOST_BUILD_ONLY(); }
};

TEST_P(ConstructorWalkTest, AsksEveryChannelAndInitialisesThoseSupportedOnTheSecondAsk) {
  gCalls.clear();
  for (unsigned N = 0; N < 3; ++N) {
    gFakes[N] = {GetParam().Answers[N], 0};
  }
  EXPECT_EQ(InitializeDebugChannels(kFakeList), EFI_SUCCESS);
  EXPECT_EQ(gCalls, GetParam().Calls);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ConstructorWalkTest,
    ::testing::Values(
        // None supported: each asked once, nothing initialised.
        WalkCase{"NoneSupported", {{{FALSE}, {FALSE}, {FALSE}}}, "S0 S1 S2 "},
        // The first TRUE does not end the first walk.
        WalkCase{"FirstSupported", {{{TRUE}, {FALSE}, {FALSE}}}, "S0 S1 S2 S0 I0 S1 S2 "},
        WalkCase{"MiddleSupported", {{{FALSE}, {TRUE}, {FALSE}}}, "S0 S1 S2 S0 S1 I1 S2 "},
        WalkCase{"AllSupported", {{{TRUE}, {TRUE}, {TRUE}}}, "S0 S1 S2 S0 I0 S1 I1 S2 I2 "},
        // The second answer decides which channel is initialised.
        WalkCase{"AnswersChange", {{{FALSE}, {TRUE, FALSE}, {FALSE, TRUE}}}, "S0 S1 S2 S0 S1 S2 I2 "}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(ConstructorWalk, EmptyListSucceeds) {
  HOST_BUILD_ONLY();
  const DEBUG_CHANNEL *const Empty[] = {nullptr};
  EXPECT_EQ(InitializeDebugChannels(Empty), EFI_SUCCESS);
  EXPECT_FALSE(AnyDebugChannelSupported(Empty));
}

// ---------------------------------------------------------------------------
// The image's records and constructor on the simulated machine

class DebugChannelsTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    HOST_BUILD_ONLY();
  }
  std::vector<Access> RegisterTrace() const {
    return Machine.TraceOf({AccessKind::DrRead, AccessKind::DrWrite, AccessKind::MsrRead, AccessKind::MsrWrite,
                            AccessKind::Cr4Read, AccessKind::Cr4Write});
  }
  std::vector<Access> RegisterWrites() const {
    return Machine.TraceOf({AccessKind::DrWrite, AccessKind::MsrWrite, AccessKind::Cr4Write});
  }
  std::vector<Access> Output() const {
    return Machine.TraceOf({AccessKind::PortWrite, AccessKind::MmioWrite, AccessKind::TrapWrite});
  }
};

TEST_F(DebugChannelsTest, ListHoldsTheFourRecordsInOrder) {
  EXPECT_EQ(mDebugChannelList[0], &mPortRedirectChannel);
  EXPECT_EQ(mDebugChannelList[1], &mDebugToolChannel);
  EXPECT_EQ(mDebugChannelList[2], &mDirectUartChannel);
  EXPECT_EQ(mDebugChannelList[3], &mSerialLibChannel);
  EXPECT_EQ(mDebugChannelList[4], nullptr);
}

TEST_F(DebugChannelsTest, RecordsFollowTheImageSettings) {
  // Without the tool's mark only the serial library answers TRUE.
  EXPECT_FALSE(mPortRedirectChannel.IsSupported());
  EXPECT_FALSE(mDebugToolChannel.IsSupported());
  EXPECT_FALSE(mDirectUartChannel.IsSupported());
  EXPECT_TRUE(mSerialLibChannel.IsSupported());
  Machine.Dr2 = 0x99CC;
  EXPECT_TRUE(mDebugToolChannel.IsSupported());

  // The channels without a filter say so and leave the caller's value.
  for (const DEBUG_CHANNEL *Channel : {&mPortRedirectChannel, &mDirectUartChannel, &mSerialLibChannel}) {
    UINT64 Filter = 0x5555;
    EXPECT_FALSE(Channel->GetFilter(&Filter));
    EXPECT_EQ(Filter, 0x5555u);
    Channel->Initialize();
  }
  EXPECT_TRUE(RegisterWrites().empty());
  EXPECT_TRUE(Output().empty());

  // Print goes to the build's port 0x80 and the build's UART at 0x3F8.
  auto Uart = std::make_shared<sim::Uart16550>();
  Machine.AttachPort(0x3F8, 8, Uart);
  const auto Text = Bytes("a\nb");
  mPortRedirectChannel.Print(Text.data(), Text.size());
  mDirectUartChannel.Print(Text.data(), Text.size());
  EXPECT_EQ(Machine.TraceOf({AccessKind::PortWrite})[0], PortWrite(0x80, 4, 0x5F535452));
  EXPECT_EQ(Uart->Text(), "a\r\nb");
}

TEST_F(DebugChannelsTest, ConstructorWithoutTheToolAsksTwiceAndWritesNothing) {
  EXPECT_EQ(DebugChannelConstructor(), EFI_SUCCESS);
  // The serial channel is supported, so the tool is asked in both walks.
  EXPECT_EQ(RegisterTrace(), (std::vector<Access>{DrRead(2, 0), DrRead(2, 0)}));
  EXPECT_TRUE(Machine.PortTrace().empty());
  EXPECT_TRUE(Output().empty());
}

TEST_F(DebugChannelsTest, ConstructorAsksOnceWhenNoneOfTheImageChannelsIsSupported) {
  // The image's records without the always-present serial library.
  const DEBUG_CHANNEL *const List[] = {&mPortRedirectChannel, &mDebugToolChannel, &mDirectUartChannel, nullptr};
  EXPECT_EQ(InitializeDebugChannels(List), EFI_SUCCESS);
  EXPECT_EQ(RegisterTrace(), (std::vector<Access>{DrRead(2, 0)}));
}

TEST_F(DebugChannelsTest, ConstructorArmsInOrderWhenTheToolMarkedDr2) {
  Machine.Dr2 = 0x99CC;
  EXPECT_EQ(DebugChannelConstructor(), EFI_SUCCESS);
  EXPECT_EQ(RegisterTrace(), (std::vector<Access>{
                                 DrRead(2, 0x99CC),  // first walk
                                 DrRead(2, 0x99CC),  // second walk
                                 DrRead(2, 0x99CC),  // Initialize's own check
                                 MsrRead(0),         // not armed: the test stops here
                                 MsrRead(0), MsrWrite(1), DrWrite(2, 0x99CC), DrWrite(7, 0x2000420),
                                 Cr4Read(0), Cr4Write(8),
                             }));
}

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
    ::testing::Values(
        ArmCase{"AlreadyArmed", kBuild, 0x99CC, 1, 0x2000420, 8, {}},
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
  EXPECT_EQ(RegisterTrace(),
            (std::vector<Access>{DrRead(2, 0x99CC), MsrRead(1), DrRead(7, 0x2000420), Cr4Read(8)}));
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

class DebugToolTest : public DebugChannelsTest {
 protected:
  // The tool arms nothing itself: this is the state after the constructor.
  void Arm() {
    Machine.Msrs[kToolMsr] = 1;
    Machine.Dr7 = 0x2000420;
    Machine.Cr4 = 8;
  }
  // Runs the constructors up to the shared buffer list over a HOB list that
  // carries the tool's buffer (when Buffer is given).
  void ShareBuffer(std::optional<Layout> Buffer) {
    sim::HobListBuilder Hobs;
    if (Buffer.has_value()) {
      Tool.PrepareBuffer(Hobs, *Buffer);
    }
    Firmware.InstallHobList(Hobs);
    BindServiceTables();
    ASSERT_EQ(HobListConstructor(ImageHandle(), SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(HeapListConstructor(ImageHandle(), SystemTable()), EFI_SUCCESS);
    Machine.Trace.clear();
  }
  // Text the tool can read back from the 32-bit address of a request.
  const uint8_t *Text(const std::string &Content) {
    Texts_.push_back(std::make_unique<uint8_t[]>(Content.size() + 1));
    std::memcpy(Texts_.back().get(), Content.data(), Content.size());
    Tool.Expose(Texts_.back().get(), Content.size());
    return Texts_.back().get();
  }

  sim::DebugTool Tool{Machine, Firmware};

 private:
  std::vector<std::unique_ptr<uint8_t[]>> Texts_;
};

constexpr uint64_t kFilter = 0x8877665544332211ull;
constexpr uint64_t kCallerFilter = 0xAAAAAAAAAAAAAAAAull;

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

INSTANTIATE_TEST_SUITE_P(
    Buffers, BufferLookupTest,
    ::testing::Values(BufferCase{"Exact", Tool16(), false, true},
                      BufferCase{"Larger", Tool16(0x201 + 16 + 7), false, true},
                      BufferCase{"Dr3Zero", Tool16(), true, false},
                      BufferCase{"NotHandedOver", std::nullopt, false, false},
                      BufferCase{"WrongSignature", Tool16(std::nullopt, 0xDB1099CD), false, false},
                      BufferCase{"OneByteShortOfCapacity", Tool16(0x201 + 16 - 1), false, false},
                      BufferCase{"HeaderOnly", Tool16(0x201), false, false},
                      BufferCase{"CapacityZero", Tool16(std::nullopt, 0xDB1099CC, 0), false, false},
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
        RewriteCase{"CapacityRaisedPastTheBuffer", 0x202, 1, 1, {{0, 6, 0x40, 2}}, {1, 1, 1, 1, 1, 1}, "f",
                    std::nullopt},
        // Capacity cut to 0: this print keeps its four bytes, the next finds
        // no usable buffer.
        RewriteCase{"CapacityCutToZero", 0x201 + 4, 4, 4, {{0, 6, 0, 2}}, {4, 4}, "ef", std::nullopt},
        // A smaller capacity that still fits counts from the next print,
        // which finds its area full.
        RewriteCase{"CapacityLowered", 0x201 + 4, 4, 4, {{0, 6, 2, 2}}, {4, 4}, "ef", std::vector<uint32_t>{2}},
        // The driver restarts the area after a hand-over, whatever Fill the
        // tool left there.
        RewriteCase{"FillRewrittenInTheHandover", 0x201 + 4, 4, 1, {{0, 8, 0xFFFF, 2}}, {4}, "def",
                    std::vector<uint32_t>{}},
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
  static uint16_t FillOf(const std::vector<uint8_t> &Buffer) { return static_cast<uint16_t>(Buffer[8] | Buffer[9] << 8); }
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

// ---------------------------------------------------------------------------
// Port redirect

struct RedirectCase {
  const char *Name;
  uint16_t Port;
  std::vector<uint8_t> Text;
};

class PortRedirectTest : public DebugChannelsTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(PortRedirectTest, TextGoesBetweenTheMarkers) {
  const DEBUG_CHANNEL_SETTINGS Settings = WithPortRedirect(GetParam().Port);
  const std::vector<uint8_t> &Text = GetParam().Text;
  PortRedirectPrintWith(&Settings, Text.data(), Text.size());
  std::vector<Access> Expected = {PortWrite(GetParam().Port, 4, 0x5F535452)};
  for (uint8_t Byte : Text) {
    Expected.push_back(PortWrite(GetParam().Port, 1, Byte));
  }
  Expected.push_back(PortWrite(GetParam().Port, 4, 0x5F454E44));
  EXPECT_EQ(Machine.Trace, Expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, PortRedirectTest,
                         ::testing::Values(RedirectCase{"Empty", 0x80, {}},
                                           RedirectCase{"Text", 0x80, {'o', 'k', '\n'}},
                                           RedirectCase{"OtherPort", 0x1234, {0x00, 0xFF}}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// Direct UART

struct UartBus {
  const char *Name;
  uint64_t Base;
  bool Mmio;
};

class DirectUartTest : public DebugChannelsTest, public ::testing::WithParamInterface<UartBus> {
 protected:
  void SetUp() override {
    DebugChannelsTest::SetUp();
    if (IsSkipped()) {
      return;
    }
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
  EXPECT_EQ(Uart->LineStatusReads, 2001u);
}

INSTANTIATE_TEST_SUITE_P(Buses, DirectUartTest,
                         ::testing::Values(UartBus{"Io", 0x3F8, false}, UartBus{"Mmio", 0xFEDC9000, true}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

struct UartBase {
  const char *Name;
  uint64_t Base;
  Access LineStatus, Transmit;
};

class UartBaseTest : public DebugChannelsTest, public ::testing::WithParamInterface<UartBase> {};

// No device answers, so the first status read sees all ones (THRE set).
TEST_P(UartBaseTest, BaseChoosesTheBusAndTheRegisterOffsets) {
  const DEBUG_CHANNEL_SETTINGS Settings = WithDirectUart(GetParam().Base);
  EXPECT_TRUE(DirectUartPutCharWith(&Settings, 0x5A));
  EXPECT_EQ(Machine.Trace, (std::vector<Access>{GetParam().LineStatus, GetParam().Transmit}));
}

INSTANTIATE_TEST_SUITE_P(
    Bases, UartBaseTest,
    ::testing::Values(
        UartBase{"Com1", 0x3F8, {AccessKind::PortRead, 1, 0x3FD, 0xFF}, {AccessKind::PortWrite, 1, 0x3F8, 0x5A}},
        // The highest I/O base: its line status port wraps to 16 bits.
        UartBase{"LastIoBase", 0xFFFF, {AccessKind::PortRead, 1, 0x0004, 0xFF},
                 {AccessKind::PortWrite, 1, 0xFFFF, 0x5A}},
        UartBase{"FirstMemoryBase", 0x10000, {AccessKind::MmioRead, 1, 0x10014, 0xFF},
                 {AccessKind::MmioWrite, 1, 0x10000, 0x5A}},
        UartBase{"HighMemoryBase", 0x1FEDC9000, {AccessKind::MmioRead, 1, 0x1FEDC9014, 0xFF},
                 {AccessKind::MmioWrite, 1, 0x1FEDC9000, 0x5A}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// Serial library

TEST_F(DebugChannelsTest, SerialLibraryWritesThroughTheKitUart) {
  auto Uart = std::make_shared<sim::Uart16550>();
  Machine.AttachPort(0x3F8, 8, Uart);
  const auto Text = Bytes("hello\n");
  mSerialLibChannel.Print(Text.data(), Text.size());
  EXPECT_EQ(Uart->Text(), "hello\n");  // the kit's write adds no carriage return
}

// ---------------------------------------------------------------------------
// A whole load of the image

class DebugChannelLoadTest : public DriverTest {
 protected:
  std::vector<Access> RegisterWrites() const {
    return Machine.TraceOf({AccessKind::DrWrite, AccessKind::MsrWrite, AccessKind::Cr4Write});
  }
};

TEST_F(DebugChannelLoadTest, WithoutTheToolALoadLeavesTheDebugRegisters) {
  Machine.Dr7 = 0x400;
  Machine.Cr4 = 0x20;
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Machine.Dr2, 0u);
  EXPECT_EQ(Machine.Dr7, 0x400u);
  EXPECT_EQ(Machine.Cr4, 0x20u);
  EXPECT_TRUE(RegisterWrites().empty());
}

TEST_F(DebugChannelLoadTest, TheToolsMarkArmsTheBreakpoint) {
  sim::DebugTool Tool(Machine, Firmware);
  Machine.Cr4 = 0x20;
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Machine.Dr2, 0x99CCu);
  EXPECT_EQ(Machine.Dr7, 0x2000420u);
  EXPECT_EQ(Machine.Cr4, 0x28u);
  EXPECT_EQ(Machine.Msrs[kToolMsr] & 1, 1u);
  EXPECT_TRUE(Tool.BreakpointArmed());
}

TEST_F(DebugChannelLoadTest, AfterLoadTheToolCollectsTextInItsSharedBuffer) {
  sim::DebugTool Tool(Machine, Firmware);
  sim::HobListBuilder Hobs;
  Layout L;
  L.Capacity = 8;
  L.Filter = kFilter;
  Tool.PrepareBuffer(Hobs, L);
  Firmware.InstallHobList(Hobs);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  HOST_BUILD_ONLY();  // the channel is reached through its internal record

  UINT64 Filter = 0;
  EXPECT_TRUE(mDebugToolChannel.GetFilter(&Filter));
  EXPECT_EQ(Filter, kFilter);
  const auto Text = Bytes("0123456789");
  mDebugToolChannel.Print(Text.data(), Text.size());
  // Eight bytes filled the area; the ninth handed it over.
  EXPECT_EQ(Tool.Received(), "01234567");
  EXPECT_EQ(Tool.Held(), Bytes("89"));
}

}  // namespace
