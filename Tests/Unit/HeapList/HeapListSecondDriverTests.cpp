// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shared buffer list (HeapListFixture.h): a second driver in the same boot
#include "HeapListFixture.h"

namespace {

using namespace heap_list_tests;

TEST_F(HeapListTest, LaterDriverAdoptsTheListWithoutReadingHandOffBlocks) {
  const std::vector<uint8_t> First = PseudoRandomBytes(20, 5);
  InstallExactHobList(HobListBuilder().HeapBuffer(0x51, First).HeapBuffer(0x52, {0x0E}, 8));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  // The interface is pool, not module state: the reset below leaves it be.
  HEAP_LIST_PROTOCOL *Earlier = Published();
  const auto EarlierNodes = Walk(Earlier);
  ASSERT_EQ(Handles(EarlierNodes), (std::vector<uint32_t>{0x51, 0x52}));

  // Blocks the second driver would list if it read the HOB list.
  InstallExactHobList(HobListBuilder().HeapBuffer(0x53, {1, 2, 3, 4, 5}).HeapBuffer(0x51, {6}));
  const size_t AllocationsBefore = Firmware.Allocations.size();
  const unsigned InstallsBefore = Firmware.InstallCalls;
  sim::ResetModuleState();
  ASSERT_EQ(Load(), EFI_SUCCESS);

  EXPECT_EQ(Firmware.Count(kHeapListGuid), 1u);
  EXPECT_EQ(Firmware.Find(kHeapListGuid), Earlier);
  EXPECT_EQ(Firmware.InstallCalls, InstallsBefore + 1) << "only the hook protocol";
  for (size_t I = AllocationsBefore; I < Firmware.Allocations.size(); ++I) {
    EXPECT_EQ(Firmware.Allocations[I].Size, SETTINGS_RECORD_SIZE) << "only the settings record";
  }
  EXPECT_EQ(Handles(Walk(Earlier)), (std::vector<uint32_t>{0x51, 0x52}));
  EXPECT_EQ(Locate(0x53).Result, 2u);
  const Lookup Found = Locate(0x51);
  ASSERT_EQ(Found.Result, 0u);
  EXPECT_EQ(Found.Size, 20u);
  EXPECT_EQ(Found.Buffer, EarlierNodes[0].Address + 32);
  EXPECT_EQ(Locate(0x52).Buffer, EarlierNodes[1].Address + 32);
}

// Another driver's list, laid out by hand: a node whose signature is gone
// is passed over even when its handle matches.
TEST_F(HeapListTest, AdoptedListIsSearchedForSignedNodesOnly) {
  struct HandMadeNode {
    HEAP_LIST_NODE Node;
    uint8_t Data[4];
  };
  HEAP_LIST_PROTOCOL Earlier = {1, {}};
  HandMadeNode Unsigned = {{{}, {0, 5, 4, 4, 1, {0, 0}}}, {1, 1, 1, 1}};
  HandMadeNode Signed = {{{}, {platform::kHeapSignature, 5, 4, 4, 1, {0, 0}}}, {2, 2, 2, 2}};
  Earlier.ListHead = {&Unsigned.Node.Link, &Signed.Node.Link};
  Unsigned.Node.Link = {&Signed.Node.Link, &Earlier.ListHead};
  Signed.Node.Link = {&Earlier.ListHead, &Unsigned.Node.Link};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Firmware.Install(&Handle, kHeapListGuid, &Earlier), EFI_SUCCESS);
  InstallExactHobList(HobListBuilder().HeapBuffer(6, {6}));

  ASSERT_EQ(Construct(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Count(kHeapListGuid), 1u);
  EXPECT_EQ(Firmware.InstallCalls, 0u);
  EXPECT_TRUE(Firmware.Allocations.empty());
  const Lookup Found = Locate(5);
  EXPECT_EQ(Found.Result, 0u);
  EXPECT_EQ(Found.Size, 4u);
  EXPECT_EQ(Found.Buffer, Signed.Data);
  EXPECT_EQ(Locate(6).Result, 2u);
}

TEST_F(HeapListTest, ProtocolWithoutInterfaceIsNotAdopted) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Firmware.Install(&Handle, kHeapListGuid, nullptr), EFI_SUCCESS);
  InstallExactHobList(HobListBuilder().HeapBuffer(3, {0x33}));
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Count(kHeapListGuid), 2u);
  EXPECT_EQ(Locate(3).Result, 0u);
}

}  // namespace
