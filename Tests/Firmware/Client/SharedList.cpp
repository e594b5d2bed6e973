// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shared buffer list in real firmware: the client puts a hand-off block
// list of its own making into the configuration table (the firmware's
// hand-off information block first, then buffer blocks the driver must take
// or leave out), loads the driver, walks the nodes it built through
// HEAP_LIST_PROTOCOL, loads it a second time (which must adopt that list and
// add nothing, although the blocks are still there), and puts the firmware's
// list back.
#include "Client.h"
// The C caller declares its functions without C++ linkage.
extern "C" {
#include "SettingsCaller.h"
}

namespace {

// A block name of no meaning to the driver.
EFI_GUID gOtherBlockGuid = {0x6B1E4C27, 0x93A0, 0x4F5D, {0x8C, 0x61, 0x2E, 0x07, 0xB3, 0x94, 0x5A, 0xD1}};

using platform::kHeapSignature;
constexpr UINT32 kWrongSignature = 0x51414548u;  // "HEAQ"

struct BufferBlock {
  BOOLEAN OtherName;
  UINT32 Signature;
  UINT32 Handle;
  UINT32 Size;
  UINT8 PoolKind;
  UINT8 State;
};

// In list order. Data byte i of block k is ((k + 1) * 0x11 + 3 * i) & 0xFF,
// header bytes 14 and 15 are 0xA0 + k and 0xC0 + k; the runner knows both.
constexpr BufferBlock kBlocks[] = {
    {FALSE, kHeapSignature, 0x5A01, 5, 0, 1},     // taken, boot pool
    {TRUE, kHeapSignature, 0x5A08, 4, 0, 1},      // another block name
    {FALSE, kHeapSignature, 0x5A02, 4, 0, 0},     // state 0
    {FALSE, kHeapSignature, 0x5A03, 4, 0, 2},     // state 2
    {FALSE, kWrongSignature, 0x5A04, 4, 0, 1},    // wrong signature
    {FALSE, kHeapSignature, 0x5A05, 12, 8, 1},    // runtime pool
    {FALSE, kHeapSignature, 0x5A06, 0, 0, 1},     // no data
    {FALSE, kHeapSignature, 0x5A07, 3, 0xFF, 1},  // boot pool
    {FALSE, kHeapSignature, 0x5A01, 7, 0, 1},     // the first handle again
};
constexpr UINT32 kBlockCount = sizeof(kBlocks) / sizeof(kBlocks[0]);

UINT64 mHobList[1024];  // 8 KiB, 8-byte aligned as hand-off blocks must be
UINTN mHobListSize;

UINT32 Align8(UINT32 Value) { return (Value + 7u) & ~7u; }

VOID *FindConfigurationTable(EFI_GUID *Guid) {
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (SameGuid(gST->ConfigurationTable[Index].VendorGuid, *Guid)) {
      return gST->ConfigurationTable[Index].VendorTable;
    }
  }
  return nullptr;
}

