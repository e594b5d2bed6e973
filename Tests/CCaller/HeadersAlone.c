// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * The public headers need nothing but the standard UEFI type names: here a
 * toolkit of the barest kind supplies them, and the layout checks inside the
 * headers must still hold.
 */
#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef uint64_t UINTN;
typedef uint8_t BOOLEAN;
typedef void VOID;
typedef UINTN EFI_STATUS;
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
typedef struct LIST_ENTRY {
  struct LIST_ENTRY *ForwardLink;
  struct LIST_ENTRY *BackLink;
} LIST_ENTRY;
#define EFIAPI __attribute__((ms_abi))

#include "HeapList.h"
#include "SettingsHook.h"

static const EFI_GUID mGuids[] = {SETTINGS_HOOK_PROTOCOL_GUID, HEAP_LIST_PROTOCOL_GUID, HEAP_BUFFER_HOB_GUID,
                                  SETTINGS_VARIABLE_GUID};
const EFI_GUID *SettingsHeadersAloneGuids(void) { return mGuids; }
