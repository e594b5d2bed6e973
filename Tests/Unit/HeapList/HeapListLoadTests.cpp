// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shared buffer list after a whole load, as another driver finds it
// through the protocol: runs on the host build and on the image.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DriverFixture.h"

extern "C" {
#include "HeapList.h"
}

namespace {

const EFI_GUID kHeapListGuid = platform::kHeapListProtocolGuid;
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
  // The load's first allocation is the interface, 24 bytes of boot pool
  // (not the image: it outlives a failed entry).
  ASSERT_FALSE(Firmware.Allocations.empty());
  EXPECT_EQ(Firmware.Allocations[0].Buffer, Firmware.Find(kHeapListGuid));
  EXPECT_EQ(Firmware.Allocations[0].Size, 24u);
  EXPECT_EQ(Firmware.Allocations[0].Type, platform::kBootServicesData);
  const uint32_t Handles[] = {0x51, 0x53, 0x54};
  const std::vector<uint8_t> Data[] = {Boot, Runtime, {}};
  const uint8_t Kinds[] = {4, 8, 4};
  const EFI_MEMORY_TYPE Pools[] = {platform::kBootServicesData, platform::kRuntimeServicesData,
                                   platform::kBootServicesData};
  for (size_t I = 0; I < Nodes.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Nodes[I].Signature, kHeapSignature);
    EXPECT_EQ(Nodes[I].Handle, Handles[I]);
    EXPECT_EQ(Nodes[I].Size, Data[I].size());
    EXPECT_EQ(Nodes[I].PoolKind, Kinds[I]);
    EXPECT_EQ(Nodes[I].State, 1u);
    EXPECT_EQ(Nodes[I].Data, Data[I]);
    // Nodes follow, one block of 32 + Size each.
    ASSERT_LT(I + 1, Firmware.Allocations.size());
    EXPECT_EQ(Firmware.Allocations[I + 1].Buffer, Nodes[I].Address);
    EXPECT_EQ(Firmware.Allocations[I + 1].Size, 32 + Data[I].size());
    EXPECT_EQ(Firmware.Allocations[I + 1].Type, Pools[I]);
  }
}

TEST_F(HeapListLoadTest, WithoutHobListAnEmptyListIsPublished) {
  Firmware.RemoveHobList();
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_TRUE(Published().empty());
  EXPECT_EQ(Firmware.Count(kHeapListGuid), 1u);
}

// Where the walk over the hand-off blocks must step, and where it must stop:
// each list holds buffer 0x61 where it must be found and, in one case,
// buffer 0x62 where it must not.
struct HobListCase {
  const char *Name;
  std::function<void(sim::Firmware &)> Install;
};

void PrintTo(const HobListCase &Case, std::ostream *Out) { *Out << Case.Name; }

// A block of another type that is nothing but its 8-byte header.
std::vector<uint8_t> HeaderOnlyBlock(uint16_t Type) { return {uint8_t(Type), uint8_t(Type >> 8), 8, 0, 0, 0, 0, 0}; }

class HobListShapeTest : public HeapListLoadTest, public ::testing::WithParamInterface<HobListCase> {};

TEST_P(HobListShapeTest, FindsTheBufferWhereTheWalkReaches) {
  GetParam().Install(Firmware);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const std::vector<Node> Nodes = Published();
  ASSERT_EQ(Nodes.size(), 1u);
  EXPECT_EQ(Nodes[0].Handle, 0x61u);
  EXPECT_EQ(Nodes[0].Data, (std::vector<uint8_t>{6, 1}));
}

const EFI_GUID kThirdGuid = {0x13579BDF, 0x2468, 0xACE0, {1, 3, 5, 7, 9, 11, 13, 15}};
uint8_t gOtherTable[16];

INSTANTIATE_TEST_SUITE_P(
    Shapes, HobListShapeTest,
    ::testing::Values(
        HobListCase{"HeaderOnlyBlockBeforeTheBuffer",
                    [](sim::Firmware &F) {
                      F.InstallHobList(sim::HobListBuilder().Raw(HeaderOnlyBlock(3)).HeapBuffer(0x61, {6, 1}));
                    }},
        // Nothing behind the end block belongs to the list.
        HobListCase{
            "BufferBehindTheEndBlock",
            [](sim::Firmware &F) {
              F.InstallHobList(
                  sim::HobListBuilder().HeapBuffer(0x61, {6, 1}).Raw(HeaderOnlyBlock(0xFFFF)).HeapBuffer(0x62, {6, 2}));
            }},
        // The HOB list is the configuration table's third entry.
        HobListCase{"HobListAfterOtherTables",
                    [](sim::Firmware &F) {
                      F.RemoveHobList();
                      F.SetConfigurationTable(kOtherGuid, gOtherTable);
                      F.SetConfigurationTable(kThirdGuid, gOtherTable);
                      F.InstallHobList(sim::HobListBuilder().HeapBuffer(0x61, {6, 1}));
                    }}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// On a real processor the error stop never returns: the load shows the
// code of the failed node on the POST ports until the run is stopped.
TEST_F(HeapListLoadTest, FailedNodeOnARealProcessorEndsTheLoadInTheErrorDisplay) {
  Firmware.InstallHobList(sim::HobListBuilder().HeapBuffer(1, {0x11}));
  Firmware.FailNthAllocation(2);  // the node's, after the interface's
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

// One show of the error display is one wait of exactly 2.5 s. At 3.6 GHz
// that is 9,000,000,000 ticks: a reading equal to start + that still waits,
// the next one above it ends the wait, and the next show would follow.
TEST_F(HeapListLoadTest, ErrorDisplayWaitsExactlyTwoAndAHalfSecondsAfterAShow) {
  constexpr uint64_t kStart = 1000;
  constexpr uint64_t kTicks = 9000000000ull;
  Firmware.InstallHobList(sim::HobListBuilder().HeapBuffer(1, {0x11}));
  Firmware.FailNthAllocation(2);  // the node's, after the interface's
  Machine.SimulatorQuerySi = 0;
  Machine.Msrs[0xC0010063] = 0;
  Machine.Msrs[0xC0010064] = 0x0890;  // P-state 0: FID 0x90, DID 8
  Machine.Tsc = kStart;
  Machine.TscPerRead = 0;
  Machine.TscPauseSteps = {kTicks, 1};
  Machine.TscPerPause = kTicks;  // a wait that runs on ends at the next PAUSE
  Machine.PortWriteBudget = 3;   // marker, code, the first show
  EXPECT_THROW(Load(), sim::RunStopped);

  size_t Shown = 0;
  std::vector<sim::Access> Wait;
  for (const sim::Access &A : Machine.Trace) {
    if (A.Kind == sim::AccessKind::PortWrite) {
      ++Shown;
    } else if (Shown == 3) {
      Wait.push_back(A);
    }
  }
  ASSERT_EQ(Shown, 3u);
  const std::vector<sim::Access> Want = {
      {sim::AccessKind::MsrRead, 8, 0xC0010063, 0},
      {sim::AccessKind::MsrRead, 8, 0xC0010064, 0x0890},
      {sim::AccessKind::TscRead, 8, 0, kStart},
      {sim::AccessKind::TscRead, 8, 0, kStart},
      {sim::AccessKind::Pause, 0, 0, 0},
      {sim::AccessKind::TscRead, 8, 0, kStart + kTicks},
      {sim::AccessKind::Pause, 0, 0, 0},
      {sim::AccessKind::TscRead, 8, 0, kStart + kTicks + 1},
  };
  EXPECT_EQ(Wait, Want);
}

}  // namespace