// Builds the list: the firmware's hand-off information block (so that a
// reader of the boot mode finds it where it belongs), the buffer blocks, the
// end block.
VOID BuildHobList(const VOID *FirmwareList) {
  UINT8 *At = reinterpret_cast<UINT8 *>(mHobList);
  FillBytes(mHobList, sizeof(mHobList), 0);
  const EFI_HOB_GENERIC_HEADER *First = static_cast<const EFI_HOB_GENERIC_HEADER *>(FirmwareList);
  if (First != nullptr && First->HobType == EFI_HOB_TYPE_HANDOFF && First->HobLength <= 256) {
    CopyBytes(At, First, First->HobLength);
    At += Align8(First->HobLength);
  }
  for (UINT32 K = 0; K < kBlockCount; K++) {
    const BufferBlock &Block = kBlocks[K];
    const UINT32 Length = Align8(sizeof(EFI_HOB_GUID_TYPE) + sizeof(HEAP_BUFFER_HEADER) + Block.Size);
    EFI_HOB_GUID_TYPE *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(At);
    Hob->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
    Hob->Header.HobLength = static_cast<UINT16>(Length);
    Hob->Name = Block.OtherName ? gOtherBlockGuid : gHeapBufferGuid;
    HEAP_BUFFER_HEADER *Header = reinterpret_cast<HEAP_BUFFER_HEADER *>(At + sizeof(EFI_HOB_GUID_TYPE));
    Header->Signature = Block.Signature;
    Header->Handle = Block.Handle;
    Header->Size = Block.Size;
    Header->PoolKind = Block.PoolKind;
    Header->State = Block.State;
    Header->Reserved[0] = static_cast<UINT8>(0xA0 + K);
    Header->Reserved[1] = static_cast<UINT8>(0xC0 + K);
    UINT8 *Data = reinterpret_cast<UINT8 *>(Header + 1);
    for (UINT32 I = 0; I < Block.Size; I++) {
      Data[I] = static_cast<UINT8>((K + 1) * 0x11 + 3 * I);
    }
    At += Length;
  }
  EFI_HOB_GENERIC_HEADER *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(At);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  At += sizeof(EFI_HOB_GENERIC_HEADER);
  mHobListSize = static_cast<UINTN>(At - reinterpret_cast<UINT8 *>(mHobList));
}

BOOLEAN InsideHobList(const VOID *Address) {
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(mHobList);
  const UINT8 *At = static_cast<const UINT8 *>(Address);
  return At >= Start && At < Start + sizeof(mHobList) ? TRUE : FALSE;
}

constexpr UINT32 kMaxNodes = 16;
constexpr UINT32 kWalkLimit = 64;

struct Walk {
  UINT32 Nodes;       // nodes seen before the walk came back to the head
  BOOLEAN Closed;     // it came back within kWalkLimit links
  BOOLEAN BackLinks;  // every BackLink names the node before
  const HEAP_LIST_NODE *Seen[kMaxNodes];
};

Walk WalkList(HEAP_LIST_PROTOCOL *List) {
  Walk W = {};
  W.BackLinks = TRUE;
  LIST_ENTRY *Head = &List->ListHead;
  LIST_ENTRY *Previous = Head;
  LIST_ENTRY *Link = Head->ForwardLink;
  for (UINT32 Step = 0; Link != nullptr && Step < kWalkLimit; Step++) {
    if (Link->BackLink != Previous) {
      W.BackLinks = FALSE;
    }
    if (Link == Head) {
      W.Closed = TRUE;
      return W;
    }
    if (W.Nodes < kMaxNodes) {
      W.Seen[W.Nodes] = reinterpret_cast<const HEAP_LIST_NODE *>(Link);
    }
    W.Nodes++;
    Previous = Link;
    Link = Link->ForwardLink;
  }
  return W;
}

VOID EmitWalk(const char *Step, HEAP_LIST_PROTOCOL *List, const Walk &W) {
  Tag("LIST");
  FieldText("step", Step);
  Field("revision", List->Revision);
  FieldDec("memtype", MemoryTypeAt(reinterpret_cast<UINT64>(List)));
  FieldDec("nodes", W.Nodes);
  FieldDec("closed", W.Closed);
  FieldDec("backlinks", W.BackLinks);
  EndLine();
  for (UINT32 Index = 0; Index < W.Nodes && Index < kMaxNodes; Index++) {
    const HEAP_LIST_NODE *Node = W.Seen[Index];
    const UINT8 *Data = HEAP_LIST_NODE_DATA(Node);
    // Sizes this small are the blocks' own; a larger one is shown in part.
    const UINT32 Shown = Node->Header.Size < 32 ? Node->Header.Size : 32;
    Tag("NODE");
    FieldText("step", Step);
    FieldDec("index", Index);
    Field("sig", Node->Header.Signature);
    Field("handle", Node->Header.Handle);
    FieldDec("size", Node->Header.Size);
    Field("kind", Node->Header.PoolKind);
    Field("state", Node->Header.State);
    FieldBytes("rsv", Node->Header.Reserved, 2);
    FieldDec("memtype", MemoryTypeAt(reinterpret_cast<UINT64>(Node)));
    FieldDec("copied", InsideHobList(Data) ? 0 : 1);
    FieldBytes("data", Data, Shown);
    EndLine();
  }
}

