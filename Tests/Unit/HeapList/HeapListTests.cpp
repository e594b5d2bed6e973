// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shared buffer list: building it from hand-off blocks, adopting an
// earlier driver's list, lookups, pool exhaustion, a refused installation and
// malformed blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "HeapList/HeapListLibrary.h"
#include "DriverFixture.h"
#include "Simulator/Platform/PlatformValues.h"
#include "ErrorStop/ErrorStop.h"

namespace {

using sim::AccessKind;
using sim::HobListBuilder;

const EFI_GUID kHeapListGuid = platform::kHeapListProtocolGuid;
const EFI_GUID kHeapHobGuid = platform::kHeapBufferHobGuid;
// An identifier other than the heap block's, so that GUID blocks carrying it have to be passed
// over.
const EFI_GUID kOtherGuid = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr uint32_t kSignature = 0x50414548;  // "HEAP"

// Appends the low Bytes bytes of Value, lowest first; higher bits are dropped. Bytes must not
// exceed 8, since a shift by 64 or more is undefined. The signature 0x50414548 in 4 bytes comes
// out as 48 45 41 50, which reads "HEAP" in memory.
void PutLe(std::vector<uint8_t> &Out, uint64_t Value, unsigned Bytes) {
  for (unsigned I = 0; I < Bytes; ++I) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
  }
}

// A block of any type, exactly as many bytes as given.
std::vector<uint8_t> RawBlock(uint16_t Type, uint16_t HobLength, size_t Bytes) {
  std::vector<uint8_t> Out;
  PutLe(Out, Type, 2);
  PutLe(Out, HobLength, 2);
  PutLe(Out, 0, 4);
  // The header written so far is 8 bytes. Bytes sets the real size, and HobLength is only what the
  // header claims, so the two can disagree: RawBlock(3, 4, 8) is 8 bytes long but claims 4. Bytes
  // beyond the header are filled with 0x5C.
  Out.resize(Bytes, 0x5C);
  return Out;
}

// Copies instead of casting, so At needs no alignment. The result is in host byte order and
// matches the stored fields on a little-endian host.
uint32_t Le32(const uint8_t *At) {
  uint32_t Value;
  std::memcpy(&Value, At, 4);
  return Value;
}

// What one call to LocateHeapBuffer gave back. The tests expect Result 0 for a found handle and 2
// for an unknown one, with Size 0 and a null Buffer in the second case.
struct Lookup {
  UINT32 Result;
  UINT32 Size;
  VOID *Buffer;
};

// One node as another driver sees it, read at the fixed offsets.
struct SeenNode {
  // Address is the live node, while Header and Data are copies taken during the walk. A later
  // write through a lookup shows only after walking again.
  const uint8_t *Address;
  uint32_t Signature, Handle, Size;
  uint8_t PoolKind, State;
  std::vector<uint8_t> Header;  // the 16 header bytes
  std::vector<uint8_t> Data;
};

// A test installs a hand-off list, runs Construct or the whole driver through Load, then looks at
// the result from two sides. Walk reads the published protocol by raw offsets, as another driver
// would, and Locate asks the module itself. The two are kept apart because the module still
// answers lookups when nothing could be published.
class HeapListTest : public DriverTest {
 protected:
  // The HOB list in a block of exactly its own size, so that a sanitizer
  // build sees any read past its end.
  void InstallExactHobList(const std::vector<uint8_t> &Bytes) {
    auto Block = std::make_unique<uint8_t[]>(Bytes.size());
    std::memcpy(Block.get(), Bytes.data(), Bytes.size());
    Firmware.SetConfigurationTable(platform::kHobListGuid, Block.get());
    // The configuration table was given the bare address, so the block has to stay alive for later
    // reads. Moving the unique_ptr does not move the bytes, and a second installation leaves the
    // earlier block allocated.
    HobLists.push_back(std::move(Block));
  }
  void InstallExactHobList(const HobListBuilder &Builder) { InstallExactHobList(Builder.Build()); }

  EFI_STATUS Construct() {
    // The constructor is called directly here and not through Load, so the service tables are
    // bound first.
    BindServiceTables();
    return HeapListConstructor(ImageHandle(), SystemTable());
  }

