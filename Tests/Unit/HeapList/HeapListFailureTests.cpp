// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shared buffer list (HeapListFixture.h): failures
#include "HeapListFixture.h"

namespace {

using namespace heap_list_tests;

TEST_F(HeapListTest, ExhaustedPoolTrapsAndTheWalkGoesOn) {
  InstallExactHobList(HobListBuilder()
                          .HeapBuffer(1, {0x11})
                          .HeapBuffer(2, {0x22}, 8)
                          .HeapBuffer(3, {0x33}, 4)
                          .HeapBuffer(4, {0x44}, 8));
  Firmware.FailNthAllocation(3);  // the second node's, after the interface's and the first
  Firmware.FailNthAllocation(4);
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  EXPECT_EQ(TrapCodes(), (std::vector<uint32_t>{0x70177, 0x70180}));
  const auto Nodes = Walk(Published());
  ASSERT_EQ(Handles(Nodes), (std::vector<uint32_t>{1, 4}));
  EXPECT_EQ(Nodes[1].Data, (std::vector<uint8_t>{0x44}));
  EXPECT_EQ(Locate(2).Result, 2u);
  EXPECT_EQ(Locate(3).Result, 2u);
  ASSERT_EQ(NodeAllocations().size(), 4u);
  EXPECT_EQ(NodeAllocations()[1].Type, platform::kRuntimeServicesData);
  EXPECT_EQ(NodeAllocations()[2].Type, platform::kBootServicesData);
}

TEST_F(HeapListTest, NodeSizeIsComputedIn64Bits) {
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  const HEAP_BUFFER_HEADER Header = {platform::kHeapSignature, 9, 0xFFFFFFFF, 4, 1, {0, 0}};
  HEAP_LIST_NODE *const Untouched = reinterpret_cast<HEAP_LIST_NODE *>(0x1000);
  HEAP_LIST_NODE *Node = Untouched;
  // The simulated pool refuses anything above 4 GiB.
  EXPECT_EQ(CreateHeapListNode(&Header, &Node), EFI_UNSUPPORTED);
  EXPECT_EQ(Node, Untouched);
  ASSERT_EQ(NodeAllocations().size(), 1u);
  EXPECT_EQ(NodeAllocations()[0].Size, 0x10000001Full);
  EXPECT_EQ(TrapCodes(), (std::vector<uint32_t>{0x70180}));
  EXPECT_TRUE(Walk(Published()).empty());
}

TEST_F(HeapListTest, RefusedInstallationIsReportedAndTheModuleKeepsItsList) {
  InstallExactHobList(HobListBuilder().HeapBuffer(0x1234, {7, 8, 9}));
  Firmware.Refuse(kHeapListGuid, EFI_ACCESS_DENIED);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Count(kHeapListGuid), 0u);
  EXPECT_EQ(TrapCodes(), (std::vector<uint32_t>{0x70268}));
  const auto Asserts = MessagesWithFormat(kAssertMessage);
  ASSERT_EQ(Asserts.size(), 1u);
  ASSERT_EQ(Asserts[0].Args.size(), 1u);
  EXPECT_EQ(Asserts[0].Args[0], EFI_ACCESS_DENIED);
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), 1u);
  const Lookup Found = Locate(0x1234);
  ASSERT_EQ(Found.Result, 0u);
  ASSERT_EQ(Found.Size, 3u);
  const auto *Data = static_cast<const uint8_t *>(Found.Buffer);
  EXPECT_EQ(std::vector<uint8_t>(Data, Data + 3), (std::vector<uint8_t>{7, 8, 9}));
}

// Without pool for the interface there is nothing to publish: as with a
// refused installation, the code is shown and the module keeps its list.
TEST_F(HeapListTest, NoPoolForTheInterfaceKeepsTheListUnpublished) {
  InstallExactHobList(HobListBuilder().HeapBuffer(0x1234, {7, 8, 9}));
  Firmware.FailNthAllocation(1);
  EXPECT_EQ(Construct(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Firmware.Allocations[0].Size, 24u);
  EXPECT_EQ(Firmware.Count(kHeapListGuid), 0u);
  EXPECT_EQ(Firmware.InstallCalls, 0u);
  EXPECT_EQ(TrapCodes(), (std::vector<uint32_t>{0x70268}));
  const Lookup Found = Locate(0x1234);
  ASSERT_EQ(Found.Result, 0u);
  EXPECT_EQ(Found.Buffer, static_cast<uint8_t *>(NodeAllocations()[0].Buffer) + 32);
}

}  // namespace
