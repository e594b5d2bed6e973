// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shared buffer list after a whole load, as another driver finds it
// through the protocol: runs on the host build and on the image.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DriverFixture.h"

extern "C" {
#include "HeapList.h"
}

namespace {

const EFI_GUID kHeapListGuid = HEAP_LIST_PROTOCOL_GUID;
const EFI_GUID kOtherGuid = {0x76543210, 0xBA98, 0xFEDC, {8, 7, 6, 5, 4, 3, 2, 1}};
constexpr uint32_t kHeapSignature = 0x50414548;  // "HEAP"

// One node at the fixed offsets: links at 0 and 8, header at 16, data at 32.
struct Node {
  const uint8_t *Address;
  uint32_t Signature, Handle, Size;
  uint8_t PoolKind, State;
  std::vector<uint8_t> Data;
};

uint32_t Le32(const uint8_t *At) {
  uint32_t Value;
  std::memcpy(&Value, At, 4);
  return Value;
}
const uint8_t *Link(const uint8_t *At) {
  const uint8_t *Value;
  std::memcpy(&Value, At, 8);
  return Value;
}

class HeapListLoadTest : public DriverTest {
 protected:
  // Walks the published list, both links of every node checked.
  std::vector<Node> Published() {
    std::vector<Node> Nodes;
    const auto *Protocol = static_cast<const uint8_t *>(Firmware.Find(kHeapListGuid));
    if (Protocol == nullptr) {
      ADD_FAILURE() << "no shared buffer list";
      return Nodes;
    }
    uint64_t Revision;
    std::memcpy(&Revision, Protocol, 8);
    EXPECT_EQ(Revision, 1u);
    const uint8_t *Head = Protocol + 8;
    const uint8_t *Previous = Head;
    for (const uint8_t *At = Link(Head); At != Head && Nodes.size() < 100; At = Link(At)) {
      EXPECT_EQ(Link(At + 8), Previous) << "back link of node " << Nodes.size();
      const uint32_t Size = Le32(At + 24);
      Nodes.push_back(
          {At, Le32(At + 16), Le32(At + 20), Size, At[28], At[29], std::vector<uint8_t>(At + 32, At + 32 + Size)});
      Previous = At;
    }
    EXPECT_EQ(Link(Head + 8), Previous) << "back link of the head";
    return Nodes;
  }
};

TEST_F(HeapListLoadTest, ListedBuffersArePublishedInOrderEachInItsOwnPool) {
  const std::vector<uint8_t> Boot = PseudoRandomBytes(45, 11);
  const std::vector<uint8_t> Runtime = PseudoRandomBytes(7, 12);
  Firmware.InstallHobList(sim::HobListBuilder()
                              .HeapBuffer(0x51, Boot)
                              .Guid(kOtherGuid, PseudoRandomBytes(24, 13))
                              .HeapBuffer(0x52, {1, 2, 3}, 4, 0)  // not listed
                              .HeapBuffer(0x53, Runtime, 8)
                              .HeapBuffer(0x54, {}));
  ASSERT_EQ(Load(), EFI_SUCCESS);

  const std::vector<Node> Nodes = Published();
  ASSERT_EQ(Nodes.size(), 3u);
  const uint32_t Handles[] = {0x51, 0x53, 0x54};
  const std::vector<uint8_t> Data[] = {Boot, Runtime, {}};
  const uint8_t Kinds[] = {4, 8, 4};
  const EFI_MEMORY_TYPE Pools[] = {EfiBootServicesData, EfiRuntimeServicesData, EfiBootServicesData};
  for (size_t I = 0; I < Nodes.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Nodes[I].Signature, kHeapSignature);
    EXPECT_EQ(Nodes[I].Handle, Handles[I]);
    EXPECT_EQ(Nodes[I].Size, Data[I].size());
    EXPECT_EQ(Nodes[I].PoolKind, Kinds[I]);
    EXPECT_EQ(Nodes[I].State, 1u);
    EXPECT_EQ(Nodes[I].Data, Data[I]);
    // Nodes are the load's first allocations, one block of 32 + Size each.
    ASSERT_LT(I, Firmware.Allocations.size());
    EXPECT_EQ(Firmware.Allocations[I].Buffer, Nodes[I].Address);
    EXPECT_EQ(Firmware.Allocations[I].Size, 32 + Data[I].size());
    EXPECT_EQ(Firmware.Allocations[I].Type, Pools[I]);
  }
}

TEST_F(HeapListLoadTest, WithoutHobListAnEmptyListIsPublished) {
  Firmware.RemoveHobList();
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_TRUE(Published().empty());
  EXPECT_EQ(Firmware.Count(kHeapListGuid), 1u);
}

// On a real processor the error stop never returns: the load shows the
// code of the failed node on the POST ports until the run is stopped.
TEST_F(HeapListLoadTest, FailedNodeOnARealProcessorEndsTheLoadInTheErrorDisplay) {
  Firmware.InstallHobList(sim::HobListBuilder().HeapBuffer(1, {0x11}));
  Firmware.FailNthAllocation(1);
  Machine.SimulatorQuerySi = 0;
  // A delay of the display: P-state 0 at FID 0x90, DID 8; every PAUSE ends it.
  Machine.Msrs[0xC0010063] = 0;
  Machine.Msrs[0xC0010064] = 0x0890;
  Machine.TscPerRead = 0;
  Machine.TscPerPause = 9000000000ull;
  Machine.PortWriteBudget = 20;
  EXPECT_THROW(Load(), sim::RunStopped);
  const auto Writes = Machine.TraceOf({sim::AccessKind::PortWrite});
  ASSERT_EQ(Writes.size(), 20u);
  EXPECT_EQ(Writes[0], (sim::Access{sim::AccessKind::PortWrite, 2, 0xE0, 0xDEAD}));
  EXPECT_EQ(Writes[1], (sim::Access{sim::AccessKind::PortWrite, 4, 0x80, 0x70180}));  // boot pool
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), 0u);
}

}  // namespace
