// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * A firmware module written in C that uses the driver only through its
 * public headers: it exports the option table through the hook protocol and
 * walks the shared buffer list. Built as C99 for the image target.
 */
#ifndef SETTINGS_CALLER_H_
#define SETTINGS_CALLER_H_

#include "Kit/Uefi.h"
/* NOLINTNEXTLINE(readability-duplicate-include): clang-tidy 14 counts includes twice under the image target */
#include "HeapList.h"
#include "SettingsHook.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Asks for the size with no buffer and no capacity, then for the table with
 * the capacity the driver demands. Returns the number of entries decoded, or 0 on any failure;
 * *RequiredCapacity receives what the first call asked for. */
UINTN SettingsCallerExportTable(EFI_BOOT_SERVICES *BootServices, UINT8 *Buffer, UINT32 BufferCapacity,
                                UINT32 *RequiredCapacity);

/* Counts the nodes of the shared buffer list and finds Handle in it by
 * walking the nodes as the protocol lays them out. */
UINTN SettingsCallerCountBuffers(EFI_BOOT_SERVICES *BootServices, UINT32 Handle, UINT32 *FoundSize);

#ifdef __cplusplus
}
#endif

#endif
