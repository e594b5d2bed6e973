// SPDX-License-Identifier: BSD-2-Clause-Patent
// Dispatch by processor signature and hook identifier. The option table
// hook serves as the observable handler: it writes the buffer it is given.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "DriverFixture.h"

namespace {

// Hook data whose request would be answered by a write into Buffer.
struct OptionTableCall {
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(platform::kOptionTableCapacity, 0x5A);
  uint32_t Capacity = platform::kOptionTableCapacity;
  OPTION_TABLE_REQUEST Request{};
  HOOK_DATA Data{};
  OptionTableCall() {
    Request.Buffer = Buffer.data();
    Request.BufferSize = &Capacity;
    Data.CallerData = 0x1122334455667788ull;
    Data.Params = &Request;
  }
  bool Ran() const { return Buffer[0] == '$'; }
};

class HookDispatchTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(Load(kSignatureA), EFI_SUCCESS);
  }
  EFI_STATUS Invoke(uint64_t HookId, OptionTableCall &Call, uint32_t CpuidEax = kSignatureA) {
    Machine.SetSignature(CpuidEax);
    return HookProtocol()->InvokeHook(HookProtocol(), &Call.Data, HookId);
  }
};

TEST_F(HookDispatchTest, OptionTableHookRunsOnEverySignature) {
  for (uint32_t Eax : {kSignatureA, kSignatureB | 0x5A, 0x00810F00u, 0u, 0xFFFFFFFFu}) {
    OptionTableCall Call;
    EXPECT_EQ(Invoke(platform::kHookIdOptionTable, Call, Eax), EFI_SUCCESS);
    EXPECT_TRUE(Call.Ran()) << std::hex << Eax;
  }
}

TEST_F(HookDispatchTest, UnknownIdentifiersRunNothingAndTouchNothing) {
  // 0 matches no terminator row; all 64 bits of the identifier count.
  for (uint64_t HookId : {0ull, 0xFFFFFFFFFFFFFFFEull, 0x1FFFFFFFEull, 0xFFFFFFFFull, 0xD0000003ull}) {
    OptionTableCall Call;
    const HOOK_DATA Before = Call.Data;
    const auto Buffer = Call.Buffer;
    EXPECT_EQ(Invoke(HookId, Call), EFI_SUCCESS);
    EXPECT_EQ(Call.Buffer, Buffer) << std::hex << HookId;
    EXPECT_EQ(std::memcmp(&Call.Data, &Before, sizeof(Before)), 0);
    EXPECT_EQ(Call.Capacity, platform::kOptionTableCapacity);
  }
}

TEST_F(HookDispatchTest, ThisIsPassedThroughUnread) {
  OptionTableCall Call;
  // A This that is not the protocol: the dispatcher and handler never read it.
  EXPECT_EQ(HookProtocol()->InvokeHook(nullptr, &Call.Data, platform::kHookIdOptionTable), EFI_SUCCESS);
  EXPECT_TRUE(Call.Ran());
}

TEST_F(HookDispatchTest, HandlerFailureStillSucceeds) {
  OptionTableCall Call;
  Call.Capacity = 10;
  EXPECT_EQ(Invoke(platform::kHookIdOptionTable, Call), EFI_SUCCESS);
  EXPECT_FALSE(Call.Ran());
  EXPECT_EQ(Call.Capacity, platform::kOptionTableCapacity);
}

TEST_F(HookDispatchTest, NothingIsRememberedBetweenCalls) {
  OptionTableCall First, Second;
  EXPECT_EQ(Invoke(platform::kHookIdOptionTable, First), EFI_SUCCESS);
  EXPECT_EQ(Invoke(platform::kHookIdOptionTable, Second), EFI_SUCCESS);
  EXPECT_EQ(First.Buffer, Second.Buffer);
  // The signature is read on every call.
  const auto CpuidReads = Machine.TraceOf({sim::AccessKind::Cpuid});
  EXPECT_GE(CpuidReads.size(), 3u);
}