  static Lookup Locate(UINT32 Handle) {
    // Outputs start as garbage so that a lookup that fails to write them shows.
    LOCATE_BUFFER_PARAMS Params = {Handle, 0xFFFFFFFF, reinterpret_cast<VOID *>(1)};
    const UINT32 Result = LocateHeapBuffer(&Params, NULL);
    // The handle is input only and must come back unchanged, whether or not the lookup succeeds.
    EXPECT_EQ(Params.Handle, Handle);
    return {Result, Params.Size, Params.Buffer};
  }

  HEAP_LIST_PROTOCOL *Published() const { return static_cast<HEAP_LIST_PROTOCOL *>(Firmware.Find(kHeapListGuid)); }

  // Walks a protocol's list by raw offsets, checking both links of each node.
  static std::vector<SeenNode> Walk(const HEAP_LIST_PROTOCOL *Protocol) {
    std::vector<SeenNode> Nodes;
    // Recording a failure and returning no nodes lets the calling test end normally instead of
    // reading through null. Even a test that expects an empty list then fails.
    if (Protocol == nullptr) {
      ADD_FAILURE() << "no shared buffer list protocol";
      return Nodes;
    }
    // The revision and its padding fill the first 8 bytes. The list head follows as two 8-byte
    // pointers, forward then back, which makes up the 24 bytes of the interface.
    const auto *Head = reinterpret_cast<const uint8_t *>(Protocol) + 8;
    const uint8_t *Previous = Head;
    const uint8_t *Node = *reinterpret_cast<const uint8_t *const *>(Head);
    // The list is circular: the last node's forward link leads back to the head inside the
    // protocol, and an empty list has a head that points to itself.
    while (Node != Head) {
      // The back link must name the place the walk just came from, which for the first node is the
      // head and not another node.
      EXPECT_EQ(*reinterpret_cast<const uint8_t *const *>(Node + 8), Previous) << "back link";
      // The links take bytes 0 to 15. The header follows with the signature at 16, handle at 20,
      // size at 24, pool kind at 28 and state at 29; bytes 30 and 31 are seen only through Header.
      SeenNode Seen{Node, Le32(Node + 16), Le32(Node + 20), Le32(Node + 24), Node[28], Node[29], {}, {}};
      Seen.Header.assign(Node + 16, Node + 32);
      // The length comes from the node's own size field, so that field has to be right for this
      // copy to stay within the node.
      Seen.Data.assign(Node + 32, Node + 32 + Seen.Size);
      Nodes.push_back(Seen);
      Previous = Node;
      Node = *reinterpret_cast<const uint8_t *const *>(Node);
      // Links that loop without meeting the head would keep the walk going forever, so it gives up
      // once it has collected 1001 nodes.
      if (Nodes.size() > 1000) {
        ADD_FAILURE() << "list does not come round to its head";
        break;
      }
    }
    // Closes the circle: the head's back link must name the last node visited, or the head itself
    // when there were none.
    EXPECT_EQ(*reinterpret_cast<const uint8_t *const *>(Head + 8), Previous) << "head's back link";
    return Nodes;
  }

  static std::vector<uint32_t> Handles(const std::vector<SeenNode> &Nodes) {
    std::vector<uint32_t> Out;
    for (const auto &N : Nodes) {
      Out.push_back(N.Handle);
    }
    return Out;
  }

  // Codes shown by the error stop: 0xDEAD to port 0xE0, then the code to 0x80.
  std::vector<uint32_t> TrapCodes() const {
    std::vector<uint32_t> Codes;
    const auto Writes = Machine.TraceOf({AccessKind::PortWrite});
    // Only two neighbouring port writes count as a code, so a marker with another port write in
    // between is not reported. Writing the bound as I + 1 keeps it correct for an empty trace,
    // where size() - 1 would wrap.
    for (size_t I = 0; I + 1 < Writes.size(); ++I) {
      if (Writes[I].Address == 0xE0 && Writes[I].Width == 2 && Writes[I].Value == 0xDEAD &&
          Writes[I + 1].Address == 0x80 && Writes[I + 1].Width == 4) {
        Codes.push_back(static_cast<uint32_t>(Writes[I + 1].Value));
      }
    }
    return Codes;
  }

