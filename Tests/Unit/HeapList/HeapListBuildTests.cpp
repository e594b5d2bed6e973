// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shared buffer list (HeapListFixture.h): building and publishing
#include "HeapListFixture.h"

namespace {

using namespace heap_list_tests;

class NoBuffersTest : public HeapListTest, public ::testing::WithParamInterface<int> {};

TEST_P(NoBuffersTest, PublishesAnEmptyListAndFindsNothing) {
  switch (GetParam()) {
    case 0:  // the firmware's empty HOB list
      break;
    case 1:  // no HOB list at all
      Firmware.RemoveHobList();
      break;
    case 2:  // other blocks only
      InstallExactHobList(HobListBuilder().Guid(kOtherGuid, {1, 2, 3, 4}).Raw(RawBlock(3, 16, 16)));
      break;
  }
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  ASSERT_EQ(Firmware.Count(kHeapListGuid), 1u);
  HEAP_LIST_PROTOCOL *Protocol = Published();
  EXPECT_EQ(Protocol->Revision, 1u);
  EXPECT_EQ(Protocol->ListHead.ForwardLink, &Protocol->ListHead);
  EXPECT_EQ(Protocol->ListHead.BackLink, &Protocol->ListHead);
  // The interface is the one allocation: 24 bytes of boot-services pool.
  ASSERT_EQ(Firmware.Allocations.size(), 1u);
  EXPECT_EQ(Firmware.Allocations[0].Buffer, Protocol);
  EXPECT_EQ(Firmware.Allocations[0].Size, 24u);
  EXPECT_EQ(Firmware.Allocations[0].Type, platform::kBootServicesData);
  for (UINT32 Handle : {0u, 1u, 0xA014u, 0xFFFFFFFFu}) {
    const Lookup Found = Locate(Handle);
    EXPECT_EQ(Found.Result, 2u);
    EXPECT_EQ(Found.Size, 0u);
    EXPECT_EQ(Found.Buffer, nullptr);
  }
  EXPECT_TRUE(TrapCodes().empty());
}

INSTANTIATE_TEST_SUITE_P(HobLists, NoBuffersTest, ::testing::Values(0, 1, 2));

TEST_F(HeapListTest, ListsBuffersInHandOffOrderAtTheFixedOffsets) {
  const std::vector<uint8_t> First = PseudoRandomBytes(37, 1);
  const std::vector<uint8_t> Second = PseudoRandomBytes(8, 2);
  const std::vector<uint8_t> Third = PseudoRandomBytes(300, 3);
  // A buffer whose two uninterpreted header bytes are set: they travel along.
  std::vector<uint8_t> Carried;
  PutLe(Carried, kSignature, 4);
  PutLe(Carried, 0x44, 4);
  PutLe(Carried, 3, 4);
  Carried.insert(Carried.end(), {0x09, 0x01, 0xA5, 0x5A, 0xD1, 0xD2, 0xD3});
  InstallExactHobList(HobListBuilder()
                          .HeapBuffer(0x30, First)
                          .Guid(kOtherGuid, PseudoRandomBytes(16, 9))
                          .Raw(RawBlock(3, 16, 16))
                          .HeapBuffer(0x10, Second, 8)
                          .HeapBuffer(0x99, {1, 2}, 4, 0)  // not listed
                          .Guid(kHeapHobGuid, Carried)
                          .HeapBuffer(0x20, Third, 0xFF));
  ASSERT_EQ(Construct(), EFI_SUCCESS);

  const auto Nodes = Walk(Published());
  ASSERT_EQ(Handles(Nodes), (std::vector<uint32_t>{0x30, 0x10, 0x44, 0x20}));
  EXPECT_EQ(Nodes[0].Data, First);
  EXPECT_EQ(Nodes[1].Data, Second);
  EXPECT_EQ(Nodes[2].Data, (std::vector<uint8_t>{0xD1, 0xD2, 0xD3}));
  EXPECT_EQ(Nodes[3].Data, Third);
  EXPECT_EQ(Nodes[2].Header, (std::vector<uint8_t>(Carried.begin(), Carried.begin() + 16)));
  const std::vector<uint8_t> Kinds = {4, 8, 9, 0xFF};
  const std::vector<uint32_t> Sizes = {37, 8, 3, 300};
  for (size_t I = 0; I < Nodes.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Nodes[I].Signature, kSignature);
    EXPECT_EQ(Nodes[I].Size, Sizes[I]);
    EXPECT_EQ(Nodes[I].PoolKind, Kinds[I]);
    EXPECT_EQ(Nodes[I].State, 1u);
    // Each node is one pool block of 32 + Size bytes, made in list order.
    ASSERT_LT(I, NodeAllocations().size());
    EXPECT_EQ(NodeAllocations()[I].Buffer, Nodes[I].Address);
    EXPECT_EQ(NodeAllocations()[I].Size, 32u + Sizes[I]);
    // The lookup hands out the node's own data, not a copy.
    const Lookup Found = Locate(Nodes[I].Handle);
    EXPECT_EQ(Found.Result, 0u);
    EXPECT_EQ(Found.Size, Sizes[I]);
    EXPECT_EQ(Found.Buffer, Nodes[I].Address + 32);
  }
  EXPECT_EQ(NodeAllocations().size(), 4u);
  EXPECT_EQ(Locate(0x99).Result, 2u);
}

