// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver entry after the library constructors: processor gate, the one
// settings record and the hook protocol.
// Produces: SETTINGS_HOOK_PROTOCOL. Consumes: boot services pool and
// InstallProtocolInterface, CPUID.
#ifndef SETTINGS_DRIVER_H_
#define SETTINGS_DRIVER_H_

#include "Kit/Uefi.h"
#include "SettingsHook.h"

// The one record; NULL until allocated. Freed only when the hook protocol
// is refused, before anyone could reach it.
extern SETTINGS_RECORD *mSettingsRecord;

// CPUID 0x80000001 EAX with stepping, base model and reserved bits cleared.
UINT32 ProcessorSignature();

BOOLEAN IsSupportedProcessor();

// EFI_OUT_OF_RESOURCES when the record cannot be allocated (nothing
// installed); otherwise the status of installing the hook protocol. A
// refused installation frees the record again (mSettingsRecord NULL): the
// image is unloaded after a failed entry.
EFI_STATUS InitializeSettingsDriver(EFI_BOOT_SERVICES *BootServices);

// EFI_SUCCESS on an unsupported processor, with nothing of the driver set up.
EFI_STATUS SettingsDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif
