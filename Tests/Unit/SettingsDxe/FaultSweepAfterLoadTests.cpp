// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fault sweep (FaultSweepFixture.h): faults that show only after the load.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include "FaultSweepFixture.h"

namespace {

using namespace fault_sweep;

TEST_F(FaultSweepTest, FamilyHookWithoutPcdProtocolWritesNoTokenAndLooksAgainLater) {
  Firmware.SetPcdProtocolInstalled(false);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  Firmware.Messages.clear();

  EXPECT_EQ(FamilyHookTokenCalls(), 0u);
  EXPECT_EQ(Messages(), (std::vector<Message>{Assertion(EFI_NOT_FOUND)}));

  // Once the protocol is there the next call finds it and writes all four.
  Firmware.SetPcdProtocolInstalled(true);
  EXPECT_EQ(FamilyHookTokenCalls(), 8u);
}

TEST_F(FaultSweepTest, OptionTableIsServedWhenTheListWasNotPublished) {
  Firmware.Refuse(kHeapListGuid, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  std::vector<uint8_t> Table(2107, 0);
  UINT32 Capacity = 2107;
  OPTION_TABLE_REQUEST Request = {Table.data(), &Capacity};
  HOOK_DATA Data = {0, &Request};
  EXPECT_EQ(HookProtocol()->InvokeHook(HookProtocol(), &Data, 0xFFFFFFFE), EFI_SUCCESS);
  EXPECT_EQ(std::string(Table.begin(), Table.begin() + 4), "$INV");
  // Option 238 is the 211th one-byte option: its entry at 32 + 210 * 4
  // carries the board's value.
  EXPECT_EQ(Table[872], 238);
  EXPECT_EQ(Table[873], 0);
  EXPECT_EQ(Table[875], 1);
  EXPECT_EQ(FamilyHookTokenCalls(), 8u);
}

}  // namespace
