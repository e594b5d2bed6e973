// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug-output channels as a whole: the constructor's probe walk, the
// image's channel records and constructor, and whole loads with and without
// the hardware debug tool. Each channel has its own file beside this one.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include "DebugChannelsFixture.h"

namespace {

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

INSTANTIATE_TEST_SUITE_P(Answers, ConstructorWalkTest,
                         ::testing::Values(
                             // None supported: each asked once, nothing initialised.
                             WalkCase{"NoneSupported", {{{FALSE}, {FALSE}, {FALSE}}}, "S0 S1 S2 "},
                             // The first TRUE does not end the first walk.
                             WalkCase{"FirstSupported", {{{TRUE}, {FALSE}, {FALSE}}}, "S0 S1 S2 S0 I0 S1 S2 "},
                             WalkCase{"MiddleSupported", {{{FALSE}, {TRUE}, {FALSE}}}, "S0 S1 S2 S0 S1 I1 S2 "},
                             WalkCase{"AllSupported", {{{TRUE}, {TRUE}, {TRUE}}}, "S0 S1 S2 S0 I0 S1 I1 S2 I2 "},
                             // The second answer decides which channel is initialised.
                             WalkCase{
                                 "AnswersChange", {{{FALSE}, {TRUE, FALSE}, {FALSE, TRUE}}}, "S0 S1 S2 S0 S1 S2 I2 "}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(ConstructorWalk, EmptyListSucceeds) {
  HOST_BUILD_ONLY();
  const DEBUG_CHANNEL *const Empty[] = {nullptr};
  EXPECT_EQ(InitializeDebugChannels(Empty), EFI_SUCCESS);
  EXPECT_FALSE(AnyDebugChannelSupported(Empty));
}

// ---------------------------------------------------------------------------
// The image's records and constructor on the simulated machine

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
                                 MsrRead(0),
                                 MsrWrite(1),
                                 DrWrite(2, 0x99CC),
                                 DrWrite(7, 0x2000420),
                                 Cr4Read(0),
                                 Cr4Write(8),
                             }));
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

// A load with the tool's mark in DR2 and the registers as the machine holds
// them before the load: an armed breakpoint is left alone (no write at all),
// any other state is armed, the MSR keeping every other bit, its high half
// included.
struct LoadArmCase {
  const char *Name;
  uint64_t Msr, Dr7, Cr4;
  uint64_t MsrAfter, Cr4After;
  bool Writes;
};

void PrintTo(const LoadArmCase &Case, std::ostream *Out) { *Out << Case.Name; }

class DebugChannelLoadArmTest : public DebugChannelLoadTest, public ::testing::WithParamInterface<LoadArmCase> {};

TEST_P(DebugChannelLoadArmTest, ArmsOnlyWhatIsNotArmed) {
  const LoadArmCase &Case = GetParam();
  sim::DebugTool Tool(Machine, Firmware);
  Machine.Msrs[kToolMsr] = Case.Msr;
  Machine.Dr7 = Case.Dr7;
  Machine.Cr4 = Case.Cr4;
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Machine.Msrs[kToolMsr], Case.MsrAfter);
  EXPECT_EQ(Machine.Dr2, 0x99CCu);
  EXPECT_EQ(Machine.Dr7, 0x2000420u);
  EXPECT_EQ(Machine.Cr4, Case.Cr4After);
  if (Case.Writes) {
    EXPECT_FALSE(RegisterWrites().empty());
  } else {
    EXPECT_EQ(RegisterWrites(), std::vector<Access>{}) << "an armed breakpoint takes no write";
  }
  EXPECT_TRUE(Tool.BreakpointArmed());
}

INSTANTIATE_TEST_SUITE_P(Registers, DebugChannelLoadArmTest,
                         ::testing::Values(LoadArmCase{"AlreadyArmed", 0x1, 0x2000420, 0x28, 0x1, 0x28, false},
                                           LoadArmCase{"MsrHighHalfKept", 0x100000000ull, 0x400, 0x20, 0x100000001ull,
                                                       0x28, true},
                                           LoadArmCase{"MsrBothHalvesKept", 0x8000000080000000ull, 0x2000420, 0x28,
                                                       0x8000000080000001ull, 0x28, true}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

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