// The C caller's view: node count and the size found for a handle.
VOID EmitCaller(UINT32 Handle) {
  UINT32 Size = 0xFFFFFFFFu;
  UINTN Count = SettingsCallerCountBuffers(gBS, Handle, &Size);
  Tag("CCOUNT");
  Field("handle", Handle);
  FieldDec("count", Count);
  FieldDec("size", Size);
  EndLine();
}

}  // namespace

VOID RunSharedListTest() {
  BeginTest("sharedlist", "Shared buffer list: a hand-made hand-off block list, two loads");
  InstanceSet Before;
  FindNewInstances(&gHeapListGuid, gHeapListsAtStart, &Before);
  VOID *FirmwareList = FindConfigurationTable(&gHobListGuid);
  BuildHobList(FirmwareList);
  EFI_STATUS Install = gBS->InstallConfigurationTable(&gHobListGuid, mHobList);
  const BOOLEAN Installed = FindConfigurationTable(&gHobListGuid) == mHobList ? TRUE : FALSE;
  Tag("HOBS");
  FieldDec("lists-before", Before.Count);
  FieldDec("firmware-list", FirmwareList != nullptr ? 1 : 0);
  FieldDec("size", mHobListSize);
  Field("install", Install);
  FieldDec("installed", Installed);
  EndLine();

  if (!EFI_ERROR(Install) && Installed) {
    // The owner: builds the list from the blocks.
    LoadResult Owner = LoadDriver();
    EmitLoad("LISTLOAD", "owner", Owner);
    HEAP_LIST_PROTOCOL *List =
        Owner.HeapLists.Count == 1 ? static_cast<HEAP_LIST_PROTOCOL *>(Owner.HeapLists.Items[0].Interface) : nullptr;
    Walk First = {};
    if (List != nullptr) {
      First = WalkList(List);
      EmitWalk("owner", List, First);
      EmitCaller(0x5A01);
      EmitCaller(0x5A02);
    }

    // The adopter: the same blocks are still in the table, yet it must take
    // the published list as it is.
    LoadResult Adopter = LoadDriver();
    EmitLoad("LISTLOAD", "adopter", Adopter);
    if (List != nullptr) {
      Walk Second = WalkList(List);
      BOOLEAN SameInstance =
          (Adopter.HeapLists.Count == 1 && Adopter.HeapLists.Items[0].Interface == List) ? TRUE : FALSE;
      BOOLEAN SameNodes = Second.Nodes == First.Nodes ? TRUE : FALSE;
      for (UINT32 Index = 0; SameNodes && Index < First.Nodes && Index < kMaxNodes; Index++) {
        SameNodes = First.Seen[Index] == Second.Seen[Index] ? TRUE : FALSE;
      }
      Tag("ADOPT");
      FieldDec("same-instance", SameInstance);
      FieldDec("same-nodes", SameNodes);
      EndLine();
      EmitWalk("adopter", List, Second);
    }
  }

  EFI_STATUS Restore = gBS->InstallConfigurationTable(&gHobListGuid, FirmwareList);
  const BOOLEAN Restored = FindConfigurationTable(&gHobListGuid) == FirmwareList ? TRUE : FALSE;
  Tag("HOBSBACK");
  Field("status", Restore);
  FieldDec("restored", Restored);
  EndLine();
  EmitClean(RemoveLoadProtocols());
  EndTest("sharedlist");
}
