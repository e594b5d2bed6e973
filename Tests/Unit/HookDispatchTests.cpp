// Dispatch by processor signature and hook identifier. The option table
// hook serves as the observable handler: it writes the buffer it is given.
#include <gtest/gtest.h>

#include <cstring>

#include "DriverFixture.h"

namespace {

// Hook data whose request would be answered by a write into Buffer.
struct OptionTableCall {
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(OPTION_TABLE_CAPACITY, 0x5A);
  uint32_t Capacity = OPTION_TABLE_CAPACITY;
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
    EXPECT_EQ(Invoke(HOOK_ID_OPTION_TABLE, Call, Eax), EFI_SUCCESS);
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
    EXPECT_EQ(Call.Capacity, OPTION_TABLE_CAPACITY);
  }
}

TEST_F(HookDispatchTest, ThisIsPassedThroughUnread) {
  OptionTableCall Call;
  // A This that is not the protocol: the dispatcher and handler never read it.
  EXPECT_EQ(HookProtocol()->InvokeHook(nullptr, &Call.Data, HOOK_ID_OPTION_TABLE), EFI_SUCCESS);
  EXPECT_TRUE(Call.Ran());
}

TEST_F(HookDispatchTest, HandlerFailureStillSucceeds) {
  OptionTableCall Call;
  Call.Capacity = 10;
  EXPECT_EQ(Invoke(HOOK_ID_OPTION_TABLE, Call), EFI_SUCCESS);
  EXPECT_FALSE(Call.Ran());
  EXPECT_EQ(Call.Capacity, OPTION_TABLE_CAPACITY);
}

TEST_F(HookDispatchTest, NothingIsRememberedBetweenCalls) {
  OptionTableCall First, Second;
  EXPECT_EQ(Invoke(HOOK_ID_OPTION_TABLE, First), EFI_SUCCESS);
  EXPECT_EQ(Invoke(HOOK_ID_OPTION_TABLE, Second), EFI_SUCCESS);
  EXPECT_EQ(First.Buffer, Second.Buffer);
  // The signature is read on every call.
  const auto CpuidReads = Machine.TraceOf({sim::AccessKind::Cpuid});
  EXPECT_GE(CpuidReads.size(), 3u);
}

}  // namespace
