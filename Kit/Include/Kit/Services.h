// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware services as the driver uses them: the tables kept at load, pool,
// the HOB list and the configuration database protocol.
#ifndef KIT_SERVICES_H_
#define KIT_SERVICES_H_

#include "Uefi.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Pool of the given type; any error gives NULL. Nothing is ever freed.
VOID *AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size);
// Boot-services data pool, cleared.
VOID *AllocateZeroPool(UINTN Size);
// Gives pool back, for a block no other driver can have reached; only on
// the way out of a load that failed. A refusal is ignored; so is NULL.
VOID FreePool(VOID *Buffer);

// Start of the HOB list from the configuration table, looked up at first use
// and kept once found. Without one the failed lookup is reported with the
// status check and NULL results; the next call looks again.
const VOID *GetHobList();

// The caller's task priority level, learnt by raising to TPL_HIGH_LEVEL and
// restoring at once.
EFI_TPL CurrentTpl();

// The configuration database protocol for this call, or NULL when the call
// may not use it at all. Located at first use and kept once found. Without
// one the failed lookup is reported with the status check and NULL results;
// the next call looks again. Above TPL_NOTIFY the protocol may be neither
// looked up nor called: it counts as not found (reported so), kept or not.
PCD_PROTOCOL *GetPcdProtocol();

// Compile-time GUID constants for C++ callers.
inline constexpr EFI_GUID gEfiHobListGuid = EFI_HOB_LIST_GUID;
inline constexpr EFI_GUID gPcdProtocolGuid = PCD_PROTOCOL_GUID;
inline constexpr EFI_GUID gDebugPrintProtocolGuid = DEBUG_PRINT_PROTOCOL_GUID;

#endif
