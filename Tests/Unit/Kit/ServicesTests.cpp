// SPDX-License-Identifier: BSD-2-Clause-Patent
// The service lookups the kit keeps (HOB list, PCD protocol) and its pool
// helpers.
#include <vector>

#include "KitFixture.h"
#include "Kit/Debug.h"
#include "Kit/Hob.h"
#include "Kit/Services.h"

namespace {

// Checks which lookups are kept and what the pool helpers return. GetHobList and GetPcdProtocol
// keep a result once found, while a miss is reported as a debug message and tried again on the
// next call. The PCD protocol has a further condition, the current TPL, which is tested on every
// call. Tests change what Firmware offers between calls and compare results, messages and lookup
// counts.
TEST_F(KitTest, HobListIsKeptOnceFound) {
  sim::HobListBuilder List;
  List.Guid(kWanted, {7});
  Firmware.InstallHobList(List);
  const VOID *Found = GetHobList();
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Found)->HobType, EFI_HOB_TYPE_GUID_EXTENSION);

  // The list is taken away after the first call, so the same pointer can only come from the kept
  // copy.
  Firmware.RemoveHobList();
  EXPECT_EQ(GetHobList(), Found);
  EXPECT_TRUE(Firmware.Messages.empty());
}

TEST_F(KitTest, MissingHobListIsReportedAndLookedUpAgain) {
  Firmware.RemoveHobList();
  EXPECT_EQ(GetHobList(), nullptr);
  ASSERT_EQ(Firmware.Messages.size(), 1u);
  EXPECT_EQ(Firmware.Messages[0].Text, "\nASSERT_EFI_ERROR (Status = Not Found)\n");

  // A GUID block with no data is 24 bytes, header and name alone, the shortest that can match. The
  // message count stays at one, since the second lookup succeeds.
  Firmware.InstallHobList(sim::HobListBuilder().Guid(kWanted, {}));
  const VOID *Found = GetHobList();
  ASSERT_NE(Found, nullptr);
  EXPECT_NE(GetNextGuidHob(&kWanted, Found), nullptr);
  EXPECT_EQ(Firmware.Messages.size(), 1u);
}

TEST_F(KitTest, PcdProtocolIsKeptOnceFound) {
  EXPECT_EQ(GetPcdProtocol(), Firmware.PcdProtocol());
  EXPECT_EQ(GetPcdProtocol(), Firmware.PcdProtocol());
  // One lookup for the protocol; none for debug print, since nothing printed.
  EXPECT_EQ(Firmware.LocateCalls, 1u);
  EXPECT_TRUE(Firmware.Messages.empty());
}

// Kept or not, the protocol is not handed out above TPL_NOTIFY: nothing
// there may call the database.
TEST_F(KitTest, PcdProtocolIsNotHandedOutAboveNotify) {
  ASSERT_EQ(GetPcdProtocol(), Firmware.PcdProtocol());
  AssertEfiError(EFI_ABORTED);  // finds the debug-print protocol, so reports are seen at any level
  // Taken after both protocols have been found, so any later rise would mean a repeated lookup.
  const unsigned Lookups = Firmware.LocateCalls;
  for (EFI_TPL Level : {platform::kTplNotify + 1, platform::kTplHighLevel}) {
    Firmware.Tpl = Level;
    Firmware.Messages.clear();
    EXPECT_EQ(GetPcdProtocol(), nullptr) << Level;
    ASSERT_EQ(Firmware.Messages.size(), 1u) << Level;
    EXPECT_EQ(Firmware.Messages[0].Text, "\nASSERT_EFI_ERROR (Status = Not Found)\n");
    EXPECT_EQ(Firmware.Tpl, Level);
  }
  Firmware.Tpl = platform::kTplNotify;
  // TPL_NOTIFY itself is allowed, and the refusals above it have not dropped the kept pointer.
  EXPECT_EQ(GetPcdProtocol(), Firmware.PcdProtocol());
  EXPECT_EQ(Firmware.LocateCalls, Lookups)
      << "no lookup above TPL_NOTIFY, and the kept protocol is not looked up again";
}

TEST_F(KitTest, MissingPcdProtocolIsReportedAndLookedUpAgain) {
  Firmware.SetPcdProtocolInstalled(false);
  EXPECT_EQ(GetPcdProtocol(), nullptr);
  ASSERT_EQ(Firmware.Messages.size(), 1u);
  EXPECT_EQ(Firmware.Messages[0].Text, "\nASSERT_EFI_ERROR (Status = Not Found)\n");

  Firmware.SetPcdProtocolInstalled(true);
  EXPECT_EQ(GetPcdProtocol(), Firmware.PcdProtocol());
  EXPECT_EQ(Firmware.Messages.size(), 1u);
}

TEST_F(KitTest, AllocatePoolGivesNullOnAnyError) {
  // Only the second request fails by this setting; the third fails because of its type. All three
  // are recorded, the refused ones too.
  Firmware.FailNthAllocation(2);
  void *First = AllocatePool(platform::kRuntimeServicesData, 24);
  EXPECT_NE(First, nullptr);
  EXPECT_EQ(AllocatePool(platform::kBootServicesData, 24), nullptr);
  EXPECT_EQ(AllocatePool(0x20, 8), nullptr);  // not a memory type pool can have
  ASSERT_EQ(Firmware.Allocations.size(), 3u);
  EXPECT_EQ(Firmware.Allocations[0].Type, platform::kRuntimeServicesData);
}

TEST_F(KitTest, AllocateZeroPoolClearsBootServicesData) {
  auto *Bytes = static_cast<uint8_t *>(AllocateZeroPool(37));
  ASSERT_NE(Bytes, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 37), std::vector<uint8_t>(37, 0));
  ASSERT_EQ(Firmware.Allocations.size(), 1u);
  EXPECT_EQ(Firmware.Allocations[0].Type, platform::kBootServicesData);
  EXPECT_EQ(Firmware.Allocations[0].Size, 37u);

  // The count includes the allocation already made in this test, so the next request is number two
  // and fails.
  Firmware.FailNthAllocation(2);
  EXPECT_EQ(AllocateZeroPool(8), nullptr);
}

}  // namespace
