// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shared buffer list. The first driver carrying this library builds the
// list from the HEAP_BUFFER_HOB_GUID hand-off blocks and installs
// HEAP_LIST_PROTOCOL; every later one finds the protocol and uses that list.
// Nodes are only appended and never freed.
//
// The interface lives in pool, not in this image: a driver notified at the
// installation may keep it and its nodes, and when this image's entry fails
// the firmware unloads the image all the same. So the interface and the
// nodes are never freed and the protocol stays published after a failed
// entry; the next driver adopts the list.
#include "HeapList/HeapListLibrary.h"

#include "ErrorStop/ErrorStop.h"
#include "Kit/Hob.h"
#include "Kit/List.h"
#include "Kit/Memory.h"
#include "Kit/Services.h"

// The list head in use: an adopted interface's, this module's published
// one, or mUnsharedList.
MODULE_STATE static LIST_ENTRY *mHeapList = NULL;
// The head of a list that cannot be published: pool for an interface ran out.
MODULE_STATE static LIST_ENTRY mUnsharedList = {NULL, NULL};

static constexpr UINT64 HEAP_BUFFER_DATA_OFFSET = sizeof(EFI_HOB_GUID_TYPE) + sizeof(HEAP_BUFFER_HEADER);

EFI_STATUS CreateHeapListNode(const HEAP_BUFFER_HEADER *Header, HEAP_LIST_NODE **Node) {
  // In 64 bits: a Size near 4 GiB must not wrap into a small node.
  const UINT64 NodeSize = static_cast<UINT64>(Header->Size) + sizeof(HEAP_LIST_NODE);
  VOID *Memory;
  if (Header->PoolKind == HEAP_POOL_KIND_RUNTIME) {
    Memory = AllocatePool(EfiRuntimeServicesData, NodeSize);
    if (Memory == NULL) {
      (VOID) ErrorTrap(ERROR_HEAP_NODE_RUNTIME_POOL);
    }
  } else {
    Memory = AllocatePool(EfiBootServicesData, NodeSize);
    if (Memory == NULL) {
      (VOID) ErrorTrap(ERROR_HEAP_NODE_BOOT_POOL);
    }
  }
  if (Memory == NULL) {
    return EFI_UNSUPPORTED;
  }
  HEAP_LIST_NODE *NewNode = static_cast<HEAP_LIST_NODE *>(Memory);
  *Node = NewNode;
  CopyMem(&NewNode->Header, Header, sizeof(HEAP_BUFFER_HEADER));
  InsertTailList(mHeapList, &NewNode->Link);
  return EFI_SUCCESS;
}

VOID BuildHeapListFromHobs() {
  for (const EFI_HOB_GUID_TYPE *Hob = GetFirstGuidHob(&gHeapBufferHobGuid); Hob != NULL;
       Hob = GetNextGuidHob(&gHeapBufferHobGuid, reinterpret_cast<const UINT8 *>(Hob) + Hob->Header.HobLength)) {
    // Header and Size come from an earlier boot phase. A block whose
    // HobLength does not hold the header and all Size data bytes would be
    // read and copied past its end: it gets no node (no allocation, no error
    // stop) and the walk goes on. Size may be near 4 GiB, hence 64 bits.
    const UINT64 HobLength = Hob->Header.HobLength;
    if (HobLength < HEAP_BUFFER_DATA_OFFSET) {
      continue;
    }
    const HEAP_BUFFER_HEADER *Header = reinterpret_cast<const HEAP_BUFFER_HEADER *>(GetGuidHobData(Hob));
    if (Header->Signature != HEAP_SIGNATURE || Header->State != HEAP_STATE_LISTED) {
      continue;
    }
    if (HobLength < HEAP_BUFFER_DATA_OFFSET + static_cast<UINT64>(Header->Size)) {
      continue;
    }
    HEAP_LIST_NODE *Node = NULL;
    if (CreateHeapListNode(Header, &Node) == EFI_SUCCESS) {
      CopyMem(HEAP_LIST_NODE_DATA(Node), Header + 1, Header->Size);
    }
  }
}

HEAP_LIST_NODE *FindHeapListNode(UINT32 Handle) {
  // No list before the constructor has run: nothing to find.
  if (mHeapList == NULL) {
    return NULL;
  }
  for (LIST_ENTRY *Link = GetFirstNode(mHeapList); !IsNull(mHeapList, Link); Link = GetNextNode(mHeapList, Link)) {
    // Link is the node's first member.
    HEAP_LIST_NODE *Node = reinterpret_cast<HEAP_LIST_NODE *>(Link);
    if (Node->Header.Handle == Handle && Node->Header.Signature == HEAP_SIGNATURE) {
      return Node;
    }
  }
  return NULL;
}

UINT32 LocateHeapBuffer(LOCATE_BUFFER_PARAMS *Params, VOID *Unused) {
  (VOID) Unused;
  HEAP_LIST_NODE *Node = FindHeapListNode(Params->Handle);
  if (Node == NULL) {
    Params->Buffer = NULL;
    Params->Size = 0;
    return LOCATE_BUFFER_NOT_FOUND;
  }
  Params->Buffer = HEAP_LIST_NODE_DATA(Node);
  Params->Size = Node->Header.Size;
  return LOCATE_BUFFER_FOUND;
}

EFI_STATUS EFIAPI HeapListConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  VOID *Interface = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gHeapListProtocolGuid), NULL, &Interface);
  // A protocol installed without an interface carries no list to adopt;
  // using it would send every lookup to address 8.
  if (!EFI_ERROR(Status) && Interface != NULL) {
    mHeapList = &static_cast<HEAP_LIST_PROTOCOL *>(Interface)->ListHead;
    return EFI_SUCCESS;
  }

  HEAP_LIST_PROTOCOL *Protocol =
      static_cast<HEAP_LIST_PROTOCOL *>(AllocatePool(EfiBootServicesData, sizeof(HEAP_LIST_PROTOCOL)));
  mHeapList = InitializeListHead(Protocol != NULL ? &Protocol->ListHead : &mUnsharedList);
  BuildHeapListFromHobs();
  if (Protocol == NULL) {
    // Nothing to publish: as with a refused installation, other drivers
    // cannot find the list and this module keeps using it.
    (VOID) ErrorTrap(ERROR_HEAP_LIST_INSTALL);
    return EFI_OUT_OF_RESOURCES;
  }
  Protocol->Revision = HEAP_LIST_PROTOCOL_REVISION;

  EFI_HANDLE Handle = NULL;
  Status = gBS->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&gHeapListProtocolGuid), EFI_NATIVE_INTERFACE,
                                         Protocol);
  if (Status != EFI_SUCCESS) {
    // Other drivers cannot find the list; this module keeps using it.
    (VOID) ErrorTrap(ERROR_HEAP_LIST_INSTALL);
  }
  return Status;
}
