// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shared buffer list: buffers handed over by an earlier boot phase in
// GUID hand-off blocks, copied into pool nodes and shared between drivers.
// Consumes: HEAP_BUFFER_HOB_GUID blocks of the HOB list, HEAP_LIST_PROTOCOL
// (adopted when an earlier driver installed it). Produces: HEAP_LIST_PROTOCOL
// on a new handle when no earlier driver did.
#ifndef HEAP_LIST_LIBRARY_H_
#define HEAP_LIST_LIBRARY_H_

#include "Kit/Uefi.h"
// The public records take their type names from whatever toolkit comes first.
#include "HeapList.h"

inline constexpr EFI_GUID gHeapBufferHobGuid = HEAP_BUFFER_HOB_GUID;
inline constexpr EFI_GUID gHeapListProtocolGuid = HEAP_LIST_PROTOCOL_GUID;

// Library constructor; neither argument is read. Adopts the list of an
// earlier driver (EFI_SUCCESS, nothing read or installed), or builds its own
// from the hand-off blocks under an interface of boot-services pool and
// installs it. Returns the install status; a refused installation raises
// ErrorTrap(ERROR_HEAP_LIST_INSTALL) and leaves the module's own list in use
// for its own lookups. Without pool for the interface the same happens and
// EFI_OUT_OF_RESOURCES results. Nothing of it is ever freed or uninstalled,
// also not when the image's entry fails: other drivers may hold it.
EFI_STATUS EFIAPI HeapListConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Finds buffer Params->Handle. Found: Buffer is the node's own data (not a
// copy: writes are seen by every user of the list), Size its size, result
// LOCATE_BUFFER_FOUND (0). Otherwise Buffer NULL, Size 0, result
// LOCATE_BUFFER_NOT_FOUND (2). Unused is never read. Called directly by the
// libraries linked into this image, never through a pointer, so it keeps
// the ordinary calling convention.
UINT32 LocateHeapBuffer(LOCATE_BUFFER_PARAMS *Params, VOID *Unused);

// The steps of the constructor, for the library and its tests.

// Appends a node for every listed buffer (signature HEAP_SIGNATURE, State 1)
// in HOB-list order; a block too short for its header and data is skipped.
VOID BuildHeapListFromHobs();

// Allocates a node of Header->Size + 32 bytes (runtime pool for PoolKind 8,
// boot pool otherwise), copies the header into it and appends it to the
// list; the caller copies the data. Pool exhausted: ErrorTrap
// (ERROR_HEAP_NODE_RUNTIME_POOL or ERROR_HEAP_NODE_BOOT_POOL), then
// EFI_UNSUPPORTED with *Node left as it was.
EFI_STATUS CreateHeapListNode(const HEAP_BUFFER_HEADER *Header, HEAP_LIST_NODE **Node);

// The first node with this Handle and signature HEAP_SIGNATURE, or NULL.
HEAP_LIST_NODE *FindHeapListNode(UINT32 Handle);

#endif