struct PoolCase {
  uint8_t PoolKind;
  EFI_MEMORY_TYPE Type;
};

class PoolKindTest : public HeapListTest, public ::testing::WithParamInterface<PoolCase> {};

TEST_P(PoolKindTest, ChoosesThePool) {
  InstallExactHobList(HobListBuilder().HeapBuffer(7, {0xAB, 0xCD, 0xEF}, GetParam().PoolKind));
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  ASSERT_EQ(NodeAllocations().size(), 1u);
  EXPECT_EQ(NodeAllocations()[0].Type, GetParam().Type);
  EXPECT_EQ(NodeAllocations()[0].Size, 35u);
  const Lookup Found = Locate(7);
  ASSERT_EQ(Found.Result, 0u);
  EXPECT_EQ(Found.Buffer, static_cast<uint8_t *>(NodeAllocations()[0].Buffer) + 32);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PoolKindTest,
    ::testing::Values(PoolCase{8, platform::kRuntimeServicesData}, PoolCase{0, platform::kBootServicesData},
                      PoolCase{4, platform::kBootServicesData}, PoolCase{7, platform::kBootServicesData},
                      PoolCase{9, platform::kBootServicesData}, PoolCase{0xFF, platform::kBootServicesData}));

struct UnlistedCase {
  uint8_t State;
  uint32_t Signature;
};

class UnlistedTest : public HeapListTest, public ::testing::WithParamInterface<UnlistedCase> {};

TEST_P(UnlistedTest, LeavesTheBufferOutSilently) {
  InstallExactHobList(
      HobListBuilder().HeapBuffer(5, {1, 2, 3, 4}, 4, GetParam().State, GetParam().Signature).HeapBuffer(6, {9}));
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  EXPECT_EQ(Handles(Walk(Published())), (std::vector<uint32_t>{6}));
  EXPECT_EQ(NodeAllocations().size(), 1u);
  EXPECT_EQ(Locate(5).Result, 2u);
  EXPECT_TRUE(TrapCodes().empty());
}

INSTANTIATE_TEST_SUITE_P(States, UnlistedTest,
                         ::testing::Values(UnlistedCase{0, kSignature}, UnlistedCase{2, kSignature},
                                           UnlistedCase{0xFF, kSignature}, UnlistedCase{1, 0x50414549},
                                           UnlistedCase{1, 0x48454150}, UnlistedCase{1, 0}));

TEST_F(HeapListTest, SizeZeroGivesABareNode) {
  InstallExactHobList(HobListBuilder().HeapBuffer(0x77, {}));
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  ASSERT_EQ(NodeAllocations().size(), 1u);
  EXPECT_EQ(NodeAllocations()[0].Size, 32u);
  const Lookup Found = Locate(0x77);
  EXPECT_EQ(Found.Result, 0u);
  EXPECT_EQ(Found.Size, 0u);
  EXPECT_EQ(Found.Buffer, static_cast<uint8_t *>(NodeAllocations()[0].Buffer) + 32);
}

TEST_F(HeapListTest, FirstOfEqualHandlesWins) {
  InstallExactHobList(HobListBuilder()
                          .HeapBuffer(0x42, {1, 2}, 4, 0)  // not listed, so not the first
                          .HeapBuffer(0x42, {0xAA, 0xBB, 0xCC})
                          .HeapBuffer(0x42, {0xDD}));
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  ASSERT_EQ(Walk(Published()).size(), 2u);
  const Lookup Found = Locate(0x42);
  ASSERT_EQ(Found.Result, 0u);
  ASSERT_EQ(Found.Size, 3u);
  const auto *Data = static_cast<const uint8_t *>(Found.Buffer);
  EXPECT_EQ(std::vector<uint8_t>(Data, Data + 3), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
}

TEST_F(HeapListTest, WritesThroughALookupAreSeenByLaterLookups) {
  InstallExactHobList(HobListBuilder().HeapBuffer(0xA014, {0, 0, 0, 0}));
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  static_cast<uint8_t *>(Locate(0xA014).Buffer)[2] = 0x5E;
  EXPECT_EQ(static_cast<uint8_t *>(Locate(0xA014).Buffer)[2], 0x5E);
  EXPECT_EQ(Walk(Published())[0].Data, (std::vector<uint8_t>{0, 0, 0x5E, 0}));
}

}  // namespace
