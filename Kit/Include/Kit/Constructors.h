// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform layer's own library constructors, run by the image entry
// point before the driver entry in this order. Each returns EFI_SUCCESS.
#ifndef KIT_CONSTRUCTORS_H_
#define KIT_CONSTRUCTORS_H_

#include "Uefi.h"

// Keeps the image handle, the system table and its boot services.
EFI_STATUS EFIAPI ServiceTableConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Keeps the runtime services.
EFI_STATUS EFIAPI RuntimeServicesConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Has nothing to set up.
EFI_STATUS EFIAPI EmptyConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Looks up the HOB list; its absence is reported, not fatal.
EFI_STATUS EFIAPI HobListConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif
