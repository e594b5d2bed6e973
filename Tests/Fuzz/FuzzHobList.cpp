// SPDX-License-Identifier: BSD-2-Clause-Patent
// The HOB list handed over by the earlier boot phase: any sequence of
// blocks of any type and length, heap buffer blocks with any header (handle,
// size, pool kind, state, signature) and data, pool allocations that fail
// along the way, a refused hook protocol that makes the entry fail, a
// firmware that refuses to publish the shared list, another configuration
// table in front of the HOB list's, an earlier driver's list whose node is
// no buffer, and lookups before the load.
//
// The list is laid out in a block of exactly its own size; every block's
// HobLength is the number of bytes laid down for it, so a walk that steps by
// HobLength always lands on the next block, and the list ends with the end
// block. Invariants: nothing is read outside the list (AddressSanitizer);
// the shared list holds exactly the buffers that are listed, whole, in
// hand-off order, each in a pool node of 32 + Size bytes of its pool kind,
// under an interface of boot-services pool, and its links are consistent; a
// lookup finds the first buffer of a handle and reports the others absent;
// every failed node allocation shows its error code on the POST ports, a
// failed interface allocation or a refused installation the installation's
// (none of them when the build switches the error stop off) and leaves the
// list unpublished, though it still serves this driver's lookups; before the
// load nothing is found and nothing printed; the settings record is loaded unless its own allocation was
// the one that failed; after a failed entry the published list stays
// published and whole in live pool and only the record is given back; the
// variable store is never written.
#include <map>

#include "HeapList/HeapListLibrary.h"
#include "FuzzSupport.h"
#include "Kit/Debug.h"
#include "Kit/Services.h"

