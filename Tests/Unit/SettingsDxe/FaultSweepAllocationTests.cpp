// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fault sweep (FaultSweepFixture.h): every pool allocation of a load failing in turn.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include "FaultSweepFixture.h"

namespace {

using namespace fault_sweep;

TEST_F(FaultSweepTest, CleanLoadAllocatesTheListInterfaceOneNodePerBufferThenTheRecord) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  ASSERT_EQ(Firmware.Allocations.size(), 5u);
  EXPECT_EQ(Firmware.Allocations[0].Type, platform::kBootServicesData);
  EXPECT_EQ(Firmware.Allocations[0].Size, 24u);
  EXPECT_EQ(Firmware.Allocations[0].Buffer, Firmware.Find(kHeapListGuid));
  EXPECT_EQ(Firmware.Allocations[1].Type, platform::kBootServicesData);
  EXPECT_EQ(Firmware.Allocations[1].Size, 32u + 8);
  EXPECT_EQ(Firmware.Allocations[2].Type, platform::kRuntimeServicesData);
  EXPECT_EQ(Firmware.Allocations[2].Size, 32u + 5);
  EXPECT_EQ(Firmware.Allocations[3].Type, platform::kBootServicesData);
  EXPECT_EQ(Firmware.Allocations[3].Size, 32u + 0x201 + 64);
  EXPECT_EQ(Firmware.Allocations[4].Type, platform::kBootServicesData);
  EXPECT_EQ(Firmware.Allocations[4].Size, 1663u);
  EXPECT_EQ(Messages(), (std::vector<Message>{kFound}));
  EXPECT_TRUE(ShownCodes().empty());
}

// What failing allocation n (from 1) must lead to, one row per allocation
// of a clean load: the list interface's failure shows the installation's
// code, leaves the list unpublished and is reported; a node's failure shows
// its pool's code and leaves only that buffer out; the record's failure
// ends the entry with EFI_OUT_OF_RESOURCES, silently, and the unloaded
// image leaves its published list behind.
struct AllocationFault {
  EFI_STATUS Status;
  std::vector<uint32_t> Codes;
  std::vector<uint32_t> Listed;
  bool Hook, List;
  std::vector<Message> Messages;
};

const std::vector<AllocationFault> kAllocationFaults = {
    {EFI_SUCCESS,
     {0x70268},
     {kBootBuffer, kRuntimeBuffer, kToolBuffer},
     true,
     false,
     {Assertion(EFI_OUT_OF_RESOURCES), kFound}},
    {EFI_SUCCESS, {0x70180}, {kRuntimeBuffer, kToolBuffer}, true, true, {kFound}},
    {EFI_SUCCESS, {0x70177}, {kBootBuffer, kToolBuffer}, true, true, {kFound}},
    {EFI_SUCCESS, {0x70180}, {kBootBuffer, kRuntimeBuffer}, true, true, {kFound}},
    {EFI_OUT_OF_RESOURCES, {}, {}, false, true, {}},
};

TEST_F(FaultSweepTest, SweepCoversEveryAllocationOfACleanLoad) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Allocations.size(), kAllocationFaults.size());
}

class AllocationSweepTest : public FaultSweepTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(AllocationSweepTest, FailingAllocationEndsAsDocumented) {
  const unsigned Failing = GetParam();
  const AllocationFault &Want = kAllocationFaults[Failing - 1];
  Firmware.FailNthAllocation(Failing);

  EXPECT_EQ(Load(), Want.Status);
  EXPECT_EQ(ShownCodes(), Want.Codes);
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), Want.Hook ? 1u : 0u);
  EXPECT_EQ(Firmware.Count(kHeapListGuid), Want.List ? 1u : 0u);
  EXPECT_TRUE(Tool->BreakpointArmed());
  EXPECT_EQ(Messages(), Want.Messages);
  if (Want.Hook) {
    if (!BuildUnderTest::kImage) {  // the module's own lookup: host build only
      EXPECT_EQ(Found({kBootBuffer, kRuntimeBuffer, kToolBuffer}), Want.Listed);
    }
    ExpectMergedRecord();
  } else {
    ExpectOnlyTheListLeftBehind(Want.List);
    EXPECT_TRUE(Firmware.GetVariableCalls.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Allocations, AllocationSweepTest,
                         ::testing::Range(1u, static_cast<unsigned>(kAllocationFaults.size()) + 1));

}  // namespace