  // The pool blocks of the nodes: every allocation after the constructor's
  // first, which is the interface.
  std::vector<sim::PoolAllocation> NodeAllocations() const {
    // Stepping past the first entry of an empty vector would be undefined. Refused requests are
    // recorded as well, so four listed buffers of which two got no pool still give four entries
    // here.
    if (Firmware.Allocations.empty()) {
      ADD_FAILURE() << "no allocation at all, not even the interface";
      return {};
    }
    return {Firmware.Allocations.begin() + 1, Firmware.Allocations.end()};
  }

  // Owns the installed HOB lists until the fixture is destroyed.
  std::vector<std::unique_ptr<uint8_t[]>> HobLists;
};

// ---------------------------------------------------------------------------
// Building and publishing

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
  // Asserted before the protocol is dereferenced below, so a missing one ends the test here.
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
  // Covers both ends of the handle range. Locate starts with garbage outputs, so the zero size and
  // null buffer show that a miss clears them.
  for (UINT32 Handle : {0u, 1u, 0xA014u, 0xFFFFFFFFu}) {
    const Lookup Found = Locate(Handle);
    EXPECT_EQ(Found.Result, 2u);
    EXPECT_EQ(Found.Size, 0u);
    EXPECT_EQ(Found.Buffer, nullptr);
  }
  // An empty or absent hand-off list is an ordinary case and shows no error code.
  EXPECT_TRUE(TrapCodes().empty());
}

INSTANTIATE_TEST_SUITE_P(HobLists, NoBuffersTest, ::testing::Values(0, 1, 2));

