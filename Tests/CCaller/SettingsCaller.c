// SPDX-License-Identifier: BSD-2-Clause-Patent
/* See SettingsCaller.h. Uses nothing but the public headers. */
/* Both builds: also compiled into the image's suites (Tests/Image). */
#include "SettingsCaller.h"

// Not const, because LocateProtocol takes a plain EFI_GUID pointer.
static EFI_GUID mHookGuid = SETTINGS_HOOK_PROTOCOL_GUID;
static EFI_GUID mHeapListGuid = HEAP_LIST_PROTOCOL_GUID;

// Reads byte by byte, since entries may start at odd addresses: 0x34 0x12 gives 0x1234.
static UINT16 ReadLe16(const UINT8 *At) { return (UINT16)(At[0] | (At[1] << 8)); }

UINTN SettingsCallerExportTable(EFI_BOOT_SERVICES *BootServices, UINT8 *Buffer, UINT32 BufferCapacity,
                                UINT32 *RequiredCapacity) {
  SETTINGS_HOOK_PROTOCOL *Hook = NULL;
  OPTION_TABLE_REQUEST Request;
  HOOK_DATA Data;
  UINT32 Capacity = 0;
  UINTN Position;
  UINTN Entries = 0;

  if (BootServices->LocateProtocol(&mHookGuid, NULL, (VOID **)&Hook) != EFI_SUCCESS || Hook == NULL) {
    return 0;
  }
  /* The size query needs no buffer. */
  Request.Buffer = NULL;
  // The hook answers through this pointer, so Capacity holds the required size after the first
  // call.
  Request.BufferSize = &Capacity;
  Data.CallerData = 0;
  Data.Params = &Request;
  Hook->InvokeHook(Hook, &Data, HOOK_ID_OPTION_TABLE);
  *RequiredCapacity = Capacity;
  if (Capacity > BufferCapacity) {
    return 0;
  }
  Request.Buffer = Buffer;
  // The size query overwrote Capacity, so it must be set again before the second call.
  Capacity = BufferCapacity;
  Hook->InvokeHook(Hook, &Data, HOOK_ID_OPTION_TABLE);
  if (ReadLe16(Buffer) != (OPTION_TABLE_SIGNATURE & 0xFFFF)) {
    return 0;
  }
  Position = OPTION_TABLE_HEADER_SIZE;
  // The bound keeps the two-byte read inside the buffer if no end mark turns up.
  while (Position + 2 <= BufferCapacity && ReadLe16(Buffer + Position) != OPTION_TABLE_END) {
    // The type's width bits are a power of two: 0 means a one-byte value, 3 an eight-byte one.
    Position += OPTION_ENTRY_VALUE_OFFSET +
                ((UINTN)1 << (Buffer[Position + OPTION_ENTRY_TYPE_OFFSET] & OPTION_TYPE_WIDTH_MASK));
    Entries++;
  }
  return Entries;
}

UINTN SettingsCallerCountBuffers(EFI_BOOT_SERVICES *BootServices, UINT32 Handle, UINT32 *FoundSize) {
  HEAP_LIST_PROTOCOL *List = NULL;
  LIST_ENTRY *Link;
  UINTN Count = 0;

  *FoundSize = 0;
  if (BootServices->LocateProtocol(&mHeapListGuid, NULL, (VOID **)&List) != EFI_SUCCESS || List == NULL) {
    return 0;
  }
  // The list is circular and ends back at its head, so an empty list counts 0.
  for (Link = List->ListHead.ForwardLink; Link != &List->ListHead; Link = Link->ForwardLink) {
    const HEAP_LIST_NODE *Node = (const HEAP_LIST_NODE *)Link;
    // The first match with a nonzero size wins; the walk goes on because every node is counted.
    if (Node->Header.Signature == HEAP_SIGNATURE && Node->Header.Handle == Handle && *FoundSize == 0) {
      *FoundSize = Node->Header.Size;
    }
    Count++;
  }
  return Count;
}