namespace {

using fuzz::Input;

constexpr EFI_GUID kHeapHobGuid = platform::kHeapBufferHobGuid;
constexpr EFI_GUID kHeapListGuid = platform::kHeapListProtocolGuid;
constexpr EFI_GUID kOtherGuid = {0x6B3D0E11, 0x2C4F, 0x4E5A, {0x91, 0x0D, 0x3E, 0x7A, 0x55, 0x20, 0xC8, 0x14}};
constexpr uint16_t kGuidType = 4;
constexpr uint16_t kEndType = 0xFFFF;
constexpr size_t kGuidHeader = 24;
constexpr size_t kHeapHeader = 16;
constexpr unsigned kMaxBlocks = 48;

void PutLe(std::vector<uint8_t> &Out, size_t At, uint64_t Value, unsigned Bytes) {
  for (unsigned I = 0; I < Bytes; ++I) {
    Out[At + I] = static_cast<uint8_t>(Value >> (8 * I));
  }
}

uint32_t Le32(const uint8_t *At) {
  return static_cast<uint32_t>(At[0]) | (static_cast<uint32_t>(At[1]) << 8) | (static_cast<uint32_t>(At[2]) << 16) |
         (static_cast<uint32_t>(At[3]) << 24);
}

// A buffer that the documented walk takes into the list.
struct ListedBuffer {
  std::vector<uint8_t> Header;  // 16 bytes as handed over
  std::vector<uint8_t> Data;
  uint32_t Handle() const { return Le32(Header.data() + 4); }
  bool Runtime() const { return Header[12] == platform::kHeapPoolKindRuntime; }
};

// One block laid down from the input. Returns false when the input asks for
// the list to end here.
bool LayBlock(Input &In, std::vector<uint8_t> &List) {
  const unsigned Kind = In.Pick(5);
  std::vector<uint8_t> Block;
  uint16_t Type = kGuidType;
  if (Kind <= 1) {
    // A heap buffer block: GUID header, heap header, data.
    const uint8_t Choice = In.U8();
    const uint32_t Signature = (Choice & 1) == 0 ? platform::kHeapSignature : In.U32();
    // Few distinct handles, so that duplicates and the debug tool's occur.
    const uint32_t Handle = (Choice & 2) == 0 ? (In.U8() % 4) : ((Choice & 4) == 0 ? 0xA014 : In.U32());
    const uint8_t PoolKind = (Choice & 8) == 0 ? platform::kHeapPoolKindRuntime : In.U8();
    const uint8_t State = (Choice & 0x10) == 0 ? platform::kHeapStateListed : In.U8();
    const std::vector<uint8_t> Data = In.Bytes(In.U16() % 600);
    // The Size field is the data's length, or anything at all.
    const uint32_t SizeField = (Choice & 0x20) == 0 ? static_cast<uint32_t>(Data.size()) : In.U32();
    Block.assign(kGuidHeader + kHeapHeader + Data.size(), 0);
    std::memcpy(Block.data() + 8, &kHeapHobGuid, sizeof(EFI_GUID));
    PutLe(Block, kGuidHeader + 0, Signature, 4);
    PutLe(Block, kGuidHeader + 4, Handle, 4);
    PutLe(Block, kGuidHeader + 8, SizeField, 4);
    Block[kGuidHeader + 12] = PoolKind;
    Block[kGuidHeader + 13] = State;
    Block[kGuidHeader + 14] = In.U8();
    Block[kGuidHeader + 15] = In.U8();
    std::copy(Data.begin(), Data.end(), Block.begin() + kGuidHeader + kHeapHeader);
    if ((Choice & 0x40) != 0) {
      // Cut short or padded: the block is as long as its HobLength says.
      Block.resize(In.U16() % 700, 0xEE);
    } else {
      Block.resize((Block.size() + 7) & ~size_t{7}, 0);
    }
  } else if (Kind == 2) {
    // A GUID block of another name.
    Block.assign(kGuidHeader, 0);
    std::memcpy(Block.data() + 8, &kOtherGuid, sizeof(EFI_GUID));
    const std::vector<uint8_t> Data = In.Bytes(In.U8());
    Block.insert(Block.end(), Data.begin(), Data.end());
  } else if (Kind == 3) {
    // A block of any other type, the end type included.
    Type = In.U16();
    Block = In.Bytes(In.U8());
    Block.resize(Block.size() < 8 ? 8 : Block.size(), 0);
  } else {
    // Any bytes at all behind a generic header, with any length field: the
    // walk must stop or step over them without leaving the list.
    Type = In.Bit() ? kGuidType : In.U16();
    Block = In.Bytes(In.U8());
    Block.resize(Block.size() < 8 ? 8 : Block.size(), 0);
    const uint16_t Claimed = In.U16() % 64;
    if (Claimed >= 8 && Claimed <= Block.size()) {
      Block.resize(Claimed);
    } else if (Claimed < 8) {
      // A length too short for the header itself: the walk ends here, so
      // nothing is laid behind it but the end block.
      PutLe(Block, 0, Type, 2);
      PutLe(Block, 2, Claimed, 2);
      List.insert(List.end(), Block.begin(), Block.end());
      return false;
    }
  }
  if (Block.size() < 8) {
    Block.resize(8, 0);
  }
  // HobLength is always the bytes laid down, so the walk stays on blocks.
  PutLe(Block, 0, Type, 2);
  PutLe(Block, 2, static_cast<uint16_t>(Block.size()), 2);
  List.insert(List.end(), Block.begin(), Block.end());
  return Type != kEndType;
}

void LayEnd(std::vector<uint8_t> &List) {
  std::vector<uint8_t> End(8, 0);
  PutLe(End, 0, kEndType, 2);
  PutLe(End, 2, 8, 2);
  List.insert(List.end(), End.begin(), End.end());
}

// The documented walk over the laid-out list: GUID blocks of the heap
// buffer name whose header carries the signature and State 1 and whose
// length holds the header and all Size data bytes. The walk stops at the
// end block, at a block too short for its own header and at one whose
// length is not a multiple of 8.
std::vector<ListedBuffer> ExpectedBuffers(const std::vector<uint8_t> &List) {
  std::vector<ListedBuffer> Listed;
  size_t At = 0;
  for (;;) {
    const uint16_t Type = static_cast<uint16_t>(List[At] | (List[At + 1] << 8));
    const uint16_t Length = static_cast<uint16_t>(List[At + 2] | (List[At + 3] << 8));
    if (Type == kEndType || Length < 8 || Length % 8 != 0 || (Type == kGuidType && Length < kGuidHeader)) {
      return Listed;
    }
    if (Type == kGuidType && std::memcmp(List.data() + At + 8, &kHeapHobGuid, sizeof(EFI_GUID)) == 0 &&
        Length >= kGuidHeader + kHeapHeader) {
      const uint8_t *Header = List.data() + At + kGuidHeader;
      const uint32_t Size = Le32(Header + 8);
      if (Le32(Header) == platform::kHeapSignature && Header[13] == platform::kHeapStateListed &&
          static_cast<uint64_t>(Length) >= kGuidHeader + kHeapHeader + static_cast<uint64_t>(Size)) {
        ListedBuffer Buffer;
        Buffer.Header.assign(Header, Header + kHeapHeader);
        Buffer.Data.assign(Header + kHeapHeader, Header + kHeapHeader + Size);
        Listed.push_back(std::move(Buffer));
      }
    }
    At += Length;
  }
}

// The nodes of a list head as another driver walks them, checking each
// back link on the way.
std::vector<const HEAP_LIST_NODE *> WalkList(const LIST_ENTRY *Head, size_t Limit) {
  std::vector<const HEAP_LIST_NODE *> Nodes;
  const LIST_ENTRY *Previous = Head;
  for (const LIST_ENTRY *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    FUZZ_CHECK(Link != nullptr, "a NULL forward link");
    FUZZ_CHECK(Nodes.size() < Limit, "the list has more nodes than buffers were listed");
    FUZZ_CHECK(Link->BackLink == Previous, "node %zu's back link", Nodes.size());
    Nodes.push_back(reinterpret_cast<const HEAP_LIST_NODE *>(Link));
    Previous = Link;
  }
  FUZZ_CHECK(Head->BackLink == Previous, "the head's back link");
  return Nodes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Input In(Data, Size);
  const uint8_t Setup = In.U8();
  // 0: no allocation fails; n: the n-th pool allocation of the load fails.
  const uint8_t Second = In.U8();
  const unsigned FailAllocation = Second % 16;
  // Another configuration table in front of the HOB list's.
  const bool OtherTableFirst = (Second & 0x10) != 0;
  // The earlier driver's node with another signature: not a buffer.
  const bool EarlierNodeForeign = (Second & 0x20) != 0;
  const bool NoHobList = (Setup & 1) != 0 && (Setup & 2) != 0;
  const bool EarlierList = (Setup & 4) != 0 && (Setup & 8) != 0;
  // The firmware refuses the hook protocol: the entry fails after the list
  // was built and published.
  const bool HookRefused = (Setup & 0x30) == 0x30;
  // The firmware refuses to publish the shared list.
  const bool ListRefused = (Setup & 0x40) != 0;

  std::vector<uint8_t> List;
  for (unsigned Block = 0; Block < kMaxBlocks && !In.Empty(); ++Block) {
    if (!LayBlock(In, List)) {
      break;
    }
  }
  LayEnd(List);
  const std::vector<ListedBuffer> Expected = ExpectedBuffers(List);

  fuzz::Platform P;
  P.Firmware.RemoveHobList();
  static const uint8_t kOtherTable[8] = {};
  if (OtherTableFirst) {
    P.Firmware.SetConfigurationTable(kOtherGuid, const_cast<uint8_t *>(kOtherTable));
  }
  if (!NoHobList) {
    P.InstallExactHobList(List);
  }
  // An earlier driver's list, with one node, which this load must adopt.
  HEAP_LIST_PROTOCOL Earlier = {platform::kHeapListRevision, {nullptr, nullptr}};
  struct {
    HEAP_LIST_NODE Node;
    uint8_t Data[4];
  } EarlierNode = {
      {{nullptr, nullptr}, {EarlierNodeForeign ? 0x5041454Au : platform::kHeapSignature, 0x77, 4, 4, 1, {0, 0}}},
      {1, 2, 3, 4}};
  if (EarlierList) {
    Earlier.ListHead.ForwardLink = Earlier.ListHead.BackLink = &EarlierNode.Node.Link;
    EarlierNode.Node.Link.ForwardLink = EarlierNode.Node.Link.BackLink = &Earlier.ListHead;
    EFI_HANDLE Handle = nullptr;
    P.Firmware.Install(&Handle, kHeapListGuid, &Earlier);
  }
  if (FailAllocation != 0) {
    P.Firmware.FailNthAllocation(FailAllocation);
  }
  if (HookRefused) {
    P.Firmware.Refuse(fuzz::kSettingsHookGuid, EFI_ACCESS_DENIED);
  }
  if (ListRefused) {
    P.Firmware.Refuse(kHeapListGuid, EFI_OUT_OF_RESOURCES);
  }

  // What the load must do: build the list (unless it adopts one) under an
  // interface allocated first, each listed buffer costing one allocation in
  // hand-off order, then allocate the settings record.
  const bool Builds = !EarlierList;
  const size_t InterfaceAllocations = Builds ? 1 : 0;
  const bool InterfaceFails = Builds && FailAllocation == 1;
  // Published unless the interface could not be had or was refused.
  const bool Unpublished = InterfaceFails || (Builds && ListRefused);
  const size_t NodeAllocations = Builds && !NoHobList ? Expected.size() : 0;
  const bool RecordFails = FailAllocation == InterfaceAllocations + NodeAllocations + 1;
  const bool EntryFails = RecordFails || HookRefused;
  std::vector<const ListedBuffer *> Kept;
  std::vector<uint32_t> TrapCodes;
  for (size_t Index = 0; Index < NodeAllocations; ++Index) {
    if (InterfaceAllocations + Index + 1 == FailAllocation) {
      // With the error stop switched off a failure shows nothing.
      if (platform::switches::kErrorTrapEnable) {
        TrapCodes.push_back(Expected[Index].Runtime() ? 0x70177 : 0x70180);
      }
    } else {
      Kept.push_back(&Expected[Index]);
    }
  }
  if (Unpublished && platform::switches::kErrorTrapEnable) {
    TrapCodes.push_back(0x70268);
  }

  // Before the load nothing is listed and no message can go out: the
  // service tables are not kept yet.
  LOCATE_BUFFER_PARAMS Early = {0xA014, 0xFFFF, &Early};
  FUZZ_CHECK(LocateHeapBuffer(&Early, nullptr) == platform::kLocateBufferNotFound && Early.Buffer == nullptr &&
             Early.Size == 0);
  AssertEfiError(EFI_NOT_FOUND);
  FUZZ_CHECK(GetHobList() == nullptr);
  FUZZ_CHECK(P.Firmware.Messages.empty());

  const EFI_STATUS Status = P.Load();

  FUZZ_CHECK(Status == (RecordFails   ? EFI_OUT_OF_RESOURCES
                        : HookRefused ? EFI_ACCESS_DENIED
                                      : EFI_SUCCESS),
             "load returned 0x%llx", static_cast<unsigned long long>(Status));
  FUZZ_CHECK(P.Firmware.Count(fuzz::kSettingsHookGuid) == (EntryFails ? 0u : 1u));
  // Other drivers may hold a published list: it stays, whatever the entry did.
  FUZZ_CHECK(P.Firmware.Count(kHeapListGuid) == (Unpublished ? 0u : 1u));
  FUZZ_CHECK(P.Firmware.UninstallCalls == 0u);
  fuzz::CheckVariableStoreUntouched(P.Firmware, nullptr);
  fuzz::CheckLoadStaysOnItsPorts(P.Machine, !TrapCodes.empty());

  // Every failed node allocation, and nothing else, shows on the POST ports.
  std::vector<sim::Access> Shown;
  for (const sim::Access &A : P.Machine.TraceOf({sim::AccessKind::PortWrite})) {
    if (A.Address == 0xE0 || A.Address == 0x80) {
      Shown.push_back(A);
    }
  }
  FUZZ_CHECK(Shown.size() == 2 * TrapCodes.size(), "%zu POST port writes for %zu failures", Shown.size(),
             TrapCodes.size());
  for (size_t Index = 0; Index < TrapCodes.size(); ++Index) {
    const sim::Access Marker{sim::AccessKind::PortWrite, 2, 0xE0, 0xDEAD};
    const sim::Access Code{sim::AccessKind::PortWrite, 4, 0x80, TrapCodes[Index]};
    FUZZ_CHECK(Shown[2 * Index] == Marker && Shown[2 * Index + 1] == Code, "error stop %zu", Index);
  }

  if (EntryFails) {
    // The image has been unloaded: the record is given back, every block of
    // the list is still live, and an earlier driver's list is still
    // published, whole.
    for (size_t Index = 0; Index < P.Firmware.Allocations.size(); ++Index) {
      const sim::PoolAllocation &A = P.Firmware.Allocations[Index];
      const bool Live = A.Buffer != nullptr && P.Firmware.IsLivePool(A.Buffer);
      const bool Record = Index == InterfaceAllocations + NodeAllocations;
      FUZZ_CHECK(Live == (A.Buffer != nullptr && !Record), "allocation %zu of %zu bytes: %s", Index + 1, A.Size,
                 Live ? "left allocated" : "given back");
    }
    FUZZ_CHECK(P.Firmware.UnloadedImages == 1u);
    if (EarlierList) {
      FUZZ_CHECK(P.Firmware.Find(kHeapListGuid) == &Earlier);
      FUZZ_CHECK(Earlier.ListHead.ForwardLink == &EarlierNode.Node.Link &&
                 EarlierNode.Node.Link.ForwardLink == &Earlier.ListHead);
      return 0;
    }
  }

  if (EarlierList) {
    // Adopted: nothing read from the HOB list, nothing allocated for nodes.
    LOCATE_BUFFER_PARAMS Params = {0x77, 0, nullptr};
    FUZZ_CHECK(LocateHeapBuffer(&Params, nullptr) ==
               (EarlierNodeForeign ? platform::kLocateBufferNotFound : platform::kLocateBufferFound));
    FUZZ_CHECK(EarlierNodeForeign ? Params.Buffer == nullptr && Params.Size == 0
                                  : Params.Buffer == EarlierNode.Data && Params.Size == 4);
    FUZZ_CHECK(P.Firmware.Allocations.size() == 1, "%zu allocations", P.Firmware.Allocations.size());
    return 0;
  }

  if (Unpublished) {
    // Nothing published; the module's own lookups (of a live image) still
    // find every kept buffer.
    if (!EntryFails) {
      std::map<uint32_t, const ListedBuffer *> First;
      for (const ListedBuffer *Buffer : Kept) {
        First.emplace(Buffer->Handle(), Buffer);
      }
      for (const auto &[Handle, Buffer] : First) {
        LOCATE_BUFFER_PARAMS Params = {Handle, 0xFFFF, nullptr};
        FUZZ_CHECK(LocateHeapBuffer(&Params, nullptr) == platform::kLocateBufferFound, "handle 0x%x", Handle);
        FUZZ_CHECK(Params.Size == Buffer->Data.size() &&
                       (Buffer->Data.empty() || std::memcmp(Params.Buffer, Buffer->Data.data(), Params.Size) == 0),
                   "handle 0x%x data", Handle);
      }
    }
    return 0;
  }

  const auto *Published = static_cast<const HEAP_LIST_PROTOCOL *>(P.Firmware.Find(kHeapListGuid));
  FUZZ_CHECK(Published != nullptr && Published->Revision == platform::kHeapListRevision);
  FUZZ_CHECK(!P.Firmware.Allocations.empty() && P.Firmware.Allocations[0].Buffer == Published &&
                 P.Firmware.Allocations[0].Size == 24 &&  // Revision and the list head
                 P.Firmware.Allocations[0].Type == platform::kBootServicesData,
             "the interface is the first allocation, of boot-services pool");
  const std::vector<const HEAP_LIST_NODE *> Nodes = WalkList(&Published->ListHead, Kept.size());
  FUZZ_CHECK(Nodes.size() == Kept.size(), "%zu nodes for %zu listed buffers", Nodes.size(), Kept.size());
  std::map<uint32_t, const HEAP_LIST_NODE *> FirstOfHandle;
  for (size_t Index = 0; Index < Nodes.size(); ++Index) {
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Nodes[Index]);
    FUZZ_CHECK(std::memcmp(Bytes + 16, Kept[Index]->Header.data(), kHeapHeader) == 0, "node %zu header", Index);
    FUZZ_CHECK(
        Kept[Index]->Data.empty() || std::memcmp(Bytes + 32, Kept[Index]->Data.data(), Kept[Index]->Data.size()) == 0,
        "node %zu data", Index);
    FirstOfHandle.emplace(Kept[Index]->Handle(), Nodes[Index]);
  }
  // Each node sits in a pool block of its own kind and of exactly its size.
  size_t Matched = 0;
  for (const sim::PoolAllocation &A : P.Firmware.Allocations) {
    if (Matched < Nodes.size() && A.Buffer == Nodes[Matched]) {
      FUZZ_CHECK(A.Size == 32 + Kept[Matched]->Data.size(), "node %zu pool size", Matched);
      FUZZ_CHECK(A.Type == (Kept[Matched]->Runtime() ? platform::kRuntimeServicesData : platform::kBootServicesData),
                 "node %zu pool type", Matched);
      ++Matched;
    }
  }
  FUZZ_CHECK(Matched == Nodes.size(), "nodes not in pool order");
  if (EntryFails) {
    return 0;  // the module's own lookups went with the image
  }