TEST_F(HeapListTest, ListsBuffersInHandOffOrderAtTheFixedOffsets) {
  const std::vector<uint8_t> First = PseudoRandomBytes(37, 1);
  const std::vector<uint8_t> Second = PseudoRandomBytes(8, 2);
  const std::vector<uint8_t> Third = PseudoRandomBytes(300, 3);
  // A buffer whose two uninterpreted header bytes are set: they travel along.
  std::vector<uint8_t> Carried;
  // Written byte by byte to control the whole header: signature, handle 0x44, size 3, pool kind 9,
  // state 1, then A5 5A as the two uninterpreted bytes and D1 D2 D3 as data.
  PutLe(Carried, kSignature, 4);
  PutLe(Carried, 0x44, 4);
  PutLe(Carried, 3, 4);
  Carried.insert(Carried.end(), {0x09, 0x01, 0xA5, 0x5A, 0xD1, 0xD2, 0xD3});
  // The handles are out of numeric order and mixed with foreign blocks, so sorting, inserting at
  // the front or stopping at an unknown block would each change the expected sequence.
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
  // An assertion and not an expectation, because the lines below index four nodes.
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
    // Allocations and nodes can be paired by index because the skipped buffer 0x99 asked for no
    // pool. The first pair is a block of 32 + 37 = 69 bytes.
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

// Pool kind 8 alone selects runtime-services memory, and the other tested kinds fall back to
// boot-services memory. The neighbours 7 and 9 show that the comparison is exact and not a range
// or a bit test. The block is 32 bytes of node plus 3 of data, hence 35.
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

// A buffer is listed only with state exactly 1 and the exact signature. Handle 6 follows the
// rejected one to show that the walk skips a single block and does not end there.
TEST_P(UnlistedTest, LeavesTheBufferOutSilently) {
  InstallExactHobList(
      HobListBuilder().HeapBuffer(5, {1, 2, 3, 4}, 4, GetParam().State, GetParam().Signature).HeapBuffer(6, {9}));
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  EXPECT_EQ(Handles(Walk(Published())), (std::vector<uint32_t>{6}));
  EXPECT_EQ(NodeAllocations().size(), 1u);
  EXPECT_EQ(Locate(5).Result, 2u);
  EXPECT_TRUE(TrapCodes().empty());
}

// The signatures tried are one off in the lowest byte, the same four bytes in reverse order, and
// zero, each with a valid state so that only the signature can cause the rejection.
INSTANTIATE_TEST_SUITE_P(States, UnlistedTest,
                         ::testing::Values(UnlistedCase{0, kSignature}, UnlistedCase{2, kSignature},
                                           UnlistedCase{0xFF, kSignature}, UnlistedCase{1, 0x50414549},
                                           UnlistedCase{1, 0x48454150}, UnlistedCase{1, 0}));

// A buffer without data is still found, unlike an unknown handle, which gives Result 2 and a null
// pointer. Its data pointer is the end of the 32-byte block, so there is nothing to read or write
// behind it.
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
  // Equal handles are not merged. Both listed buffers get a node, and the later one is simply
  // hidden from lookups by the earlier.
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
  // The pointer leads into the node's own storage, so the change is visible to the next lookup and
  // to a walk of the published list.
  static_cast<uint8_t *>(Locate(0xA014).Buffer)[2] = 0x5E;
  EXPECT_EQ(static_cast<uint8_t *>(Locate(0xA014).Buffer)[2], 0x5E);
  EXPECT_EQ(Walk(Published())[0].Data, (std::vector<uint8_t>{0, 0, 0x5E, 0}));
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(HeapListTest, ExhaustedPoolTrapsAndTheWalkGoesOn) {
  InstallExactHobList(HobListBuilder()
                          .HeapBuffer(1, {0x11})
                          .HeapBuffer(2, {0x22}, 8)
                          .HeapBuffer(3, {0x33}, 4)
                          .HeapBuffer(4, {0x44}, 8));
  // Requests are counted from 1: the interface, then handles 1, 2, 3 and 4. Failing the third and
  // fourth hits handle 2 with pool kind 8 and handle 3 with pool kind 4.
  Firmware.FailNthAllocation(3);  // the second node's, after the interface's and the first
  Firmware.FailNthAllocation(4);
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  // The code tells which pool ran out: 0x70177 for the runtime-services request and 0x70180 for
  // the boot-services one. The constructor still returns success and handle 4 is listed after both
  // failures.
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
  // Makes the interface the first allocation, which NodeAllocations leaves out, and gives an empty
  // list to compare with at the end.
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  const HEAP_BUFFER_HEADER Header = {platform::kHeapSignature, 9, 0xFFFFFFFF, 4, 1, {0, 0}};
  // A marker address that is never dereferenced. It shows that a failed creation leaves the
  // caller's pointer as it was.
  HEAP_LIST_NODE *const Untouched = reinterpret_cast<HEAP_LIST_NODE *>(0x1000);
  HEAP_LIST_NODE *Node = Untouched;
  // The simulated pool refuses anything above 4 GiB.
  EXPECT_EQ(CreateHeapListNode(&Header, &Node), EFI_UNSUPPORTED);
  EXPECT_EQ(Node, Untouched);
  ASSERT_EQ(NodeAllocations().size(), 1u);
  // 32 + 0xFFFFFFFF is 0x10000001F. In 32 bits the sum would wrap to 31, and a tiny block would be
  // handed out for a huge buffer.
  EXPECT_EQ(NodeAllocations()[0].Size, 0x10000001Full);
  EXPECT_EQ(TrapCodes(), (std::vector<uint32_t>{0x70180}));
  EXPECT_TRUE(Walk(Published()).empty());
}

TEST_F(HeapListTest, RefusedInstallationIsReportedAndTheModuleKeepsItsList) {
  InstallExactHobList(HobListBuilder().HeapBuffer(0x1234, {7, 8, 9}));
  Firmware.Refuse(kHeapListGuid, EFI_ACCESS_DENIED);
  // Runs the whole driver, to show that the refusal does not stop the rest of it: the settings
  // hook is still installed.
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Count(kHeapListGuid), 0u);
  EXPECT_EQ(TrapCodes(), (std::vector<uint32_t>{0x70268}));
  const auto Asserts = MessagesWithFormat(kAssertMessage);
  ASSERT_EQ(Asserts.size(), 1u);
  ASSERT_EQ(Asserts[0].Args.size(), 1u);
  // The assert message carries the status of the refused installation as its one argument.
  EXPECT_EQ(Asserts[0].Args[0], EFI_ACCESS_DENIED);
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), 1u);
  // Lookups go through the module's own list and so work without a published protocol.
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
  // The interface is the first request made, so this one fails while the node for 0x1234 still
  // gets its pool.
  Firmware.FailNthAllocation(1);
  EXPECT_EQ(Construct(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Firmware.Allocations[0].Size, 24u);
  EXPECT_EQ(Firmware.Count(kHeapListGuid), 0u);
  // With no interface in hand, the installation is not even attempted.
  EXPECT_EQ(Firmware.InstallCalls, 0u);
  EXPECT_EQ(TrapCodes(), (std::vector<uint32_t>{0x70268}));
  const Lookup Found = Locate(0x1234);
  ASSERT_EQ(Found.Result, 0u);
  // The refused interface request is still recorded as the first allocation, so entry 0 here is
  // the node's block.
  EXPECT_EQ(Found.Buffer, static_cast<uint8_t *>(NodeAllocations()[0].Buffer) + 32);
}