// The dispatcher discards what a handler returns, so the results are pinned
// by calling the handlers directly: TRUE when the option table was written
// or the tokens were carried over, FALSE otherwise.
struct HandlerCase {
  const char *Name;
  bool Family;        // FamilyTokensHook, else OptionTableHook
  uint32_t Capacity;  // the option table request's capacity
  std::function<void(sim::Firmware &, OptionTableCall &, HOOK_DATA *&)> Prepare;
  BOOLEAN Result;
};

void PrintTo(const HandlerCase &Case, std::ostream *Out) { *Out << Case.Name; }

class HandlerResultTest : public HookDispatchTest, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(HandlerResultTest, ResultSaysWhetherTheHandlerDidItsWork) {
  HOST_BUILD_ONLY();  // the handlers are called directly
  const HandlerCase &Case = GetParam();
  OptionTableCall Call;
  Call.Capacity = Case.Capacity;
  HOOK_DATA *Data = &Call.Data;
  Case.Prepare(Firmware, Call, Data);
  Firmware.PcdCalls.clear();
  const BOOLEAN Result = Case.Family ? FamilyTokensHook(HookProtocol(), Data, mSettingsRecord)
                                     : OptionTableHook(HookProtocol(), Data, mSettingsRecord);
  EXPECT_EQ(Result, Case.Result);
  if (Case.Family) {
    EXPECT_EQ(Firmware.PcdCalls.size(), Case.Result ? 8u : 0u);
  } else {
    EXPECT_EQ(Call.Ran(), Case.Result == TRUE);
  }
}

const auto kAsIs = [](sim::Firmware &, OptionTableCall &, HOOK_DATA *&) {};

INSTANTIATE_TEST_SUITE_P(
    Handlers, HandlerResultTest,
    ::testing::Values(
        HandlerCase{"TableWritten", false, 2107, kAsIs, TRUE},
        HandlerCase{"TableInALargerBuffer", false, 0xFFFFFFFF, kAsIs, TRUE},
        HandlerCase{"TableBufferOneByteShort", false, 2106, kAsIs, FALSE},
        HandlerCase{"TableCapacityZero", false, 0, kAsIs, FALSE},
        HandlerCase{"TableWithoutHookData", false, 2107,
                    [](sim::Firmware &, OptionTableCall &, HOOK_DATA *&Data) { Data = nullptr; }, FALSE},
        HandlerCase{"TableWithoutParams", false, 2107,
                    [](sim::Firmware &, OptionTableCall &Call, HOOK_DATA *&) { Call.Data.Params = nullptr; }, FALSE},
        HandlerCase{"TableWithoutBuffer", false, 2107,
                    [](sim::Firmware &, OptionTableCall &Call, HOOK_DATA *&) { Call.Request.Buffer = nullptr; }, FALSE},
        HandlerCase{"TokensCarried", true, 0, kAsIs, TRUE},
        HandlerCase{"TokensWithoutHookData", true, 0,
                    [](sim::Firmware &, OptionTableCall &, HOOK_DATA *&Data) { Data = nullptr; }, TRUE},
        HandlerCase{"TokensWithoutPcdProtocol", true, 0,
                    [](sim::Firmware &F, OptionTableCall &, HOOK_DATA *&) { F.SetPcdProtocolInstalled(false); }, FALSE},
        HandlerCase{"TokensAboveNotifyBeforeTheLookup", true, 0,
                    [](sim::Firmware &F, OptionTableCall &, HOOK_DATA *&) { F.Tpl = 31; }, FALSE},
        HandlerCase{"TokensAboveNotifyAfterTheLookup", true, 0,
                    [](sim::Firmware &F, OptionTableCall &, HOOK_DATA *&) {
                      ASSERT_NE(GetPcdProtocol(), nullptr);
                      F.Tpl = 17;
                    },
                    FALSE}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