  for (const auto &[Handle, Node] : FirstOfHandle) {
    LOCATE_BUFFER_PARAMS Params = {Handle, 0xFFFF, nullptr};
    FUZZ_CHECK(LocateHeapBuffer(&Params, nullptr) == platform::kLocateBufferFound, "handle 0x%x", Handle);
    FUZZ_CHECK(Params.Buffer == reinterpret_cast<const uint8_t *>(Node) + 32, "handle 0x%x address", Handle);
    FUZZ_CHECK(Params.Size == Le32(reinterpret_cast<const uint8_t *>(Node) + 24), "handle 0x%x size", Handle);
  }
  for (uint32_t Handle : {0u, 1u, 2u, 3u, 0xA014u, 0xFFFFFFFFu}) {
    if (!FirstOfHandle.contains(Handle)) {
      LOCATE_BUFFER_PARAMS Params = {Handle, 0xFFFF, reinterpret_cast<VOID *>(&Params)};
      FUZZ_CHECK(LocateHeapBuffer(&Params, nullptr) == platform::kLocateBufferNotFound, "absent handle 0x%x", Handle);
      FUZZ_CHECK(Params.Buffer == nullptr && Params.Size == 0);
    }
  }

  if (!RecordFails) {
    const std::vector<uint8_t> Record = fuzz::RecordBytes();
    FUZZ_CHECK(Record.size() == oracle::kRecordSize && Le32(Record.data()) == oracle::kStampId);
  }
  return 0;
}