// ---------------------------------------------------------------------------
// A second driver in the same boot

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
  // Counts taken before the second load, so that the checks below see only what the second driver
  // did.
  const size_t AllocationsBefore = Firmware.Allocations.size();
  const unsigned InstallsBefore = Firmware.InstallCalls;
  // Stands for a second driver image: the module forgets its list, while the simulated firmware
  // keeps the protocol database and the pool.
  sim::ResetModuleState();
  ASSERT_EQ(Load(), EFI_SUCCESS);

  EXPECT_EQ(Firmware.Count(kHeapListGuid), 1u);
  EXPECT_EQ(Firmware.Find(kHeapListGuid), Earlier);
  EXPECT_EQ(Firmware.InstallCalls, InstallsBefore + 1) << "only the hook protocol";
  for (size_t I = AllocationsBefore; I < Firmware.Allocations.size(); ++I) {
    EXPECT_EQ(Firmware.Allocations[I].Size, SETTINGS_RECORD_SIZE) << "only the settings record";
  }
  EXPECT_EQ(Handles(Walk(Earlier)), (std::vector<uint32_t>{0x51, 0x52}));
  // 0x53 occurs only in the new hand-off list, so finding it would mean that the list had been
  // read. For the same reason 0x51 must still have its 20 earlier bytes and not the single new
  // one.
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
  // The node is 32 bytes and Data follows without padding, so Data sits exactly where a lookup
  // expects a node's buffer to start.
  struct HandMadeNode {
    HEAP_LIST_NODE Node;
    uint8_t Data[4];
  };
  HEAP_LIST_PROTOCOL Earlier = {1, {}};
  // The header values are signature, handle, size, pool kind, state and the two uninterpreted
  // bytes. Both nodes carry handle 5 and differ in signature and data, so the returned pointer
  // tells which one was chosen.
  HandMadeNode Unsigned = {{{}, {0, 5, 4, 4, 1, {0, 0}}}, {1, 1, 1, 1}};
  HandMadeNode Signed = {{{}, {platform::kHeapSignature, 5, 4, 4, 1, {0, 0}}}, {2, 2, 2, 2}};
  // Links are given as forward, then back. The unsigned node comes first, so the search meets it
  // before the signed one.
  Earlier.ListHead = {&Unsigned.Node.Link, &Signed.Node.Link};
  Unsigned.Node.Link = {&Signed.Node.Link, &Earlier.ListHead};
  Signed.Node.Link = {&Earlier.ListHead, &Unsigned.Node.Link};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Firmware.Install(&Handle, kHeapListGuid, &Earlier), EFI_SUCCESS);
  InstallExactHobList(HobListBuilder().HeapBuffer(6, {6}));

  ASSERT_EQ(Construct(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Count(kHeapListGuid), 1u);
  // The fixture's own Install above is not part of this count, so zero means that the constructor
  // published nothing. Adopting takes no pool either.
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
  // The entry with a null interface stays in place, and the module builds its own list and
  // publishes it beside that entry.
  EXPECT_EQ(Firmware.Count(kHeapListGuid), 2u);
  EXPECT_EQ(Locate(3).Result, 0u);
}

// ---------------------------------------------------------------------------
// Malformed hand-off blocks. Each list is exactly as long as its bytes, so a
// read outside a block shows in a sanitizer build.

struct MalformedCase {
  // Also becomes the last part of the test's name, so it has to be unique and made of letters,
  // digits or underscores.
  const char *Name;
  // A function, so that the bytes are built when the test runs and not when the cases are
  // registered.
  std::function<std::vector<uint8_t>()> Bytes;
  // The handles expected in the list, in order; empty when no buffer may survive.
  std::vector<uint32_t> Listed;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const MalformedCase &Case, std::ostream *Out) { *Out << Case.Name; }

class MalformedTest : public HeapListTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedTest, EndsOrSkipsWithoutReadingOutsideABlock) {
  InstallExactHobList(GetParam().Bytes());
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  EXPECT_EQ(Handles(Walk(Published())), GetParam().Listed);
  // A rejected block must not have asked for pool, not even for a node that was dropped
  // afterwards.
  EXPECT_EQ(NodeAllocations().size(), GetParam().Listed.size());
  EXPECT_TRUE(TrapCodes().empty());
}

// Joins two runs of blocks into one list. Head must not close with an end block, or the walk would
// stop before reaching Tail.
std::vector<uint8_t> Then(std::vector<uint8_t> Head, const HobListBuilder &Tail) {
  const auto Rest = Tail.Build();
  Head.insert(Head.end(), Rest.begin(), Rest.end());
  return Head;
}

// A heap block header of 16 bytes, then Data; no GUID block around it.
std::vector<uint8_t> HeapPayload(uint32_t Handle, uint32_t Size, const std::vector<uint8_t> &Data) {
  // Size goes into the header as given and is not checked against Data, which lets a case claim
  // more bytes than it supplies.
  std::vector<uint8_t> Out;
  PutLe(Out, kSignature, 4);
  PutLe(Out, Handle, 4);
  PutLe(Out, Size, 4);
  // Pool kind 4, state 1 and two zero bytes, so the block would be listed if only its size fits.
  Out.insert(Out.end(), {4, 1, 0, 0});
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

// A GUID block has 24 bytes of header and the buffer header adds 16, so data starts at 40. A bad
// block length ends the walk, because the next block cannot be found from it. A bad buffer size
// only skips that block, because its length still leads on to the next.
INSTANTIATE_TEST_SUITE_P(
    Blocks, MalformedTest,
    ::testing::Values(
        // The walk ends at a length that would stand still or cut a header.
        MalformedCase{
            "GuidLengthZero",
            [] { return Then(RawBlock(EFI_HOB_TYPE_GUID_EXTENSION, 0, 8), HobListBuilder().HeapBuffer(1, {1})); },
            {}},
        MalformedCase{
            "OtherLengthBelowEight", [] { return Then(RawBlock(3, 4, 8), HobListBuilder().HeapBuffer(1, {1})); }, {}},
        MalformedCase{"GuidLengthBelowItsHeader",
                      [] {
                        // A length of 16 is enough for the plain 8-byte header but not for the 24
                        // bytes a GUID block needs. Handle 1 was listed before the walk got there,
                        // and handle 2 behind it is not reached.
                        return Then(
                            HobListBuilder().HeapBuffer(1, {1}).Build(false),
                            HobListBuilder().Raw(RawBlock(EFI_HOB_TYPE_GUID_EXTENSION, 16, 16)).HeapBuffer(2, {2}));
                      },
                      {1}},
        // A block too short for its buffer header or data is skipped.
        MalformedCase{"NoRoomForTheBufferHeader",
                      [] { return HobListBuilder().Guid(kHeapHobGuid, {}).HeapBuffer(2, {2}).Build(); },
                      {2}},
        MalformedCase{"SizeOneBeyondTheBlock",
                      [] {
                        // The payload makes the block 24 + 16 + 8 = 48 bytes, while a size of 9
                        // needs 49. With size 8, as in the next case, the data ends exactly at 48
                        // and the buffer is listed.
                        return HobListBuilder()
                            .Guid(kHeapHobGuid, HeapPayload(1, 9, PseudoRandomBytes(8)))  // HobLength 48
                            .HeapBuffer(2, {2})
                            .Build();
                      },
                      {2}},
        MalformedCase{
            "SizeExactlyFillingTheBlock",
            [] { return HobListBuilder().Guid(kHeapHobGuid, HeapPayload(1, 8, PseudoRandomBytes(8))).Build(); },
            {1}},
        MalformedCase{"SizeFarBeyondTheList",
                      [] { return HobListBuilder().HeapBuffer(1, PseudoRandomBytes(8), 4, 1, kSignature, 64).Build(); },
                      {}},
        // 40 + Size wraps to 39 in 32 bits.
        MalformedCase{"SizeNearFourGiB",
                      [] {
                        // A wrapped sum of 39 would look as if it fitted a block holding 8 data
                        // bytes, so the comparison has to be free of overflow. The buffer must be
                        // skipped before any pool is requested, and handle 2 still listed.
                        return HobListBuilder()
                            .HeapBuffer(1, PseudoRandomBytes(8), 8, 1, kSignature, 0xFFFFFFFF)
                            .HeapBuffer(2, {2})
                            .Build();
                      },
                      {2}}),
    [](const ::testing::TestParamInfo<MalformedCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
